#include "store/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

bool installed()
{
    const QString dir = appDir();
    if (QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(InstalledMarker)))
        return true;
#ifdef Q_OS_UNIX
    // access(), not the permission bits: it answers for this process, its
    // groups and a read-only mount alike. A folder that is not there is no
    // installation: writing beside the program fails as it always did.
    if (::access(QFile::encodeName(dir).constData(), W_OK) == 0)
        return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
#else
    return !QFileInfo(dir).isWritable();
#endif
}

QString listenerDir()
{
    if (!installed())
        return appDir();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(dir);
#ifdef Q_OS_UNIX
        // The favourites name the listener's e-mail address.
        ::chmod(QFile::encodeName(dir).constData(), 0700);
#endif
    }
    return dir;
}

QString listenerFile(const char *name) { return listenerDir() + QLatin1Char('/') + QString::fromUtf8(name); }

void setAppDirForTesting(const QString &dir) { overrideDir() = dir; }

} // namespace store::files
