// The update window's whole operation in a folder of its own: signature,
// download, check, swap and start, against the real release server; and the
// swap's failure paths.
#include "update/Updater.h"
#include "UpdateFixtures.h"
#include "dialogs/UpdateWindow.h"
#include "update/Minisign.h"
#include "update/ReleaseCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace updtest;

namespace {

// Differs from each release script and writes no marker, so a marker in the folder shows that a
// release was started, not this program.
const QByteArray OldProgram = "#!/bin/sh\n# the running version\nexit 0\n";

// What most tests share: two keys, the release files for version 2.5 and a plain HTTP server over
// them. `server` is declared last and so destroyed first, before the folder it serves is removed.
struct Releases {
    Key key, other;
    QTemporaryDir dir;
    std::unique_ptr<ReleaseServer> server;
    Releases()
    {
        // Tests that open an UpdateWindow after calling releases() rely on the application object
        // being made here.
        ensureApp();
        writeReleases(dir.path(), key, other, 2.5);
        server = std::make_unique<ReleaseServer>(dir.path());
    }
    // Takes the record's name and reads the file where this platform looks for it. For a literal
    // name such as "both.bin.linux-x86_64" it would add the platform once more, so such files are
    // read from `dir` directly.
    QByteArray file(const QString &name) const
    {
        QFile f(publishedFile(dir.path(), name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

// Built at the first call and kept until the program ends, so the keys, signatures and server
// start are paid for once. Since the server's request log is shared too, a test that counts
// requests clears it first.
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
        // The paths used here are the program "Vavur", the download "Downloaded.exe" and the
        // parked old program "eski.dat", all in this folder.
        paths = update::Paths::inFolder(dir.path(), QStringLiteral("Vavur"));
        QFile f(paths.program);
        f.open(QIODevice::WriteOnly);
        f.write(OldProgram);
        f.close();
        // Mode 0750 is given explicitly and doesn't depend on the umask; the install test later
        // expects the new program to have it.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }
    // Must match the name written in releaseScript, which puts the file beside the program it was
    // started as.
    QString marker() const { return dir.filePath(QStringLiteral("started.marker")); }
};

// What is prepared before the update runs. NoKey and OtherKeyAsOurs change only the public key
// given to the window; the other cases, apart from None, put something at the name of the download
// or of the parked program.
enum class Setup {
    None,
    StaleDownload,
    DownloadLinkToFile,    // "Downloaded.exe" is a link to a file outside the folder
    DownloadLinkToNothing, // ... to a name outside the folder where nothing is yet
    ParkedDirectory,
    UnwritableDownload,
    NoKey,
    OtherKeyAsOurs
};

// What a link at "Downloaded.exe" points to: outside the program's folder.
struct Outside {
    QTemporaryDir dir;
    QString victim() const { return dir.filePath(QStringLiteral("victim")); }
    // The test never creates this file itself, so its existence afterwards means that something
    // wrote through the link.
    QString nothing() const { return dir.filePath(QStringLiteral("created-through-link")); }
    static constexpr const char *VictimBytes = "a file of the listener's";
};

} // namespace

// One row of the install table. The request count tells how far the update got: 0 means it stopped
// before the network, 1 that the signature was fetched and refused, 2 that the program file was
// asked for as well.
struct InstallCase {
    const char *label;
    const char *path; // appurl on the release server
    double version;   // AppVersion of the record
    Setup setup;
    // With nullptr the update has to fail and leave the old program in place.
    const char *installs; // release file that ends up as the program, or nullptr
    int requests;         // requests the updater makes
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it, it would
// dump the struct's bytes.
void PrintTo(const InstallCase &c, std::ostream *os) { *os << c.label; }

class UpdateDownloadAndInstall : public ::testing::TestWithParam<InstallCase> {};

// Prepares the folder, takes a snapshot, runs the window's update and compares. Refused cases must
// leave the folder as it was except for a leftover download; installed ones must show the new
// program, the parked old one and a started release.
TEST_P(UpdateDownloadAndInstall, installsOnlyTheSignedRelease)
{
    const InstallCase c = GetParam();
    Releases &r = releases();
    ProgramFolder folder;
    Outside outside;
    {
        QFile v(outside.victim());
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write(Outside::VictimBytes);
    }
    // Taken once the victim file is closed and complete, so a later difference comes from the
    // update.
    const auto outsideBefore = snapshot(outside.dir.path());
    if (c.setup == Setup::DownloadLinkToFile) {
        ASSERT_TRUE(QFile::link(outside.victim(), folder.paths.downloaded));
    }
    if (c.setup == Setup::DownloadLinkToNothing) {
        ASSERT_TRUE(QFile::link(outside.nothing(), folder.paths.downloaded));
    }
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
    // Taken after the preparation, so the leftovers belong to the expected state.
    const auto before = snapshot(folder.dir.path());
    r.server->clearRequests();

    UpdateWindow w;
    w.setWindowTitle(QString::fromUtf8(update_texts::Downloading));
    w.url = r.server->base() + QLatin1String(c.path);
    w.version = c.version;
    // OtherKeyAsOurs turns the case around: the release is signed correctly, but the program knows
    // a different key.
    w.publicKey = c.setup == Setup::NoKey            ? QString()
                  : c.setup == Setup::OtherKeyAsOurs ? r.other.publicKeyText()
                                                     : r.key.publicKeyText();
    w.paths = folder.paths;
    w.show();
    // Returns only when the update has ended, one way or the other, so the results can be read
    // directly afterwards.
    w.downloadAndInstall();

    EXPECT_EQ(r.server->requests().size(), c.requests) << r.server->requests().join(' ').toStdString();
    if (c.requests > 0) {
        // The signature comes first, so a release refused by its signature costs no download of
        // the program.
        EXPECT_TRUE(r.server->requests().first().endsWith(".minisig"));
    }
    const auto after = snapshot(folder.dir.path());
    // Nothing outside the folder was written, whatever stood at "Downloaded.exe".
    EXPECT_EQ(snapshot(outside.dir.path()), outsideBefore) << describe(snapshot(outside.dir.path())).toStdString();
    EXPECT_FALSE(QFile::exists(outside.nothing()));
    if (!c.installs) {
        EXPECT_FALSE(w.installed());
        EXPECT_FALSE(w.failure().isEmpty());
        EXPECT_FALSE(w.isVisible());
        auto expected = before;
        // A leftover "Downloaded.exe" goes with any failed update, also when
        // the signature was refused before the download.
        if (c.setup != Setup::UnwritableDownload)
            expected.remove(QStringLiteral("Downloaded.exe"));
        EXPECT_EQ(after, expected) << "before: " << describe(before).toStdString()
                                   << "\nafter: " << describe(after).toStdString();
        // Nothing was started.
        QThread::msleep(200);
        EXPECT_FALSE(QFile::exists(folder.marker()));
        return;
    }
    ASSERT_TRUE(w.installed()) << w.failure().toStdString();
    // The title was set before the update and must not change on success.
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(update_texts::Downloading));
    const QByteArray release = r.file(QString::fromLatin1(c.installs));
    // Stops before the look-ups below: indexing a const QMap with a missing key gives an empty
    // Entry, which would hide the real cause.
    ASSERT_TRUE(after.contains("Vavur") && after.contains("eski.dat")) << describe(after).toStdString();
    EXPECT_EQ(after["Vavur"].bytes, release);
    EXPECT_FALSE(QFileInfo(folder.paths.program).isSymLink());
    // The mode of the program it replaced (0750 here), whatever the umask.
    EXPECT_EQ(after["Vavur"].perms, before["Vavur"].perms);
    // Compares the whole entry, bytes and permissions: the parked file is the old program under
    // another name.
    EXPECT_EQ(after["eski.dat"], before["Vavur"]);
    EXPECT_FALSE(after.contains("Downloaded.exe"));
    // The new program was started from the program's own path.
    ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
    QFile m(folder.marker());
    m.open(QIODevice::ReadOnly);
    // The marker holds the path the script was started as. A start from "Downloaded.exe" would
    // show here although the bytes are the same.
    EXPECT_EQ(QString::fromLocal8Bit(m.readAll()), folder.paths.program);
}

// The part of the address before the file name selects how the server answers, the file name which
// release it is. The record's version counts as well: good.bin is signed for 2.5, so
// "other_version" with 2.6 stops after one request, and so does "older_signed", where the record
// says 2.5 and the signature 2.1. Labels become test names; the flush test at the end runs
// "signed" by its name, so renaming that row means changing its filter too.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDownloadAndInstall,
    ::testing::Values(
        InstallCase{"signed", "/plain/good.bin", 2.5, Setup::None, "good.bin", 2},
        InstallCase{"legacy", "/plain/legacy.bin", 2.5, Setup::None, nullptr, 1},
        InstallCase{"legacy_of_digest", "/plain/digest.bin", 2.5, Setup::None, nullptr, 1},
        InstallCase{"no_length_token", "/plain/nolen.bin", 2.5, Setup::None, nullptr, 1},
        InstallCase{"chunked", "/chunked/good.bin", 2.5, Setup::None, "good.bin", 2},
        InstallCase{"nolength", "/nolength/good.bin", 2.5, Setup::None, "good.bin", 2},
        InstallCase{"stale", "/plain/good.bin", 2.5, Setup::StaleDownload, "good.bin", 2},
        InstallCase{"stale_unsigned", "/plain/unsigned.bin", 2.5, Setup::StaleDownload, nullptr, 1},
        InstallCase{"stale_other_key", "/plain/otherkey.bin", 2.5, Setup::StaleDownload, nullptr, 1},
        InstallCase{"link_to_file", "/plain/good.bin", 2.5, Setup::DownloadLinkToFile, "good.bin", 2},
        InstallCase{"link_to_nothing", "/plain/good.bin", 2.5, Setup::DownloadLinkToNothing, "good.bin", 2},
        InstallCase{"link_tampered", "/plain/tampered.bin", 2.5, Setup::DownloadLinkToFile, nullptr, 2},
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
        InstallCase{"download_unwritable", "/plain/good.bin", 2.5, Setup::UnwritableDownload, nullptr, 2}),
    [](const auto &info) { return std::string(info.param.label); });

// One record, both platforms' files at the real release server: each
// program fetches its own platform's file from the record's address and
// installs only a release signed for its platform. The Windows program's
// rules are run here by naming its platform to the updater.
struct PlatformInstallCase {
    const char *label;
    const char *platform; // nullptr: this program's own
    const char *appurl;   // the record's address on the release server
    const char *installs; // the file in the releases folder that becomes the program, or nullptr
    // Compared as a whole and in order: an extra request, a missing one or the program before its
    // signature all fail the case.
    QStringList fetched;  // what the updater asks the server for
};

void PrintTo(const PlatformInstallCase &c, std::ostream *os) { *os << c.label; }

class UpdatePlatforms : public ::testing::TestWithParam<PlatformInstallCase> {};

// Uses the Updater without a window, since only the choice of file and the check of its platform
// matter here. The expected places are written out in the table and not computed, so the test
// doesn't depend on the platform it was built for.
TEST_P(UpdatePlatforms, eachInstallsItsOwnPlatformsRelease)
{
    const PlatformInstallCase &c = GetParam();
    Releases &r = releases();
    ProgramFolder folder;
    const auto before = snapshot(folder.dir.path());
    r.server->clearRequests();
    update::Updater updater;
    updater.url = r.server->base() + QLatin1String(c.appurl);
    updater.version = 2.5;
    updater.publicKey = r.key.publicKeyText();
    updater.paths = folder.paths;
    if (c.platform)
        updater.platform = c.platform;
    const bool installed = updater.run();
    EXPECT_EQ(r.server->requests(), c.fetched);
    if (!c.installs) {
        EXPECT_FALSE(installed);
        // Nothing was left over from an earlier attempt in this folder, so a refusal has to leave
        // it exactly as it was.
        EXPECT_EQ(snapshot(folder.dir.path()), before) << describe(snapshot(folder.dir.path())).toStdString();
        return;
    }
    ASSERT_TRUE(installed) << updater.failure().toStdString();
    // `installs` is already the file's name on disk, so it is opened as it stands and not through
    // Releases::file().
    QFile release(r.dir.filePath(QString::fromLatin1(c.installs)));
    ASSERT_TRUE(release.open(QIODevice::ReadOnly));
    EXPECT_EQ(snapshot(folder.dir.path())["Vavur"].bytes, release.readAll());
    ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
}

// In the swapped rows the signature is genuine and only the platform in its comment differs, so
// the updater must stop after one request. The first form names no platform: Windows accepts it
// with both.bin, Linux refuses it with firstform.bin. In the last row the suffix would land behind
// "?v=2", and the updater has to give up without asking the server at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePlatforms,
    ::testing::Values(PlatformInstallCase{"linux_takes_its_file_beside_the_address",
                                          "linux-x86_64",
                                          "/plain/both.bin",
                                          "both.bin.linux-x86_64",
                                          {"/plain/both.bin.linux-x86_64.minisig", "/plain/both.bin.linux-x86_64"}},
                      PlatformInstallCase{"windows_takes_the_address_itself",
                                          "windows-x86_64",
                                          "/plain/both.bin",
                                          "both.bin",
                                          {"/plain/both.bin.minisig", "/plain/both.bin"}},
                      PlatformInstallCase{"windows_takes_its_named_release",
                                          "windows-x86_64",
                                          "/plain/named.bin",
                                          "named.bin",
                                          {"/plain/named.bin.minisig", "/plain/named.bin"}},
                      PlatformInstallCase{"linux_refuses_the_windows_file",
                                          "linux-x86_64",
                                          "/plain/swapped.bin",
                                          nullptr,
                                          {"/plain/swapped.bin.linux-x86_64.minisig"}},
                      PlatformInstallCase{"windows_refuses_the_linux_file",
                                          "windows-x86_64",
                                          "/plain/swapped.bin",
                                          nullptr,
                                          {"/plain/swapped.bin.minisig"}},
                      PlatformInstallCase{"linux_refuses_the_first_form",
                                          "linux-x86_64",
                                          "/plain/firstform.bin",
                                          nullptr,
                                          {"/plain/firstform.bin.linux-x86_64.minisig"}},
                      PlatformInstallCase{
                          "linux_finds_nothing_behind_a_query", "linux-x86_64", "/plain/both.bin?v=2", nullptr, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// Without a platform named, the updater installs this build's own
// platform's release, from where publishedName says.
TEST(UpdatePlatforms, ownPlatformByDefault)
{
    Releases &r = releases();
    ProgramFolder folder;
    r.server->clearRequests();
    update::Updater updater;
    updater.url = r.server->base() + "/plain/good.bin";
    updater.version = 2.5;
    updater.publicKey = r.key.publicKeyText();
    updater.paths = folder.paths;
    ASSERT_TRUE(updater.run()) << updater.failure().toStdString();
    // The expected path comes from the fixture's own rule: on Linux
    // "/plain/good.bin.linux-x86_64", on Windows "/plain/good.bin".
    const QString published = QStringLiteral("/plain/") + publishedName(QStringLiteral("good.bin"));
    EXPECT_EQ(r.server->requests(), (QStringList{published + ".minisig", published}));
    EXPECT_EQ(snapshot(folder.dir.path())["Vavur"].bytes, r.file("good.bin"));
    ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
}

// A release built with a stale own version finds the same record at its
// first start: it must end after one install, not reinstall itself and
// restart for ever.
TEST(UpdateLoop, aReleaseIsNotInstalledOverItself)
{
    Releases &r = releases();
    ProgramFolder folder;
    // A new Updater for each call, as a newly started program would have. The failure text is
    // returned along with the result, because the updater is gone after the call.
    const auto install = [&] {
        update::Updater updater;
        updater.url = r.server->base() + "/plain/good.bin";
        updater.version = 2.5;
        updater.publicKey = r.key.publicKeyText();
        updater.paths = folder.paths;
        const bool installed = updater.run();
        return std::pair{installed, updater.failure()};
    };
    const auto [first, firstWhy] = install();
    ASSERT_TRUE(first) << firstWhy.toStdString();
    // The first start must have written its marker before it is removed below; a late write would
    // look like a second start.
    ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
    // The new program's start: the next start's leftover removal, then the
    // same record again.
    QFile::remove(folder.paths.parked);
    QFile::remove(folder.marker());
    // Taken after the removals: the second attempt has to leave exactly this, one program and no
    // parked copy.
    const auto installedOnce = snapshot(folder.dir.path());
    ASSERT_EQ(installedOnce["Vavur"].bytes, r.file("good.bin"));
    r.server->clearRequests();
    const auto [again, againWhy] = install();
    EXPECT_FALSE(again) << "the release was installed over itself";
    // The exact reason matters: a network or signature failure would also return false and leave
    // the folder unchanged.
    EXPECT_EQ(againWhy, QStringLiteral("the release is the running program"));
    EXPECT_EQ(snapshot(folder.dir.path()), installedOnce) << describe(snapshot(folder.dir.path())).toStdString();
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(folder.marker())) << "the release was started again";
}

// A program folder, or a program, that the group or others can write to is
// left as it is: another local user could swap the files between the check
// and the renames. The same rule refuses such a settings file.
TEST(UpdateSharedFolder, isLeftAlone)
{
    Releases &r = releases();
    // What decides is the write bits of group and others (022): 0755 has neither, 0770 has the
    // group's (020) and 0757 the others' (002). The sticky bit in 01777 changes nothing, such a
    // folder is refused like 0777. The modes are set by chmod, so the umask plays no part.
    const struct {
        const char *label;
        mode_t folder;
        mode_t program;
        bool installs;
    } cases[] = {
        {"private folder", 0700, 0750, true},
        {"folder others may read", 0755, 0755, true},
        {"group-writable folder", 0770, 0750, false},
        {"world-writable folder", 0777, 0750, false},
        {"world-writable sticky folder", 01777, 0750, false},
        {"group-writable program", 0700, 0770, false},
        {"world-writable program", 0755, 0757, false},
    };
    for (const auto &c : cases) {
        ProgramFolder folder;
        ASSERT_EQ(::chmod(QFile::encodeName(folder.dir.path()).constData(), c.folder), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder.paths.program).constData(), c.program), 0);
        // A leftover "Downloaded.exe" stays too: nothing is touched there.
        {
            QFile stale(folder.paths.downloaded);
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("left from an earlier attempt");
        }
        // Holds the modes just set and the leftover download, so both a changed mode and a removed
        // leftover would show.
        const auto before = snapshot(folder.dir.path());
        r.server->clearRequests();
        update::Updater updater;
        updater.url = r.server->base() + "/plain/good.bin";
        updater.version = 2.5;
        updater.publicKey = r.key.publicKeyText();
        updater.paths = folder.paths;
        const bool installed = updater.run();
        if (c.installs) {
            EXPECT_TRUE(installed) << c.label << ": " << updater.failure().toStdString();
            EXPECT_TRUE(waitForMarker(folder.marker(), 10000)) << c.label;
        } else {
            EXPECT_FALSE(installed) << c.label;
            // The refusal comes before the network: not even the signature is fetched.
            EXPECT_TRUE(r.server->requests().isEmpty())
                << c.label << ": fetched " << r.server->requests().join(' ').toStdString();
            // Unlike after a refused signature, the leftover "Downloaded.exe" must still be there.
            EXPECT_EQ(snapshot(folder.dir.path()), before) << c.label;
        }
        ::chmod(QFile::encodeName(folder.dir.path()).constData(), 0700);
    }
}

// The publishing script signs and lays out both platforms' files of one
// release in one step; each platform's program then installs its own file
// from the record's one address, served by the release server.
TEST(UpdateReleaseScript, publishesBothPlatformsInOneStep)
{
    Releases &r = releases();
    QTemporaryDir in, out;
    // The two files differ only in their tag, which is enough to show a program that received the
    // other platform's file.
    const QByteArray windowsFile = releaseScript(QStringLiteral("windows by the script"));
    const QByteArray linuxFile = releaseScript(QStringLiteral("linux by the script"));
    for (const auto &[name, bytes] : {std::pair{"Vavur.exe", windowsFile}, std::pair{"Vavur", linuxFile}}) {
        QFile f(in.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A server of its own, because the shared one offers another folder. It starts while the
    // folder is still empty and the script then fills it.
    ReleaseServer server(out.path());
    const QString appurl = server.base() + "/plain/Vavur-2.5.exe";
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The public key is handed over in the environment, the secret one as the last argument; both
    // belong to the same pair, which the updaters below trust too.
    env.insert(QStringLiteral("VAVUR_RELEASE_PUBLIC_KEY"), r.key.publicKeyFile());
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(VAVUR_RELEASE_SCRIPT), QStringLiteral("2.5"), in.filePath("Vavur.exe"),
                  in.filePath("Vavur"), out.path(), appurl, r.key.secretKeyFile()});
    ASSERT_TRUE(script.waitForFinished(60000));
    const QByteArray printed = script.readAllStandardOutput();
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
    // The printed statement has to name the version and exactly the address passed in, without a
    // platform suffix, since both programs start from this one address.
    EXPECT_TRUE(printed.contains(QStringLiteral("SET AppVersion = 2.5, appurl = '%1'").arg(appurl).toUtf8()))
        << printed.constData();
    // The complete list in name order, so a temporary file left behind by the script fails the
    // test as well.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"Vavur-2.5.exe", "Vavur-2.5.exe.linux-x86_64", "Vavur-2.5.exe.linux-x86_64.minisig",
                           "Vavur-2.5.exe.minisig"}));
    // The Windows file carries the first form, the one every Windows copy reads.
    QFile sig(out.filePath("Vavur-2.5.exe.minisig"));
    ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
    const QByteArray sigText = sig.readAll();
    const auto parsed = minisign::parseSignature(std::string_view(sigText.constData(), size_t(sigText.size())));
    ASSERT_TRUE(parsed);
    const auto comment = minisign::parseReleaseComment(parsed->trustedComment);
    ASSERT_TRUE(comment) << parsed->trustedComment;
    EXPECT_FALSE(comment->platform);

    // Each round gets a new program folder; only the platform and the expected bytes differ, the
    // address is the same.
    const std::pair<const char *, QByteArray> programs[] = {{"linux-x86_64", linuxFile},
                                                            {"windows-x86_64", windowsFile}};
    for (const auto &[platform, expected] : programs) {
        ProgramFolder folder;
        update::Updater updater;
        updater.url = appurl;
        updater.version = 2.5;
        updater.publicKey = r.key.publicKeyText();
        updater.paths = folder.paths;
        updater.platform = platform;
        ASSERT_TRUE(updater.run()) << platform << ": " << updater.failure().toStdString();
        EXPECT_EQ(snapshot(folder.dir.path())["Vavur"].bytes, expected) << platform;
        ASSERT_TRUE(waitForMarker(folder.marker(), 10000)) << platform;
    }
}

