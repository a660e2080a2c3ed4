// The update window's whole operation in a folder of its own: signature,
// download, check, swap and start, against the real release server; and the
// swap's failure paths.
#include "UpdateFixtures.h"
#include "dialogs/UpdateWindow.h"
#include "update/ReleaseCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace updtest;

namespace {

const QByteArray OldProgram = "#!/bin/sh\n# the running version\nexit 0\n";

struct Releases {
    Key key, other;
    QTemporaryDir dir;
    std::unique_ptr<ReleaseServer> server;
    Releases()
    {
        ensureApp();
        writeReleases(dir.path(), key, other, 2.5);
        server = std::make_unique<ReleaseServer>(dir.path());
    }
    QByteArray file(const QString &name) const
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

Releases &releases()
{
    static Releases r;
    return r;
}

// A program folder: the running program "Vavur" and whatever a case adds.
struct ProgramFolder {
    QTemporaryDir dir;
    update::Paths paths;
    ProgramFolder()
    {
        paths = update::Paths::inFolder(dir.path(), QStringLiteral("Vavur"));
        QFile f(paths.program);
        f.open(QIODevice::WriteOnly);
        f.write(OldProgram);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }
    QString marker() const { return dir.filePath(QStringLiteral("started.marker")); }
};

enum class Setup { None, StaleDownload, ParkedDirectory, UnwritableDownload, NoKey, OtherKeyAsOurs };

} // namespace

struct InstallCase {
    const char *label;
    const char *path; // appurl on the release server
    double version;   // AppVersion of the record
    Setup setup;
    const char *installs; // release file that ends up as the program, or nullptr
    int requests;         // requests the updater makes
};

void PrintTo(const InstallCase &c, std::ostream *os) { *os << c.label; }

class UpdateDownloadAndInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(UpdateDownloadAndInstall, installsOnlyTheSignedRelease)
{
    const InstallCase c = GetParam();
    Releases &r = releases();
    ProgramFolder folder;
    if (c.setup == Setup::StaleDownload) {
        QFile f(folder.paths.downloaded);
        f.open(QIODevice::WriteOnly);
        f.write("left from an earlier attempt");
    }
    if (c.setup == Setup::UnwritableDownload) {
        // "Downloaded.exe" can't be written (a directory stands there).
        ASSERT_TRUE(QDir().mkpath(folder.paths.downloaded + "/inside"));
    }
    if (c.setup == Setup::ParkedDirectory) {
        // A leftover that could not be removed: a non-empty directory.
        ASSERT_TRUE(QDir().mkpath(folder.paths.parked + "/inside"));
    }
    const auto before = snapshot(folder.dir.path());
    r.server->clearRequests();

    UpdateWindow w;
    w.setWindowTitle(QString::fromUtf8(update_texts::Downloading));
    w.url = r.server->base() + QLatin1String(c.path);
    w.version = c.version;
    w.publicKey = c.setup == Setup::NoKey            ? QString()
                  : c.setup == Setup::OtherKeyAsOurs ? r.other.publicKeyText()
                                                     : r.key.publicKeyText();
    w.paths = folder.paths;
    w.show();
    w.downloadAndInstall();

