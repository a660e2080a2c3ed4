// Opening streams against a real loopback HTTP server that plays well or
// badly: response heads, redirects, playlists, time-outs, garbage, metadata
// syncs and the bounded download buffer. These run the engine's internals
// without audio output (nothing is played here; LifetimeTest plays).
#include "LoopbackServer.h"

#include "engine/download.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/stream.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using namespace engine;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string &mp3()
{
    static const std::string data = [] {
        std::ifstream f(ENGINE_TEST_MP3, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    return data;
}

constexpr long kMetaInt = 8192;
const std::string kIcyHead = "ICY 200 OK\r\nicy-name:Test FM\r\nicy-br:128\r\nicy-metaint:8192\r\n"
                             "content-type:audio/mpeg\r\n\r\n";

// Sends the tone again and again with a metadata block every kMetaInt bytes;
// block n carries title(n). Stops when the peer goes or after `loops`.
void sendIcy(const LoopbackServer::Conn &c, const std::function<std::string(int)> &title, int loops = 1000,
             std::size_t metaInt = kMetaInt)
{
    const std::string &a = mp3();
    std::size_t pos = 0;
    int blockNo = 0;
    for (int i = 0; i < loops;) {
        std::string chunk;
        while (chunk.size() < metaInt) {
            std::size_t n = std::min(metaInt - chunk.size(), a.size() - pos);
            chunk.append(a, pos, n);
            pos += n;
            if (pos == a.size()) {
                pos = 0;
                ++i;
            }
        }
        std::string t = title(blockNo++);
        chunk += t.empty() ? std::string(1, '\0') : icyMetaBlock(t);
        if (!c.send(chunk))
            return;
    }
}

// The Host header the engine sent ("127.0.0.1:port").
std::string hostOf(const LoopbackServer::Conn &c)
{
    auto at = c.request.find("\r\nHost: ");
    if (at == std::string::npos)
        return {};
    at += 8;
    return c.request.substr(at, c.request.find("\r\n", at) - at);
}

void route(const LoopbackServer::Conn &c)
{
    const std::string p = c.path();
    auto titleOnce = [](int n) { return n == 0 ? std::string("StreamTitle='First';") : std::string(); };
    if (p == "/icy") {
        c.send(kIcyHead);
        sendIcy(c, titleOnce);
    } else if (p == "/icy-titles") {
        // A new title every block (about two per second of audio).
        c.send(kIcyHead);
        sendIcy(c, [](int n) { return "StreamTitle='Song " + std::to_string(n) + "';"; });
    } else if (p == "/icy-longest") {
        c.send(kIcyHead);
        sendIcy(c, [](int n) { return n == 0 ? std::string(kMaxMetaBlock, 'x') : std::string(); });
    } else if (p == "/icy-burst") {
        // An opening burst of seventeen blocks (about nine seconds of audio), the
        // last one titled, then nothing more for a while.
        c.send(kIcyHead);
        const std::string &a = mp3();
        std::size_t pos = 0;
        for (int n = 0; n < 17; ++n) {
            std::string chunk;
            while (chunk.size() < static_cast<std::size_t>(kMetaInt)) {
                std::size_t k = std::min(kMetaInt - chunk.size(), a.size() - pos);
                chunk.append(a, pos, k);
                pos = (pos + k) % a.size();
            }
            chunk += n == 16 ? icyMetaBlock("StreamTitle='Late';") : std::string(1, '\0');
            if (!c.send(chunk))
                return;
        }
        for (int i = 0; i < 30 && c.pause(100ms); ++i) {
        }
    } else if (p == "/icy-paced") {
        // An opening burst larger than the engine's buffer, then a block
        // every 50 ms (about five times real time) for ten seconds: a reader
        // can outrun it, and it does not end while a test waits for it.
        c.send(kIcyHead);
        sendIcy(c, [](int) { return std::string(); }, 4);
        const std::string block = mp3().substr(0, kMetaInt) + '\0';
        for (int n = 0; n < 200 && c.pause(50ms); ++n)
            if (!c.send(block))
                return;
    } else if (p == "/late-audio") {
        // What the format probe reads, then the audio after it a moment
        // later: the start of playing waits on the decode thread.
        const std::string &a = mp3();
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + a.substr(0, 4096 + 200));
        if (!c.pause(20ms))
            return;
        c.send(a.substr(4096 + 200));
        for (int i = 0; i < 30 && c.pause(100ms); ++i) {
        }
    } else if (p == "/http") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Plain\r\n\r\n");
        for (int i = 0; i < 100 && c.send(mp3()); ++i) {
        }
    } else if (p == "/metaint0" || p == "/metaint-junk" || p == "/metaint-huge") {
        std::string v = p == "/metaint0" ? "0" : p == "/metaint-junk" ? "lots" : "99999999999999";
        c.send("ICY 200 OK\r\nicy-metaint:" + v + "\r\ncontent-type:audio/mpeg\r\n\r\n");
        for (int i = 0; i < 100 && c.send(mp3()); ++i) {
        }
    } else if (p == "/missing") {
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope\n");
    } else if (p == "/moved") {
        c.send("HTTP/1.1 302 Found\r\nLocation: /http\r\nContent-Length: 0\r\n\r\n");
    } else if (p == "/loop") {
        c.send("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    } else if (p == "/slowhead") {
        c.send("HTTP/1.0 200 OK\r\n");
        for (int i = 0; c.pause(100ms); ++i)
            if (!c.send("X-Filler-" + std::to_string(i) + ": y\r\n"))
                return;
    } else if (p == "/silent") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        while (c.pause(100ms)) {
        }
    } else if (p == "/garbage") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        std::mt19937 rng(7);
        std::string junk(4096, '\0');
        for (int i = 0; i < 2000; ++i) {
            for (char &ch : junk)
                ch = static_cast<char>(rng() & 0x7f); // never a frame sync
            if (!c.send(junk))
                return;
        }
    } else if (p == "/list.pls") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n[playlist]\nFile1=file:///etc/passwd\n"
               "File2=ftp://"
               + hostOf(c) + "/http\nFile3=http://" + hostOf(c) + "/http\nNumberOfEntries=3\n");
    } else if (p == "/a.m3u" || p == "/b.m3u") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n#EXTM3U\nhttp://" + hostOf(c)
               + (p == "/a.m3u" ? "/b.m3u" : "/a.m3u") + "\n");
    } else if (p == "/endless.m3u") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n#EXTM3U\n");
        while (c.send("#EXTINF:-1,filler line that never ends the list\n")) {
        }
    } else if (p == "/hls.m3u8") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n\r\n#EXTM3U\n"
               "#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n/http\n");
    }
}

class StreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        Settings &s = settings();
        s.netTimeoutMs = 1500;
        s.netReadTimeoutMs = 1500;
        s.netBufferMs = 5000;
        s.netPrebuf = 0;
        s.netPlaylist = 1;
    }
    LoopbackServer server{route};
};

struct OpenCase {
    const char *name;
    const char *path;
    bool playlists;
    int error;                // BASS_OK: opens
    const char *firstTagLine; // first line of the ICY (ICY) or HTTP tags when it opens
    bool icy;
    std::vector<std::string> mustRequest; // paths the engine must have asked for
    std::size_t maxRequests;
    // Requests for a stream ask for ICY metadata; an HLS segment's does not.
    const char *noIcyPath = nullptr;
};

const OpenCase kOpenCases[] = {
    {"shoutcast", "/icy", true, BASS_OK, "ICY 200 OK", true, {"/icy"}, 1},
    {"icecast style", "/http", true, BASS_OK, "HTTP/1.0 200 OK", false, {"/http"}, 1},
    {"metaint zero", "/metaint0", true, BASS_OK, "ICY 200 OK", true, {}, 1},
    {"metaint junk", "/metaint-junk", true, BASS_OK, "ICY 200 OK", true, {}, 1},
    {"metaint huge", "/metaint-huge", true, BASS_OK, "ICY 200 OK", true, {}, 1},
    {"redirect followed", "/moved", true, BASS_OK, "HTTP/1.0 200 OK", false, {"/moved", "/http"}, 2},
    {"redirect loop", "/loop", true, BASS_ERROR_FILEOPEN, nullptr, false, {"/loop"}, 7},
    {"not found", "/missing", true, BASS_ERROR_FILEOPEN, nullptr, false, {"/missing"}, 1},
    {"head never ends", "/slowhead", true, BASS_ERROR_TIMEOUT, nullptr, false, {}, 1},
    {"silent after head", "/silent", true, BASS_ERROR_TIMEOUT, nullptr, false, {}, 1},
    {"garbage audio", "/garbage", true, BASS_ERROR_FILEFORM, nullptr, false, {}, 1},
    {"pls followed to its web entry", "/list.pls", true, BASS_OK, "HTTP/1.0 200 OK", false, {"/list.pls", "/http"}, 2},
    {"pls not followed when off", "/list.pls", false, BASS_ERROR_FILEFORM, nullptr, false, {"/list.pls"}, 1},
    {"playlists pointing at each other", "/a.m3u", true, BASS_ERROR_FILEFORM, nullptr, false, {"/a.m3u", "/b.m3u"}, 8},
    {"endless playlist", "/endless.m3u", true, BASS_ERROR_FILEFORM, nullptr, false, {"/endless.m3u"}, 1},
    // HLS is played, not followed as a list of stations: its segment is
    // fetched as a segment (the HTTP tags are then the segments' own).
    {"hls plays its segment", "/hls.m3u8", true, BASS_OK, "HTTP/1.1 200 OK", false, {"/hls.m3u8", "/http"}, 2, "/http"},
};

