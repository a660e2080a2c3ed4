// The station report from header lines and the title cut from in-stream
// metadata, as pure functions: every edge of the rules, byte for byte.
#include "radio/EngineRadio.h"
#include "store/Codepage.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Header lines in the engine's form: zero-terminated lines, then an empty one.
std::string lines(std::initializer_list<std::string> ls)
{
    // A std::string can hold the embedded zeros. Lines "a" and "b" become a, 0, b, 0, 0, and no
    // lines at all become a single zero, which the parser meets as the closing empty line.
    std::string out;
    for (const std::string &l : ls)
        out += l + '\0';
    return out + '\0';
}

struct HeaderCase {
    const char *what;
    std::string lines;
    QString name;
    QString bitRate;
};

// The text reported for a name or bit rate that the header lines do not give.
const QString U = QStringLiteral("Unknown!");

TEST(RadioHeaderLines, NameAndBitRate)
{
    // In Windows-1254 the letters Ç and ğ are single bytes that do not form valid UTF-8 here, so
    // this line reaches the parser in the other encoding and must still give the same name as the
    // UTF-8 case.
    const std::string cp1254Name = "icy-name:" + store::toCp1254(QStringLiteral("Radyo Çağ İzmir")).toStdString();
    // Values are taken as they stand after the colon, so a leading space survives: "icy-br: 64"
    // gives "bitrate:  64" with two spaces. The length limit counts the ellipsis and applies to
    // the value without the "bitrate: " prefix. Of an escape sequence just the control character
    // goes, which is why "[2J" stays in the name.
    const HeaderCase cases[] = {
        {"name without space", lines({"icy-name:Radio X"}), "Radio X", U},
        {"name keeps its leading space", lines({"icy-name: Radio X"}), " Radio X", U},
        {"other letter case is not the name", lines({"Icy-Name:Radio X"}), U, U},
        {"bit rate", lines({"icy-br:128"}), U, "bitrate: 128"},
        {"bit rate keeps its space", lines({"icy-br: 64"}), U, "bitrate:  64"},
        {"both among other lines",
         lines({"ICY 200 OK", "icy-notice1:x", "icy-name:Radio Y", "content-type:audio/mpeg", "icy-br:192"}), "Radio Y",
         "bitrate: 192"},
        {"a later line replaces an earlier one", lines({"icy-name:A", "icy-br:1", "icy-name:B", "icy-br:2"}), "B",
         "bitrate: 2"},
        {"empty values", lines({"icy-name:", "icy-br:"}), "", "bitrate: "},
        {"no lines at all", lines({}), U, U},
        {"prefix only, no colon", lines({"icy-name", "icy-brx:5"}), U, U},
        {"UTF-8 name", lines({"icy-name:Radyo Çağ İzmir"}), QStringLiteral("Radyo Çağ İzmir"), U},
        {"Windows-1254 name", lines({cp1254Name}), QStringLiteral("Radyo Çağ İzmir"), U},
        {"controls and a bidi override leave the name", lines({"icy-name:Radyo\x1b[2J \xe2\x80\xaeX\x7f"}),
         QStringLiteral("Radyo[2J X"), U},
        {"a long name is cut", lines({"icy-name:" + std::string(300, 'n')}),
         QString(EngineRadio::MaxNameLength - 1, QLatin1Char('n')) + QChar(0x2026), U},
        {"a long bit rate is cut", lines({"icy-br:" + std::string(100, '9')}), U,
         "bitrate: " + QString(EngineRadio::MaxBitRateLength - 1, QLatin1Char('9')) + QChar(0x2026)},
        {"a control in the bit rate", lines({"icy-br:128\x07"}), U, "bitrate: 128"},
    };
    for (const HeaderCase &c : cases) {
        // The parser gets a bare pointer without a length, so the closing empty line made by
        // lines() is what ends its reading.
        const auto info = EngineRadio::parseHeaderLines(c.lines.data());
        EXPECT_EQ(info.name, c.name) << c.what;
        EXPECT_EQ(info.bitRate, c.bitRate) << c.what;
    }
}

// The title is compared when `reported` is true; otherwise the output must stay as it was.
struct TitleCase {
    const char *what;
    QByteArray meta;
    bool reported;
    QString title;
};

