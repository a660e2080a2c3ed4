// The built program started the way a listener starts it, from a folder of
// its own with "Favlist.lst" and the engine library, against the real
// database and a real X server (Xvfb): the release record decides whether it
// updates, only a signed release replaces it, and a leftover "eski.dat" is
// removed first thing, even when the database can't be reached.
#include "TestDb.h"
#include "TestLocale.h"
#include "UpdateFixtures.h"
#include "app/Texts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace updtest;

namespace {

constexpr double Recorded = 2.01; // the newer release the record names

// A display of the test's own: the main window's caption shows that start-up
// went on past the update check.
class XServer {
public:
    XServer()
    {
        m_proc.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset")});
        if (!m_proc.waitForStarted(10000))
            throw std::runtime_error("Xvfb did not start");
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine() && t.elapsed() < 20000)
            m_proc.waitForReadyRead(200);
        const QByteArray n = m_proc.readLine().trimmed();
        if (n.isEmpty())
            throw std::runtime_error("Xvfb reported no display");
        m_display = ":" + QString::fromLatin1(n);
    }
    ~XServer()
    {
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000))
            m_proc.kill();
    }
    const QString &display() const { return m_display; }
    // The place and size of the first window whose name starts with `title`
    // (there is no window manager: no frame), or nothing.
    std::optional<QRect> windowGeometry(const QString &title) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                            QLatin1Char('^') + QRegularExpression::escape(title),
                                            QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
        p.waitForFinished(10000);
        QMap<QString, int> v;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                v.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
        }
        if (p.exitCode() != 0 || !v.contains(QStringLiteral("WIDTH")))
            return std::nullopt;
        return QRect(v[QStringLiteral("X")], v[QStringLiteral("Y")], v[QStringLiteral("WIDTH")],
                     v[QStringLiteral("HEIGHT")]);
    }
    // True once a window whose name starts with `title` exists.
    bool hasWindow(const QString &title) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                            QLatin1Char('^') + QRegularExpression::escape(title)});
        p.waitForFinished(10000);
        return p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
    }

    // True while a window named exactly `title` is shown.
    bool hasVisibleWindow(const QString &title) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
        p.waitForFinished(10000);
        return p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
    }
    // Confirms the first window whose name is `title` the way a listener
    // does: focus it, press Return.
    bool pressReturnIn(const QString &title) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        // Without a window manager the focus request may be refused; the key
        // still goes to the one window that takes input.
        p.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("id=$(xdotool search --onlyvisible --name \"$0\" | head -n1) && [ -n \"$id\" ] || exit 1; "
                            "xdotool windowfocus \"$id\"; xdotool key Return"),
             QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
        p.waitForFinished(10000);
        return p.exitCode() == 0;
    }

private:
    QProcess m_proc;
    QString m_display;
};