class OpenTest : public StreamTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, OpensOrFailsClearly)
{
    const OpenCase &c = GetParam();
    settings().netPlaylist = c.playlists ? 1 : 0;
    int error = -2;
    auto t0 = Clock::now();
    auto s = Stream::open(server.url(c.path), BASS_STREAM_BLOCK | BASS_STREAM_STATUS, error);
    auto took = Clock::now() - t0;
    // Every failure is bounded by the time-outs (1.5 s each here).
    EXPECT_LT(took, 6s);
    if (c.error == BASS_OK) {
        ASSERT_TRUE(s) << "error " << error;
        auto tags = s->tags(c.icy ? BASS_TAG_ICY : BASS_TAG_HTTP);
        ASSERT_TRUE(tags);
        EXPECT_EQ(std::string(tags->c_str()), c.firstTagLine);
        EXPECT_EQ(tags->back(), '\0');
        EXPECT_FALSE(s->tags(c.icy ? BASS_TAG_HTTP : BASS_TAG_ICY));
        EXPECT_GT(s->filePosition(BASS_FILEPOS_END), 0u);
        EXPECT_LE(s->filePosition(BASS_FILEPOS_BUFFER), s->filePosition(BASS_FILEPOS_END));
        s->shutdown();
    } else {
        EXPECT_FALSE(s);
        EXPECT_EQ(error, c.error);
    }
    auto reqs = server.requests();
    EXPECT_LE(reqs.size(), c.maxRequests);
    for (const auto &path : c.mustRequest) {
        bool seen = false;
        for (const auto &r : reqs)
            seen = seen || r.starts_with("GET " + path + " ");
        EXPECT_TRUE(seen) << path;
    }
    for (const auto &r : reqs)
        if (!c.noIcyPath || !r.starts_with("GET " + std::string(c.noIcyPath) + " "))
            EXPECT_NE(r.find("\r\nIcy-MetaData: 1\r\n"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenTest, testing::ValuesIn(kOpenCases), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST_F(StreamTest, RefusedConnectionFails)
{
    int port;
    {
        LoopbackServer gone([](const LoopbackServer::Conn &) {});
        port = std::stoi(gone.url("").substr(17));
    }
    int error = 0;
    auto s = Stream::open("http://127.0.0.1:" + std::to_string(port) + "/x", 0, error);
    EXPECT_FALSE(s);
    EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
}

TEST_F(StreamTest, OtherSchemesAreNeverOpened)
{
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/", "", "data:audio/mpeg;base64,AAAA"}) {
        int error = 0;
        EXPECT_FALSE(Stream::open(url, 0, error)) << url;
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN) << url;
    }
}

// END is what a player waits for three quarters of before it starts: on a
// server without an opening burst that much audio arrives in real time, so
// it is well under a second of audio for any bit rate and buffer setting,
// yet never so small that playback starts on a few bytes.
TEST(DownloadBuffer, EndIsUnderASecondOfAudio)
{
    struct Case {
        int kbps;
        DWORD bufferMs;
        std::size_t bytes;
    } const cases[] = {
        {128, 5000, 12000},         // the default buffer setting: 0.75 s
        {128, 600, 9600},           // a shorter setting is followed
        {128, 100, 8000},           // down to 0.5 s
        {320, 5000, 30000},
        {64, 5000, 6000},           // AAC's assumed rate
        {24, 5000, kMinEndBytes},   // a low rate gets the floor
        {1, 5000, kMinEndBytes},    // so does a bogus icy-br
        {100000, 5000, 512 * 1024}, // and a huge one a ceiling
    };
    for (const Case &c : cases) {
        const std::size_t bytes = downloadBufferBytes(c.kbps, c.bufferMs);
        EXPECT_EQ(bytes, c.bytes) << c.kbps << " kbit/s, setting " << c.bufferMs << " ms";
        if (c.kbps >= 32 && c.kbps <= 4000)
            EXPECT_LT(bytes * 8 / c.kbps, 1000u) << c.kbps << " kbit/s: " << bytes << " bytes are a second of audio";
    }
}

// The device period: whole multiples of 256 frames, at most 0.13 s (what a
// stop may let through, within 0.2 s with the sound server's own part) and
// more than 0.11 s (what the sound server holds for us: its wake-ups and
// those of the mixing thread).
TEST(OutputPeriod, AboutAnEighthOfASecond)
{
    for (int rate : {11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000}) {
        const int frames = engine::output::periodFrames(rate);
        EXPECT_EQ(frames % 256, 0) << rate << ": " << frames;
        EXPECT_LE(frames * 1000L, 130L * rate) << rate << ": " << frames;
        EXPECT_GT(frames * 1000L, 110L * rate) << rate << ": " << frames;
    }
    EXPECT_EQ(engine::output::periodFrames(8000), 1024);
    EXPECT_EQ(engine::output::periodFrames(44100), 5632);
}

// The mix as 16-bit device samples: full scale and beyond it clamped (a
// wrapped sample is a loud click), NaN silent (the sound server would play
// whatever bits it got), the rest rounded to the nearest step.
TEST(OutputSamples, SixteenBitClampedRoundedNaNSilent)
{
    const struct {
        float mix;
        std::int16_t device;
    } cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-4.0f, -32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.25f, 8192},
        {-0.25f, -8192},
        {1.0f / 32767, 1},
        {0.4f / 32767, 0},
    };
    for (const auto &c : cases) {
        std::int16_t out = 12345;
        engine::output::toS16(&c.mix, 1, &out);
        EXPECT_EQ(out, c.device) << c.mix;
    }
}

