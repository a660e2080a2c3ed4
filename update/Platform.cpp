/*
 * Derives a platform's download address by appending plain text, without parsing the URL.
 */
#include "update/Platform.h"

namespace update {

QString releaseUrlFor(const QString &appurl, std::string_view platform)
{
    // Returned untouched, so even a query or fragment passes here.
    if (platform == FirstPlatform)
        return appurl;
    if (appurl.isEmpty() || appurl.contains(QLatin1Char('?')) || appurl.contains(QLatin1Char('#')))
        return QString();
    return appurl + QLatin1Char('.') + QString::fromLatin1(platform.data(), qsizetype(platform.size()));
}

} // namespace update
