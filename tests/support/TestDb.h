// Fixtures for tests that need the database: an administrator connection
// (VAVUR_TEST_DB_ADMIN_USER / _PASSWORD on VAVUR_DB_SERVER, VAVUR_DB_NAME) that
// empties the program's tables and fills them with known rows, and the
// settings of the program's own least-privilege login (VAVUR_DB_USER /
// _PASSWORD). A missing variable throws std::runtime_error naming it and how
// to start the services, so the test fails instead of passing unseen.
// Thread: the test's thread.
#pragma once

#include "store/Database.h"

#include <QString>
#include <QVariant>
#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vavurtest {

// The value of `name`, or std::runtime_error when it is unset or empty.
QString dbEnv(const char *name);

// The program's login as the program would use it.
store::DbSettings appDbSettings();
// The fixtures' login: every right on the test database.
store::DbSettings adminDbSettings();
// The program's login as on a database without the listener procedures: the
// rights on radiouser that its statements need, no EXECUTE on the procedures.
store::DbSettings directDbSettings();

// The sessions the program's login holds in the test's database, seen by a
// session of that login of its own (which it does not count): a login without
// the PROCESS right sees its own sessions only, and each test has a database
// of its own, so other tests' sessions do not count either. A session the
// program has closed leaves the server's list shortly after; this waits up to
// `settle` for the count to fall to `atMost` and returns the count it saw last.
int programSessions(int atMost = 0, std::chrono::milliseconds settle = std::chrono::seconds(20));

struct ListenerRow {
    qint64 id = 0;
    QString adSoyad;
    QString mailAdres;
    QString favList;
    bool favListNull = false;
};

class TestDb {
public:
    // Connects as the administrator; throws std::runtime_error or store::DbError.
    TestDb();

    store::Connection &connection() { return m_conn; }

    // Empties radiolist, radiouser, apps and app_licenses; ids start at 1 again.
    void resetTables();

    // Returns the new row's Id.
    qint64 addStation(const QString &kanal, const QString &url, int aktif = 1);
    qint64 addListener(const QString &adSoyad, const QString &mailAdres, const QVariant &favList);
    // The radiouser rows with this address, by Id.
    std::vector<ListenerRow> listenerRows(const QString &mailAdres);
    // Every radiouser row, by Id.
    std::vector<ListenerRow> allListenerRows();
    // Makes (AppVersion, appurl) the release the program finds: the apps row
    // 'Korvel_Darev' and its app_licenses row 'Genel', replacing earlier ones.
    void setRelease(double version, const QString &appurl);

    // Runs a statement with ":Name" parameters; returns the affected rows.
    quint64 exec(const QString &sql, std::initializer_list<std::pair<QString, QVariant>> params = {});
    // Runs a query and returns the first column of the first row (null if none).
    QVariant scalar(const QString &sql, std::initializer_list<std::pair<QString, QVariant>> params = {});

private:
    store::Connection m_conn;
};

} // namespace vavurtest
