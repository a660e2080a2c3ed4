/*
 * Judges a path by the mode bits that stat() reports.
 */
#include "store/Permissions.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace store {

bool othersCanChange(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Either bit is enough: 0664 gives true, 0644 false.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace store
