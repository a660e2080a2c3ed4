// MariaDB Connector/C behind the small connection/query interface the program
// uses. Every statement is prepared and its values travel as bound
// parameters; results are read in the binary protocol and buffered whole, so
// a query keeps no server-side handle once open() has returned.
#include "store/Database.h"

#include "store/Codepage.h"
#include "store/Statements.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <QFile>
#include <QLocale>
#include <QStringList>

#include <cstring>

namespace store {

struct Connection::Impl {
    DbSettings settings;
    MYSQL *mysql = nullptr;
    // Set when a statement has found the link to the server broken; the
    // handle is then useless and connected() answers false.
    bool lost = false;
    ListenerProcedures procedures = ListenerProcedures::Unknown;

    void closeHandle()
    {
        if (mysql)
            mysql_close(mysql);
        mysql = nullptr;
        lost = false;
        procedures = ListenerProcedures::Unknown;
    }
};

namespace {

// Codes meaning the connection itself is gone, whatever the statement was.
// The server drops an idle connection after wait_timeout (2006 on the next
// write, 2013 on the next read), an administrator may kill it (1927, or 1053
// while the server shuts down), and the client gives up on a broken socket.
bool meansConnectionLost(unsigned code)
{
    switch (code) {
    case CR_SERVER_GONE_ERROR:     // 2006
    case CR_SERVER_LOST:           // 2013
    case CR_SERVER_LOST_EXTENDED:  // 2055
    case CR_CONNECTION_ERROR:      // 2002
    case CR_CONN_HOST_ERROR:       // 2003
    case CR_COMMANDS_OUT_OF_SYNC:  // 2014: the protocol state is unknown
    case ER_CONNECTION_KILLED:     // 1927
    case ER_SERVER_SHUTDOWN:       // 1053
    case ER_NET_READ_ERROR:        // 1158
    case ER_NET_READ_INTERRUPTED:  // 1159
    case ER_NET_ERROR_ON_WRITE:    // 1160
    case ER_NET_WRITE_INTERRUPTED: // 1161
    case 4031:                     // idle client disconnected (MySQL 8 servers)
        return true;
    default:
        return false;
    }
}

std::string message(const char *text)
{
    return text && *text ? std::string(text) : std::string("unknown database error");
}

// Authentication methods the connection accepts (see Connection::open).
constexpr const char *AuthMethodsWithoutTls = "mysql_native_password,client_ed25519";
constexpr const char *AuthMethodsOverTls = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// Our own failures (not the server's or the client library's) carry code 0.
[[noreturn]] void ownError(const QString &text) { throw DbError(0, text.toStdString()); }

// A statement with ":Name" placeholders, rewritten for the server with "?"
// in their places. Text inside quotes, backticks and comments is left alone,
// and ":" not followed by a name (":=", "::") is not a placeholder.
struct Prepared {
    QByteArray sql;    // latin5, as sent
    QStringList names; // placeholder names in order of appearance
};

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

Prepared rewrite(const QString &in)
{
    Prepared p;
    QString out;
    out.reserve(in.size());
    const qsizetype n = in.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = in.at(i);
        if (c == u'\'' || c == u'"' || c == u'`') {
            // Quoted text runs to the matching quote; a doubled quote and,
            // except in backticks, a backslash escape stay inside it.
            out += c;
            ++i;
            while (i < n) {
                const QChar d = in.at(i);
                out += d;
                ++i;
                if (d == u'\\' && c != u'`' && i < n) {
                    out += in.at(i);
                    ++i;
                } else if (d == c) {
                    if (i < n && in.at(i) == c) {
                        out += c;
                        ++i;
                    } else {
                        break;
                    }
                }
            }
        } else if (c == u'#'
                   || (c == u'-' && i + 2 < n + 1 && in.mid(i, 2) == QLatin1String("--")
                       && (i + 2 == n || in.at(i + 2).isSpace()))) {
            const qsizetype end = in.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? n : end;
            out += in.mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && in.at(i + 1) == u'*') {
            const qsizetype end = in.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += in.mid(i, stop - i);
            i = stop;
        } else if (c == u':' && i + 1 < n && isNameChar(in.at(i + 1)) && !(i > 0 && in.at(i - 1) == u':')) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(in.at(j)))
                ++j;
            p.names.append(in.mid(i + 1, j - i - 1));
            out += u'?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    p.sql = toLatin5(out);
    return p;
}

// Owns one prepared statement for the length of a single run.
class Statement {
public:
    explicit Statement(Connection *conn)
    {
        if (!conn)
            ownError(QStringLiteral("The query has no database connection."));
        m_impl = conn->impl();
        if (!conn->connected())
            throw DbError(CR_SERVER_GONE_ERROR, "Not connected to the database server.");
        m_stmt = mysql_stmt_init(m_impl->mysql);
        if (!m_stmt)
            fail(mysql_errno(m_impl->mysql), mysql_error(m_impl->mysql));
    }
    ~Statement()
    {
        if (m_stmt)
            mysql_stmt_close(m_stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    MYSQL_STMT *get() const { return m_stmt; }

    [[noreturn]] void failStmt() { fail(mysql_stmt_errno(m_stmt), mysql_stmt_error(m_stmt)); }

    [[noreturn]] void fail(unsigned code, const char *text)
    {
        if (meansConnectionLost(code))
            m_impl->lost = true;
        throw DbError(code, message(text));
    }

    // Prepares `sql` and binds the values in placeholder order.
    void prepare(const QString &sql, const std::vector<std::pair<QString, QVariant>> &params)
    {
        const Prepared p = rewrite(sql);
        for (const auto &[name, value] : params) {
            Q_UNUSED(value);
            if (!p.names.contains(name, Qt::CaseInsensitive))
                ownError(QStringLiteral("The statement has no parameter :%1.").arg(name));
        }
        if (mysql_stmt_prepare(m_stmt, p.sql.constData(), p.sql.size()) != 0)
            failStmt();
        if (mysql_stmt_param_count(m_stmt) != unsigned(p.names.size()))
            ownError(QStringLiteral("The statement's parameters could not be matched to its text."));

        const int count = int(p.names.size());
        m_binds.assign(count, MYSQL_BIND{});
        m_values.assign(count, Value{});
        for (int i = 0; i < count; ++i) {
            const QVariant *v = nullptr;
            for (const auto &[name, value] : params)
                if (name.compare(p.names.at(i), Qt::CaseInsensitive) == 0)
                    v = &value;
            if (!v)
                ownError(QStringLiteral("No value was given for the parameter :%1.").arg(p.names.at(i)));
            bindValue(m_binds[i], m_values[i], *v);
        }
        if (count > 0 && mysql_stmt_bind_param(m_stmt, m_binds.data()) != 0)
            failStmt();
    }

    void execute()
    {
        if (mysql_stmt_execute(m_stmt) != 0)
            failStmt();
    }

    // A CALL's results are followed by the call's own status: every further
    // result is read to its end, so the connection takes the next statement.
    void drainFurtherResults()
    {
        while (mysql_stmt_more_results(m_stmt)) {
            const int rc = mysql_stmt_next_result(m_stmt);
            if (rc > 0)
                failStmt();
            if (rc < 0)
                break;
            if (mysql_stmt_field_count(m_stmt) > 0) {
                if (mysql_stmt_store_result(m_stmt) != 0)
                    failStmt();
                mysql_stmt_free_result(m_stmt);
            }
        }
    }

private:
    struct Value {
        QByteArray bytes;
        long long integer = 0;
        double real = 0;
        unsigned long length = 0;
        my_bool isNull = 0;
    };

    static void bindValue(MYSQL_BIND &b, Value &v, const QVariant &value)
    {
        std::memset(&b, 0, sizeof b);
        if (value.isNull()) {
            b.buffer_type = MYSQL_TYPE_NULL;
            v.isNull = 1;
            b.is_null = &v.isNull;
            return;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Char:
        case QMetaType::SChar:
            v.integer = value.toLongLong();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &v.integer;
            return;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            v.integer = static_cast<long long>(value.toULongLong());
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.is_unsigned = 1;
            b.buffer = &v.integer;
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            v.real = value.toDouble();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &v.real;
            return;
        case QMetaType::QByteArray:
            v.bytes = value.toByteArray();
            b.buffer_type = MYSQL_TYPE_BLOB;
            break;
        default:
            v.bytes = toLatin5(value.toString());
            b.buffer_type = MYSQL_TYPE_STRING;
            break;
        }
        v.length = static_cast<unsigned long>(v.bytes.size());
        // A non-null pointer even for an empty text, which is not NULL.
        b.buffer = v.bytes.isEmpty() ? const_cast<char *>("") : v.bytes.data();
        b.buffer_length = v.length;
        b.length = &v.length;
    }

    Connection::Impl *m_impl = nullptr;
    MYSQL_STMT *m_stmt = nullptr;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<Value> m_values;
};

enum class Kind { Integer, Unsigned, Real, Decimal, Text, Bytes };

Kind kindOf(const MYSQL_FIELD &f)
{
    switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return (f.flags & UNSIGNED_FLAG) ? Kind::Unsigned : Kind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return Kind::Real;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return Kind::Decimal;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        // charset 63 is "binary": the bytes are not text in any code page.
        return f.charsetnr == 63 && f.type != MYSQL_TYPE_BIT ? Kind::Bytes : Kind::Text;
    default:
        return Kind::Text; // dates and times arrive as their text
    }
}

} // namespace

// ---- Connection -------------------------------------------------------------

Connection::Connection() : d(std::make_unique<Impl>()) {}
Connection::~Connection() { close(); }

void Connection::setSettings(const DbSettings &s) { d->settings = s; }
const DbSettings &Connection::settings() const { return d->settings; }

void Connection::open(unsigned connectTimeoutSeconds)
{
    close();
    const DbSettings &s = d->settings;
    // An empty host would make the client library fall back to the local
    // socket: with no built-in values, a missing setting has to fail.
    if (s.server.trimmed().isEmpty())
        throw DbError(CR_UNKNOWN_HOST, "No database server is set (DatabaseServer).");

    const QByteArray caFile = QFile::encodeName(s.tlsCaFile);
    MYSQL *m = mysql_init(nullptr);
    if (!m)
        throw DbError(CR_OUT_OF_MEMORY, "The database client could not be initialised.");
    const unsigned int timeout = connectTimeoutSeconds;
    const unsigned int localInfile = 0; // a server must not be able to ask for our files
    const my_bool reconnect = 0;        // a silent reconnect would hide a lost session
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin5");
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);
    // A server that falls silent in the middle of a statement would hold the
    // GUI thread for ever; the statement fails like a lost connection instead.
    const unsigned int ioTimeout = s.ioTimeoutSeconds;
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    // Only methods that prove the password without sending it: a server, or
    // anyone on the path, asking for the clear-text or RSA-encrypted password
    // is refused. Over verified TLS the server is known, and the methods of
    // MySQL 8 accounts, which send the password inside the TLS channel, are
    // allowed as well.
    mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH, s.tlsRequired ? AuthMethodsOverTls : AuthMethodsWithoutTls);
    if (s.tlsRequired) {
        const my_bool on = 1;
        mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        if (!caFile.isEmpty())
            mysql_options(m, MYSQL_OPT_SSL_CA, caFile.constData());
    }

    const QByteArray host = s.server.trimmed().toUtf8();
    const QByteArray user = toLatin5(s.user);
    const QByteArray password = toLatin5(s.password);
    const QByteArray db = toLatin5(s.name);
    // Multiple results: a CALL answers with its result and then its status.
    if (!mysql_real_connect(m, host.constData(), user.constData(), password.constData(),
                            db.isEmpty() ? nullptr : db.constData(), s.port, nullptr, CLIENT_MULTI_RESULTS)) {
        const unsigned code = mysql_errno(m);
        const std::string text = message(mysql_error(m));
        mysql_close(m);
        throw DbError(code, text);
    }
    if (mysql_autocommit(m, 1) != 0) {
        const unsigned code = mysql_errno(m);
        const std::string text = message(mysql_error(m));
        mysql_close(m);
        throw DbError(code, text);
    }
    d->mysql = m;
    d->lost = false;
}