TEST_F(StreamTest, ShoutcastHeadIsKeptByteForByte)
{
    int error = 0;
    auto s = Stream::open(server.url("/icy"), 0, error);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->tags(BASS_TAG_ICY),
              "ICY 200 OK\0icy-name:Test FM\0icy-br:128\0icy-metaint:8192\0content-type:audio/mpeg\0\0"s);
    // END is sized from icy-br: 0.75 s of 128 kbit/s.
    EXPECT_EQ(s->filePosition(BASS_FILEPOS_END), 12000u);
    s->shutdown();
}

struct SyncLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> titles;
    Stream *stream = nullptr;
    bool freeInside = false;
};

void CALLBACK_logMeta(HSYNC, DWORD, DWORD, void *user)
{
    auto *log = static_cast<SyncLog *>(user);
    // Reading the tags from inside the sync must not deadlock.
    auto meta = log->stream->tags(BASS_TAG_META);
    if (log->freeInside)
        log->stream->shutdown();
    std::lock_guard lk(log->m);
    log->titles.push_back(meta ? std::string(meta->c_str()) : "(none)");
    log->cv.notify_all();
}

// Reads the stream's download like its decoder does until the log holds n
// titles (false after 5 s).
bool drainUntil(Stream &s, SyncLog &log, std::size_t n)
{
    std::uint8_t buf[4096];
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
        {
            std::lock_guard lk(log.m);
            if (log.titles.size() >= n)
                return true;
        }
        if (s.download()->read(buf, sizeof buf, Clock::now() + 100ms) == 0)
            std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(StreamTest, MetadataSyncsFireOnArrivalAndStopWithTheStream)
{
    int error = 0;
    auto s = Stream::open(server.url("/icy-titles"), 0, error);
    ASSERT_TRUE(s);
    SyncLog log;
    log.stream = s.get();
    s->addSync(BASS_SYNC_META, &CALLBACK_logMeta, &log);
    // Each block that arrives fires the sync, whether or not the audio has
    // been played yet; draining the buffer as the decoder would lets more in.
    ASSERT_TRUE(drainUntil(*s, log, 2));
    {
        std::lock_guard lk(log.m);
        for (const auto &t : log.titles)
            EXPECT_TRUE(t.starts_with("StreamTitle='Song ")) << t;
    }
    s->shutdown();
    std::size_t after;
    {
        std::lock_guard lk(log.m);
        after = log.titles.size();
    }
    std::this_thread::sleep_for(300ms);
    std::lock_guard lk(log.m);
    EXPECT_EQ(log.titles.size(), after);
}

TEST_F(StreamTest, StreamMayBeReleasedFromItsOwnSync)
{
    int error = 0;
    auto s = Stream::open(server.url("/icy-titles"), 0, error);
    ASSERT_TRUE(s);
    SyncLog log;
    log.stream = s.get();
    log.freeInside = true;
    s->addSync(BASS_SYNC_META, &CALLBACK_logMeta, &log);
    ASSERT_TRUE(drainUntil(*s, log, 1));
    // More blocks are waiting, but the stream is gone: no more syncs.
    std::this_thread::sleep_for(300ms);
    std::lock_guard lk(log.m);
    EXPECT_EQ(log.titles.size(), 1u);
    EXPECT_EQ(s->activity(), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
}

TEST_F(StreamTest, LongestMetadataBlockIsKeptWhole)
{
    int error = 0;
    auto s = Stream::open(server.url("/icy-longest"), 0, error);
    ASSERT_TRUE(s);
    // The first block follows the first 8192 audio bytes, which the probe
    // reads; wait a little in case it is still on its way.
    std::optional<std::string> meta;
    for (int i = 0; i < 50 && !(meta = s->tags(BASS_TAG_META)); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, std::string(kMaxMetaBlock, 'x') + '\0');
    s->shutdown();
}

TEST_F(StreamTest, DownloadPausesWhileTheBufferIsFull)
{
    int error = 0;
    auto s = Stream::open(server.url("/icy"), 0, error);
    ASSERT_TRUE(s);
    const QWORD end = s->filePosition(BASS_FILEPOS_END);
    // Nobody plays: the buffer fills up and the transfer pauses. (Past 75 %
    // of END it may still be filling the room kept for a burst.)
    for (int i = 0; i < 250 && !s->download()->pausedForSpace(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(s->download()->pausedForSpace());
    // Full, give or take what the format probe took after the pause.
    EXPECT_GT(s->filePosition(BASS_FILEPOS_BUFFER) * 100 / end, 75u);
    QWORD buffered = s->filePosition(BASS_FILEPOS_BUFFER);
    QWORD first = s->filePosition(BASS_FILEPOS_DOWNLOAD);
    // Paused by us is not silence: the connection stays open past the read
    // time-out, and nothing more is taken in.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(s->filePosition(BASS_FILEPOS_CONNECTED), 1u);
    QWORD later = s->filePosition(BASS_FILEPOS_DOWNLOAD);
    EXPECT_EQ(later, first);
    EXPECT_EQ(s->filePosition(BASS_FILEPOS_BUFFER), buffered);
    // What is held stays bounded: the ring's storage (room for a burst
    // beyond END) plus one write of libcurl.
    const std::size_t storage = s->download()->storage();
    EXPECT_GE(storage, end);
    EXPECT_LE(storage, kMaxStoreBytes);
    EXPECT_LE(later - s->filePosition(BASS_FILEPOS_CURRENT), storage + 64 * 1024 + kMaxMetaBlock * 8);
    s->shutdown();
}

TEST_F(StreamTest, PlayingStartsWithAWholePeriodDecoded)
{
    // A device opened before the stream has a period to give plays a
    // period of silence first: play() returns once the first is decoded.
    int error = 0;
    auto s = Stream::open(server.url("/late-audio"), 0, error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->play());
    EXPECT_GE(s->pcm().available(), static_cast<std::size_t>(engine::output::periodFrames(engine::output::rate())));
    s->shutdown();
}

TEST_F(StreamTest, TitleBehindTheOpeningBurstIsSeenWithoutPlaying)
{
    // Nobody reads: a title that came with the server's opening burst, well
    // past END, must still be taken in and reported, not left waiting in the
    // socket until playback has drained everything before it.
    int error = 0;
    auto s = Stream::open(server.url("/icy-burst"), 0, error);
    ASSERT_TRUE(s) << error;
    std::optional<std::string> meta;
    for (int i = 0; i < 100; ++i) {
        meta = s->tags(BASS_TAG_META);
        if (meta && *meta == "StreamTitle='Late';"s + '\0')
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, "StreamTitle='Late';"s + '\0');
    EXPECT_LE(s->filePosition(BASS_FILEPOS_BUFFER), s->filePosition(BASS_FILEPOS_END));
    s->shutdown();
}

TEST_F(StreamTest, DrainedBufferRefillsPastTheStartMark)
{
    // A player waits for more than 75 % of END; a download paused for space
    // must never stay at or below that mark once someone has read from it.
    int error = 0;
    auto s = Stream::open(server.url("/icy-paced"), 0, error);
    ASSERT_TRUE(s);
    const QWORD end = s->filePosition(BASS_FILEPOS_END);
    auto percent = [&] { return s->filePosition(BASS_FILEPOS_BUFFER) * 100 / end; };
    const auto paused = Clock::now() + 2s;
    while (!s->download()->pausedForSpace() && Clock::now() < paused)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(s->download()->pausedForSpace()) << "the opening burst never filled the buffer";
    std::uint8_t buf[64];
    const auto until = Clock::now() + 5s;
    while (percent() > 75 && Clock::now() < until)
        s->download()->read(buf, sizeof buf, Clock::now() + 100ms);
    ASSERT_LE(percent(), 75u) << "the reader never got below the mark";
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(percent(), 75u);
    EXPECT_TRUE(s->download()->connected());
    s->shutdown();
}

// A real TLS server (openssl s_server) with a certificate nobody signed: the
// engine must refuse it, not play it.
TEST_F(StreamTest, UntrustedCertificateIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "starts openssl s_server as a child process, which the Windows test support cannot yet";
#else
    char dir[] = "/tmp/engine-tls-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string d = dir;
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + d
                           + "/key.pem -out " + d + "/cert.pem >/dev/null 2>&1")
                              .c_str()),
              0);
    std::ofstream(d + "/tone.mp3", std::ios::binary) << mp3();
    int port;
    {
        // A free port for the TLS server.
        LoopbackServer probe([](const LoopbackServer::Conn &) {});
        port = std::stoi(probe.url("").substr(17));
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir) != 0)
            _exit(127);
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept", std::to_string(port).c_str(), "-cert", "cert.pem",
               "-key", "key.pem", "-WWW", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Wait until it listens.
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        up = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (!up)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(up);
    int error = 0;
    auto s = Stream::open("https://127.0.0.1:" + std::to_string(port) + "/tone.mp3", 0, error);
    EXPECT_FALSE(s);
    EXPECT_EQ(error, BASS_ERROR_SSL);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf " + d).c_str());
#endif
}

} // namespace
