// Every decoder backend on real files made by ffmpeg at build time, served
// over loopback HTTP: each must give stereo float at the output rate with
// the tone at its frequency and about the file's length, whatever the
// source's rate and channel count.
#include "AacJoinTail.h"
#include "LoopbackServer.h"

#include "engine/decoder.h"
#include "engine/download.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string, so callers check the result before using it.
std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct DecodeCase {
    const char *name;
    const char *file;        // in ENGINE_TEST_MEDIA
    const char *contentType; // as the server sends it
    double hz;
    double seconds;
    // Loudest sample at least: ffmpeg's sine is at 1/8; spread from one
    // centre channel of 5.1 it is mixed down at 0.7071 / 2.414.
    double minPeak = 0.05;
};

// Several files appear twice, the second time as application/octet-stream, where only the bytes
// can tell the format. For the 5.1 cases the expected peak is about 0.125 * 0.7071 / 2.414 =
// 0.037, below the usual limit, so they use 0.03.
const DecodeCase kCases[] = {
    {"mp3 stereo 44.1 kHz", "tone440.mp3", "audio/mpeg", 440, 4},
    {"mp3 mono 48 kHz resampled", "tone660_48k_mono.mp3", "audio/mpeg", 660, 2},
    {"mp3 sent as octet stream", "tone440.mp3", "application/octet-stream", 440, 4},
    {"aac adts", "tone550.aac", "audio/aac", 550, 2},
    {"ogg vorbis", "tone660.ogg", "application/ogg", 660, 2},
    {"ogg opus", "tone770.opus", "audio/ogg", 770, 2},
    {"flac", "tone880.flac", "audio/flac", 880, 2},
    {"flac sent as octet stream", "tone880.flac", "application/octet-stream", 880, 2},
    {"ogg flac", "tone880_ogg.flac", "audio/ogg", 880, 2},
    {"ogg sent as octet stream", "tone660.ogg", "application/octet-stream", 660, 2},
    {"aac sent as octet stream", "tone550.aac", "application/octet-stream", 550, 2},
    {"wav 16 bit", "tone330.wav", "audio/wav", 330, 2},
    {"wav 24 bit mono 48 kHz", "tone990_48k_mono_s24.wav", "audio/x-wav", 990, 2},
    {"wav 8 bit 22 kHz", "tone440_u8.wav", "audio/wav", 440, 2},
    {"wav float", "tone550_f32.wav", "audio/wav", 550, 2},
    {"wav sent as octet stream", "tone330.wav", "application/octet-stream", 330, 2},
    {"ogg vorbis 5.1", "tone660_6ch.ogg", "audio/ogg", 660, 2, 0.03},
    {"ogg opus 5.1", "tone770_6ch.opus", "audio/ogg", 770, 2, 0.03},
};

class DecoderTest : public testing::TestWithParam<DecodeCase> {};

