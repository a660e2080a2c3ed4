#include "store/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

TEST(Files, BesideTheProgramNotTheWorkingDirectory)
{
    int argc = 1;
    char name[] = "store_settings_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    EXPECT_EQ(store::files::appFile(), exe);
    EXPECT_EQ(store::files::appDir(), QFileInfo(exe).absolutePath());
    EXPECT_EQ(store::files::besideProgram(store::files::Favourites),
              QFileInfo(exe).absolutePath() + QStringLiteral("/Favlist.lst"));

    store::files::setAppDirForTesting(QStringLiteral("/tmp/elsewhere"));
    EXPECT_EQ(store::files::appDir(), QStringLiteral("/tmp/elsewhere"));
    EXPECT_EQ(store::files::besideProgram(store::files::Parked), QStringLiteral("/tmp/elsewhere/eski.dat"));
    // An empty string drops the override, so the next lookup has to return the executable's folder
    // again and not an empty path.
    store::files::setAppDirForTesting(QString());
    EXPECT_EQ(store::files::appDir(), QFileInfo(exe).absolutePath());
    QDir::setCurrent(saved);
}

// Which copy the program is: an installed one keeps the listener's files in
// the data folder, a portable one beside the program.
struct CopyCase {
    const char *name;
    bool marker;       // installed.txt beside the program
    bool folderExists; // the program's folder is there at all
    bool installed;
};

TEST(Files, InstalledCopiesKeepTheListenersFilesInTheDataFolder)
{
    int argc = 1;
    char name[] = "store_files_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Vavur"));
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));

    const CopyCase cases[] = {
        {"portable", false, true, false},
        {"marked_installed", true, true, true},
        // A folder that is not there is no installation: writing beside the
        // program fails as it always did, and no data folder is made.
        {"missing_folder", false, false, false},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir program;
        ASSERT_TRUE(program.isValid());
        const QString dir = c.folderExists ? program.path() : program.path() + QStringLiteral("/gone");
        if (c.marker) {
            QFile marker(dir + QStringLiteral("/installed.txt"));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        store::files::setAppDirForTesting(dir);
        EXPECT_EQ(store::files::installed(), c.installed);
        const QString expected = c.installed ? data.path() + QStringLiteral("/Korvel/Vavur") : dir;
        EXPECT_EQ(store::files::listenerFile(store::files::Favourites), expected + QStringLiteral("/Favlist.lst"));
        EXPECT_EQ(QFileInfo::exists(data.path() + QStringLiteral("/Korvel/Vavur")), c.installed);
        if (c.installed) {
            // Made for the listener alone: the list names the listener's address.
            EXPECT_EQ(QFileInfo(expected).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                      QFileDevice::Permissions());
            QDir(data.path() + QStringLiteral("/Korvel")).removeRecursively();
        }
    }
    store::files::setAppDirForTesting(QString());
    qputenv("XDG_DATA_HOME", savedDataHome);
}

} // namespace
