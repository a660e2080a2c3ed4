// What live HLS stations are made of, without a network: playlists (media,
// master, hostile ones), the choice of rendition and of the first segment,
// addresses resolved against the playlist, segment sniffing, the MPEG-TS
// demux and the ID3 titles.
#include "engine/hls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;
using namespace std::string_literals;

namespace {

// The span only views the string's memory, so the string must outlive it. A temporary passed
// straight into a call lasts until that call returns, which is enough as long as the callee copies
// what it wants to keep.
std::span<const std::uint8_t> bytes(const std::string &s)
{
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

// Segment names follow their sequence numbers: first 100 and count 3 give seg100.ts to seg102.ts.
// The extra text lands after the header tags and before the first #EXTINF, so it has to bring its
// own newline.
std::string mediaPlaylist(int first, int count, double duration = 2.0, const std::string &extra = {})
{
    std::string s = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first)
                    + "\n" + extra;
    for (int i = 0; i < count; ++i)
        s += "#EXTINF:" + std::to_string(duration) + ",\nseg" + std::to_string(first + i) + ".ts\n";
    return s;
}

TEST(HlsPlaylist, MediaPlaylistListsItsSegmentsInSequence)
{
    std::string text = mediaPlaylist(100, 3);
    // The inner search skips past seg100, so the outer one finds the second #EXTINF. The tag
    // therefore belongs to seg101, the segment at index 1, and must mark no other.
    text.insert(text.find("#EXTINF", text.find("seg100")), "#EXT-X-DISCONTINUITY\n");
    auto pl = parseHlsPlaylist(text, "http://radio.example/live/index.m3u8?token=1");
    ASSERT_EQ(pl.kind, HlsPlaylist::Kind::Media) << pl.error;
    EXPECT_TRUE(pl.playable());
    EXPECT_EQ(pl.targetDuration, 2.0);
    EXPECT_FALSE(pl.endList);
    ASSERT_EQ(pl.segments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pl.segments[i].sequence, 100u + i);
        // The playlist's own query, token=1, must not leak into the segment addresses; only its
        // directory is used.
        EXPECT_EQ(pl.segments[i].url, "http://radio.example/live/seg" + std::to_string(100 + i) + ".ts");
        EXPECT_EQ(pl.segments[i].discontinuity, i == 1);
    }
    EXPECT_TRUE(parseHlsPlaylist(mediaPlaylist(0, 2) + "#EXT-X-ENDLIST\n", "http://a/x.m3u8").endList);
    // A sequence number among the segments cannot turn them back.
    auto late =
        parseHlsPlaylist(mediaPlaylist(9, 2) + "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2,\nx.ts\n", "http://a/x.m3u8");
    ASSERT_EQ(late.segments.size(), 3u);
    // Two segments numbered 9 and 10 came before the late tag, so the third goes on to 11 instead
    // of restarting at 0.
    EXPECT_EQ(late.segments[2].sequence, 11u);
}

