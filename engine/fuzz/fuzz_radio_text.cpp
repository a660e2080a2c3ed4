// What the player makes of a station's texts: the response header lines
// (icy-name, icy-br) and the in-band metadata line (StreamTitle), in UTF-8
// or a single-byte code page, as a hostile or broken server may send them.
// The entries are EngineRadio's own parsers; they must take any bytes, find
// the title exactly where the line names one, and give a name and a bit-rate
// text that read as the radio reports them.
#include "FuzzSplit.h"
#include "radio/EngineRadio.h"
#include "radio/RadioCallbacks.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);

    // Header lines as the engine gives them: zero-terminated lines closed by
    // an empty one; a NUL in the input ends a line.
    std::string lines(text, size);
    lines.append(2, '\0');
    const EngineRadio::StationInfo info = EngineRadio::parseHeaderLines(lines.c_str());
    const QString unknown = QString::fromLatin1(StatusUnknown);
    FUZZ_CHECK(info.bitRate == unknown || info.bitRate.startsWith(QStringLiteral("bitrate: ")));
    bool named = false;
    for (const char *line = lines.c_str(); *line; line += std::strlen(line) + 1)
        named = named || std::strncmp(line, "icy-name:", 9) == 0;
    if (!named)
        FUZZ_CHECK(info.name == unknown);

    // The metadata line as the engine gives it: up to its first NUL.
    const QByteArray meta(text, qsizetype(strnlen(text, size)));
    QString title = QStringLiteral("-");
    const bool found = EngineRadio::parseStreamTitle(meta, &title);
    // Both readings of the bytes keep ASCII as it is.
    FUZZ_CHECK(found == meta.contains("StreamTitle="));
    if (found) {
        FUZZ_CHECK(!title.contains(QLatin1Char(';')));
        FUZZ_CHECK(title.size() <= meta.size());
    } else {
        FUZZ_CHECK(title == QStringLiteral("-"));
    }
    return 0;
}