struct World {
    Key key, other;
    QTemporaryDir releasesDir;
    std::unique_ptr<ReleaseServer> server;
    std::unique_ptr<XServer> x;
    vavurtest::TestDb db;
    World()
    {
        ensureApp();
        writeReleases(releasesDir.path(), key, other, Recorded);
        // The built program itself, signed as the recorded release.
        const QString self = publishedFile(releasesDir.path(), QStringLiteral("self.bin"));
        if (!QFile::copy(QStringLiteral(VAVUR_PROGRAM), self))
            throw std::runtime_error("cannot copy the built program");
        key.sign(self, self + QStringLiteral(".minisig"),
                 QStringLiteral("Korvel_Darev version %1 length %2 platform %3")
                     .arg(QString::number(Recorded, 'g', 15))
                     .arg(QFileInfo(self).size())
                     .arg(QString::fromLatin1(update::OwnPlatform.data(), qsizetype(update::OwnPlatform.size()))));
        server = std::make_unique<ReleaseServer>(releasesDir.path());
        x = std::make_unique<XServer>();
    }
    QByteArray release(const char *name) const
    {
        QFile f(publishedFile(releasesDir.path(), QString::fromLatin1(name)));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

World &world()
{
    static World w;
    return w;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint16 deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The program's folder as an installation has it.
class Installation {
public:
    Installation()
    {
        if (!QFile::copy(QStringLiteral(VAVUR_PROGRAM), program())
            || !QFile::copy(QStringLiteral(VAVUR_ENGINE), m_dir.filePath(QStringLiteral("libbass.so"))))
            throw std::runtime_error("cannot copy the built program");
        QFile(program()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        QFile fav(m_dir.filePath(QStringLiteral("Favlist.lst")));
        fav.open(QIODevice::WriteOnly);
        fav.write("dinleyici@example.com\r\n");
    }
    ~Installation() { stop(); }
    QString program() const { return m_dir.filePath(QStringLiteral("Vavur")); }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QString folder() const { return m_dir.path(); }
    // Also given to the program at the next start.
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    // Starts the program from another working directory, as a desktop would.
    void start(const QString &display, const QString &publicKey, const QString &dbServer = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("VAVUR_UPDATE_PUBLIC_KEY"), publicKey);
        if (!dbServer.isEmpty())
            env.insert(QStringLiteral("VAVUR_DB_SERVER"), dbServer);
        for (const QString &name : m_env.keys())
            env.insert(name, m_env.value(name));
        m_proc.setProcessEnvironment(env);
        m_proc.setWorkingDirectory(QDir::rootPath());
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(program(), {});
        if (!m_proc.waitForStarted(10000))
            throw std::runtime_error("the program did not start");
    }
    QProcess &process() { return m_proc; }
    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(10000);
        }
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_config;
    QProcess m_proc;
    QProcessEnvironment m_env;
};

// What the program's folder holds besides the program, or how it stands.
enum class Leftover {
    None,
    Deletable,
    Undeletable,
    NoFavourites,
    GroupWritable // the folder, as a shared installation may leave it
};

} // namespace

struct StartupCase {
    const char *label;
    bool record;          // a release row exists
    double version;       // its AppVersion
    const char *path;     // its appurl on the release server
    Leftover leftover;    // or a folder without "Favlist.lst"
    const char *installs; // the release that becomes the program; nullptr: runs on
    int requests;         // requests the program sends to the release server
    const char *locale = nullptr; // the listener's (LC_ALL, LANG); nullptr: the test's own
};

void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.label; }

class UpdateProgramStart : public ::testing::TestWithParam<StartupCase> {};

