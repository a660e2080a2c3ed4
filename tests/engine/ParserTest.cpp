// The response head, ICY metadata and playlist parsers, fed every case in
// every two-chunk split and byte by byte: a parser that depends on where the
// network cut the data fails here.
#include "engine/icy.h"
#include "engine/playlist.h"
#include "engine/sniff.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace engine;
using namespace std::string_literals;

namespace {

// Calls feed with the whole input, then every two-chunk split, then byte by
// byte; check runs after each.
void everySplit(std::string_view in, const std::function<void(const std::vector<std::string_view> &)> &run)
{
    run({in});
    // The cut runs up to and including in.size(), so the first split has an empty chunk before the
    // input and the last has one after it. A 3-byte input gives four splits: 0+3, 1+2, 2+1 and
    // 3+0.
    for (std::size_t cut = 0; cut <= in.size(); ++cut)
        run({in.substr(0, cut), in.substr(cut)});
    // The chunks are views into the input, not copies, so the caller's string must stay alive and
    // unchanged until the last run returns.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < in.size(); ++i)
        bytes.push_back(in.substr(i, 1));
    run(bytes);
}

// ---------------------------------------------------------------- heads

struct HeadCase {
    // Also the source of the test's name, where everything but letters and digits turns into '_'.
    // Two names must still differ after that, as GoogleTest wants unique names.
    const char *name;
    std::string input; // head, maybe followed by body bytes
    // With NeedMore or Failed this is the last thing compared: the expected values below it then
    // have no effect, whatever a row holds.
    ResponseHead::State state;
    bool icy;
    int status;
    // 0 stands for no metadata, whether the header is absent, malformed or out of range: a row
    // with 255 expects 0, the row with 256 expects 256.
    long metaInt;
    int kbps;
    std::string contentType;
    // Each line ends in a NUL and one more NUL closes the list. An empty string here skips the
    // comparison; it does not expect an empty list.
    std::string tags;                 // expected tag list when Complete
    std::size_t bodyBytes;            // bytes after the head that must be left unused
    // Left empty when the head has no icy-name line, which is different from a line with an empty
    // value.
    std::optional<std::string> name_; // icy-name value
};

std::vector<HeadCase> headCases()
{
    using S = ResponseHead::State;
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    // Many short lines, about 2900 bytes in all, so this case is about the number of lines;
    // hugeLine below is the reverse, three lines of which one is over 40000 bytes.
    for (int i = 0; i < 300; ++i)
        manyLines += "X-" + std::to_string(i) + ": y\r\n";
    manyLines += "\r\n";
    std::string hugeLine = "HTTP/1.1 200 OK\r\nX: " + std::string(40000, 'a') + "\r\n\r\n";
    // Tag lists need the s suffix: they contain NULs, and a plain literal turned into a
    // std::string would end at the first one, leaving only the status line to compare.
    return {
        {"shoutcast",
         "ICY 200 OK\r\nicy-name:Radio X\r\nicy-br:128\r\nicy-metaint:8192\r\ncontent-type:audio/mpeg\r\n\r\nBODY",
         S::Complete, true, 200, 8192, 128, "audio/mpeg",
         "ICY 200 OK\0icy-name:Radio X\0icy-br:128\0icy-metaint:8192\0content-type:audio/mpeg\0\0"s, 4, "Radio X"},
        {"icecast bare LF, blanks kept in tags",
         "HTTP/1.0 200 OK\nContent-Type: Audio/OGG; charset=x\nicy-br: 128,128\nicy-name: Radio X\n\n", S::Complete,
         false, 200, 0, 128, "audio/ogg",
         "HTTP/1.0 200 OK\0Content-Type: Audio/OGG; charset=x\0icy-br: 128,128\0icy-name: Radio X\0\0"s, 0, "Radio X"},
        {"cp1254 bytes kept", "ICY 200 OK\r\nicy-name:\xDE\xFEk FM\r\n\r\n", S::Complete, true, 200, 0, 0, "",
         "ICY 200 OK\0icy-name:\xDE\xFEk FM\0\0"s, 0, "\xDE\xFEk FM"},
        {"bit rate in bit/s",
         "HTTP/1.1 200 OK\r\nicy-br: 128000\r\n\r\n",
         S::Complete,
         false,
         200,
         0,
         128,
         "",
         {},
         0,
         {}},
        {"metaint zero", "HTTP/1.1 200 OK\r\nicy-metaint: 0\r\n\r\n", S::Complete, false, 200, 0, 0, "", {}, 0, {}},
        // An interval of a few bytes would have a block handled for every
        // few bytes of audio: below the smallest sane one it counts as absent.
        {"metaint one", "ICY 200 OK\r\nicy-metaint:1\r\n\r\n", S::Complete, true, 200, 0, 0, "", {}, 0, {}},
        {"metaint under the least",
         "ICY 200 OK\r\nicy-metaint:255\r\n\r\n",
         S::Complete,
         true,
         200,
         0,
         0,
         "",
         {},
         0,
         {}},
        {"metaint the least", "ICY 200 OK\r\nicy-metaint:256\r\n\r\n", S::Complete, true, 200, 256, 0, "", {}, 0, {}},
        {"metaint not a number",
         "HTTP/1.1 200 OK\r\nicy-metaint: 8k\r\n\r\n",
         S::Complete,
         false,
         200,
         0,
         0,
         "",
         {},
         0,
         {}},
        {"metaint negative",
         "HTTP/1.1 200 OK\r\nicy-metaint: -5\r\n\r\n",
         S::Complete,
         false,
         200,
         0,
         0,
         "",
         {},
         0,
         {}},
        {"metaint absurd",
         "HTTP/1.1 200 OK\r\nicy-metaint: 99999999999999999999\r\n\r\n",
         S::Complete,
         false,
         200,
         0,
         0,
         "",
         {},
         0,
         {}},
        {"not found", "HTTP/1.1 404 Not Found\r\n\r\n", S::Complete, false, 404, 0, 0, "", {}, 0, {}},
        {"unfinished", "ICY 200 OK\r\nicy-name:x\r\n", S::NeedMore, true, 200, 0, 0, "", {}, 0, {}},
        {"junk status line", "<html>\r\n\r\n", S::Failed, false, 0, 0, 0, "", {}, 0, {}},
        {"status without code", "HTTP/1.1 OK\r\n\r\n", S::Failed, false, 0, 0, 0, "", {}, 0, {}},
        {"too many lines", manyLines, S::Failed, false, 200, 0, 0, "", {}, 0, {}},
        {"too many bytes", hugeLine, S::Failed, false, 200, 0, 0, "", {}, 0, {}},
    };
}

class HeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, SameResultInEverySplit)
{
    const HeadCase &c = GetParam();
    // The lambda returns nothing, as the ASSERT macros require. A fatal failure leaves only this
    // run, and the remaining splits are still tried.
    auto run = [&](const std::vector<std::string_view> &chunks) {
        ResponseHead h;
        std::size_t used = 0, offered = 0;
        for (auto ch : chunks) {
            // feed() returns how many bytes of the chunk belonged to the head, so the sum over the
            // chunks is the length of the head wherever the cuts fall.
            used += h.feed(ch);
            offered += ch.size();
            // Chunks after the end of the head are body and must not be offered to the parser, or
            // the sum in used would no longer describe the head alone.
            if (h.state() != ResponseHead::State::NeedMore)
                break;
        }
        ASSERT_EQ(h.state(), c.state);
        if (c.state != ResponseHead::State::Complete)
            return;
        // The shoutcast case is 91 bytes long and ends in "BODY", so 87 must be used in every
        // split, also when the cut falls inside the final blank line or inside the body.
        EXPECT_EQ(used, c.input.size() - c.bodyBytes);
        EXPECT_EQ(h.icy(), c.icy);
        EXPECT_EQ(h.status(), c.status);
        EXPECT_EQ(h.metaInt(), c.metaInt);
        EXPECT_EQ(h.bitRateKbps(), c.kbps);
        EXPECT_EQ(h.contentType(), c.contentType);
        if (!c.tags.empty())
            EXPECT_EQ(h.tagList(), c.tags);
        // The upper-case spelling is deliberate: the inputs write icy-name in lower case, so the
        // lookup has to ignore case.
        auto n = h.value("ICY-NAME");
        EXPECT_EQ(n ? std::optional<std::string>(std::string(*n)) : std::nullopt, c.name_);
    };
    // Trying every split costs the square of the length: the 40000-byte line would mean some 40000
    // splits of 40000 bytes each, about 1.6 billion bytes fed to the parser.
    if (c.input.size() > 2000) {
        // Big inputs: whole and in 1000-byte pieces.
        run({c.input});
        std::vector<std::string_view> pieces;
        for (std::size_t i = 0; i < c.input.size(); i += 1000)
            pieces.push_back(std::string_view(c.input).substr(i, 1000));
        run(pieces);
    } else {
        everySplit(c.input, run);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadTest, testing::ValuesIn(headCases()), [](const auto &info) {
    std::string n;
    // The cast to unsigned char matters because std::isalnum is undefined for negative values,
    // which a plain char may hold. "metaint zero" becomes metaint_zero.
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A plain TEST can share the name HeadTest with the fixture above, since the parameterised tests
// are registered under Cases/HeadTest and the two suites stay apart.
TEST(HeadTest, ResetStartsTheNextResponse)
{
    ResponseHead h;
    h.feed(std::string_view("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"));
    ASSERT_EQ(h.state(), ResponseHead::State::Complete);
    h.reset();
    h.feed(std::string_view("ICY 200 OK\r\nicy-metaint:16000\r\n\r\n"));
    ASSERT_EQ(h.state(), ResponseHead::State::Complete);
    EXPECT_EQ(h.status(), 200);
    EXPECT_EQ(h.metaInt(), 16000);
    // The status line and icy-metaint, without the closing blank line. Four would mean that the
    // two lines of the redirect had survived reset().
    EXPECT_EQ(h.lines().size(), 2u);
}

// ---------------------------------------------------------------- ICY body

std::string block(std::string_view text)
{
    // The length byte counts units of 16 bytes, rounded up. The 28 characters of
    // "StreamTitle='Artist - Song';" need (28 + 15) / 16 = 2 units, so 32 bytes follow it, the
    // last 4 of them padding.
    std::size_t len = (text.size() + 15) / 16;
    // One byte holds at most 255 units, so text must not exceed 255 * 16 = 4080 bytes; a longer
    // one would get a wrong count. Empty text yields a lone zero byte, the block that says nothing
    // changed.
    std::string b(1, static_cast<char>(len));
    b += text;
    b.append(len * 16 - text.size(), '\0');
    return b;
}

struct IcyCase {
    const char *name;
    // Counts audio bytes only: length bytes and blocks do not use up the interval. Zero, or a
    // value above kMaxMetaInt, makes the whole input audio.
    long metaInt;
    std::string input;
    std::string audio;
    // The texts in order of arrival, without their padding. Empty blocks, blocks of NULs only and
    // blocks cut off by the end of the input add nothing.
    std::vector<std::string> metas;
};

std::vector<IcyCase> icyCases()
{
    const std::string title = "StreamTitle='Artist - Song';";
    const std::string longest(kMaxMetaBlock, 'M');
    // In the first case 4 audio bytes are followed by a 33-byte block, 4 more by a single zero
    // byte, and 4 more by a 17-byte block whose 16 characters need no padding. In the cut case the
    // length byte promises 32 bytes but only 9 arrive, so no text is reported and none of it leaks
    // into the audio.
    return {
        {"two blocks and an empty one",
         4,
         "abcd" + block(title) + "efgh" + std::string(1, '\0') + "ijkl" + block("StreamTitle='B';") + "mn",
         "abcdefghijklmn",
         {title, "StreamTitle='B';"}},
        {"no metadata", 0, "abc\x01\x02xyz", "abc\x01\x02xyz", {}},
        {"interval beyond the limit counts as none", kMaxMetaInt + 1, "abc\x01zz", "abc\x01zz", {}},
        {"longest block", 3, "abc" + block(longest) + "d", "abcd", {longest}},
        {"block of zero bytes only", 2, "ab" + std::string(1, '\1') + std::string(16, '\0') + "cd", "abcd", {}},
        {"cut inside a block", 2, "ab" + block(title).substr(0, 10), "ab", {}},
        {"metadata right at the start of the next chunk", 1, "a" + block("x") + "b" + block("y"), "ab", {"x", "y"}},
    };
}

class IcyTest : public testing::TestWithParam<IcyCase> {};

TEST_P(IcyTest, SameResultInEverySplit)
{
    const IcyCase &c = GetParam();
    everySplit(c.input, [&](const std::vector<std::string_view> &chunks) {
        // A new demuxer for each split, because it carries its position within the interval and
        // any half-read block from one feed() to the next.
        IcyDemux d(c.metaInt);
        std::string audio;
        std::vector<std::string> metas;
        for (auto ch : chunks)
            d.feed(
                std::span(reinterpret_cast<const std::uint8_t *>(ch.data()), ch.size()),
                [&](std::span<const std::uint8_t> a) {
                    // One chunk may yield several pieces of audio, and their number depends on the
                    // cuts, so only the joined bytes are compared.
                    audio.append(reinterpret_cast<const char *>(a.data()), a.size());
                },
                [&](std::string_view m) {
                    EXPECT_LE(m.size(), kMaxMetaBlock);
                    // Copied at once, so that the comparison after the loop does not depend on the
                    // view outliving the callback.
                    metas.emplace_back(m);
                });
        ASSERT_EQ(audio, c.audio);
        ASSERT_EQ(metas, c.metas);
        // The counter leaves metadata out: 14 for the first case, although its input is 65 bytes
        // long.
        EXPECT_EQ(d.audioBytes(), c.audio.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, IcyTest, testing::ValuesIn(icyCases()), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(IcyTest, StreamTitle)
{
    struct {
        const char *block, *title;
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='';", ""},
        {"StreamTitle='Rock;Pop';", "Rock;Pop"},
        {"StreamUrl='x';", ""},
    };
    // A semicolon inside the quotes belongs to the title, so "Rock;Pop" must come back whole. A
    // block without StreamTitle gives the same empty string as one whose title is empty.
    for (auto &c : cases)
        EXPECT_EQ(streamTitle(c.block), c.title) << c.block;
}

// ---------------------------------------------------------------- playlists

struct PlaylistCase {
    const char *name;
    std::string contentType;
    std::string body;
    // What detectPlaylist must answer. With None the test ends there, and entries and hls are not
    // looked at.
    PlaylistKind kind;
    std::vector<std::string> entries;
    bool hls = false;
};

std::vector<PlaylistCase> playlistCases()
{
    std::string many = "#EXTM3U\n";
    std::vector<std::string> firstMany;
    // Ten addresses more than the parser may keep. Only the first kMaxPlaylistEntries go into the
    // expected list, so the surplus has to be dropped from the end.
    for (std::size_t i = 0; i < kMaxPlaylistEntries + 10; ++i) {
        std::string u = "http://h/" + std::to_string(i);
        many += u + "\n";
        if (i < kMaxPlaylistEntries)
            firstMany.push_back(u);
    }
    // Where type and body disagree, the rows let the body decide between PLS and M3U, but an audio
    // type rules out a playlist whatever the body says. The overlong address is dropped whole, not
    // shortened, and the line after it is still read.
    return {
        {"pls by type",
         "audio/x-scpls",
         "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://a.example/1\r\nTitle1=One\r\nFile2= https://b.example/2 \r\n",
         PlaylistKind::Pls,
         {"http://a.example/1", "https://b.example/2"}},
        {"pls by body",
         "text/html",
         "\n\n[Playlist]\nfile1=http://a.example/x\n",
         PlaylistKind::Pls,
         {"http://a.example/x"}},
        {"m3u keeps only http and https",
         "audio/x-mpegurl",
         "#EXTM3U\n#EXTINF:-1,Local\nfile:///etc/passwd\nftp://x.example/a\ndata:audio/mpeg;base64,AAAA\n"
         "relative.mp3\n/abs/path.mp3\nhttp://\nHTTPS://Radio.example:8000/live\n",
         PlaylistKind::M3u,
         {"HTTPS://Radio.example:8000/live"}},
        {"m3u with BOM and CRLF by body",
         "",
         "\xEF\xBB\xBF#EXTM3U\r\nhttp://a.example/s\r\n",
         PlaylistKind::M3u,
         {"http://a.example/s"}},
        {"plain address list served as text",
         "text/plain",
         "http://a.example/1\nhttp://b.example/2",
         PlaylistKind::M3u,
         {"http://a.example/1", "http://b.example/2"}},
        {"hls is not followed",
         "application/vnd.apple.mpegurl",
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://a.example/seg1.ts\n",
         PlaylistKind::M3u,
         {},
         true},
        {"audio type is never a playlist",
         "audio/mpeg",
         "[playlist]\nFile1=http://a.example/\n",
         PlaylistKind::None,
         {}},
        {"unknown binary body", "application/octet-stream", "\xFF\xFB\x90\x64", PlaylistKind::None, {}},
        {"pls served as m3u",
         "audio/x-mpegurl",
         "[playlist]\nNumberOfEntries=1\nFile1=http://a.example/pls\n",
         PlaylistKind::Pls,
         {"http://a.example/pls"}},
        {"m3u served as pls",
         "audio/x-scpls",
         "#EXTM3U\nhttp://a.example/m3u\n",
         PlaylistKind::M3u,
         {"http://a.example/m3u"}},
        {"bare address list served as pls",
         "audio/x-scpls",
         "http://a.example/bare\n",
         PlaylistKind::M3u,
         {"http://a.example/bare"}},
        {"m3u served as bytes",
         "application/octet-stream",
         "#EXTM3U\n#EXTINF:-1,X\nhttp://a.example/b\n",
         PlaylistKind::M3u,
         {"http://a.example/b"}},
        {"pls served as text",
         "text/plain",
         "[playlist]\nFile1=http://a.example/t\n",
         PlaylistKind::Pls,
         {"http://a.example/t"}},
        {"overlong line skipped",
         "audio/x-mpegurl",
         "http://a.example/" + std::string(kMaxPlaylistLine, 'x') + "\nhttp://b.example/ok\n",
         PlaylistKind::M3u,
         {"http://b.example/ok"}},
        {"entries capped", "audio/x-mpegurl", many, PlaylistKind::M3u, firstMany},
        {"bytes past the cap ignored",
         "audio/x-mpegurl",
         "#EXTM3U\n" + std::string(kMaxPlaylistBytes, '#') + "\nhttp://late.example/\n",
         PlaylistKind::M3u,
         {}},
    };
}

class PlaylistTest : public testing::TestWithParam<PlaylistCase> {};

TEST_P(PlaylistTest, DetectsAndExtractsInEverySplit)
{
    const PlaylistCase &c = GetParam();
    // Detection sees at most the first 512 bytes and runs once, outside the splits; only the
    // parser is fed in pieces.
    PlaylistKind kind = detectPlaylist(c.contentType, std::string_view(c.body).substr(0, 512));
    ASSERT_EQ(kind, c.kind);
    if (kind == PlaylistKind::None)
        return;
    auto run = [&](const std::vector<std::string_view> &chunks) {
        PlaylistParser p(kind);
        for (auto ch : chunks)
            p.feed(ch);
        p.finish();
        ASSERT_EQ(p.entries(), c.entries);
        EXPECT_EQ(p.hls(), c.hls);
        for (const auto &e : p.entries())
            EXPECT_TRUE(isHttpUrl(e)) << e;
    };
    if (c.body.size() > 600) {
        // Large bodies get four step sizes instead of every split, for the same cost reason as the
        // big heads. The last step is the body in one piece, and the casts give the list a single
        // type.
        for (std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096), c.body.size()}) {
            std::vector<std::string_view> pieces;
            for (std::size_t i = 0; i < c.body.size(); i += step)
                pieces.push_back(std::string_view(c.body).substr(i, step));
            run(pieces);
        }
    } else {
        everySplit(c.body, run);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaylistTest, testing::ValuesIn(playlistCases()), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(PlaylistTest, OnlyWebAddressesCount)
{
    struct {
        const char *url;
        bool ok;
    } cases[] = {
        {"http://a.example/", true},
        {"https://a.example:8443/x?y", true},
        {"HtTp://a", true},
        {"http://", false},
        {"https:///path", false},
        {"file:///etc/passwd", false},
        {"ftp://a.example/", false},
        {"javascript:alert(1)", false},
        {"http://a b/", false},
        {"//a.example/x", false},
        {"", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(isHttpUrl(c.url), c.ok) << c.url;
}

// ---------------------------------------------------------------- sniffing

std::string mpegFrames(int count)
{
    // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
    std::string f("\xFF\xFB\x90\x00", 4);
    // 144 * 128000 / 44100 is 417.96, cut to 417 as the header asks for no padding byte. The
    // length must be exact, since the next header is expected right where this frame ends.
    f.resize(417, '\0');
    std::string out;
    for (int i = 0; i < count; ++i)
        out += f;
    return out;
}

std::string adtsFrames(int count)
{
    // AAC LC, 44.1 kHz, stereo: 100-byte frames.
    std::string f("\xFF\xF1\x50\x80\x0C\x9F\xFC", 7);
    // Must match the 13-bit length inside the header, which counts the header's own 7 bytes: 0x0C
    // gives 12 * 8 = 96, the top three bits of 0x9F give 4, together 100.
    f.resize(100, '\0');
    std::string out;
    for (int i = 0; i < count; ++i)
        out += f;
    return out;
}

TEST(SniffTest, NamesOnlyFormatsThatArePlayed)
{
    // Bodies with NULs are built with an explicit length, or they would end at the first NUL. The
    // first ID3 header declares 16 bytes, so frames start at offset 26; the other declares 127 *
    // 16384 bytes, far beyond the 1261 present, and the frames behind it must not count.
    struct {
        const char *name;
        std::string body;
        const char *format; // nullptr: none of ours
    } cases[] = {
        {"ogg", std::string("OggS\0\x02", 6) + std::string(40, '\0'), "ogg"},
        {"flac", "fLaC" + std::string(38, '\0'), "flac"},
        {"wav", "RIFF\xFF\xFF\xFF\xFFWAVEfmt " + std::string(24, '\0'), "wav"},
        {"mp3 frames", mpegFrames(3), "mp3"},
        {"mp3 after junk", "junk" + mpegFrames(3), "mp3"},
        {"mp3 after id3", std::string("ID3\x04\0\0\0\0\0\x10", 10) + std::string(16, '\0') + mpegFrames(3), "mp3"},
        {"adts frames", adtsFrames(3), "aac"},
        {"one mp3 frame is not enough", mpegFrames(1), nullptr},
        {"id3 past the bytes", std::string("ID3\x04\0\0\0\x7F\0\0", 10) + mpegFrames(3), nullptr},
        {"dash manifest", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><Period/></MPD>\n",
         nullptr},
        {"ffconcat", "ffconcat version 1.0\nfile canary.mp3\n", nullptr},
        {"hls", "#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg.ts\n", nullptr},
        {"html", "<html><body>Radyo</body></html>", nullptr},
        {"mp4",
         std::string("\0\0\0\x20"
                     "ftypisom",
                     12)
             + std::string(40, '\0'),
         nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        const char *got =
            sniffAudioFormat(std::span(reinterpret_cast<const std::uint8_t *>(c.body.data()), c.body.size()));
        if (c.format) {
            // Fatal, so a missing format ends the whole test and later rows are not tried.
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_STREQ(got, c.format) << c.name;
        } else {
            // The message is built only when the check fails, and got is then not null, so
            // streaming it is well defined.
            EXPECT_EQ(got, nullptr) << c.name << ": " << got;
        }
    }
}

} // namespace
