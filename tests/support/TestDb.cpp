/*
 * Gives database tests their logins, known rows and direct look-ups. One helper builds the
 * settings for all three logins from environment variables, so they differ in user and password
 * while server and database name stay the same. A TestDb opens the administrator connection in its
 * constructor, and each method that runs SQL uses a query of its own on it. TestDb does no
 * clean-up at its end, so a test that needs empty tables calls resetTables first. Counting the
 * program's sessions stands apart: it uses a short-lived connection under the program's own login.
 */
#include "TestDb.h"

#include <stdexcept>
#include <thread>

namespace vavurtest {

QString dbEnv(const char *name)
{
    // An unset variable reads as an empty string here, so one check covers both unset and empty.
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty())
        throw std::runtime_error(std::string(name)
                                 + " is not set: start the database with "
                                   "`scripts/services.sh start db` and "
                                   "`source \"$(scripts/services.sh env)\"`");
    return v;
}

namespace {

store::DbSettings settingsFor(const char *user, const char *password)
{
    store::DbSettings s;
    const QString server = dbEnv("VAVUR_DB_SERVER");
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !server.startsWith(QLatin1Char('['))) {
        s.server = server.left(colon);
        s.port = server.mid(colon + 1).toUInt();
    } else {
        s.server = server;
    }
    s.name = dbEnv("VAVUR_DB_NAME");
    s.user = dbEnv(user);
    s.password = dbEnv(password);
    return s;
}

ListenerRow rowOf(const store::Query &q)
{
    ListenerRow r;
    r.id = q.field(QStringLiteral("Id")).asInteger();
    r.adSoyad = q.field(QStringLiteral("AdSoyad")).asString();
    r.mailAdres = q.field(QStringLiteral("MailAdres")).asString();
    r.favList = q.field(QStringLiteral("FavList")).asString();
    // NULL is recorded apart from the text, so a test can tell a missing list from an empty one
    // without relying on how favList reads.
    r.favListNull = q.field(QStringLiteral("FavList")).isNull();
    return r;
}

} // namespace

store::DbSettings appDbSettings() { return settingsFor("VAVUR_DB_USER", "VAVUR_DB_PASSWORD"); }

store::DbSettings adminDbSettings() { return settingsFor("VAVUR_TEST_DB_ADMIN_USER", "VAVUR_TEST_DB_ADMIN_PASSWORD"); }

store::DbSettings directDbSettings()
{
    return settingsFor("VAVUR_TEST_DB_DIRECT_USER", "VAVUR_TEST_DB_DIRECT_PASSWORD");
}

