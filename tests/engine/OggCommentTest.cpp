// Comment blocks of Ogg streams and the titles made from them: a block is
// taken only when it holds together, and the title line is one a player
// reads back whole (the player ends a title at the first ';').
#include "engine/ogg.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Builds comment blocks byte by byte and compares what the engine makes of them with exact
// results. A block is the vendor's length and text, the number of lines, then each line behind its
// own length, with all numbers as 32-bit little-endian. Damaged blocks are written by hand with
// lengths or counts that claim more than the bytes that follow. The title and tag tests start from
// ready lists of lines and do not pass through the parser.
std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// One line "TITLE=x" with an empty vendor gives 4 + 4 + 4 + 7 = 19 bytes.
std::string block(const std::vector<std::string> &lines, const std::string &vendor = "vavur")
{
    std::string b =
        le32(static_cast<std::uint32_t>(vendor.size())) + vendor + le32(static_cast<std::uint32_t>(lines.size()));
    for (const auto &l : lines)
        b += le32(static_cast<std::uint32_t>(l.size())) + l;
    return b;
}

// The span only borrows the bytes of b, which must live until the parser returns.
std::optional<std::vector<std::string>> parse(const std::string &b)
{
    return parseVorbisComments(std::span(reinterpret_cast<const std::uint8_t *>(b.data()), b.size()));
}

TEST(OggComments, BlocksThatHoldTogether)
{
    struct Case {
        const char *name;
        std::string bytes;
        // nullopt means the block is refused as a whole; an empty vector means a valid block
        // without lines.
        std::optional<std::vector<std::string>> lines;
    };
    const std::vector<std::string> two{"ARTIST=Barış Manço", "TITLE=Dağlar Dağlar"};
    // The length 0xFFFFFFFF matters because adding it to a 32-bit offset would wrap around and
    // seem to fit.
    const Case cases[] = {
        {"two lines", block(two), two},
        {"a framing bit after them", block(two) + "\x01", two},
        {"no lines", block({}), std::vector<std::string>{}},
        {"empty", "", std::nullopt},
        {"vendor longer than the block", le32(1000) + "x" + le32(0), std::nullopt},
        {"count beyond the bytes", le32(0) + le32(0x10000000), std::nullopt},
        {"line longer than the block", le32(0) + le32(1) + le32(50) + "TITLE=x", std::nullopt},
        {"line length cut off", le32(0) + le32(1) + "\x05\x00", std::nullopt},
        {"line length near 4 GiB", le32(0) + le32(1) + le32(0xFFFFFFFF) + "TITLE=x", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes), c.lines);
    }
}

TEST(OggComments, TitleLineAsAStationSendsIt)
{
    struct Case {
        const char *name;
        std::vector<std::string> comments;
        std::string meta;
    };
    // The order of the comments does not matter, an empty artist drops the " - " as well, and
    // without a title the result is empty.
    const Case cases[] = {
        {"artist and title",
         {"TITLE=Dağlar Dağlar", "ARTIST=Barış Manço"},
         "StreamTitle='Barış Manço - Dağlar Dağlar';"},
        {"names in any case", {"artist=A", "Title=T"}, "StreamTitle='A - T';"},
        {"title only", {"TITLE=Şarkı"}, "StreamTitle='Şarkı';"},
        {"empty artist", {"ARTIST=", "TITLE=Şarkı"}, "StreamTitle='Şarkı';"},
        {"first of several", {"TITLE=Bir", "TITLE=İki"}, "StreamTitle='Bir';"},
        {"artist without title", {"ARTIST=A"}, ""},
        {"no comments", {}, ""},
        {"a name that only starts alike", {"TITLES=x"}, ""},
        {"quotes kept", {"ARTIST=O'Neil \"Bey\"", "TITLE=It's"}, "StreamTitle='O'Neil \"Bey\" - It's';"},
        {"';' looks the same but ends nothing", {"TITLE=Rock;Pop"}, "StreamTitle='Rock\xCD\xBEPop';"},
        {"control characters as spaces", {"TITLE=a\nb\tc"}, "StreamTitle='a b c';"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamTitleFromComments(c.comments), c.meta);
    }
}

TEST(OggComments, LongTitleCutBetweenCharacters)
{
    // The single "a" puts each two-byte character at an odd offset, so a plain cut at 1024 bytes
    // would split one; the longest whole text within that limit is 1 + 2 * 511 = 1023 bytes.
    std::string title = "TITLE=a";
    for (int i = 0; i < 2000; ++i)
        title += "ş"; // two bytes each
    const std::string meta = streamTitleFromComments({title});
    ASSERT_EQ(meta.rfind("StreamTitle='a", 0), 0u);
    ASSERT_EQ(meta.substr(meta.size() - 2), "';");
    // Skips the 13 bytes of "StreamTitle='" and leaves off the closing two, 15 in all.
    const std::string text = meta.substr(13, meta.size() - 15);
    EXPECT_LE(text.size(), 1024u);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ((text.size() - 1) % 2, 0u) << "a character cut in half";
}

TEST(OggComments, TagBlockIsZeroTerminatedLines)
{
    // The explicit length is needed because a plain literal would end at its first zero: 8 + 9
    // bytes for the lines and one closing zero make 18.
    EXPECT_EQ(commentTagBlock({"TITLE=a", "ARTIST=b"}), std::string("TITLE=a\0ARTIST=b\0\0", 18));
    EXPECT_EQ(commentTagBlock({}), std::string(1, '\0'));
    // A zero inside a line becomes a space, since it would otherwise end the line early.
    EXPECT_EQ(commentTagBlock({std::string("TITLE=a\0b", 9)}), std::string("TITLE=a b\0\0", 11));
}

} // namespace
