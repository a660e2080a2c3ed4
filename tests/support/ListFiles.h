// Helpers for tests of "Favlist.lst" and its lists: expected file bytes
// written out independently of the store's own converters, file stamps that
// tell a rewrite from no write, and a local port nobody listens on.
// Thread: the test's thread.
#pragma once

#include "store/TextList.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace favtest {

inline QString u8(const char *s) { return QString::fromUtf8(s); }

inline QStringList lines(const std::vector<const char *> &v)
{
    QStringList l;
    for (const char *s : v)
        l << u8(s);
    return l;
}

// Every line followed by CR LF: the file before encoding and the upload text.
inline QString listText(const QStringList &l)
{
    QString s;
    for (const QString &line : l)
        s += line + QStringLiteral("\r\n");
    return s;
}

// Windows-1254, written out for the letters the tests use, so that the store's
// own converter is checked against something it did not produce.
inline QByteArray cp1254(const QString &s)
{
    static const std::pair<char16_t, char> turkish[] = {{u'ç', '\xE7'}, {u'Ç', '\xC7'}, {u'ğ', '\xF0'}, {u'Ğ', '\xD0'},
                                                        {u'ı', '\xFD'}, {u'İ', '\xDD'}, {u'ö', '\xF6'}, {u'Ö', '\xD6'},
                                                        {u'ş', '\xFE'}, {u'Ş', '\xDE'}, {u'ü', '\xFC'}, {u'Ü', '\xDC'}};
    QByteArray out;
    for (QChar c : s) {
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            continue;
        }
        char b = 0;
        for (const auto &[u, byte] : turkish)
            if (u == c.unicode())
                b = byte;
        EXPECT_NE(b, 0) << "no Windows-1254 byte known for U+" << std::hex << int(c.unicode());
        out += b;
    }
    return out;
}

inline QByteArray expectedBytes(const QStringList &l, store::TextEncoding e)
{
    const QString text = listText(l);
    QByteArray utf16;
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (e == store::TextEncoding::Utf16LE)
            utf16 += lo, utf16 += hi;
        else
            utf16 += hi, utf16 += lo;
    }
    switch (e) {
    case store::TextEncoding::Cp1254:
        return cp1254(text);
    case store::TextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case store::TextEncoding::Utf16LE:
        return QByteArray("\xFF\xFE", 2) + utf16;
    case store::TextEncoding::Utf16BE:
        return QByteArray("\xFE\xFF", 2) + utf16;
    }
    return {};
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Tells a rewrite from no write: a rewrite puts a new file (a new inode) in
// place.
struct FileStamp {
    ino_t inode = 0;
    qint64 size = -1;
    bool operator!=(const FileStamp &o) const { return inode != o.inode || size != o.size; }
};

inline FileStamp stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_size)};
}

// A local port with nobody listening: one the system just handed out and took
// back.
inline unsigned closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace favtest