// The two input files and the key are good in each round, so only the version or the address can
// be the reason for a refusal.
TEST(UpdateReleaseScript, refusesWhatNoProgramCouldInstall)
{
    Releases &r = releases();
    QTemporaryDir in;
    for (const char *name : {"Vavur.exe", "Vavur"}) {
        QFile f(in.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(releaseScript(QStringLiteral("refused")));
    }
    const struct {
        const char *version;
        const char *appurl;
    } cases[] = {
        {"2.10", "https://dl.example.com/v/Vavur-2.1.exe"}, // not the shortest form
        {"3.0", "https://dl.example.com/v/Vavur-3.exe"},
        {"2.", "https://dl.example.com/v/Vavur-2.exe"},
        {"v2.1", "https://dl.example.com/v/Vavur-2.1.exe"},
        {"2.1", "https://dl.example.com/get?file=Vavur.exe"}, // the suffix would go into the query
        {"2.1", "https://dl.example.com/v/Vavur.exe#new"},
        {"2.1", "https://dl.example.com/v/Vavur'; DROP TABLE apps; --"},
        {"2.1", "https://dl.example.com/v/"}, // names no file
        {"2.1", "ftp://dl.example.com/v/Vavur.exe"},
    };
    for (const auto &c : cases) {
        // A new folder each time, so what one case might write can't be taken for the output of
        // another.
        QTemporaryDir out;
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VAVUR_RELEASE_PUBLIC_KEY"), r.key.publicKeyFile());
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("bash"),
                     {QStringLiteral(VAVUR_RELEASE_SCRIPT), QString::fromLatin1(c.version), in.filePath("Vavur.exe"),
                      in.filePath("Vavur"), out.path(), QString::fromLatin1(c.appurl), r.key.secretKeyFile()});
        ASSERT_TRUE(script.waitForFinished(60000));
        // Three signs of a clean refusal: an error code, no printed statement that could be copied
        // into the record, and no file laid out. A script that checked its arguments only after
        // signing would fail the last one.
        EXPECT_NE(script.exitCode(), 0) << c.version << " " << c.appurl;
        EXPECT_TRUE(script.readAllStandardOutput().isEmpty()) << c.version << " " << c.appurl;
        EXPECT_TRUE(QDir(out.path()).isEmpty()) << c.version << " " << c.appurl;
    }
}

