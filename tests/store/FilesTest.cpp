/*
 * Checks that the program's path, and the files kept beside it, follow the running executable even
 * after the working directory changes, and that a folder override replaces that location until it
 * is cleared.
 */
#include "store/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

} // namespace