TEST(RadioStreamTitle, CutBetweenQuoteAndFirstSemicolon)
{
    // The cut drops one character after "StreamTitle=" and one before the first ';', whatever they
    // are. In "StreamTitle='Rock;Pop';" that leaves "Roc", because the k stands where the closing
    // quote is expected. The first ';' is looked for in the whole metadata, so one that comes
    // before the key gives an empty title, as does having none. An empty title is still reported,
    // unlike metadata without the key.
    const TitleCase cases[] = {
        {"usual Shoutcast line", "StreamTitle='Artist - Song';StreamUrl='';", true, "Artist - Song"},
        {"empty title", "StreamTitle='';", true, ""},
        {"a ';' inside the title cuts it", "StreamTitle='Rock;Pop';", true, "Roc"},
        {"no ';' at all", "StreamTitle='Artist - Song'", true, ""},
        {"no quotes: first and last characters dropped", "StreamTitle=Artist;", true, "rtis"},
        {"';' before the title", "StreamUrl='x';StreamTitle='Song';", true, ""},
        {"no StreamTitle", "StreamUrl='http://x/';", false, ""},
        {"empty metadata", "", false, ""},
        {"key letter case matters", "streamtitle='x';", false, ""},
        {"title is only the key", "StreamTitle=", true, ""},
        {"UTF-8 Turkish title comes out whole", QStringLiteral("StreamTitle='Barış Manço - Dağlar';").toUtf8(), true,
         QStringLiteral("Barış Manço - Dağlar")},
        {"Windows-1254 Turkish title comes out whole",
         store::toCp1254(QStringLiteral("StreamTitle='Sezen Aksu - Şarkı Söylemek Lazım';")), true,
         QStringLiteral("Sezen Aksu - Şarkı Söylemek Lazım")},
        // What a hostile station sends is cleaned after the cut, which keeps
        // its rules.
        {"terminal escapes leave the title", "StreamTitle='A\x1b[31mB\x1b[0m';", true, "A[31mB[0m"},
        {"C0, DEL and C1 controls leave the title",
         QByteArray("StreamTitle='a\1b\177c") + QStringLiteral("\u0085d\u009be").toUtf8() + "';", true, "abcde"},
        {"bidi embeddings, overrides, isolates and marks leave the title",
         QStringLiteral("StreamTitle='x\u202Ay\u202Bz\u202Cw\u202Dv\u202Eu\u2066t\u2067s\u2068r\u2069q\u200Ep\u200Fo"
                        "\u061Cn';")
             .toUtf8(),
         true, "xyzwvutsrqpon"},
        {"line breaks and tabs become spaces", "StreamTitle='one\r\ntwo\tthree';", true, "one  two three"},
        {"a long title is cut", "StreamTitle='" + QByteArray(3000, 't') + "';", true,
         QString(EngineRadio::MaxTitleLength - 1, QLatin1Char('t')) + QChar(0x2026)},
    };
    for (const TitleCase &c : cases) {
        // A marker value: when the parser returns false it must not have written to the title.
        QString title = QStringLiteral("untouched");
        const bool reported = EngineRadio::parseStreamTitle(c.meta, &title);
        EXPECT_EQ(reported, c.reported) << c.what;
        if (c.reported)
            EXPECT_EQ(title, c.title) << c.what;
        else
            EXPECT_EQ(title, QStringLiteral("untouched")) << c.what;
    }
}

TEST(RadioStationText, CutKeepsWholeCharacters)
{
    // A letter outside the BMP is two UTF-16 units: the cut never splits one.
    const QString note = QString::fromUcs4(U"\U0001D11E");
    // Four letters and two pairs make 8 units. A limit of 8 keeps the text whole. A limit of 7
    // leaves 6 units beside the ellipsis, which holds the letters and one pair. A limit of 6
    // leaves 5, which would split the first pair, so the result is shorter than the limit: four
    // letters and the ellipsis.
    const QString text = QString(4, QLatin1Char('a')) + note + note;
    const QString cut = EngineRadio::stationText(text, 6);
    EXPECT_EQ(cut, QString(4, QLatin1Char('a')) + QChar(0x2026));
    EXPECT_EQ(EngineRadio::stationText(text, 8), text);
    EXPECT_EQ(EngineRadio::stationText(text, 7), QString(4, QLatin1Char('a')) + note + QChar(0x2026));
}

} // namespace