void Connection::close() { d->closeHandle(); }

bool Connection::connected() const { return d->mysql && !d->lost; }

Connection::ListenerProcedures Connection::listenerProcedures() const { return d->procedures; }

void Connection::setListenerProcedures(ListenerProcedures p) { d->procedures = p; }

unsigned Connection::connectTimeoutSeconds() const
{
    unsigned int value = 0;
    if (d->mysql && mysql_get_optionv(d->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &value) != 0)
        return 0;
    return value;
}

// ---- Field ------------------------------------------------------------------

QString Field::asString() const
{
    if (m_v.isNull())
        return QString();
    if (m_v.typeId() == QMetaType::Double)
        return QString::number(m_v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return m_v.toString();
}

qint64 Field::asInteger() const
{
    if (m_v.isNull())
        return 0;
    bool ok = false;
    switch (m_v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return m_v.toLongLong();
    case QMetaType::Double: {
        const double d = m_v.toDouble();
        return qint64(d); // towards zero
    }
    default: {
        const QString s = m_v.toString().trimmed();
        const qint64 v = s.toLongLong(&ok);
        if (ok)
            return v;
        const double d = s.toDouble(&ok);
        return ok ? qint64(d) : 0;
    }
    }
}

double Field::asFloat() const
{
    if (m_v.isNull())
        return 0;
    bool ok = false;
    const double d = m_v.typeId() == QMetaType::QString ? m_v.toString().trimmed().toDouble(&ok) : m_v.toDouble(&ok);
    return ok ? d : 0;
}

// ---- Query ------------------------------------------------------------------

Query::Query(Connection *c) : m_conn(c) {}
Query::~Query() = default;

void Query::setSQL(const QString &sql)
{
    close();
    m_sql = sql;
    m_params.clear();
}

void Query::setParam(const QString &name, const QVariant &value)
{
    QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    for (auto &p : m_params) {
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    m_params.emplace_back(std::move(key), value);
}

void Query::close()
{
    m_columns.clear();
    m_rows.clear();
    m_row = 0;
    m_active = false;
}

void Query::open()
{
    close();
    Statement st(m_conn);
    st.prepare(m_sql, m_params);
    st.execute();
    MYSQL_STMT *stmt = st.get();

    MYSQL_RES *meta = mysql_stmt_result_metadata(stmt);
    if (!meta) {
        if (mysql_stmt_errno(stmt) != 0)
            st.failStmt();
        // A statement without a result: an empty, open result.
        m_insertId = mysql_stmt_insert_id(stmt);
        st.drainFurtherResults();
        m_active = true;
        return;
    }
    struct MetaGuard {
        MYSQL_RES *r;
        ~MetaGuard() { mysql_free_result(r); }
    } guard{meta};

    if (mysql_stmt_store_result(stmt) != 0)
        st.failStmt();

    const unsigned count = mysql_num_fields(meta);
    MYSQL_FIELD *fields = mysql_fetch_fields(meta);

    struct Column {
        Kind kind;
        long long integer = 0;
        double real = 0;
        QByteArray buffer;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };
    std::vector<Column> cols(count);
    std::vector<MYSQL_BIND> binds(count);
    QStringList names;
    for (unsigned i = 0; i < count; ++i) {
        Column &c = cols[i];
        MYSQL_BIND &b = binds[i];
        std::memset(&b, 0, sizeof b);
        c.kind = kindOf(fields[i]);
        names.append(fromLatin5(QByteArray(fields[i].name, int(fields[i].name_length))));
        b.is_null = &c.isNull;
        b.error = &c.error;
        b.length = &c.length;
        switch (c.kind) {
        case Kind::Integer:
        case Kind::Unsigned:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.is_unsigned = c.kind == Kind::Unsigned;
            b.buffer = &c.integer;
            break;
        case Kind::Real:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &c.real;
            break;
        default:
            // Most values fit; a longer one is fetched again at its length.
            c.buffer.resize(512);
            b.buffer_type = c.kind == Kind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = c.buffer.data();
            b.buffer_length = static_cast<unsigned long>(c.buffer.size());
            break;
        }
    }
    if (count > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0)
        st.failStmt();

    std::vector<std::vector<QVariant>> rows;
    rows.reserve(size_t(mysql_stmt_num_rows(stmt)));
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            st.failStmt();
        std::vector<QVariant> row(count);
        for (unsigned i = 0; i < count; ++i) {
            Column &c = cols[i];
            if (c.isNull)
                continue; // a null QVariant
            switch (c.kind) {
            case Kind::Integer:
                row[i] = QVariant(qlonglong(c.integer));
                break;
            case Kind::Unsigned:
                row[i] = QVariant(qulonglong(c.integer));
                break;
            case Kind::Real:
                row[i] = QVariant(c.real);
                break;
            default: {
                QByteArray bytes;
                if (qsizetype(c.length) > c.buffer.size()) {
                    bytes.resize(qsizetype(c.length));
                    MYSQL_BIND whole;
                    std::memset(&whole, 0, sizeof whole);
                    unsigned long got = 0;
                    whole.buffer_type = binds[i].buffer_type;
                    whole.buffer = bytes.data();
                    whole.buffer_length = c.length;
                    whole.length = &got;
                    if (mysql_stmt_fetch_column(stmt, &whole, i, 0) != 0)
                        st.failStmt();
                } else {
                    bytes = QByteArray(c.buffer.constData(), qsizetype(c.length));
                }
                if (c.kind == Kind::Bytes)
                    row[i] = QVariant(bytes);
                else if (c.kind == Kind::Decimal)
                    row[i] = QVariant(QString::fromLatin1(bytes).toDouble());
                else
                    row[i] = QVariant(fromLatin5(bytes));
                break;
            }
            }
        }
        rows.push_back(std::move(row));
    }
    st.drainFurtherResults();

    m_columns = names;
    m_rows = std::move(rows);
    m_row = 0;
    m_active = true;
}

quint64 Query::execute()
{
    close();
    Statement st(m_conn);
    st.prepare(m_sql, m_params);
    st.execute();
    MYSQL_STMT *stmt = st.get();
    const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
    m_insertId = mysql_stmt_insert_id(stmt);
    // A statement that did return rows: drain them so the connection stays usable.
    if (mysql_stmt_field_count(stmt) > 0) {
        if (mysql_stmt_store_result(stmt) != 0)
            st.failStmt();
        mysql_stmt_free_result(stmt);
        st.drainFurtherResults();
        return 0;
    }
    st.drainFurtherResults();
    return affected == my_ulonglong(-1) ? 0 : quint64(affected);
}

void Query::first() { m_row = 0; }

void Query::next()
{
    if (m_row < int(m_rows.size()))
        ++m_row;
}

bool Query::eof() const { return m_row >= int(m_rows.size()); }

int Query::recordCount() const { return int(m_rows.size()); }

bool Query::hasField(const QString &name) const { return m_columns.contains(name, Qt::CaseInsensitive); }

QStringList Query::fieldNames() const { return m_columns; }

Field Query::field(const QString &name) const
{
    qsizetype i = 0;
    while (i < m_columns.size() && m_columns.at(i).compare(name, Qt::CaseInsensitive) != 0)
        ++i;
    if (i == m_columns.size())
        ownError(QStringLiteral("The result has no column %1.").arg(name));
    if (eof())
        return Field();
    return Field(m_rows[size_t(m_row)][size_t(i)]);
}

void ping(Connection &db)
{
    Query query(&db);
    query.setSQL(QString::fromLatin1(sql::KeepAlive));
    query.open();
}

} // namespace store