// A plain TEST beside the TEST_P of the same name: the table's cases are registered with the
// prefix "Cases/", so the two don't collide.
TEST(UpdateDownloadAndInstall, closingTheWindowCancels)
{
    Releases &r = releases();
    const std::pair<const char *, std::function<void(UpdateWindow &)>> ways[] = {
        {"close button", [](UpdateWindow &w) { w.close(); }},
        {"Esc",
         [](UpdateWindow &w) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // Delivered directly to the window, so it works without keyboard focus, which an
             // offscreen window may not have.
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
        // Runs from the event handling inside downloadAndInstall(), which is why the reference to
        // closeIt is still valid. With the window as context object, the call is dropped if the
        // window goes first.
        QTimer::singleShot(500, &w, [&w, &closeIt] { closeIt(w); });
        QElapsedTimer t;
        t.start();
        w.downloadAndInstall();
        // The server holds the stalled body for a minute and the stall
        // limit is half of that: only the cancel ends it this soon.
        EXPECT_LT(t.elapsed(), 15000) << name;
        EXPECT_FALSE(w.installed()) << name;
        // The half-received "Downloaded.exe" must be gone as well, since the snapshot was taken
        // before there was one.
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
    // A plain POSIX rename would silently replace "b". Here the call has to fail and leave both
    // files, which the next checks confirm.
    EXPECT_FALSE(update::renameNoReplace(a, b));
    EXPECT_TRUE(QFile::exists(a));
    QFile fb(b);
    fb.open(QIODevice::ReadOnly);
    EXPECT_EQ(fb.readAll(), "B");
    // Shows that the refusal above was due to the existing target and not to a rename that never
    // works.
    EXPECT_TRUE(update::renameNoReplace(a, d.filePath("c")));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(update::renameNoReplace(d.filePath("missing"), d.filePath("d")));
}

TEST(UpdateSwap, secondRenameFailingMovesTheProgramBack)
{
    // The download on another file system cannot be renamed into the
    // program's folder: the parked program must come back under its name.
    QTemporaryDir folder;
    // /dev/shm is a memory file system of its own on Linux, so a rename from there into the
    // ordinary temporary folder fails. The test needs the two folders to lie on different file
    // systems.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vavur-upd-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    update::Paths p = update::Paths::inFolder(folder.path(), QStringLiteral("Vavur"));
    // Only this path is moved; program and parked file stay together in one folder, so the first
    // rename works and the second is the one that fails.
    p.downloaded = elsewhere.filePath(QStringLiteral("Downloaded.exe"));
    for (const auto &[path, text] : {std::pair{p.program, OldProgram}, std::pair{p.downloaded, QByteArray("new")}}) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    // PlaceFailed names the second step. The old program must then be back under its name with its
    // own bytes, the parked name free and the download removed, as the checks below demand.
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
    // ASSERT, because the lines after it go through this pointer.
    ASSERT_TRUE(w.m_progressBar);
    EXPECT_EQ(w.m_progressBar->geometry(), QRect(0, 0, 262, 20));
    EXPECT_EQ(w.m_progressBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(w.m_progressBar->minimum(), 0);
    EXPECT_EQ(w.m_progressBar->maximum(), 100);
    EXPECT_EQ(w.m_progressBar->value(), 0);
    EXPECT_TRUE(w.url.isEmpty());
    EXPECT_FALSE(w.installed());
}

// Runs the install with different modes and umasks and reads the resulting mode with stat(). The
// umask must not show in the result, only the old program's mode with the owner's rights added:
// 0644 | 0700 = 0744, and 0500 | 0700 = 0700.
TEST(UpdateInstalledFile, takesTheModeOfTheProgramItReplaces)
{
    Releases &r = releases();
    const struct {
        mode_t program;
        mode_t umask;
        mode_t installed;
    } cases[] = {
        {0750, 022, 0750}, // not readable by others, as before
        {0700, 000, 0700}, // not world-writable under umask 000
        {0755, 077, 0755}, // still runnable by others under a strict umask
        {0644, 022, 0744}, // the owner can always run it
        {0500, 022, 0700}, // and replace it at the next update
    };
    for (const auto &c : cases) {
        ProgramFolder folder;
        ASSERT_EQ(::chmod(QFile::encodeName(folder.paths.program).constData(), c.program), 0);
        // The umask belongs to the whole process, so it is changed only around the update and put
        // back before the first ASSERT; a failing check would otherwise leave it to the tests that
        // follow.
        const mode_t saved = ::umask(c.umask);
        UpdateWindow w;
        w.url = r.server->base() + "/plain/good.bin";
        w.version = 2.5;
        w.publicKey = r.key.publicKeyText();
        w.paths = folder.paths;
        w.downloadAndInstall();
        ::umask(saved);
        ASSERT_TRUE(w.installed()) << w.failure().toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder.paths.program).constData(), &st), 0);
        // Drops the file type bits from st_mode and keeps permissions with setuid, setgid and
        // sticky, so an unexpected special bit would be seen.
        EXPECT_EQ(st.st_mode & 07777, c.installed)
            << std::oct << "program " << c.program << " umask " << c.umask << " got " << (st.st_mode & 07777);
        ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
    }
}

