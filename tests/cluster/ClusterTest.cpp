// The program against the opt-in cluster (scripts/services/cluster.sh): three
// MariaDB Galera nodes behind HAProxy, the program's settings naming HAProxy
// and nothing else changed. Start-up, sign-up and favourites go through the
// proxy; a node crashed between two favourites commands does not fail the
// second (the keep-alive check's connect reaches a live node), the row is on
// both survivors, and the node started again catches up, so no update is
// lost. Nodes are crashed and started through scripts/services.sh.
// Thread: the test's (GUI) thread.
#include "TestDb.h"
#include "app/MainWindow.h"
#include "store/Database.h"
#include "store/Files.h"
#include "store/Listeners.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/WindowTestAccess.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// The cluster's addresses and logins in the variables every fixture reads,
// so that the program and the fixtures alike go through HAProxy.
void pointAtTheCluster()
{
    const std::pair<const char *, const char *> names[] = {
        {"VAVUR_DB_SERVER", "VAVUR_CLUSTER_SERVER"},
        {"VAVUR_DB_NAME", "VAVUR_CLUSTER_DB_NAME"},
        {"VAVUR_DB_USER", "VAVUR_CLUSTER_DB_USER"},
        {"VAVUR_DB_PASSWORD", "VAVUR_CLUSTER_DB_PASSWORD"},
        {"VAVUR_TEST_DB_ADMIN_USER", "VAVUR_CLUSTER_DB_ADMIN_USER"},
        {"VAVUR_TEST_DB_ADMIN_PASSWORD", "VAVUR_CLUSTER_DB_ADMIN_PASSWORD"},
    };
    for (const auto &[to, from] : names)
        qputenv(to, vavurtest::dbEnv(from).toUtf8());
}

QStringList nodes() { return vavurtest::dbEnv("VAVUR_CLUSTER_NODES").split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Runs `scripts/services.sh cluster ACTION N`; true when it succeeded.
bool cluster(const char *action, int node)
{
    const std::string command = std::string("bash '") + VAVUR_SOURCE_DIR + "/scripts/services.sh' cluster " + action
                                + " " + std::to_string(node);
    return std::system(command.c_str()) == 0;
}

// The FavList of `mail` as node `n` (1-based) holds it, asked of that node
// directly; waits up to 30 s for it to read `expected` (a node applies what
// another committed a moment later) and returns what it read last.
QString listOnNode(int n, const QString &mail, const QString &expected)
{
    store::DbSettings s = vavurtest::adminDbSettings();
    const QString node = nodes().at(n - 1);
    s.server = node.section(QLatin1Char(':'), 0, 0);
    s.port = node.section(QLatin1Char(':'), 1, 1).toUInt();
    store::Connection c;
    c.setSettings(s);
    c.open(10);
    store::Query q(&c);
    q.setSQL(QStringLiteral("SELECT FavList FROM radiouser WHERE MailAdres = :M"));
    q.setParam(QStringLiteral("M"), mail);
    QString got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        q.open();
        got = q.eof() ? QStringLiteral("<no row>") : q.field(QStringLiteral("FavList")).asString();
        if (got == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

class Cluster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        apptest::app();
        pointAtTheCluster();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        store::files::setAppDirForTesting(m_dir.path());
        m_admin = std::make_unique<vavurtest::TestDb>();
        m_admin->resetTables();
        for (const char *name :
             {"Radyo Şölen", "Kral FM", "İstanbul Türkü", "Akustik", "Çağrı FM", "Ege Sesi", "Karadeniz FM"})
            m_admin->addStation(u8(name), QStringLiteral("http://127.0.0.1:9/x"));
    }
    void TearDown() override
    {
        m_window.reset();
        store::files::setAppDirForTesting(QString());
    }

    // A new listener signs up through the proxy as the sign-up dialog does
    // (lookup, then insert), and the program starts with that listener's file.
    void signUpAndStart()
    {
        store::Connection db;
        db.setSettings(vavurtest::appDbSettings());
        db.open();
        ASSERT_FALSE(store::findListener(db, m_mail).has_value());
        store::addListener(db, u8("Dinleyici Şen"), m_mail, m_list);
        db.close();
        QFile f(store::files::besideProgram(store::files::Favourites));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m_list.toLatin1());
        f.close();

        m_window = std::make_unique<MainWindow>();
        ASSERT_FALSE(m_window->startUp().has_value());
        ASSERT_EQ(apptest::controlsOf(*m_window).allStations->count(), 7);
        EXPECT_FALSE(MainWindow::TestAccess::db(*m_window).connected());
    }

    // Adds station `row` of the all-stations tab to the favourites.
    void addFavourite(int row)
    {
        const apptest::WindowControls c = apptest::controlsOf(*m_window);
        c.tabs->setCurrentIndex(0);
        c.allStations->selectRow(row);
        ASSERT_NO_THROW(m_window->toggleFavourite()) << "adding row " << row;
        m_list += c.allStations->itemText(row) + QStringLiteral("\r\n");
    }

    QTemporaryDir m_dir;
    std::unique_ptr<vavurtest::TestDb> m_admin;
    std::unique_ptr<MainWindow> m_window;
    const QString m_mail = QStringLiteral("dinleyici@example.com");
    QString m_list = m_mail + QStringLiteral("\r\n");
};

TEST_F(Cluster, StartUpSignUpAndFavouritesGoThroughTheProxy)
{
    signUpAndStart();
    addFavourite(1);
    addFavourite(2);
    for (int n = 1; n <= int(nodes().size()); ++n)
        EXPECT_EQ(listOnNode(n, m_mail, m_list).toStdString(), m_list.toStdString()) << "node " << n;
}

// Each node in turn crashes between two commands and is started again; each
// command adds a station of its own, so every upload is told apart.
TEST_F(Cluster, ANodeCrashedBetweenTwoCommandsLosesNoUpdate)
{
    signUpAndStart();
    const int count = int(nodes().size());
    for (int crashed = 1; crashed <= count; ++crashed) {
        SCOPED_TRACE(crashed);
        addFavourite(2 * crashed - 2);
        ASSERT_TRUE(cluster("kill", crashed));
        addFavourite(2 * crashed - 1);
        for (int n = 1; n <= count; ++n)
            if (n != crashed)
                EXPECT_EQ(listOnNode(n, m_mail, m_list).toStdString(), m_list.toStdString()) << "surviving node " << n;
        ASSERT_TRUE(cluster("start", crashed));
        EXPECT_EQ(listOnNode(crashed, m_mail, m_list).toStdString(), m_list.toStdString())
            << "node " << crashed << " started again";
    }
    addFavourite(6);
    for (int n = 1; n <= count; ++n)
        EXPECT_EQ(listOnNode(n, m_mail, m_list).toStdString(), m_list.toStdString()) << "node " << n << " at the end";
}

} // namespace