    EXPECT_EQ(r.server->requests().size(), c.requests) << r.server->requests().join(' ').toStdString();
    if (c.requests > 0) {
        EXPECT_TRUE(r.server->requests().first().endsWith(".minisig"));
    }
    const auto after = snapshot(folder.dir.path());
    if (!c.installs) {
        EXPECT_FALSE(w.installed());
        EXPECT_FALSE(w.failure().isEmpty());
        EXPECT_FALSE(w.isVisible());
        auto expected = before;
        if (c.setup != Setup::UnwritableDownload)
            expected.remove(QStringLiteral("Downloaded.exe")); // a stale one goes with the failed check
        if (c.setup == Setup::StaleDownload && c.requests < 2)
            expected = before; // nothing was downloaded, so nothing was overwritten
        EXPECT_EQ(after, expected) << "before: " << describe(before).toStdString()
                                   << "\nafter: " << describe(after).toStdString();
        // Nothing was started.
        QThread::msleep(200);
        EXPECT_FALSE(QFile::exists(folder.marker()));
        return;
    }
    ASSERT_TRUE(w.installed()) << w.failure().toStdString();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(update_texts::Downloading));
    const QByteArray release = r.file(QString::fromLatin1(c.installs));
    ASSERT_TRUE(after.contains("Vavur") && after.contains("eski.dat")) << describe(after).toStdString();
    EXPECT_EQ(after["Vavur"].bytes, release);
    EXPECT_TRUE(after["Vavur"].perms & int(QFileDevice::ExeOwner));
    EXPECT_EQ(after["eski.dat"], before["Vavur"]);
    EXPECT_FALSE(after.contains("Downloaded.exe"));
    // The new program was started from the program's own path.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(folder.marker()); }, 10000));
    QFile m(folder.marker());
    m.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromLocal8Bit(m.readAll()), folder.paths.program);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDownloadAndInstall,
    ::testing::Values(InstallCase{"signed", "/plain/good.bin", 2.5, Setup::None, "good.bin", 2},
                      InstallCase{"legacy", "/plain/legacy.bin", 2.5, Setup::None, "legacy.bin", 2},
                      InstallCase{"chunked", "/chunked/good.bin", 2.5, Setup::None, "good.bin", 2},
                      InstallCase{"nolength", "/nolength/nolen.bin", 2.5, Setup::None, "nolen.bin", 2},
                      InstallCase{"stale", "/plain/good.bin", 2.5, Setup::StaleDownload, "good.bin", 2},
                      InstallCase{"tampered", "/plain/tampered.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"stale_tampered", "/plain/tampered.bin", 2.5, Setup::StaleDownload, nullptr, 2},
                      InstallCase{"truncated", "/plain/truncated.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"cut", "/cut/good.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"empty204", "/status/204/good.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"empty_signed", "/plain/empty.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"status404", "/status/404/good.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"status302", "/status/302/good.bin", 2.5, Setup::None, nullptr, 2},
                      InstallCase{"unsigned", "/plain/unsigned.bin", 2.5, Setup::None, nullptr, 1},
                      InstallCase{"older_signed", "/plain/oldver.bin", 2.5, Setup::None, nullptr, 1},
                      InstallCase{"other_version", "/plain/good.bin", 2.6, Setup::None, nullptr, 1},
                      InstallCase{"other_key", "/plain/otherkey.bin", 2.5, Setup::None, nullptr, 1},
                      InstallCase{"key_not_ours", "/plain/good.bin", 2.5, Setup::OtherKeyAsOurs, nullptr, 1},
                      InstallCase{"forged_comment", "/plain/forged.bin", 2.5, Setup::None, nullptr, 1},
                      InstallCase{"no_product", "/plain/noproduct.bin", 2.5, Setup::None, nullptr, 1},
                      InstallCase{"no_key", "/plain/good.bin", 2.5, Setup::NoKey, nullptr, 0},
                      InstallCase{"parked_undeletable", "/plain/good.bin", 2.5, Setup::ParkedDirectory, nullptr, 2},
                      InstallCase{"download_unwritable", "/plain/good.bin", 2.5, Setup::UnwritableDownload, nullptr,
                                  2}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(UpdateDownloadAndInstall, closingTheWindowCancels)
{
    Releases &r = releases();
    const std::pair<const char *, std::function<void(UpdateWindow &)>> ways[] = {
        {"close button", [](UpdateWindow &w) { w.close(); }},
        {"Esc",
         [](UpdateWindow &w) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &press);
         }},
    };
    for (const auto &[name, closeIt] : ways) {
        ProgramFolder folder;
        const auto before = snapshot(folder.dir.path());
        UpdateWindow w;
        w.url = r.server->base() + "/stall/good.bin";
        w.version = 2.5;
        w.publicKey = r.key.publicKeyText();
        w.paths = folder.paths;
        w.show();
        QTimer::singleShot(500, &w, [&w, &closeIt] { closeIt(w); });
        QElapsedTimer t;
        t.start();
        w.downloadAndInstall();
        // The server holds the stalled body for a minute and the stall
        // limit is half of that: only the cancel ends it this soon.
        EXPECT_LT(t.elapsed(), 15000) << name;
        EXPECT_FALSE(w.installed()) << name;
        EXPECT_EQ(snapshot(folder.dir.path()), before) << name;
    }
}

TEST(UpdateSwap, renameNeverReplaces)
{
    QTemporaryDir d;
    const QString a = d.filePath("a"), b = d.filePath("b");
    for (const auto &[path, text] : {std::pair{a, "A"}, std::pair{b, "B"}}) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    EXPECT_FALSE(update::renameNoReplace(a, b));
    EXPECT_TRUE(QFile::exists(a));
    QFile fb(b);
    fb.open(QIODevice::ReadOnly);
    EXPECT_EQ(fb.readAll(), "B");
    EXPECT_TRUE(update::renameNoReplace(a, d.filePath("c")));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(update::renameNoReplace(d.filePath("missing"), d.filePath("d")));
}

TEST(UpdateSwap, secondRenameFailingMovesTheProgramBack)
{
    // The download on another file system cannot be renamed into the
    // program's folder: the parked program must come back under its name.
    QTemporaryDir folder;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vavur-upd-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    update::Paths p = update::Paths::inFolder(folder.path(), QStringLiteral("Vavur"));
    p.downloaded = elsewhere.filePath(QStringLiteral("Downloaded.exe"));
    for (const auto &[path, text] : {std::pair{p.program, OldProgram}, std::pair{p.downloaded, QByteArray("new")}}) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    EXPECT_EQ(update::swapIn(p), update::SwapResult::PlaceFailed);
    QFile prog(p.program);
    ASSERT_TRUE(prog.open(QIODevice::ReadOnly));
    EXPECT_EQ(prog.readAll(), OldProgram);
    EXPECT_FALSE(QFile::exists(p.parked));
    EXPECT_FALSE(QFile::exists(p.downloaded));
}

TEST(UpdateWindow, design)
{
    ensureApp();
    UpdateWindow w;
    EXPECT_EQ(w.objectName(), QStringLiteral("Updater"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Güncelleniyor..."));
    EXPECT_EQ(w.size(), QSize(262, 20));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    ASSERT_TRUE(w.m_progressBar);
    EXPECT_EQ(w.m_progressBar->geometry(), QRect(0, 0, 262, 20));
    EXPECT_EQ(w.m_progressBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(w.m_progressBar->minimum(), 0);
    EXPECT_EQ(w.m_progressBar->maximum(), 100);
    EXPECT_EQ(w.m_progressBar->value(), 0);
    EXPECT_TRUE(w.url.isEmpty());
    EXPECT_FALSE(w.installed());
}
