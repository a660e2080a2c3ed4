// The one database connection and the queries that run through it.
//
// Owns: a MariaDB Connector/C handle (character set latin5, connect time-out
// 500 s at start-up or the caller's own, read and write time-outs from the
// settings, LOCAL INFILE refused,
// only authentication methods that do not send the password, TLS when the
// settings require it, autocommit) and the results of prepared
// statements, and what the connection has learnt of the listener procedures.
// Statement texts name their parameters as ":Name"; every value is
// sent as a bound parameter, never spliced into the text. Text is converted
// between Unicode and latin5 (ISO 8859-9) here and nowhere else.
// Called by: the table functions (Catalogue.h, Listeners.h, Releases.h) and
// the favourites' keep-alive check.
// Thread: one thread at a time, one statement at a time; nothing here locks.
// The start-up uses the connection on the GUI thread and closes it once the
// catalogue is read; afterwards only the favourites command does, opening and
// closing it on a worker thread of its own while the GUI thread waits for
// that worker to end (app/Favourites.h).
#pragma once

#include "store/Settings.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

namespace store {

// A failure of the server or the client library; what() is the server's or
// client's own message.
class DbError : public std::runtime_error {
public:
    DbError(unsigned code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    unsigned code() const { return m_code; }

private:
    unsigned m_code;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void setSettings(const DbSettings &s);
    const DbSettings &settings() const;

    // The start-up's connect time-out: a slow server is given its time once,
    // while the listener is waiting for the program to come up anyway.
    static constexpr unsigned StartUpConnectTimeoutSeconds = 500;

    // Connects with the settings; throws DbError. Opening an open connection
    // closes it first. The connect time-out bounds the TCP connect and the
    // wait for the server's greeting; what follows the greeting is bounded
    // by the read and write time-outs of the settings.
    void open() { open(StartUpConnectTimeoutSeconds); }
    void open(unsigned connectTimeoutSeconds);
    // Exchanges settings and handles with `other`: a connection opened on
    // another thread is handed over whole (no statement may be open on either).
    void swap(Connection &other) noexcept { d.swap(other.d); }
    void close();
    // False before open(), after close(), and once a statement has found the
    // server gone (so the next keep-alive attempt reconnects).
    bool connected() const;
    // The connect time-out the handle was opened with, as the client library
    // holds it; 0 when there is no handle.
    unsigned connectTimeoutSeconds() const;

    // What this connection has learnt of the listener procedures
    // (store/Listeners.cpp): unknown until a listener statement has run,
    // forgotten when the connection closes or opens again.
    enum class ListenerProcedures { Unknown, Present, Missing };
    ListenerProcedures listenerProcedures() const;
    void setListenerProcedures(ListenerProcedures p);

    struct Impl;
    Impl *impl() const { return d.get(); }

private:
    std::unique_ptr<Impl> d;
};

// One value of the current row.
class Field {
public:
    Field() = default;
    explicit Field(QVariant v) : m_v(std::move(v)) {}
    QString asString() const; // empty for NULL or no row
    qint64 asInteger() const; // 0 for NULL, no row or not a number
    double asFloat() const;   // 0 for NULL, no row or not a number
    bool isNull() const { return m_v.isNull(); }

private:
    QVariant m_v;
};

class Query {
public:
    explicit Query(Connection *c = nullptr);
    ~Query();
    void setConnection(Connection *c) { m_conn = c; }
    Connection *connection() const { return m_conn; }

    // Closes the query and makes `sql` its only statement.
    void setSQL(const QString &sql);
    const QString &sql() const { return m_sql; }
    // Binds the value of the parameter written ":name" in the statement.
    // A QString travels as latin5 text, integers and doubles as numbers, a
    // null QVariant as NULL. Unknown names throw DbError at open/execute.
    void setParam(const QString &name, const QVariant &value);

    // Runs a statement that returns rows and buffers them all; the first row
    // becomes current. Throws DbError.
    void open();
    // Runs a statement that returns no rows; returns the affected row count.
    quint64 execute();
    void close();
    bool active() const { return m_active; }

    void first();
    void next();
    bool eof() const;
    int recordCount() const;
    // Column of the current row by name (case-insensitive as MySQL's are).
    // Throws DbError when the result has no such column.
    Field field(const QString &name) const;
    bool hasField(const QString &name) const;
    QStringList fieldNames() const;
    // Auto-increment value of the last INSERT.
    quint64 lastInsertId() const { return m_insertId; }

private:
    Connection *m_conn = nullptr;
    QString m_sql;
    std::vector<std::pair<QString, QVariant>> m_params;
    QStringList m_columns;
    std::vector<std::vector<QVariant>> m_rows;
    int m_row = 0;
    bool m_active = false;
    quint64 m_insertId = 0;
};

// Runs the keep-alive statement; throws DbError when the server does not
// answer it.
void ping(Connection &db);

} // namespace store
