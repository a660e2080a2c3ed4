// The two Turkish code pages (latin5 towards the database, Windows-1254 for
// the favourites file): every byte reads as one character and writes back as
// the same byte; any text, read from the input as UTF-16, writes as one byte
// per character (after composition), each the character's own byte or '?'.
#include "FuzzSplit.h"
#include "store/Codepage.h"

#include <QString>

namespace {

using FromBytes = QString (*)(const QByteArray &);
using ToBytes = QByteArray (*)(const QString &);

void check(const QByteArray &bytes, const QString &text, FromBytes from, ToBytes to)
{
    const QString read = from(bytes);
    FUZZ_CHECK(read.size() == bytes.size());
    FUZZ_CHECK(to(read) == bytes);

    const QByteArray written = to(text);
    const QString composed = text.normalized(QString::NormalizationForm_C);
    qsizetype at = 0;
    for (qsizetype i = 0; i < composed.size(); ++i, ++at) {
        char32_t c = composed.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < composed.size() && composed.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), composed.at(++i).unicode());
        FUZZ_CHECK(at < written.size());
        const char b = written.at(at);
        FUZZ_CHECK(b == '?' || from(QByteArray(1, b)).at(0).unicode() == c);
        if (c == u'?')
            FUZZ_CHECK(b == '?');
    }
    FUZZ_CHECK(at == written.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | data[i + 1] << 8));
    check(bytes, text, store::fromLatin5, store::toLatin5);
    check(bytes, text, store::fromCp1254, store::toCp1254);
    return 0;
}