// Serves body with the content type over loopback HTTP and decodes all of
// it at rate; fails the test and gives nothing when the decoder refuses it.
std::vector<float> serveAndDecode(const std::string &body, const std::string &contentType, int rate)
{
    // The handler refers to body and contentType, which stay valid because the server is destroyed
    // before this function returns to its caller.
    LoopbackServer server([&](const LoopbackServer::Conn &conn) {
        conn.send("HTTP/1.0 200 OK\r\nContent-Type: " + contentType
                  + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Download::Options opt;
    opt.url = server.url("/x");
    opt.connectTimeoutMs = 2000;
    opt.readTimeoutMs = 2000;
    Download dl(opt);
    dl.start(nullptr);
    int error = 0;
    std::vector<float> all, out;
    if (!dl.waitHead(error)) {
        ADD_FAILURE() << "no head: " << error;
        return all;
    }
    // The decoder is chosen by the type in the response, which is why the head has to have arrived
    // first.
    auto dec = makeDecoder(dl.head().contentType(), rate);
    if (!dec->open(dl, dl.head().contentType(), Clock::now() + 3s, error)) {
        ADD_FAILURE() << "refused at open: " << error;
        return all;
    }
    // Keeps a decoder that never reports its end from hanging the test.
    const auto until = Clock::now() + 20s;
    long n;
    // A negative count marks the end, while zero just means nothing this time. The count is in
    // stereo frames, so out holds two floats for each, and it is refilled by every call.
    while ((n = dec->decode(out)) >= 0 && Clock::now() < until) {
        EXPECT_EQ(out.size(), static_cast<std::size_t>(n) * 2);
        all.insert(all.end(), out.begin(), out.end());
    }
    // Fetches what the decoder still holds after the end of the data; without it the length could
    // come out short.
    n = dec->drain(out);
    EXPECT_GE(n, 0);
    all.insert(all.end(), out.begin(), out.end());
    return all;
}

// Frequency from the rising zero crossings of the left channel, away from
// the fades at both ends; both channels must carry the tone.
void expectTone(const std::vector<float> &all, int rate, double hz, double minPeak = 0.05)
{
    // Works on the middle half, counted in frames. Four seconds at 44100 are 176400 frames, so it
    // looks at 44100 to 132300.
    std::size_t from = all.size() / 2 / 4, to = all.size() / 2 * 3 / 4, rises = 0;
    // Asks for more than a tenth of a second. An empty result from serveAndDecode also stops here.
    ASSERT_GT(to, from + rate / 10) << "too little sound";
    double peak = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // True once per cycle, when the left channel goes from below zero to zero or above.
        if (all[2 * (i - 1)] < 0 && all[2 * i] >= 0)
            ++rises;
        peak = std::max(peak, static_cast<double>(std::fabs(all[2 * i])));
        // mono sources are spread
        ASSERT_NEAR(all[2 * i], all[2 * i + 1], 0.05) << i;
    }
    EXPECT_GT(peak, minPeak);
    // Cycles divided by the seconds looked at. In the four-second example 880 rises over 2 s give
    // 440 Hz, and 2 percent allows 8.8 Hz either way.
    EXPECT_NEAR(rises / (static_cast<double>(to - from) / rate), hz, hz * 0.02);
}

TEST_P(DecoderTest, GivesTheToneAtTheOutputRate)
{
    const DecodeCase &c = GetParam();
    const std::string body = readFile(std::string(ENGINE_TEST_MEDIA) + "/" + c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    const int rate = 44100;
    const std::vector<float> all = serveAndDecode(body, c.contentType, rate);
    const double seconds = static_cast<double>(all.size() / 2) / rate;
    // For a file of two seconds this allows 0.3 s either way.
    EXPECT_NEAR(seconds, c.seconds, 0.15 * c.seconds);
    expectTone(all, rate, c.hz, c.minPeak);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderTest, testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    // GoogleTest accepts only letters, digits and underscores in these names: "mp3 stereo 44.1
    // kHz" becomes mp3_stereo_44_1_kHz. Two case names must still differ after this change.
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A listener joins an AAC stream wherever the server's queue is, mostly
// mid-frame, and the bytes before the first frame may hold a chance sync
// word (AacJoinTail.h).
TEST(DecoderAacJoin, OpensFromTheFirstRealFrame)
{
    const std::string tail = aacJoinTail();
    const std::string file = readFile(std::string(ENGINE_TEST_MEDIA) + "/tone550.aac");
    // Makes sure that the cuts below stay inside the file and leave sound behind them.
    ASSERT_GT(file.size(), 4000u);
    struct Case {
        const char *name;
        std::string body;
    };
    // Dropping one byte removes the start of the first sync word, and dropping three begins inside
    // the first seven-byte header. The decoder then has to find a later frame.
    const Case cases[] = {
        {"captured tail, then the stream", tail + file},
        {"captured tail, then mid-frame", tail + file.substr(1000)},
        {"mid-header", file.substr(3)},
        {"one byte in", file.substr(1)},
        {"well into the stream", file.substr(2345)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rate = 44100;
        const std::vector<float> all = serveAndDecode(c.body, "audio/aac", rate);
        // Only the tone is checked, not the length, because the cut bodies hold less sound than
        // the file.
        expectTone(all, rate, 550);
    }
}

// A listener joins an MP3 station mid-stream: the first frames it gets
// refer to a bit reservoir it never received and decode to digital
// silence, which must not be played ahead of the sound (it delays the first
// sound by some 50 ms). A station that is silent when joined still plays.
TEST(DecoderMp3Join, SoundStartsWithTheFirstWholeFrame)
{
    const std::string tone = readFile(std::string(ENGINE_TEST_MEDIA) + "/tone440.mp3");
    const std::string silence = readFile(std::string(ENGINE_TEST_MEDIA) + "/silence0.mp3");
    ASSERT_GT(tone.size(), 40000u);
    ASSERT_GT(silence.size(), 20000u);
    struct Case {
        const char *name;
        std::string body;
        bool sound;     // the tone, not silence
        double seconds; // of output at least
    };
    const Case cases[] = {
        {"joined mid-frame", tone.substr(20001), true, 2.5},
        {"joined well into the stream", tone.substr(41234), true, 1.2},
        {"silent station joined mid-stream", silence.substr(10007), false, 1.2},
    };
    const int rate = 44100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> all = serveAndDecode(c.body, "audio/mpeg", rate);
        EXPECT_GT(static_cast<double>(all.size() / 2) / rate, c.seconds);
        if (!c.sound)
            continue;
        // The first whole frame rises from zero as the decoder's overlap
        // fills: sound within it, not one frame (1152 samples) of silence
        // or more before it.
        std::size_t first = 0;
        while (first < all.size() / 2 && std::fabs(all[2 * first]) < 1e-4f)
            ++first;
        EXPECT_LT(first, 1152u) << "the output starts with " << first << " frames of silence";
        expectTone(all, rate, 440);
    }
}

// Bytes that are no audio at all: every backend refuses them at open.
TEST(DecoderGarbage, RefusedAtOpen)
{
    std::string junk(64 * 1024, '\0');
    // The values run from 32 to 128, so the 0xFF that begins an MPEG or ADTS frame cannot occur.
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 7919 + 13) % 97 + 32); // printable, never a frame sync
    for (const char *ct : {"audio/mpeg", "audio/aac", "application/ogg", "audio/flac", "application/octet-stream"}) {
        LoopbackServer server([&](const LoopbackServer::Conn &conn) {
            conn.send("HTTP/1.0 200 OK\r\nContent-Type: " + std::string(ct)
                      + "\r\nContent-Length: " + std::to_string(junk.size()) + "\r\n\r\n" + junk);
        });
        Download::Options opt;
        opt.url = server.url("/x");
        Download dl(opt);
        dl.start(nullptr);
        int error = 0;
        ASSERT_TRUE(dl.waitHead(error));
        auto dec = makeDecoder(ct, 44100);
        EXPECT_FALSE(dec->open(dl, ct, Clock::now() + 3s, error)) << ct;
        // The error must name the format and not a timeout, so the decoder has to give up on the
        // content itself.
        EXPECT_EQ(error, BASS_ERROR_FILEFORM) << ct;
    }
}

} // namespace

namespace {

// An Ogg page around the given lacing and body (CRC filled in).
std::string oggPage(std::uint32_t serial, std::uint32_t seq, int flags, std::int64_t granule,
                    const std::vector<std::string> &packets, bool lastContinues = false)
{
    // A packet's length is written as a run of 255s and a final value below 255. 600 bytes give
    // 255, 255, 90, while 510 give 255, 255, 0: the zero is needed to end the packet.
    std::string lacing, body;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string &p = packets[i];
        std::size_t n = p.size();
        while (n >= 255) {
            lacing += static_cast<char>(255);
            n -= 255;
        }
        // Without the final value the packet runs on into the next page. The remainder is then not
        // recorded, so the last packet's length must be a multiple of 255.
        if (!(lastContinues && i + 1 == packets.size()))
            lacing += static_cast<char>(n);
        body += p;
    }
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(flags);
    // Written lowest byte first. Going through an unsigned type turns -1 into eight 0xFF bytes,
    // the mark for a page on which no packet ends.
    for (int i = 0; i < 8; ++i)
        page += static_cast<char>((static_cast<std::uint64_t>(granule) >> (8 * i)) & 0xFF);
    // The third value holds the place of the checksum, at offset 4 + 1 + 1 + 8 + 4 + 4 = 22. It
    // must be zero while the checksum is computed.
    for (std::uint32_t v : {serial, seq, 0u})
        for (int i = 0; i < 4; ++i)
            page += static_cast<char>((v >> (8 * i)) & 0xFF);
    // The count has one byte, so a page can carry at most 255 lacing values.
    page += static_cast<char>(lacing.size());
    page += lacing + body;
    // Ogg's CRC starts at zero and takes the highest bit first, so the usual CRC-32 of zlib would
    // not match.
    std::uint32_t crc = 0;
    for (unsigned char ch : page) {
        crc ^= static_cast<std::uint32_t>(ch) << 24;
        for (int k = 0; k < 8; ++k)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return page;
}

// Little-endian, as Ogg, Opus and WAV headers need it: le(312, 2) gives 0x38, 0x01. It takes at
// most four bytes.
std::string le(std::uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string opusHead(int channels, int family, int streams = 1, int coupled = 0)
{
    std::string h = "OpusHead";
    h += '\x01';
    h += static_cast<char>(channels);
    h += le(312, 2) + le(48000, 4) + le(0, 2);
    h += static_cast<char>(family);
    // Family 0 has no channel table. The other families list the stream counts and then one entry
    // per channel, here simply 0, 1, 2 and so on.
    if (family != 0) {
        h += static_cast<char>(streams);
        h += static_cast<char>(coupled);
        for (int i = 0; i < channels; ++i)
            h += static_cast<char>(i);
    }
    return h;
}

std::string vorbisIdent(std::uint32_t rate, int channels)
{
    std::string h = "\x01vorbis";
    h += le(0, 4);
    h += static_cast<char>(channels);
    h += le(rate, 4) + le(0, 4) + le(128000, 4) + le(0, 4);
    h += '\xB8'; // block sizes 256 / 2048
    h += '\x01';
    return h;
}

// Appends whole copies, so the result may be longer than asked. The string must not be empty, or
// the loop would not end.
std::string repeat(const std::string &s, std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += s;
    return out;
}

std::string emptyChain()
{
    // Logical streams with only a BOS and EOS page each.
    std::string body;
    // Flags 2 and 4 mark the first and the last page of a stream, so each page opens and closes
    // one under a new serial number.
    for (std::uint32_t serial = 1; body.size() < 2 * 1024 * 1024; ++serial)
        body += oggPage(serial, 0, 2 | 4, 0, {opusHead(2, 0)});
    return body;
}

std::string endlessPacket()
{
    std::string body = oggPage(7, 0, 2, 0, {opusHead(2, 0)});
    // 65025 bytes fill all 255 lacing values with 255, the most a page can hold, and leave no
    // remainder.
    const std::string filler(255 * 255, 'x');
    // Page 1 starts the packet and later pages carry the flag for a continued one. No page ends
    // it, so a decoder that collects whole packets would keep growing its buffer.
    for (std::uint32_t seq = 1; body.size() < 2 * 1024 * 1024; ++seq)
        body += oggPage(7, seq, seq > 1 ? 1 : 0, -1, {filler}, true);
    return body;
}

std::string wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::uint32_t fmtSize = 16)
{
    std::string fmt = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4)
                      + le(channels * bits / 8, 2) + le(bits, 2);
    // The fields above take 16 bytes; a larger fmtSize pads them with zeros.
    fmt.resize(fmtSize, '\0');
    // The RIFF size is the largest possible and the data size is zero, though 64 KiB follow, so
    // neither tells how much data comes.
    return "RIFF" + le(0xFFFFFFFFu, 4) + "WAVE" + "fmt " + le(fmtSize, 4) + fmt + "data" + le(0, 4)
           + std::string(64 * 1024, '\x10');
}

struct HostileCase {
    const char *name;
    const char *contentType;
    // A function and not a string, so the large bodies are built only when their case runs.
    std::string (*body)();
};

const HostileCase kHostile[] = {
    {"ogg truncated in its headers", "audio/ogg",
     [] { return readFile(std::string(ENGINE_TEST_MEDIA) + "/tone660.ogg").substr(0, 200); }},
    {"ogg pages with broken checksums", "audio/ogg",
     [] {
         std::string p = oggPage(1, 0, 2, 0, {opusHead(2, 0)});
         // The page header takes 27 bytes and one lacing value, so byte 30 lies in the packet. It
         // is changed after the checksum was stored, which then no longer matches.
         p[30] ^= 0x55;
         return repeat(p, 1024 * 1024);
     }},
    {"ogg capture patterns and garbage", "audio/ogg", [] { return repeat("OggS\0\x02garbage", 1024 * 1024); }},
    {"opus with 255 channels", "audio/ogg", [] { return oggPage(1, 0, 2, 0, {opusHead(255, 255, 200, 50)}); }},
    {"opus family 1 with 9 channels", "audio/ogg", [] { return oggPage(1, 0, 2, 0, {opusHead(9, 1, 9, 0)}); }},
    {"opus family 0 with 3 channels", "audio/ogg", [] { return oggPage(1, 0, 2, 0, {opusHead(3, 0)}); }},
    {"vorbis at 1 Hz", "audio/ogg", [] { return oggPage(1, 0, 2, 0, {vorbisIdent(1, 2)}); }},
    {"vorbis with 200 channels", "audio/ogg", [] { return oggPage(1, 0, 2, 0, {vorbisIdent(44100, 200)}); }},
    {"a chain of empty logical streams", "audio/ogg", &emptyChain},
    {"a packet that never ends", "audio/ogg", &endlessPacket},
    {"flac marker then garbage", "audio/flac", [] { return "fLaC" + repeat("\x7f\xff\xfe\x01", 512 * 1024); }},
    {"wav with no channels", "audio/wav", [] { return wav(1, 0, 44100, 16); }},
    {"wav at 1 GHz", "audio/wav", [] { return wav(1, 2, 1000000000, 16); }},
    {"wav with 12-bit samples", "audio/wav", [] { return wav(1, 2, 44100, 12); }},
    {"wav compressed", "audio/wav", [] { return wav(2, 2, 44100, 4); }},
    {"wav with an endless chunk", "audio/wav",
     [] { return "RIFF" + le(0, 4) + "WAVE" + "LIST" + le(0x7FFFFFFF, 4) + std::string(512 * 1024, 'x'); }},
    // 4 GiB: what the chunk holds must not be read as the chunks after it.
    {"wav with a chunk of 4 GiB", "audio/wav",
     [] {
         const std::string w = wav(1, 2, 44100, 16);
         const std::string head = w.substr(0, 36); // RIFF, WAVE, the format chunk
         return head + "LIST" + le(0xFFFFFFFFu, 4) + "data" + le(0, 4) + std::string(64 * 1024, '\x10');
     }},
    {"wav with a format chunk of 4 GiB", "audio/wav",
     [] { return wav(1, 2, 44100, 16).replace(16, 4, le(0xFFFFFFFFu, 4)); }},
};

class DecoderHostile : public testing::TestWithParam<HostileCase> {};

// What a hostile server sends ends cleanly: refused at open with a format
// error, or, once open, giving no sound and ending, well within the time
// the stream allows for opening.
TEST_P(DecoderHostile, RefusedOrEndsWithoutSound)
{
    const HostileCase &c = GetParam();
    const std::string body = c.body();
    LoopbackServer server([&](const LoopbackServer::Conn &conn) {
        // Sent without a Content-Length, so the decoder cannot learn from the head how much will
        // come.
        conn.send("HTTP/1.0 200 OK\r\nContent-Type: " + std::string(c.contentType) + "\r\n\r\n" + body);
    });
    Download::Options opt;
    opt.url = server.url("/x");
    opt.readTimeoutMs = 3000;
    Download dl(opt);
    dl.start(nullptr);
    int error = 0;
    ASSERT_TRUE(dl.waitHead(error));
    auto dec = makeDecoder(c.contentType, 44100);
    const auto started = Clock::now();
    if (!dec->open(dl, c.contentType, started + 4s, error)) {
        EXPECT_EQ(error, BASS_ERROR_FILEFORM);
        // Allows more than the 4 s deadline given to open, but still catches an open that ignores
        // it.
        EXPECT_LT(Clock::now() - started, 8s);
        return;
    }
    std::vector<float> out;
    long frames = 0, n;
    // The 20 s are counted from before open, so a decoder that gives nothing forever is stopped as
    // well.
    while ((n = dec->decode(out)) >= 0 && Clock::now() - started < 20s)
        frames += n;
    // At the time limit n is still zero or more, which tells a decoder that was cut off from one
    // that ended.
    EXPECT_EQ(n, -1) << "still decoding after 20 s";
    EXPECT_EQ(frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, DecoderHostile, testing::ValuesIn(kHostile), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

} // namespace
