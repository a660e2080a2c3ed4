#include "store/TextList.h"

#include "store/Codepage.h"
#include "store/TestHooks.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace store {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LEBom("\xFF\xFE", 2);
const QByteArray kUtf16BEBom("\xFE\xFF", 2);

testing::BeforeRenameHook g_beforeRename = nullptr;

// ICU's collator at secondary strength is what Qt gives for
// Qt::CaseInsensitive: letter case (a tertiary difference) is ignored while
// accents (secondary) and distinct letters (primary) still count, so "Çay" and
// "Cay" differ everywhere, and under a Turkish locale the tailoring pairs
// "İ" with "i" and "I" with "ı" while "I" and "i" stay different letters.
// That is the behaviour of the system's case-ignoring comparison the lists
// have always used. The collator is rebuilt only when the default locale
// changes; building one per comparison would dominate a search of a long list.
const QCollator &collator()
{
    thread_local QLocale locale;
    thread_local QCollator c = [] {
        QCollator k(locale);
        k.setCaseSensitivity(Qt::CaseInsensitive);
        return k;
    }();
    const QLocale now;
    if (now != locale) {
        locale = now;
        c = QCollator(locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
    }
    return c;
}

#ifdef Q_OS_UNIX
QString systemMessage(int err) { return QString::fromLocal8Bit(std::strerror(err)); }
#endif

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw FileError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, why).toStdString());
}

} // namespace

namespace testing {
void setBeforeRenameHook(BeforeRenameHook hook) { g_beforeRename = hook; }
} // namespace testing

bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return collator().compare(a, b) == 0;
}

int TextList::indexOf(const QString &s) const
{
    const QCollator &c = collator();
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString &line = m_lines.at(i);
        if (line == s || c.compare(line, s) == 0)
            return i;
    }
    return -1;
}

QString TextList::text() const
{
    QString out;
    qsizetype size = 0;
    for (const QString &l : m_lines)
        size += l.size() + 2;
    out.reserve(size);
    for (const QString &l : m_lines) {
        out += l;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TextList::setText(const QString &s)
{
    m_lines.clear();
    qsizetype start = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        m_lines.append(s.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && s.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        m_lines.append(s.mid(start));
}

QByteArray TextList::encode(const QString &text, TextEncoding e)
{
    switch (e) {
    case TextEncoding::Cp1254:
        return toAnsi(text);
    case TextEncoding::Utf8Bom:
        return kUtf8Bom + text.toUtf8();
    case TextEncoding::Utf16LE: {
        QStringEncoder enc(QStringConverter::Utf16LE);
        return kUtf16LEBom + QByteArray(enc(text));
    }
    case TextEncoding::Utf16BE: {
        QStringEncoder enc(QStringConverter::Utf16BE);
        return kUtf16BEBom + QByteArray(enc(text));
    }
    }
    return toAnsi(text);
}

QString TextList::decode(const QByteArray &bytes, TextEncoding *found)
{
    // The mark is cut off here, and only it: Qt's decoders (and
    // QString::fromUtf8) drop a U+FEFF at the start of what they are given as
    // one more mark, so a first line beginning with that character would
    // lose one at every read and save.
    const auto body = [&](QStringConverter::Encoding enc, qsizetype mark) {
        QStringDecoder dec(enc, QStringConverter::Flag::ConvertInitialBom);
        return QString(dec(QByteArrayView(bytes).sliced(mark)));
    };
    TextEncoding e = TextEncoding::Cp1254;
    QString text;
    if (bytes.startsWith(kUtf8Bom)) {
        e = TextEncoding::Utf8Bom;
        text = body(QStringConverter::Utf8, kUtf8Bom.size());
    } else if (bytes.startsWith(kUtf16LEBom)) {
        e = TextEncoding::Utf16LE;
        text = body(QStringConverter::Utf16LE, kUtf16LEBom.size());
    } else if (bytes.startsWith(kUtf16BEBom)) {
        e = TextEncoding::Utf16BE;
        text = body(QStringConverter::Utf16BE, kUtf16BEBom.size());
    } else {
        text = fromAnsi(bytes);
    }
    if (found)
        *found = e;
    return text;
}

void TextList::loadFromFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("\"%1\" dosyası okunamadı: %2").arg(path, f.errorString()).toStdString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("\"%1\" dosyası okunamadı: %2").arg(path, f.errorString()).toStdString());
    TextEncoding e;
    const QString text = decode(bytes, &e);
    setText(text);
    m_encoding = e;
}

void TextList::saveToFile(const QString &path) const { writeFileAtomically(path, encode(text(), m_encoding)); }

#ifdef Q_OS_UNIX

namespace {

bool writeAll(int fd, const char *p, qsizetype n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

} // namespace

// Our own rather than QSaveFile: QSaveFile flushes the new file but not the
// folder, so after a power cut the rename itself may be lost; and the new file
// has to take the old one's owner as well as its mode.
void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // Write through a symbolic link to the file it names, so the link stays.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QString dir = QFileInfo(target).absolutePath();
    const QByteArray nativeTarget = QFile::encodeName(target);

    struct stat old {};
    const bool exists = ::stat(nativeTarget.constData(), &old) == 0;

    // O_EXCL under a fresh random name: never an existing file, never a link
    // someone placed there. A new file gets 0666 less the umask, as any file
    // the listener creates; a replacement takes the old file's mode and owner.
    const QString base = dir + QLatin1String("/.") + QFileInfo(target).fileName() + QLatin1Char('.');
    QByteArray tmpl;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmpl = QFile::encodeName(base + QString::number(QRandomGenerator::global()->generate64(), 36));
        fd = ::open(tmpl.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 16))
            fail(path, systemMessage(errno));
    }
    const QString tmpPath = QFile::decodeName(tmpl);

    auto abandon = [&](int err, bool open) {
        if (open)
            ::close(fd);
        ::unlink(tmpl.constData());
        fail(path, systemMessage(err));
    };

    if (exists) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed to give it away: the file becomes ours, as with any editor.
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            abandon(errno, true);
    }
    if (!writeAll(fd, bytes.constData(), bytes.size()))
        abandon(errno, true);
    if (::fsync(fd) != 0)
        abandon(errno, true);
    if (::close(fd) != 0)
        abandon(errno, false);
    if (g_beforeRename)
        g_beforeRename(tmpPath);
    if (::rename(tmpl.constData(), nativeTarget.constData()) != 0)
        abandon(errno, false);

    // The rename itself is durable only once the folder is flushed.
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        fail(path, systemMessage(errno));
    const int rc = ::fsync(dfd);
    const int err = errno;
    ::close(dfd);
    if (rc != 0 && err != EINVAL)
        fail(path, systemMessage(err));
}

#else

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile flushes the new file to disk and replaces the old one in one
    // step (MoveFileEx with write-through on Windows).
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fail(path, f.errorString());
    if (f.write(bytes) != bytes.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        fail(path, why);
    }
    if (g_beforeRename)
        g_beforeRename(f.fileName());
    if (!f.commit())
        fail(path, f.errorString());
}

#endif

} // namespace store
