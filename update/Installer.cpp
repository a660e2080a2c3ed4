#include "update/Installer.h"

#include "store/Files.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace update {

Paths Paths::ofRunningProgram()
{
    return Paths{store::files::appFile(), store::files::besideProgram(store::files::Downloaded),
                 store::files::besideProgram(store::files::Parked)};
}

Paths Paths::inFolder(const QString &folder, const QString &programName)
{
    const QString f = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return Paths{f + programName, f + QString::fromLatin1(store::files::Downloaded),
                 f + QString::fromLatin1(store::files::Parked)};
}

bool renameNoReplace(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // MoveFileW without flags refuses an existing target.
    return ::MoveFileW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()))
           != 0;
#else
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without renameat2: a hard link refuses an existing target.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    if (::unlink(a.constData()) != 0) {
        ::unlink(b.constData());
        return false;
    }
    return true;
#endif
}

namespace {

#ifndef Q_OS_WIN
// Flushes a folder's entries (new names, renames) to disk. A file system
// that can't flush a folder (EINVAL) keeps its entries its own way.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}
#else
bool syncFolder(const QString &) { return true; } // NTFS journals its entries
#endif

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

} // namespace

bool removeDownload(const QString &path)
{
#ifdef Q_OS_WIN
    QFile::remove(path);
    return !QFileInfo::exists(path);
#else
    const QByteArray name = QFile::encodeName(path);
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
#endif
}

bool writeDownload(const Paths &p, const QByteArray &bytes, QString *why)
{
    auto fail = [&](const QString &what) {
        if (why)
            *why = what;
        return false;
    };
#ifdef Q_OS_WIN
    QFile out(p.downloaded);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("cannot create %1: %2").arg(p.downloaded, out.errorString()));
    const bool ok = out.write(bytes) == bytes.size() && out.flush()
                    && ::FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(out.handle())));
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        QFile::remove(p.downloaded);
        return fail(QStringLiteral("cannot write %1").arg(p.downloaded));
    }
    return true;
#else
    struct stat program {};
    if (::stat(QFile::encodeName(p.program).constData(), &program) != 0)
        return fail(QStringLiteral("cannot read the mode of %1: %2")
                        .arg(p.program, QString::fromLocal8Bit(std::strerror(errno))));
    // The program's permission bits, never set-id ones, and always enough
    // for its owner to run it and to replace it at the next update.
    const mode_t mode = (program.st_mode & 0777) | S_IRWXU;

    const QByteArray name = QFile::encodeName(p.downloaded);
    // New and exclusive: whatever stands at the name, a link above all, is
    // never opened.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(
            QStringLiteral("cannot create %1: %2").arg(p.downloaded, QString::fromLocal8Bit(std::strerror(errno))));
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        left -= n;
    }
    if (!err && ::fchmod(fd, mode) != 0)
        err = errno;
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && !syncFolder(folderOf(p.downloaded)))
        err = errno ? errno : EIO;
    if (err) {
        ::unlink(name.constData());
        return fail(
            QStringLiteral("cannot write %1: %2").arg(p.downloaded, QString::fromLocal8Bit(std::strerror(err))));
    }
    return true;
#endif
}

SwapResult swapIn(const Paths &p)
{
    const QString folder = folderOf(p.program);
    // The download's bytes and name are on disk before the program's name
    // moves (writeDownload flushed them; the folder is flushed again here in
    // case it was written elsewhere).
    if (!syncFolder(folderOf(p.downloaded)) || !syncFolder(folder)) {
        QFile::remove(p.downloaded);
        return SwapResult::ParkFailed;
    }
    if (!renameNoReplace(p.program, p.parked)) {
        QFile::remove(p.downloaded);
        return SwapResult::ParkFailed;
    }
    if (!renameNoReplace(p.downloaded, p.program)) {
        // The running program goes back under its name; it runs on.
        const bool back = renameNoReplace(p.parked, p.program);
        QFile::remove(p.downloaded);
        syncFolder(folder);
        return back ? SwapResult::PlaceFailed : SwapResult::Broken;
    }
    // The swap is on disk before the new program starts.
    syncFolder(folder);
    return SwapResult::Installed;
}

} // namespace update
