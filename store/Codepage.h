// Single-byte Turkish code pages: latin5 (ISO 8859-9) towards the database and
// Windows-1254 for the favourites file (the ANSI code page of a Turkish
// Windows; Linux has none, so the file keeps that one).
// Pure functions, any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace store {

QString fromLatin5(const QByteArray &bytes);
// A character latin5 can't hold becomes '?'.
QByteArray toLatin5(const QString &text);

QString fromCp1254(const QByteArray &bytes);
// A character Windows-1254 can't hold becomes '?'.
QByteArray toCp1254(const QString &text);

// The system's ANSI code page, that of the favourites file: the one Windows
// reports (GetACP: Windows-1254 on a Turkish system), Windows-1254 where the
// system has none. A character the code page can't hold becomes '?'.
QString fromAnsi(const QByteArray &bytes);
QByteArray toAnsi(const QString &text);

} // namespace store