TEST_P(UpdateProgramStart, asAListenerStartsIt)
{
    const StartupCase c = GetParam();
    World &w = world();
    w.db.resetTables();
    w.db.addStation(QStringLiteral("Deneme FM"), QStringLiteral("http://127.0.0.1:9/deneme"));
    if (c.record)
        w.db.setRelease(c.version, w.server->base() + QLatin1String(c.path));
    w.server->clearRequests();

    Installation inst;
    const QByteArray oldProgram = readFile(inst.program());
    if (c.leftover == Leftover::Deletable) {
        QFile f(inst.path("eski.dat"));
        f.open(QIODevice::WriteOnly);
        f.write("the version before the last update");
    } else if (c.leftover == Leftover::Undeletable) {
        // A directory with content is what QFile::remove can't take away.
        ASSERT_TRUE(QDir().mkpath(inst.path("eski.dat") + "/kept"));
    } else if (c.leftover == Leftover::NoFavourites) {
        // A first start: the sign-up would wait for the listener, so the
        // program can only end if the update comes before it.
        ASSERT_TRUE(QFile::remove(inst.path("Favlist.lst")));
    } else if (c.leftover == Leftover::GroupWritable) {
        ASSERT_TRUE(QFile(inst.folder()).setPermissions(QFile(inst.folder()).permissions() | QFileDevice::WriteGroup));
    }
    if (c.locale) {
        for (const auto &[name, value] : vavurtest::localeEnvironment(c.locale))
            inst.setEnv(QString::fromStdString(name), QString::fromStdString(value));
    }
    auto before = snapshot(inst.folder());
    if (c.leftover == Leftover::Deletable)
        before.remove(QStringLiteral("eski.dat"));

    inst.start(w.x->display(), w.key.publicKeyText());

    if (c.installs) {
        // The old program ends by itself, with status 0, once the new one is
        // started; the new one leaves its marker.
        ASSERT_TRUE(inst.process().waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(inst.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(inst.process().exitCode(), 0) << inst.process().readAll().constData();
        ASSERT_TRUE(waitForMarker(inst.path("started.marker"), 15000));
        EXPECT_EQ(QString::fromLocal8Bit(readFile(inst.path("started.marker"))), inst.program());
        const auto after = snapshot(inst.folder());
        EXPECT_EQ(readFile(inst.program()), w.release(c.installs));
        EXPECT_TRUE(QFileInfo(inst.program()).permissions() & QFileDevice::ExeOwner);
        EXPECT_EQ(readFile(inst.path("eski.dat")), oldProgram);
        EXPECT_FALSE(after.contains(QStringLiteral("Downloaded.exe")));
        EXPECT_EQ(after.contains(QStringLiteral("Favlist.lst")), before.contains(QStringLiteral("Favlist.lst")));
        EXPECT_EQ(w.server->requests().size(), c.requests);
        return;
    }
    // Start-up goes on with the current version: its main window opens.
    const bool opened = waitFor([&] { return w.x->hasWindow(QStringLiteral("Korvel - Vavur v")); }, 60000);
    EXPECT_TRUE(opened) << inst.process().readAll().constData();
    EXPECT_EQ(inst.process().state(), QProcess::Running);
    inst.stop();
    EXPECT_EQ(w.server->requests().size(), c.requests) << w.server->requests().join(' ').toStdString();
    const auto after = snapshot(inst.folder());
    EXPECT_EQ(after, before) << "before: " << describe(before).toStdString()
                             << "\nafter: " << describe(after).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateProgramStart,
    ::testing::Values(
        StartupCase{"signed_newer", true, Recorded, "/plain/good.bin", Leftover::None, "good.bin", 2},
        StartupCase{"chunked", true, Recorded, "/chunked/good.bin", Leftover::None, "good.bin", 2},
        StartupCase{"no_length", true, Recorded, "/nolength/good.bin", Leftover::None, "good.bin", 2},
        StartupCase{"leftover_then_update", true, Recorded, "/plain/good.bin", Leftover::Deletable, "good.bin", 2},
        StartupCase{"update_before_signup", true, Recorded, "/plain/good.bin", Leftover::NoFavourites, "good.bin", 2},
        StartupCase{"same_version", true, 2.0, "/plain/good.bin", Leftover::None, nullptr, 0},
        StartupCase{"older_version", true, 1.9, "/plain/good.bin", Leftover::None, nullptr, 0},
        StartupCase{"no_release_row", false, 0, "", Leftover::None, nullptr, 0},
        StartupCase{"tampered", true, Recorded, "/plain/tampered.bin", Leftover::None, nullptr, 2},
        StartupCase{"truncated", true, Recorded, "/cut/good.bin", Leftover::None, nullptr, 2},
        StartupCase{"unsigned", true, Recorded, "/plain/unsigned.bin", Leftover::None, nullptr, 1},
        StartupCase{"signed_legacy", true, Recorded, "/plain/legacy.bin", Leftover::None, nullptr, 1},
        StartupCase{"legacy_of_digest", true, Recorded, "/plain/digest.bin", Leftover::None, nullptr, 1},
        StartupCase{"no_length_token", true, Recorded, "/plain/nolen.bin", Leftover::None, nullptr, 1},
        StartupCase{"wrong_version", true, Recorded, "/plain/oldver.bin", Leftover::None, nullptr, 1},
        StartupCase{"other_key", true, Recorded, "/plain/otherkey.bin", Leftover::None, nullptr, 1},
        StartupCase{"status404", true, Recorded, "/status/404/good.bin", Leftover::None, nullptr, 2},
        StartupCase{"status302", true, Recorded, "/status/302/good.bin", Leftover::None, nullptr, 2},
        StartupCase{"status204", true, Recorded, "/status/204/good.bin", Leftover::None, nullptr, 2},
        StartupCase{"leftover_removed", true, 2.0, "/plain/good.bin", Leftover::Deletable, nullptr, 0},
        StartupCase{"leftover_undeletable", true, 2.0, "/plain/good.bin", Leftover::Undeletable, nullptr, 0},
        StartupCase{"leftover_blocks_swap", true, Recorded, "/plain/good.bin", Leftover::Undeletable, nullptr, 2},
        // One record for both platforms: the Linux program takes the file
        // beside the record's address and never the Windows one.
        StartupCase{"both_platforms", true, Recorded, "/plain/both.bin", Leftover::None, "both.bin", 2},
        StartupCase{"windows_file", true, Recorded, "/plain/swapped.bin", Leftover::None, nullptr, 1},
        StartupCase{"first_form", true, Recorded, "/plain/firstform.bin", Leftover::None, nullptr, 1},
        // A release that is this very program, as one built with a stale own
        // version is at its first start: no install, no restart.
        StartupCase{"release_is_itself", true, Recorded, "/plain/self.bin", Leftover::None, nullptr, 2},
        StartupCase{"group_writable_folder", true, Recorded, "/plain/good.bin", Leftover::GroupWritable, nullptr, 0},
        // The record's version and the signed one read the same under the
        // listeners' locales, whose decimal separator is a comma.
        StartupCase{"signed_newer_tr_TR", true, Recorded, "/plain/good.bin", Leftover::None, "good.bin", 2,
                    "tr_TR.UTF-8"},
        StartupCase{"signed_newer_de_DE", true, Recorded, "/plain/good.bin", Leftover::None, "good.bin", 2,
                    "de_DE.UTF-8"},
        StartupCase{"same_version_tr_TR", true, 2.0, "/plain/good.bin", Leftover::None, nullptr, 0, "tr_TR.UTF-8"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(UpdateLeftover, removedEvenWhenTheDatabaseIsUnreachable)
{
    World &w = world();
    Installation inst;
    QFile f(inst.path("eski.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the version before the last update");
    f.close();
    inst.start(w.x->display(), w.key.publicKeyText(), QStringLiteral("127.0.0.1:%1").arg(deadPort()));
    // The program then reports the connection failure and waits for the
    // listener; the leftover is gone before that.
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(inst.path("eski.dat")); }, 60000));
    // It did fail at the connection: its error box is up, its window is not.
    EXPECT_TRUE(waitFor([&] { return w.x->hasWindow(QString::fromUtf8(texts::ErrorTitle)); }, 60000))
        << inst.process().readAll().constData();
    EXPECT_FALSE(w.x->hasWindow(QStringLiteral("Korvel - Vavur v")));
    EXPECT_TRUE(QFile::exists(inst.program()));
}

TEST(UpdateStalled, windowShowsThenStartUpGoesOn)
{
    World &w = world();
    w.db.resetTables();
    w.db.setRelease(Recorded, w.server->base() + "/stall/good.bin");
    Installation inst;
    // A stall limit of 5 s instead of 30: time enough to look at the update
    // window while nothing comes.
    inst.setEnv(QStringLiteral("VAVUR_UPDATE_STALL_SECONDS"), QStringLiteral("5"));
    const auto before = snapshot(inst.folder());
    inst.start(w.x->display(), w.key.publicKeyText());
    // The update window is on screen, alone, while the body does not come.
    EXPECT_TRUE(waitFor([&] { return w.x->hasWindow(QStringLiteral("Yeni versiyon indiriliyor...")); }, 30000))
        << inst.process().readAll().constData();
    EXPECT_FALSE(w.x->hasWindow(QStringLiteral("Korvel - Vavur v")));
    // Centred on the 1280 x 1024 screen, not on the main window that is not
    // placed yet.
    const auto geometry = w.x->windowGeometry(QStringLiteral("Yeni versiyon indiriliyor..."));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->size(), QSize(262, 20));
    EXPECT_LE((geometry->center() - QPoint(640, 512)).manhattanLength(), 2)
        << "at " << geometry->x() << "," << geometry->y();
    // After the stall limit the download is given up and the current
    // version opens its window.
    EXPECT_TRUE(waitFor([&] { return w.x->hasWindow(QStringLiteral("Korvel - Vavur v")); }, 60000));
    EXPECT_FALSE(w.x->hasWindow(QStringLiteral("Yeni versiyon indiriliyor...")));
    inst.stop();
    EXPECT_EQ(snapshot(inst.folder()), before);
}

// An installed copy (its folder marked as the package manager's, the
// favourites in the listener's data folder) never replaces itself: a newer
// release is told once, and start-up goes on with the current version.
TEST(UpdateInstalledCopy, tellsOfTheNewerReleaseOnceAndNeverReplacesItself)
{
    World &w = world();
    w.db.resetTables();
    w.db.addStation(QStringLiteral("Deneme FM"), QStringLiteral("http://127.0.0.1:9/deneme"));
    w.db.setRelease(Recorded, w.server->base() + "/plain/good.bin");
    w.server->clearRequests();

    Installation inst;
    QTemporaryDir dataHome;
    const QString listenerDir = dataHome.filePath(QStringLiteral("Korvel/Vavur"));
    ASSERT_TRUE(QDir().mkpath(listenerDir));
    ASSERT_TRUE(QFile::rename(inst.path("Favlist.lst"), listenerDir + QStringLiteral("/Favlist.lst")));
    {
        QFile marker(inst.path("installed.txt"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    inst.setEnv(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    const auto before = snapshot(inst.folder());
    // Before start-up names the application, a box carries the program's name.
    const QString box = QStringLiteral("Vavur");
    const QString mainWindow = QStringLiteral("Korvel - Vavur v");

    inst.start(w.x->display(), w.key.publicKeyText());
    ASSERT_TRUE(waitFor([&] { return w.x->hasVisibleWindow(box); }, 60000)) << inst.process().readAll().constData();
    EXPECT_FALSE(w.x->hasWindow(mainWindow)) << "the window opened before the listener was told";
    ASSERT_TRUE(w.x->pressReturnIn(box));
    EXPECT_TRUE(waitFor([&] { return w.x->hasWindow(mainWindow); }, 60000)) << inst.process().readAll().constData();
    EXPECT_EQ(inst.process().state(), QProcess::Running);
    inst.stop();
    EXPECT_EQ(w.server->requests().size(), 0) << w.server->requests().join(' ').toStdString();
    EXPECT_EQ(snapshot(inst.folder()), before);
    EXPECT_EQ(readFile(listenerDir + QStringLiteral("/announced-release.txt")).trimmed(), QByteArray("2.01"));

    // The next start says nothing more of the same release.
    inst.start(w.x->display(), w.key.publicKeyText());
    EXPECT_TRUE(waitFor([&] { return w.x->hasWindow(mainWindow); }, 60000)) << inst.process().readAll().constData();
    EXPECT_FALSE(w.x->hasVisibleWindow(box)) << "told again";
    inst.stop();
    EXPECT_EQ(w.server->requests().size(), 0);
    EXPECT_EQ(snapshot(inst.folder()), before);
}
