// Finding the first real ADTS frame in the bytes a server sends a listener
// who joins mid-stream.
#include "AacJoinTail.h"

#include "engine/adts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The captured tail as unsigned bytes, built once by calling the lambda on the spot.
const Bytes kJoinTail = [] {
    const std::string t = aacJoinTail();
    return Bytes(t.begin(), t.end());
}();

// One ADTS frame: MPEG-4 AAC LC, 44.1 kHz, stereo, no CRC, with a payload
// of `payload` bytes that never contains 0xff.
Bytes frame(std::size_t payload, int rateIndex = 4, int channels = 2)
{
    // The length counts the seven header bytes and is spread over three of them: two bits, eight
    // bits, three bits. For frame(364) it is 371, stored as 0, 46 and 3, since 46 * 8 + 3 = 371.
    const std::size_t len = payload + 7;
    Bytes f{0xFF,
            0xF1,
            static_cast<std::uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
            static_cast<std::uint8_t>(((channels & 3) << 6) | ((len >> 11) & 3)),
            static_cast<std::uint8_t>((len >> 3) & 0xFF),
            static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F),
            0xFC};
    f.insert(f.end(), payload, std::uint8_t{0x21});
    return f;
}

// Takes the left side by value, so chained sums leave their operands as they were.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AdtsHeader, ReadsTheFieldsOfAWellFormedHeader)
{
    const auto h = parseAdtsHeader(frame(364));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->mpegId, 0);
    // The header stores the AAC object type less one, so LC, type 2, reads as 1.
    EXPECT_EQ(h->profile, 1);
    EXPECT_EQ(h->rateIndex, 4);
    EXPECT_EQ(h->channelConfig, 2);
    EXPECT_EQ(h->frameLength, 371u);
}

TEST(AdtsHeader, RefusesWhatNoEncoderWrites)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    // Each bad header starts from a good frame and has one property broken, so a refusal can be
    // traced to that property.
    Bytes layer1 = frame(10);
    layer1[1] |= 0x02;
    Bytes tooShort = frame(10);
    tooShort[3] &= 0xFC;
    tooShort[4] = 0;
    tooShort[5] = (6 << 5); // six bytes: less than the header itself
    // Eight bytes in all: enough for a plain header of seven, too few for one with a CRC.
    Bytes crcTooShort = frame(1);
    crcTooShort[1] &= 0xFE; // a CRC makes the header nine bytes
    const Case cases[] = {
        {"no sync word", Bytes{0xFF, 0xE1, 0x50, 0x80, 0x30, 0x1F, 0xFC}},
        {"layer not 0", layer1},
        {"reserved rate 13", frame(10, 13)},
        {"forbidden rate 15", frame(10, 15)},
        {"length below the header", tooShort},
        {"length below a CRC header", crcTooShort},
        {"cut header", Bytes{0xFF, 0xF1, 0x50, 0x80}},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(parseAdtsHeader(c.bytes)) << c.name;
}

TEST(AdtsSync, FindsTheFirstFrameConfirmedByTheNext)
{
    struct Case {
        const char *name;
        Bytes bytes;
        AdtsSync::State state;
        std::size_t offset;
    };
    const Bytes two = frame(300) + frame(280);
    Bytes crcFrames = frame(302) + frame(302);
    // Only the CRC bit is changed. The length stays 302 + 7 = 309, which is also where the second
    // frame starts.
    crcFrames[1] &= 0xFE;
    crcFrames[309 + 1] &= 0xFE;
    // A header whose length points into the middle of the next frame.
    Bytes lying = frame(50);
    // The frame is 57 bytes long but claims 70, so the next header would be looked for 13 bytes
    // into the following frame. With no header there, the search must go on and settle on offset
    // 57.
    lying[4] = static_cast<std::uint8_t>(((50 + 7 + 13) >> 3) & 0xFF);
    lying[5] = static_cast<std::uint8_t>((((50 + 7 + 13) & 7) << 5) | 0x1F);
    // For Found and NeedMore the offset is where the candidate frame begins. For None it is the
    // number of bytes searched, 4000 in the case without a frame.
    const Case cases[] = {
        {"aligned", two, AdtsSync::State::Found, 0},
        {"joined mid-frame", Bytes(57, 0x33) + two, AdtsSync::State::Found, 57},
        {"chance sync word in the join", kJoinTail + two, AdtsSync::State::Found, kJoinTail.size()},
        {"valid header, wrong length", lying + two, AdtsSync::State::Found, lying.size()},
        {"next header of another rate", frame(40, 3) + two, AdtsSync::State::Found, 47},
        {"with CRC", crcFrames, AdtsSync::State::Found, 0},
        {"one frame, then nothing yet", Bytes(9, 0x33) + frame(300), AdtsSync::State::NeedMore, 9},
        {"next header cut", Bytes(9, 0x33) + frame(300) + Bytes{0xFF, 0xF1, 0x50}, AdtsSync::State::NeedMore, 9},
        {"sync word in the last bytes", Bytes(20, 0x33) + Bytes{0xFF, 0xF1}, AdtsSync::State::NeedMore, 20},
        {"no frame at all", Bytes(4000, 0x33), AdtsSync::State::None, 4000},
        {"empty", Bytes{}, AdtsSync::State::None, 0},
    };
    for (const Case &c : cases) {
        const AdtsSync s = findAdtsSync(c.bytes);
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.offset, c.offset) << c.name;
    }
}

// The join as it was captured, arriving in pieces of several sizes: the
// scanner finds the frame after the tail whatever the pieces.
TEST(AdtsSync, CapturedJoinInEveryChunkSize)
{
    const Bytes stream = kJoinTail + frame(377) + frame(366) + frame(383);
    // 189 ends a piece exactly where the first real frame begins, 190 one byte into its header,
    // and 4096 delivers everything at once.
    for (std::size_t chunk : {1u, 7u, 100u, 189u, 190u, 4096u}) {
        Bytes seen;
        AdtsScanner scanner;
        AdtsSync s{AdtsSync::State::None, 0};
        for (std::size_t at = 0; at < stream.size() && s.state != AdtsSync::State::Found; at += chunk) {
            seen.insert(seen.end(), stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(std::min(stream.size(), at + chunk)));
            // The scanner is handed everything received so far, not just the new piece, so its
            // offset counts from the start of the stream.
            s = scanner.scan(seen);
        }
        EXPECT_EQ(s.state, AdtsSync::State::Found) << chunk;
        EXPECT_EQ(s.offset, kJoinTail.size()) << chunk;
    }
}

} // namespace