TEST(UpdateDownloadAndInstall, barShowsTheProgramDownloadOnly)
{
    // 3000 bytes arriving as 250, 749 and 2001; the signature before them
    // is no part of the bar.
    Releases &r = releases();
    ProgramFolder folder;
    UpdateWindow w;
    QList<int> values;
    // Connected before the update starts, so the first step is recorded. valueChanged is sent only
    // when the value really changes; the bar's initial 0 is therefore not in the list.
    QObject::connect(w.m_progressBar, &QProgressBar::valueChanged, [&](int v) { values << v; });
    w.url = r.server->base() + "/paced/big.bin";
    w.version = 2.5;
    w.publicKey = r.key.publicKeyText();
    w.paths = folder.paths;
    w.show();
    w.downloadAndInstall();
    ASSERT_TRUE(w.installed()) << w.failure().toStdString();
    // Whole percents, rounded down: 250 of 3000 is 8.3, 999 of 3000 is 33.3, and 3000 of 3000 is
    // 100. A bar that also counted the signature would show a further value or other numbers.
    EXPECT_EQ(values, (QList<int>{8, 33, 100}));
    ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
}

TEST(UpdateDownloadAndInstall, throughTheProxyOfTheEnvironment)
{
    // HTTPS through a CONNECT proxy named by https_proxy, and plain HTTP
    // through one named by http_proxy: the release is installed, and the
    // proxy saw the transfers.
    Releases &r = releases();
    // A second server over the same files, so the same release is available by HTTPS with the
    // signatures made before.
    ReleaseServer tls(r.dir.path(), true);
    Proxy proxy;
    const struct {
        const char *variable;
        QString base;
        // For HTTPS the proxy sees only host and port in a CONNECT line; for plain HTTP it sees
        // the full address, which begins with the signature's.
        QString firstProxyRequest;
    } cases[] = {
        {"https_proxy", tls.base(), QStringLiteral("CONNECT 127.0.0.1:%1").arg(tls.port())},
        {"HTTPS_PROXY", tls.base(), QStringLiteral("CONNECT 127.0.0.1:%1").arg(tls.port())},
        {"http_proxy", r.server->base(),
         QStringLiteral("GET %1/plain/%2.minisig").arg(r.server->base(), publishedName(QStringLiteral("good.bin")))},
    };
    for (const auto &c : cases) {
        // One proxy serves all rounds and its log keeps growing, so each round looks only at the
        // lines added since this count.
        const qsizetype seen = proxy.requests().size();
        ProgramFolder folder;
        // Lasts until the end of the round, then the machine's variables return, so one row's
        // setting can't help the next.
        ProxyEnvironment env({{c.variable, proxy.url()}});
        update::Updater updater;
        updater.url = c.base + "/plain/good.bin";
        updater.version = 2.5;
        updater.publicKey = r.key.publicKeyText();
        updater.paths = folder.paths;
        // The server's certificate is self-signed and therefore its own root. It is also set in
        // the plain HTTP row, where no certificate is checked.
        updater.caFile = tls.certFile();
        const bool installed = updater.run();
        const QStringList through = proxy.requests().mid(seen);
        ASSERT_TRUE(installed) << c.variable << ": " << updater.failure().toStdString();
        // One line for the signature and one for the program. Fewer would mean that a transfer
        // went past the proxy.
        ASSERT_EQ(through.size(), 2) << c.variable << ": " << through.join(" | ").toStdString();
        EXPECT_EQ(through.first(), c.firstProxyRequest) << c.variable;
        EXPECT_EQ(snapshot(folder.dir.path())["Vavur"].bytes, r.file("good.bin")) << c.variable;
        ASSERT_TRUE(waitForMarker(folder.marker(), 10000));
    }
}