int programSessions(int atMost, std::chrono::milliseconds settle)
{
    store::Connection probe;
    probe.setSettings(appDbSettings());
    probe.open();
    store::Query q(&probe);
    q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST "
                            "WHERE DB = DATABASE() AND ID <> CONNECTION_ID()"));
    const auto deadline = std::chrono::steady_clock::now() + settle;
    // Counts before looking at the clock, so even a `settle` of zero runs the query once. After
    // the deadline the last count is returned although it is above `atMost`; the caller has to
    // compare it.
    for (;;) {
        q.open();
        const int n = int(q.field(QStringLiteral("n")).asInteger());
        if (n <= atMost || std::chrono::steady_clock::now() >= deadline)
            return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TestDb::TestDb()
{
    m_conn.setSettings(adminDbSettings());
    m_conn.open();
}

void TestDb::resetTables()
{
    // app_licenses is emptied before apps, whose ids it holds in appid. DELETE leaves the id
    // counter where it was, hence the ALTER, which must follow it: InnoDB does not set the counter
    // below an id still in the table. The counter of app_licenses is not touched.
    for (const char *t : {"radiolist", "radiouser", "app_licenses", "apps"}) {
        exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
        if (qstrcmp(t, "app_licenses") != 0)
            exec(QStringLiteral("ALTER TABLE %1 AUTO_INCREMENT = 1").arg(QLatin1String(t)));
    }
}

qint64 TestDb::addStation(const QString &kanal, const QString &url, int aktif)
{
    store::Query q(&m_conn);
    q.setSQL(QStringLiteral("INSERT INTO radiolist (Kanal, url, aktif) VALUES (:Kanal, :url, :aktif)"));
    q.setParam(QStringLiteral("Kanal"), kanal);
    q.setParam(QStringLiteral("url"), url);
    q.setParam(QStringLiteral("aktif"), aktif);
    q.execute();
    return qint64(q.lastInsertId());
}

qint64 TestDb::addListener(const QString &adSoyad, const QString &mailAdres, const QVariant &favList)
{
    store::Query q(&m_conn);
    q.setSQL(
        QStringLiteral("INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES (:AdSoyad, :MailAdres, :FavList)"));
    q.setParam(QStringLiteral("AdSoyad"), adSoyad);
    q.setParam(QStringLiteral("MailAdres"), mailAdres);
    q.setParam(QStringLiteral("FavList"), favList);
    q.execute();
    return qint64(q.lastInsertId());
}

std::vector<ListenerRow> TestDb::listenerRows(const QString &mailAdres)
{
    store::Query q(&m_conn);
    // BINARY: the fixtures compare exactly, not under the table's collation.
    q.setSQL(QStringLiteral(
        "SELECT Id, AdSoyad, MailAdres, FavList FROM radiouser WHERE BINARY MailAdres = :M ORDER BY Id"));
    q.setParam(QStringLiteral("M"), mailAdres);
    q.open();
    std::vector<ListenerRow> rows;
    for (q.first(); !q.eof(); q.next())
        rows.push_back(rowOf(q));
    return rows;
}

std::vector<ListenerRow> TestDb::allListenerRows()
{
    store::Query q(&m_conn);
    q.setSQL(QStringLiteral("SELECT Id, AdSoyad, MailAdres, FavList FROM radiouser ORDER BY Id"));
    q.open();
    std::vector<ListenerRow> rows;
    for (q.first(); !q.eof(); q.next())
        rows.push_back(rowOf(q));
    return rows;
}

void TestDb::setRelease(double version, const QString &appurl)
{
    // The licences go first because the subquery finds them through the apps row. With that row
    // already deleted it would match nothing and the old licences would stay behind.
    exec(QStringLiteral("DELETE FROM app_licenses WHERE appid IN "
                        "(SELECT id FROM apps WHERE APPNAME = 'Korvel_Darev')"));
    exec(QStringLiteral("DELETE FROM apps WHERE APPNAME = 'Korvel_Darev'"));
    // Uses its own query instead of exec, which returns the affected rows and not the new id that
    // the licence row needs.
    store::Query q(&m_conn);
    q.setSQL(QStringLiteral("INSERT INTO apps (APPNAME) VALUES ('Korvel_Darev')"));
    q.execute();
    const quint64 id = q.lastInsertId();
    exec(QStringLiteral("INSERT INTO app_licenses (appid, FirmaUnvan, AppVersion, appurl) "
                        "VALUES (:appid, 'Genel', :v, :u)"),
         {{QStringLiteral("appid"), QVariant(qulonglong(id))},
          {QStringLiteral("v"), QVariant(version)},
          {QStringLiteral("u"), QVariant(appurl)}});
}

quint64 TestDb::exec(const QString &sql, std::initializer_list<std::pair<QString, QVariant>> params)
{
    store::Query q(&m_conn);
    q.setSQL(sql);
    for (const auto &[name, value] : params)
        q.setParam(name, value);
    return q.execute();
}

QVariant TestDb::scalar(const QString &sql, std::initializer_list<std::pair<QString, QVariant>> params)
{
    store::Query q(&m_conn);
    q.setSQL(sql);
    for (const auto &[name, value] : params)
        q.setParam(name, value);
    q.open();
    // No row, no column and a NULL value all give a null QVariant. Any other value comes back as
    // text, so a COUNT(*) of 3 is the string "3" and the test converts it.
    if (q.eof() || q.fieldNames().isEmpty())
        return QVariant();
    const store::Field f = q.field(q.fieldNames().first());
    if (f.isNull())
        return QVariant();
    return QVariant(f.asString());
}

} // namespace vavurtest