TEST(HlsPlaylist, RefusesWhatItCannotPlayOrMustNotOpen)
{
    // Most cases are otherwise good playlists with one offending tag, address or excess. The last
    // two add padding of exactly the limit to a one-segment playlist, whose own text then pushes
    // the total over it.
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"aes", mediaPlaylist(0, 3, 2, "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n")},
        {"sample-aes", mediaPlaylist(0, 3, 2, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.bin\"\n")},
        {"byte ranges", mediaPlaylist(0, 3, 2, "#EXT-X-BYTERANGE:1000@0\n")},
        {"fmp4", mediaPlaylist(0, 3, 2, "#EXT-X-MAP:URI=\"init.mp4\"\n")},
        {"file segment", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:///etc/passwd\n"},
        {"data segment", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ndata:audio/aac;base64,AAAA\n"},
        {"escaping relative", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nftp://host/seg.ts\n"},
        {"no header", "#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg.ts\n"},
        {"too large", mediaPlaylist(0, 1) + std::string(kMaxHlsPlaylistBytes, '#')},
        {"too many lines", mediaPlaylist(0, 1) + std::string(kMaxHlsLines, '\n')},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(parseHlsPlaylist(c.text, "http://a/b/x.m3u8").playable()) << c.name;
    // METHOD=NONE declares the segments unencrypted, so a key tag alone is no reason to refuse;
    // the method decides.
    EXPECT_TRUE(parseHlsPlaylist(mediaPlaylist(0, 3, 2, "#EXT-X-KEY:METHOD=NONE\n"), "http://a/x.m3u8").playable());
}

TEST(HlsPlaylist, KeepsOnlyTheNewestSegmentsOfALongWindow)
{
    // With 500 segments more than the cap, the oldest 500 must go. Numbering starts at 7, so the
    // first one kept is 507, and the dropped segments still count in the sequence.
    const int n = static_cast<int>(kMaxHlsSegments) + 500;
    auto pl = parseHlsPlaylist(mediaPlaylist(7, n), "http://a/x.m3u8");
    ASSERT_EQ(pl.segments.size(), kMaxHlsSegments);
    EXPECT_EQ(pl.segments.back().sequence, 7u + n - 1);
    EXPECT_EQ(pl.segments.front().sequence, 7u + n - kMaxHlsSegments);
}

TEST(HlsPlaylist, StartsThreeTargetDurationsFromTheLiveEdge)
{
    // Ten two-second segments: the last three make six seconds.
    auto live = parseHlsPlaylist(mediaPlaylist(50, 10), "http://a/x.m3u8");
    EXPECT_EQ(hlsStartIndex(live), 7u);
    auto shortWindow = parseHlsPlaylist(mediaPlaylist(50, 2), "http://a/x.m3u8");
    // Two segments hold four seconds, less than the six wanted, so the start falls back to the
    // oldest one.
    EXPECT_EQ(hlsStartIndex(shortWindow), 0u);
    auto ended = parseHlsPlaylist(mediaPlaylist(50, 10) + "#EXT-X-ENDLIST\n", "http://a/x.m3u8");
    // A finished playlist has no live edge to stay close to, so it plays from its beginning even
    // with ten segments.
    EXPECT_EQ(hlsStartIndex(ended), 0u);
}

TEST(HlsPlaylist, MasterPicksTheRenditionAListenerWants)
{
    // An empty expectation means nothing may be picked. The first case skips 2000000 because it
    // carries video and 1400000 because it is over the limit, which leaves 192000 above 64000.
    // Video shows by RESOLUTION in some cases and only by an avc1 codec in another. Where a
    // default rendition is expected, an autoselect one is listed before it, so taking the first in
    // order would fail.
    struct Case {
        const char *name;
        std::string text;
        std::string expect;
    } cases[] = {
        {"highest audio-only within reason",
         "#EXTM3U\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\"\nvideo.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1400000,CODECS=\"flac\"\nlossless.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=192000,CODECS=\"mp4a.40.2\"\nhigh.m3u8\n",
         "http://a/hls/high.m3u8"},
        {"only over the limit: the smallest",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1400000\nflac.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nalac.m3u8\n",
         "http://a/hls/alac.m3u8"},
        {"video only: the default audio rendition",
         "#EXTM3U\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",AUTOSELECT=YES,URI=\"auto.m3u8\"\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"y\",DEFAULT=YES,AUTOSELECT=YES,URI=\"/main.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\nv1.m3u8\n",
         "http://a/main.m3u8"},
        {"video only: an autoselect rendition",
         "#EXTM3U\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",AUTOSELECT=YES,URI=\"auto.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.42e01e,mp4a.40.2\",AUDIO=\"a\"\nv1.m3u8\n",
         "http://a/hls/auto.m3u8"},
        {"video only, audio muxed in: the lowest bandwidth",
         "#EXTM3U\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nv1.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\nv0.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nv2.m3u8\n",
         "http://a/hls/v0.m3u8"},
        {"local variants are never picked",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nfile:///etc/passwd\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=64000\ndata:text/plain,x\n",
         ""},
    };
    for (const auto &c : cases) {
        auto pl = parseHlsPlaylist(c.text, "http://a/hls/master.m3u8");
        EXPECT_EQ(pickHlsRendition(pl), c.expect) << c.name;
        // The kind is checked only where a rendition is expected; for the list of local variants
        // the test leaves it open.
        if (!c.expect.empty()) {
            EXPECT_EQ(pl.kind, HlsPlaylist::Kind::Master) << c.name;
        }
    }
}

TEST(HlsPlaylist, ResolvesAddressesAgainstThePlaylist)
{
    // The port must survive and the query must go. From /radio/live/, one ".." leads to /radio/,
    // and four of them stop at the root instead of failing. A reference starting with "//" keeps
    // just the scheme, so the port 8443 is not carried to the other host. An empty result stands
    // for a refused address.
    const std::string base = "https://cdn.example:8443/radio/live/index.m3u8?auth=x";
    struct Case {
        const char *ref;
        const char *expect;
    } cases[] = {
        {"seg1.ts", "https://cdn.example:8443/radio/live/seg1.ts"},
        {"../other/seg1.aac", "https://cdn.example:8443/radio/other/seg1.aac"},
        {"../../../../x.ts", "https://cdn.example:8443/x.ts"},
        {"./a/./b.ts?x=1", "https://cdn.example:8443/radio/live/a/b.ts?x=1"},
        {"/abs/seg.ts", "https://cdn.example:8443/abs/seg.ts"},
        {"//other.example/seg.ts", "https://other.example/seg.ts"},
        {"HTTP://Elsewhere.example/s.ts", "HTTP://Elsewhere.example/s.ts"},
        {"file:///etc/passwd", ""},
        {"data:audio/aac;base64,AAAA", ""},
        {"javascript:alert(1)", ""},
        {"ftp://host/x.ts", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolveHlsUrl(base, c.ref), c.expect) << c.ref;
    EXPECT_EQ(resolveHlsUrl("file:///tmp/x.m3u8", "seg.ts"), "") << "a local base resolves nothing";
}

TEST(HlsPlaylist, RecognisedByTypeOrByItsTags)
{
    // Neither side decides alone: HLS tags under audio/mpeg are refused, while text/plain or a
    // missing type passes on its tags. #EXTINF does not count as such a tag, since plain station
    // lists use it too. A byte order mark and CRLF line ends must not hide the header.
    struct Case {
        const char *type;
        const char *body;
        bool hls;
    } cases[] = {
        {"application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n", true},
        // A plain list of streams under Apple's type is no HLS station.
        {"application/vnd.apple.mpegurl", "#EXTM3U\nhttp://a/stream.mp3\n", false},
        {"application/x-mpegurl", "#EXTM3U\n#EXT-X-VERSION:3\n", true},
        {"audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/stream\n", false},
        {"text/plain", "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n", true},
        {"", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n", true},
        {"audio/mpeg", "#EXTM3U\n#EXT-X-VERSION:3\n", false},
        {"text/html", "<html>#EXT-X-</html>", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(looksLikeHls(c.type, c.body), c.hls) << c.type << " " << c.body;
}

TEST(HlsSegment, SniffsWhatItCarries)
{
    // An ID3v2.4 header of ten bytes whose size field says 2, then those two bytes. The sniffer
    // has to skip 12 bytes to reach the ADTS sync word. The explicit length keeps the embedded
    // zeros, which would otherwise end the string.
    const std::string id3 = std::string("ID3\x04\0\0\0\0\0\x02", 10) + std::string(2, '\0');
    // The TS sample is one full packet of 188 bytes (4 + 184) plus the sync byte of a next one.
    // ADTS and MPEG audio both begin with 0xff, so the second byte has to tell them apart: 0xf1
    // against 0xfb.
    struct Case {
        const char *name;
        std::string data;
        SegmentFormat format;
    } cases[] = {
        {"ts", std::string("\x47\x40\x00\x10", 4) + std::string(184, '\xff') + "\x47", SegmentFormat::Ts},
        {"adts", std::string("\xff\xf1\x50\x80", 4), SegmentFormat::Adts},
        {"adts behind id3", id3 + std::string("\xff\xf1\x50\x80", 4), SegmentFormat::Adts},
        {"mp3", std::string("\xff\xfb\x90\x64", 4), SegmentFormat::Mpeg},
        {"fmp4", std::string("\0\0\0\x18styp", 8), SegmentFormat::Mp4},
        {"html", "<html>", SegmentFormat::Unknown},
        {"empty", "", SegmentFormat::Unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sniffSegment(bytes(c.data)), c.format) << c.name;
}

// ---------------------------------------------------------------- ID3
std::string syncsafe(std::size_t n)
{
    // Seven bits go in each byte and the top bit stays clear, so no size can look like an MPEG
    // sync. 500 is 3 * 128 + 116 and becomes 00 00 03 74. Sizes from 2^28 up would lose their high
    // bits.
    return {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
}

std::string be32(std::size_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }

// Version 2 frames have a three-letter id, a three-byte size and no flags. Later versions have a
// four-letter id, a four-byte size and two flag bytes, left zero here. The id must match the
// version, as it is written unchanged.
std::string frame(int version, const std::string &id, const std::string &data)
{
    if (version == 2)
        return id + std::string{char(data.size() >> 16), char(data.size() >> 8), char(data.size())} + data;
    // Version 4 sizes are syncsafe and version 3 sizes are plain big-endian. The two look the same
    // below 128 and differ from there on: 128 is 00 00 01 00 in one and 00 00 00 80 in the other.
    return id + (version == 4 ? syncsafe(data.size()) : be32(data.size())) + std::string(2, '\0') + data;
}

std::string tag(int version, const std::string &frames, std::uint8_t flags = 0)
{
    // The size field leaves out the ten header bytes. It counts the frames as stored, so any
    // unsynchronisation bytes in them are included.
    return std::string("ID3") + char(version) + '\0' + char(flags) + syncsafe(frames.size()) + frames;
}

std::string utf16le(const std::u16string &s)
{
    // The leading FF FE is the byte order mark, which tells the reader that the low byte comes
    // first: U+0130 is written as 30 01.
    std::string out = "\xff\xfe";
    for (char16_t c : s) {
        out += char(c & 0xff);
        out += char(c >> 8);
    }
    return out;
}

TEST(HlsId3, TitlesInEveryEncodingComeOutAsUtf8)
{
    // A text frame's first byte names its encoding: 0 Latin-1, 1 UTF-16 with a byte order mark, 2
    // UTF-16 big-endian, 3 UTF-8. Literals such as "\x03" "Eski" are split because the E would
    // otherwise be read as another hex digit. The artist comes first in the result whatever the
    // order of the frames. "Unsynchronised" stores six bytes for a size of 5: the 00 after FF is
    // dropped before decoding.
    struct Case {
        const char *name;
        std::string tag;
        std::optional<std::string> title;
    } cases[] = {
        {"v2.4 utf-8", tag(4, frame(4, "TPE1", "\x03Çağrı Işık") + frame(4, "TIT2", "\x03Gökyüzü Şarkısı")),
         "Çağrı Işık - Gökyüzü Şarkısı"},
        {"v2.3 utf-16",
         tag(3, frame(3, "TIT2", "\x01" + utf16le(u"İstanbul Şarkısı")) + frame(3, "TPE1", "\x01" + utf16le(u"Ağır"))),
         "Ağır - İstanbul Şarkısı"},
        {"v2.3 utf-16be", tag(3, frame(3, "TIT2", std::string("\x02\x01\x30\x00\x61", 5))), "İa"},
        {"v2.3 latin-1", tag(3, frame(3, "TIT2", "\x00\xdc\xe7\xfcnc\xfc"s)), "Üçüncü"},
        {"v2.2",
         tag(2, frame(2, "TT2",
                      "\x03"
                      "Eski")
                    + frame(2, "TP1", "\x03Sanatçı")),
         "Sanatçı - Eski"},
        {"title only", tag(4, frame(4, "TIT2", "\x03Yalnız")), "Yalnız"},
        {"txxx wins", tag(4, frame(4, "TIT2", "\x03X") + frame(4, "TXXX", "\x03StreamTitle\0Haber Saati"s)),
         "Haber Saati"},
        {"timestamp only", tag(4, frame(4, "PRIV", "com.apple.streaming.transportStreamTimestamp\0\0\0\0\0\0\0\0\0"s)),
         std::nullopt},
        // The frame's size counts its bytes with the unsynchronisation undone.
        {"unsynchronised", tag(3, "TIT2" + be32(5) + "\0\0\x01\xff\x00\xfe\x41\x00"s, 0x80), "A"},
        {"frame past the end", tag(4, "TIT2" + syncsafe(500) + std::string(3, '\0') + "abc"), std::nullopt},
        {"control characters",
         tag(4, frame(4, "TIT2",
                      "\x03"
                      "a\nb")),
         "a b"},
        {"cut short", tag(4, frame(4, "TIT2", "\x03Kesik")).substr(0, 14), std::nullopt},
        {"no tag", "TIT2", std::nullopt},
    };
    // Comparing optionals keeps a tag without a title (nullopt) apart from one whose title is an
    // empty string.
    for (const auto &c : cases)
        EXPECT_EQ(id3Title(bytes(c.tag)), c.title) << c.name;
    EXPECT_EQ(streamTitleMeta("A - B"), "StreamTitle='A - B';");
}

// ---------------------------------------------------------------- TS
std::string tsPacket(int pid, bool start, const std::string &payload, int &cc)
{
    // Builds one packet of 188 bytes, 4 of header and 184 of room. The counter belongs to the
    // caller, who needs a separate one for each PID. Payload beyond 184 bytes is cut off, so
    // longer data has to go through packets().
    std::string p;
    p += '\x47';
    // 0x40 marks the start of a PES packet or section. The PID's upper five bits share this byte:
    // 0x1000 with the start flag gives 0x50, then 00.
    p += char((start ? 0x40 : 0) | (pid >> 8));
    p += char(pid & 0xff);
    const std::size_t room = 184;
    if (payload.size() < room) {
        // Stuffing in an adaptation field fills the packet.
        std::size_t af = room - payload.size() - 1;
        // 0x30 announces an adaptation field followed by payload. The counter sits in the low four
        // bits and wraps from 15 to 0.
        p += char(0x30 | (cc++ & 0x0f));
        // The length byte does not count itself. A payload of 100 gives 83, and 4 + 1 + 83 + 100
        // makes 188.
        p += char(af);
        // With 183 bytes of payload the length byte alone fills the gap. Otherwise the field's
        // first byte holds its flags, all clear, and only the bytes after it are stuffing.
        if (af > 0)
            p += '\0' + std::string(af - 1, '\xff');
    } else {
        p += char(0x10 | (cc++ & 0x0f));
    }
    p += payload.substr(0, room);
    return p;
}

// The zero is the pointer field: the section begins right after it. It is needed wherever a
// section starts in a packet, and PES data must not have it.
std::string psi(const std::string &section) { return std::string(1, '\0') + section; }

std::string pat(int pmtPid)
{
    // One program, number 1, mapped to the PMT's PID. The 0xe0 sets the three reserved bits above
    // the 13-bit PID.
    std::string body = std::string("\x00\x01\xc1\x00\x00\x00\x01", 7) + char(0xe0 | (pmtPid >> 8)) + char(pmtPid);
    // The section length covers what follows the length field, including the four closing bytes: 9
    // + 4 = 13 here. Those bytes are fixed text and not a computed checksum, so the demux must not
    // insist on a match.
    std::size_t len = body.size() + 4;
    return std::string(1, '\x00') + char(0xb0 | (len >> 8)) + char(len) + body + "CRC!";
}

std::string pmt(const std::vector<std::pair<int, int>> &streams)
{
    // The last two of these nine bytes give a program descriptor length of zero, so the stream
    // entries follow at once. Each entry takes five bytes, again with no descriptors; three
    // streams make a section length of 9 + 15 + 4 = 28.
    std::string body = std::string("\x00\x01\xc1\x00\x00\xe1\x00\xf0\x00", 9);
    for (auto [type, pid] : streams)
        body += std::string{char(type), char(0xe0 | (pid >> 8)), char(pid), '\xf0', '\0'};
    std::size_t len = body.size() + 4;
    return std::string(1, '\x02') + char(0xb0 | (len >> 8)) + char(len) + body + "CRC!";
}

std::string pes(int streamId, const std::string &payload)
{
    std::string h = std::string("\x00\x00\x01", 3) + char(streamId);
    // The 8 is the rest of the header after the length field: two flag bytes, a header length of 5
    // and a five-byte timestamp. The demux must strip these, 14 bytes in total with the start
    // code, id and length. The field has 16 bits, so the payload may not exceed 65527 bytes.
    std::size_t len = payload.size() + 8;
    h += char(len >> 8);
    h += char(len);
    h += std::string("\x80\x80\x05\x21\x00\x01\x00\x01", 8);
    return h + payload;
}

// PES data in as many packets as it takes.
std::string packets(int pid, const std::string &data, int &cc)
{
    std::string out;
    // Only the first packet carries the start flag, and the last, shorter piece gets stuffed. A
    // PES payload of 1000 is 1014 bytes with its header and takes six packets. The counter runs on
    // into the next call for the same PID.
    for (std::size_t at = 0; at < data.size(); at += 184)
        out += tsPacket(pid, at == 0, data.substr(at, 184), cc);
    return out;
}

// What one run of the demux gave out. A metadata payload without a title still adds an entry, as
// nullopt, so the number of titles is the number of callbacks.
struct Demuxed {
    std::string audio;
    std::vector<std::optional<std::string>> titles;
    int type = 0;
};

Demuxed demux(const std::string &ts, std::size_t chunk)
{
    Demuxed d;
    TsDemux dm(
        [&](std::span<const std::uint8_t> a) { d.audio.append(reinterpret_cast<const char *>(a.data()), a.size()); },
        [&](std::span<const std::uint8_t> t) { d.titles.push_back(id3Title(t)); });
    // The chunk must not be zero, or the loop would never advance. Each piece is a temporary that
    // dies after feed(), so the demux has to copy whatever it carries over to the next call.
    for (std::size_t at = 0; at < ts.size(); at += chunk)
        dm.feed(bytes(ts.substr(at, chunk)));
    // Flushing comes before the result is read, because no later packet will arrive to push out
    // audio or metadata still being held.
    dm.flush();
    d.type = dm.audioType();
    return d;
}

TEST(HlsTsDemux, GivesTheAudioStreamAndItsTitlesForAnySplit)
{
    std::string adts;
    // Steps of 7 run through all 256 byte values before repeating, so lost, doubled or swapped
    // bytes show up. The pattern also contains 0x47, at index 193 for example, so a sync byte
    // inside the payload must not be taken for a packet start.
    for (int i = 0; i < 700; ++i)
        adts += char(i * 7);
    std::string ts;
    // One continuity counter for each PID, shared by the packets of that PID in the order they are
    // added.
    int c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    // The tables have to come first: the PAT leads to the PMT at 0x1000, and the PMT tells which
    // PIDs carry audio and metadata.
    ts += tsPacket(0, true, psi(pat(0x1000)), c0);
    // A video stream first, then the audio, then timed metadata.
    ts += tsPacket(0x1000, true, psi(pmt({{0x1b, 0x100}, {0x0f, 0x101}, {0x15, 0x102}})), c1);
    ts += packets(0x100, pes(0xe0, std::string(300, 'V')), c4);
    // The audio is spread over two PES packets, 400 and 300 bytes, with metadata between them. The
    // output must join them without a trace of either header.
    ts += packets(0x101, pes(0xc0, adts.substr(0, 400)), c2);
    ts += "\x01\x02"; // noise between packets
    ts += packets(0x102, pes(0xbd, tag(4, frame(4, "TPE1", "\x03Şebnem") + frame(4, "TIT2", "\x03Ilık"))), c3);
    ts += packets(0x101, pes(0xc0, adts.substr(400)), c2);

    // The whole stream at once, single bytes, a size that does not divide 188, exactly one packet,
    // and a little more than one. Even the 188-byte chunks stop lining up with the packets after
    // the two noise bytes.
    for (std::size_t chunk : {ts.size(), std::size_t(1), std::size_t(7), std::size_t(188), std::size_t(200)}) {
        Demuxed d = demux(ts, chunk);
        // 0x0f is the stream type for AAC in ADTS, and it must be chosen although the video entry
        // stands first in the PMT.
        EXPECT_EQ(d.type, 0x0f);
        EXPECT_EQ(d.audio, adts) << "chunk " << chunk;
        ASSERT_EQ(d.titles.size(), 1u) << "chunk " << chunk;
        EXPECT_EQ(d.titles[0], "Şebnem - Ilık");
    }
}

TEST(HlsTsDemux, MpegAudioAndStreamsWithoutAudio)
{
    int c0 = 0, c1 = 0, c2 = 0;
    std::string mp3 = std::string(1000, '\x55');
    std::string ts = tsPacket(0, true, psi(pat(0x20)), c0) + tsPacket(0x20, true, psi(pmt({{0x03, 0x21}})), c1)
                     + packets(0x21, pes(0xc0, mp3), c2);
    Demuxed d = demux(ts, 100);
    EXPECT_EQ(d.type, 0x03);
    EXPECT_EQ(d.audio, mp3);

    // A separate stream gets fresh counters. It has the same PIDs and payload as the one above;
    // just the stream type and the PES stream id say video, so the demux must give out nothing.
    int v0 = 0, v1 = 0, v2 = 0;
    std::string video = tsPacket(0, true, psi(pat(0x20)), v0) + tsPacket(0x20, true, psi(pmt({{0x1b, 0x21}})), v1)
                        + packets(0x21, pes(0xe0, mp3), v2);
    Demuxed none = demux(video, 188);
    // Zero is the answer when the PMT lists no audio stream.
    EXPECT_EQ(none.type, 0);
    EXPECT_EQ(none.audio, "");
}

} // namespace