TEST(UpdateDownloadAndInstall, aProxyThatRefusesEndsTheUpdate)
{
    Releases &r = releases();
    ReleaseServer tls(r.dir.path(), true);
    Proxy proxy(true);
    ProgramFolder folder;
    const auto before = snapshot(folder.dir.path());
    ProxyEnvironment env({{"https_proxy", proxy.url()}});
    update::Updater updater;
    updater.url = tls.base() + "/plain/good.bin";
    updater.version = 2.5;
    updater.publicKey = r.key.publicKeyText();
    updater.paths = folder.paths;
    updater.caFile = tls.certFile();
    EXPECT_FALSE(updater.run());
    // Exactly one attempt: after the refused signature request there is neither a retry nor a
    // request for the program.
    EXPECT_EQ(proxy.requests(), QStringList{QStringLiteral("CONNECT 127.0.0.1:%1").arg(tls.port())});
    // The updater must not fall back to a direct connection, which would have worked here because
    // the server itself is reachable.
    EXPECT_TRUE(tls.requests().isEmpty());
    EXPECT_EQ(snapshot(folder.dir.path()), before);
}

TEST(UpdateWindow, centredOnTheScreenBeforeItsOwnerIsPlaced)
{
    ensureApp();
    // The owner is the main window, not yet shown or placed at that time.
    QWidget owner;
    // A size unlike the update window's, so centring on this unplaced owner would give a different
    // position from centring on the screen.
    owner.resize(307, 560);
    UpdateWindow w(&owner);
    w.show();
    const QRect screen = w.screen()->availableGeometry();
    // Measured with the frame, so a title bar counts as part of the window. Two pixels are allowed
    // for rounding when sizes are halved.
    const QPoint offset = w.frameGeometry().center() - screen.center();
    EXPECT_LE(offset.manhattanLength(), 2) << "at " << w.frameGeometry().x() << "," << w.frameGeometry().y()
                                           << " on a screen of " << screen.width() << "x" << screen.height();
}

