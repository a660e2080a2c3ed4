#include "update/Installer.h"

#include "store/Files.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

SwapResult swapIn(const Paths &p)
{
    QFile downloaded(p.downloaded);
    if (!downloaded.setPermissions(downloaded.permissions() | QFileDevice::ExeOwner)) {
        QFile::remove(p.downloaded);
        return SwapResult::NotExecutable;
    }
    if (!renameNoReplace(p.program, p.parked)) {
        QFile::remove(p.downloaded);
        return SwapResult::ParkFailed;
    }
    if (!renameNoReplace(p.downloaded, p.program)) {
        // The running program goes back under its name; it runs on.
        const bool back = renameNoReplace(p.parked, p.program);
        QFile::remove(p.downloaded);
        return back ? SwapResult::PlaceFailed : SwapResult::Broken;
    }
    return SwapResult::Installed;
}

} // namespace update
