/*
 * Builds paths from the executable's folder unless a process-wide override is set; appFile()
 * ignores that override.
 */
#include "store/Files.h"

#include <QCoreApplication>

namespace store::files {
namespace {
QString &overrideDir()
{
    static QString dir;
    return dir;
}
} // namespace

QString appDir()
{
    const QString &o = overrideDir();
    // Setting an empty override brings back the executable's folder.
    return o.isEmpty() ? QCoreApplication::applicationDirPath() : o;
}

QString besideProgram(const char *name) { return appDir() + QLatin1Char('/') + QString::fromUtf8(name); }

QString appFile() { return QCoreApplication::applicationFilePath(); }

void setAppDirForTesting(const QString &dir) { overrideDir() = dir; }

} // namespace store::files
