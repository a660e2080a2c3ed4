// Tables of our own: Qt's converters know neither ISO 8859-9 nor Windows-1254
// on every platform, and the two must agree byte for byte with the database
// and with files written on Turkish Windows machines.
#include "store/Codepage.h"

#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace store {
namespace {

// ISO 8859-9 is ISO 8859-1 with six Icelandic letters replaced by Turkish ones.
struct Swap {
    unsigned char byte;
    char16_t latin1;
    char16_t turkish;
};
constexpr Swap kLatin5Swaps[] = {
    {0xD0, u'\u00D0', u'\u011E'}, // Ğ
    {0xDD, u'\u00DD', u'\u0130'}, // İ
    {0xDE, u'\u00DE', u'\u015E'}, // Ş
    {0xF0, u'\u00F0', u'\u011F'}, // ğ
    {0xFD, u'\u00FD', u'\u0131'}, // ı
    {0xFE, u'\u00FE', u'\u015F'}, // ş
};

// Windows-1254 0x80..0x9F. The seven bytes Windows leaves undefined (0x81,
// 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E) map to the C1 control of the same
// value, as Windows' own conversion does, so they survive a round trip.
constexpr char16_t kCp1254High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
};

struct Table {
    std::array<char16_t, 256> toUnicode{};
    char encode(char32_t c) const
    {
        if (c < 0x80 || (c < 0x100 && toUnicode[c] == c))
            return char(c);
        // The few letters that moved: a short scan beats a map here.
        for (int b = 0x80; b < 256; ++b)
            if (toUnicode[b] == c)
                return char(b);
        return '?';
    }
};

Table makeLatin5()
{
    Table t;
    for (int b = 0; b < 256; ++b)
        t.toUnicode[b] = char16_t(b);
    for (const Swap &s : kLatin5Swaps)
        t.toUnicode[s.byte] = s.turkish;
    return t;
}

Table makeCp1254()
{
    Table t = makeLatin5(); // 0xA0..0xFF are the same in both
    for (int i = 0; i < 32; ++i)
        t.toUnicode[0x80 + i] = kCp1254High[i];
    return t;
}

const Table &latin5()
{
    static const Table t = makeLatin5();
    return t;
}

const Table &cp1254()
{
    static const Table t = makeCp1254();
    return t;
}

QString decode(const QByteArray &bytes, const Table &t)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *p = out.data();
    for (char c : bytes)
        *p++ = QChar(t.toUnicode[static_cast<unsigned char>(c)]);
    return out;
}

QByteArray encode(const QString &text, const Table &t)
{
    // Composed form first: a "ş" typed as s + combining cedilla is one letter
    // of the code page, not "s?".
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QByteArray out;
    out.reserve(composed.size());
    const qsizetype n = composed.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = composed.at(i).unicode();
        // A whole code point at a time, so a character outside the BMP gives
        // one '?', not two.
        if (QChar::isHighSurrogate(c) && i + 1 < n && composed.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), composed.at(i + 1).unicode());
            ++i;
        }
        out.append(t.encode(c));
    }
    return out;
}

} // namespace

QString fromLatin5(const QByteArray &bytes) { return decode(bytes, latin5()); }
QByteArray toLatin5(const QString &text) { return encode(text, latin5()); }
QString fromCp1254(const QByteArray &bytes) { return decode(bytes, cp1254()); }
QByteArray toCp1254(const QString &text) { return encode(text, cp1254()); }

#ifdef Q_OS_WIN
// Our own table where it is the system's too, so a Turkish Windows and Linux
// write the same bytes; the system's converter for any other code page.
QString fromAnsi(const QByteArray &bytes)
{
    if (GetACP() == 1254 || bytes.isEmpty())
        return fromCp1254(bytes);
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), reinterpret_cast<wchar_t *>(out.data()), n);
    return out;
}

QByteArray toAnsi(const QString &text)
{
    if (GetACP() == 1254 || text.isEmpty())
        return toCp1254(text);
    const QString composed = text.normalized(QString::NormalizationForm_C);
    const auto *w = reinterpret_cast<const wchar_t *>(composed.utf16());
    // No best fit: a letter the code page lacks becomes '?', never a look-alike.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, int(composed.size()), nullptr, 0, "?", nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, int(composed.size()), out.data(), n, "?", nullptr);
    return out;
}
#else
QString fromAnsi(const QByteArray &bytes) { return fromCp1254(bytes); }
QByteArray toAnsi(const QString &text) { return toCp1254(text); }
#endif

} // namespace store