TEST(UpdateWindow, titleBarButtons)
{
    ensureApp();
    UpdateWindow w;
    const Qt::WindowFlags f = w.windowFlags();
    // A window of its own, the only one on screen during the update, with
    // the usual buttons: system menu, minimise, maximise and close.
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Window);
    // The window type shares its bits with other types and needs the mask above; the hints are
    // single bits and can be tested one by one.
    for (const Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(f & hint) << std::hex << int(hint);
    // Its size stays fixed all the same.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
}

TEST(UpdateInstalledFile, flushedBeforeAndAfterTheRenames)
{
    // The signed case of the table above, run again in a child of this test
    // program under strace, which names every file a flush is for.
    ensureApp();
    QTemporaryDir logDir;
    const QString log = logDir.filePath(QStringLiteral("trace"));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The leak checker of a sanitizer build can't run under a tracer; this
    // run looks at the files only.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Adds to options already set and doesn't replace them; the last of two equal options wins, so
    // leak detection is off in either case.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    // "-f" follows threads and child processes, "-y" prints the path behind each file descriptor,
    // which makes fsync lines readable as "fsync(5</folder/file>)". Only calls that open, flush or
    // rename are recorded.
    child.start(QStringLiteral("strace"),
                {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                 QStringLiteral("trace=openat,fsync,fdatasync,rename,renameat,renameat2,link,linkat"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=Cases/UpdateDownloadAndInstall.installsOnlyTheSignedRelease/signed")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << out.constData();
    // GoogleTest also returns 0 when a filter matches no test, so the number of tests that passed
    // is checked too.
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));

    // Gives the index of the first matching line from `from` on, or -1. The test compares such
    // indexes as points in time.
    auto find = [&](const QRegularExpression &re, qsizetype from = 0) {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (re.match(lines[i]).hasMatch())
                return i;
        return qsizetype(-1);
    };
    // The back reference \1 demands the same folder on both sides, so this finds the program being
    // renamed to "eski.dat" beside itself.
    const qsizetype park = find(QRegularExpression(QStringLiteral(R"(rename.*"([^"]*)/Vavur".*"\1/eski\.dat")")));
    ASSERT_GE(park, 0) << "no rename of the program";
    // The child made its own temporary folder with a random name, so the name has to be taken from
    // the trace.
    const QString folder = QRegularExpression(QStringLiteral(R"("([^"]*)/Vavur")")).match(lines[park]).captured(1);
    const QString esc = QRegularExpression::escape(folder);
    const qsizetype place =
        find(QRegularExpression(QStringLiteral(R"(rename.*"%1/Downloaded\.exe".*"%1/Vavur")").arg(esc)), park);
    // O_EXCL and O_NOFOLLOW together mean that the download is a newly made file: an existing file
    // or a link at that name makes the call fail. The link cases of the table check the same from
    // outside.
    const qsizetype created = find(QRegularExpression(
        QStringLiteral(R"(openat\(.*"%1/Downloaded\.exe", O_WRONLY\|O_CREAT\|O_EXCL\|O_NOFOLLOW)").arg(esc)));
    ASSERT_GE(place, 0) << "no rename of the download";
    ASSERT_GE(created, 0) << "the download was not created new and exclusive";
    // strace -f prints a call that another thread's call interrupts in two
    // lines, "PID fsync(5</d/f> <unfinished ...>" and later "PID <... fsync
    // resumed>)       = 0" (the result padded to a column): a flush counts
    // where it began, once it returned 0.
    const QRegularExpression returnedZero(QStringLiteral(R"(\)\s*= 0$)"));
    // Handles both forms of a line. If fsync begins at index 10 as unfinished and its resumed line
    // at index 14 ends in "= 0", the result is 10; if it ends in an error, the search goes on
    // after 10.
    auto findFlush = [&](const QRegularExpression &call, qsizetype from) {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < lines.size(); ++i) {
            const QRegularExpressionMatch m = call.match(lines[i]);
            if (!m.hasMatch())
                continue;
            if (returnedZero.match(lines[i]).hasMatch())
                return i;
            if (!lines[i].endsWith(QLatin1String("<unfinished ...>")))
                continue;
            // Matches by the process id at the start of the line and by the call's name. A thread
            // can be inside only one call at a time, so the first such line belongs to this
            // beginning.
            const QRegularExpression resumed(QStringLiteral(R"(^%1\s+<\.\.\. %2 resumed>)")
                                                 .arg(lines[i].section(QLatin1Char(' '), 0, 0), m.captured(1)));
            for (qsizetype j = i + 1; j < lines.size(); ++j) {
                if (resumed.match(lines[j]).hasMatch()) {
                    if (returnedZero.match(lines[j]).hasMatch())
                        return i;
                    break;
                }
            }
        }
        return qsizetype(-1);
    };
    const QRegularExpression fileSync(QStringLiteral(R"((f(?:data)?sync)\(\d+<%1/Downloaded\.exe>)").arg(esc));
    // The closing bracket directly after the folder's path excludes the files inside it, so only a
    // flush of the directory itself counts.
    const QRegularExpression folderSync(QStringLiteral(R"((fsync)\(\d+<%1>)").arg(esc));
    // The expected order is: create the download, flush its bytes, flush the folder so its entry
    // lasts, park the old program, place the new one, flush the folder again. If the renames
    // reached the disk before the bytes, a power cut could leave an incomplete file under the
    // program's name.
    const qsizetype fileSynced = findFlush(fileSync, created);
    EXPECT_TRUE(fileSynced > created && fileSynced < park) << "the download is not flushed before the renames";
    const qsizetype folderBefore = findFlush(folderSync, fileSynced);
    EXPECT_TRUE(folderBefore > fileSynced && folderBefore < park) << "the folder is not flushed before the renames";
    // Without this last flush the new names might exist only in memory after the update has
    // reported success. A missing flush gives -1, which is not greater than `place`, so the check
    // fails then as well.
    EXPECT_GT(findFlush(folderSync, place), place) << "the folder is not flushed after the renames";
}
