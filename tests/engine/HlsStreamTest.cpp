// Live HLS stations through the exported calls, against the live HLS server
// of the test services (tests/servers/hlsserver.py, ffmpeg behind it) and
// the sound server: each kind of segment sounds with its station's tone,
// masters lead to the rendition a listener wants, playback goes on across
// playlist reloads without a gap or a repeated segment, ID3 titles arrive
// as metadata syncs, and hostile playlists are refused or end in time;
// the fault server's live playlists (tests/servers/faultserver.py) hold the
// stream to its bounds: slow segments, reload pace, failed and skipped
// segments.
#include "StreamTestSupport.h"

#include "CaseName.h"
#include "HttpGet.h"
#include "LoopbackServer.h"
#include "SoundProbe.h"
#include "TestEnv.h"
#include "TestLocale.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace streamtest;
using vavurtest::requireEnv;
using vavurtest::SoundProbe;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char *name) { return requireEnv(name); }

std::string hlsLog(const std::string &has)
{
    auto r = vavurtest::httpGet(env("VAVUR_HLS_URL") + "/_log?has=" + vavurtest::urlEncode(has));
    if (r.status != 200)
        throw std::runtime_error("HLS server log unreadable: " + r.error);
    return r.body;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Every request of one test carries its own User-Agent, so the server's log
// shows what this stream fetched (and that the setting reached each request).
class HlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        agent = "VavurHlsTest/" + uniqueId();
        BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, agent.c_str());
    }
    void TearDown() override { BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, nullptr); }
    std::string agent;
};

struct StationCase {
    const char *name;
    std::string (*url)();
    const char *toneVar;
};

void PrintTo(const StationCase &c, std::ostream *os) { *os << c.name; }

const StationCase stationCases[] = {
    {"TsAac", [] { return env("VAVUR_HLS_TS_AAC"); }, "VAVUR_HLS_TONE_TS_AAC"},
    {"TsMp3", [] { return env("VAVUR_HLS_TS_MP3"); }, "VAVUR_HLS_TONE_TS_MP3"},
    {"PackedAac", [] { return env("VAVUR_HLS_AAC"); }, "VAVUR_HLS_TONE_AAC"},
    {"PackedMp3", [] { return env("VAVUR_HLS_MP3"); }, "VAVUR_HLS_TONE_MP3"},
    // The highest audio-only variant within reason: not the video one, not
    // the lossless one.
    {"MasterAudioOnly", [] { return env("VAVUR_HLS_MASTER"); }, "VAVUR_HLS_TONE_AAC"},
    // Video variants only: their DEFAULT audio rendition.
    {"MasterVideo", [] { return env("VAVUR_HLS_MASTER_VIDEO"); }, "VAVUR_HLS_TONE_TS_MP3"},
    // A station's PLS whose entry is an HLS playlist.
    {"PlsToHls", [] { return faultUrl("/pls?entry=" + vavurtest::urlEncode(env("VAVUR_HLS_TS_AAC"))); },
     "VAVUR_HLS_TONE_TS_AAC"},
};

class HlsStation : public HlsTest, public testing::WithParamInterface<StationCase> {};

TEST_P(HlsStation, SoundsWithItsTone)
{
    const StationCase &c = GetParam();
    const double hz = std::stod(env(c.toneVar));
    SoundProbe probe;
    ASSERT_TRUE(probe.waitForSilence(5s)) << probe.describe();
    const std::string url = c.url();
    HSTREAM h = open(url);
    ASSERT_NE(h, 0u) << url << ": error " << BASS_ErrorGetCode();
    EXPECT_NE(prebuffer(h), -2) << "pre-buffering never finished";
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_TRUE(probe.waitForTone(hz, 12, 10s)) << url << ": " << probe.describe();
    ASSERT_TRUE(BASS_ChannelStop(h));
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    BASS_StreamFree(h);
    EXPECT_NE(hlsLog(agent), "") << "the User-Agent setting did not reach the HLS requests";
}

INSTANTIATE_TEST_SUITE_P(Stations, HlsStation, testing::ValuesIn(stationCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Plays for several seconds (one-second segments, so several reloads): every
// quarter second sounds with the tone, the stream never stalls, the playlist
// was reloaded, and the segments were fetched in sequence, each once.
TEST_F(HlsTest, PlaysOnAcrossReloadsWithoutAGap)
{
    const double hz = std::stod(env("VAVUR_HLS_TONE_TS_AAC"));
    SoundProbe probe;
    ASSERT_TRUE(probe.waitForSilence(5s)) << probe.describe();
    HSTREAM h = open(env("VAVUR_HLS_TS_AAC"));
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    EXPECT_NE(prebuffer(h), -2);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    int stretches = 0;
    const auto end = Clock::now() + 8s;
    while (Clock::now() < end) {
        vavurtest::Sound s = probe.listen(250ms);
        ++stretches;
        ASSERT_FALSE(s.silent()) << "a gap after " << stretches * 250 << " ms: " << probe.describe();
        ASSERT_NEAR(s.frequency, hz, 12) << probe.describe();
        ASSERT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_PLAYING)) << "stalled after " << stretches * 250 << " ms";
    }
    BASS_StreamFree(h);

    const auto log = lines(hlsLog(agent));
    int reloads = 0;
    std::vector<long> segments;
    const std::regex seg(R"(/hls/ts-aac/seg(\d+)\.ts )");
    for (const auto &l : log) {
        std::smatch m;
        if (l.find("/hls/ts-aac/live.m3u8") != std::string::npos)
            ++reloads;
        else if (std::regex_search(l, m, seg))
            segments.push_back(std::stol(m[1]));
    }
    EXPECT_GE(reloads, 4) << "one load and at least three reloads expected";
    ASSERT_GE(segments.size(), 8u);
    for (std::size_t i = 1; i < segments.size(); ++i)
        EXPECT_EQ(segments[i], segments[i - 1] + 1) << "segment order: fetch " << i;
}

// The packed segments' ID3 tags carry titles in UTF-8, UTF-16 and Latin-1;
// each change reaches the caller as an ICY StreamTitle block, once.
TEST_F(HlsTest, Id3TitlesArriveAsMetadataSyncs)
{
    std::vector<std::string> titles;
    {
        std::string all = env("VAVUR_HLS_TITLES");
        for (std::size_t a = 0;;) {
            std::size_t b = all.find('|', a);
            titles.push_back(all.substr(a, b - a));
            if (b == std::string::npos)
                break;
            a = b + 1;
        }
    }
    ASSERT_EQ(titles.size(), 3u);
    HSTREAM h = open(env("VAVUR_HLS_AAC"));
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    MetaRecorder rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &MetaRecorder::onMeta, &rec), 0u);
    EXPECT_NE(prebuffer(h), -2);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // A title lasts five one-second segments: all three within one round.
    for (const auto &t : titles)
        EXPECT_TRUE(rec.waitForTitle(t, 25s)) << "never saw \"" << t << "\"";
    BASS_StreamFree(h);
    const auto metas = rec.snapshot();
    for (std::size_t i = 0; i < metas.size(); ++i) {
        EXPECT_EQ(metas[i], "StreamTitle='" + titleOf(metas[i]) + "';");
        if (i > 0) {
            EXPECT_NE(metas[i], metas[i - 1]) << "the same title twice in a row";
        }
    }
}

struct HostileCase {
    const char *name;
    const char *path;
    int error; // BASS error of a refused open; 0: opens, then ends
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

const HostileCase hostileCases[] = {
    {"LocalSegments", "/bad/local.m3u8", BASS_ERROR_FILEFORM},
    {"LocalVariant", "/bad/local-master.m3u8", BASS_ERROR_FILEFORM},
    {"HugePlaylist", "/bad/huge.m3u8", BASS_ERROR_FILEFORM},
    {"Encrypted", "/bad/key.m3u8", BASS_ERROR_FILEFORM},
    {"FragmentedMp4", "/bad/fmp4.m3u8", BASS_ERROR_FILEFORM},
    {"GarbageSegments", "/bad/garbage.m3u8", BASS_ERROR_FILEFORM},
    {"HugeSegment", "/bad/big-segment.m3u8", BASS_ERROR_FILEFORM},
    {"EndlessRedirects", "/bad/loop.m3u8", BASS_ERROR_FILEOPEN},
    {"NeverAdvances", "/bad/stuck.m3u8", 0},
};

// Shorter time-outs, so that what must end ends soon.
class HlsShortTimeouts : public HlsTest {
protected:
    void SetUp() override
    {
        HlsTest::SetUp();
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 3000);
        BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 3000);
    }
    void TearDown() override
    {
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
        BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 5000);
        HlsTest::TearDown();
    }

    // Plays the station at `path` until it ends (the stall limit ends one
    // whose window stops moving) or `limit` passes; the segments it fetched,
    // in order. Counts the ends in `ends`.
    std::vector<long> segmentsUntilTheEnd(const std::string &path, std::chrono::seconds limit, int &ends)
    {
        HSTREAM h = open(env("VAVUR_HLS_URL") + path);
        EXPECT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
        if (h == 0)
            return {};
        MetaRecorder rec;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
        prebuffer(h, 10s);
        EXPECT_TRUE(BASS_ChannelPlay(h, FALSE));
        const auto until = Clock::now() + limit;
        while (rec.ends == 0 && Clock::now() < until)
            std::this_thread::sleep_for(50ms);
        BASS_StreamFree(h);
        ends = rec.ends;
        std::vector<long> fetched;
        const std::regex seg(R"(/bad/seg/(\d+)\.aac )");
        for (const auto &l : lines(hlsLog(agent))) {
            std::smatch m;
            if (std::regex_search(l, m, seg))
                fetched.push_back(std::stol(m[1]));
        }
        return fetched;
    }
};

class HlsHostile : public HlsShortTimeouts, public testing::WithParamInterface<HostileCase> {};

TEST_P(HlsHostile, RefusedOrEndedInTime)
{
    const HostileCase &c = GetParam();
    const auto start = Clock::now();
    HSTREAM h = open(env("VAVUR_HLS_URL") + c.path);
    const int error = BASS_ErrorGetCode();
    EXPECT_LT(Clock::now() - start, 10s) << "opening took too long";
    if (c.error) {
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(error, c.error);
        BASS_StreamFree(h);
        return;
    }
    ASSERT_NE(h, 0u) << "error " << error;
    MetaRecorder rec;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
    prebuffer(h, 10s);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // Three seconds of audio, then the read time-out plus two target
    // durations without a new segment.
    const auto until = Clock::now() + 20s;
    while (rec.ends == 0 && Clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.ends, 1) << "still playing a playlist that never advances";
    BASS_StreamFree(h);
    // Each of its three segments once, however often the playlist was read.
    const auto log = lines(hlsLog(agent));
    std::set<std::string> seen;
    for (const auto &l : log)
        if (l.find(".aac ") != std::string::npos) {
            EXPECT_TRUE(seen.insert(l).second) << "fetched twice: " << l;
        }
    EXPECT_EQ(seen.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Playlists, HlsHostile, testing::ValuesIn(hostileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A listener's pause is no stall: a stream stopped for longer than the
// stall limit (the read time-out plus two target durations) still has its
// download and plays on when started again.
TEST_F(HlsShortTimeouts, PausedPastTheStallLimitPlaysOn)
{
    const double hz = std::stod(env("VAVUR_HLS_TONE_TS_AAC"));
    SoundProbe probe;
    ASSERT_TRUE(probe.waitForSilence(5s)) << probe.describe();
    // Not released by the stop, unlike the player's streams.
    HSTREAM h = BASS_StreamCreateURL(env("VAVUR_HLS_TS_AAC").c_str(), 0,
                                     BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_BLOCK, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorText(BASS_ErrorGetCode());
    MetaRecorder rec;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
    EXPECT_NE(prebuffer(h), -2);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    ASSERT_TRUE(BASS_ChannelStop(h));
    // Three seconds of read time-out and two one-second targets, and more.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED), 1u) << "the pause ended the download";
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    // Past what was buffered during the pause: new segments are playing.
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end && rec.ends == 0)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.ends, 0) << "ended after the pause";
    EXPECT_NE(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(probe.waitForTone(hz, 12, 5s)) << probe.describe();
    BASS_StreamFree(h);
}

// Windows that jump between two loads: the stream follows the sequence,
// fetching each listed segment once and nothing that was never listed.
struct WindowCase {
    const char *name;
    const char *path;
    std::vector<long> fetched; // segment numbers, in order
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

const WindowCase windowCases[] = {
    // Segments 3..9 dropped out of the window unseen: on from 10.
    {"GapJumpsForward", "/bad/gap.m3u8", {0, 1, 2, 10, 11, 12}},
    // 100..102, then the encoder restarts at 0.
    {"SequenceStartsAnew", "/bad/restart.m3u8", {100, 101, 102, 0, 1, 2}},
};

class HlsWindow : public HlsShortTimeouts, public testing::WithParamInterface<WindowCase> {};

TEST_P(HlsWindow, FollowsTheSequence)
{
    const WindowCase &c = GetParam();
    int ends = 0;
    const std::vector<long> fetched = segmentsUntilTheEnd(c.path, 25s, ends);
    EXPECT_EQ(ends, 1) << "a window that stopped moving must end the stream";
    EXPECT_EQ(fetched, c.fetched);
}

INSTANTIATE_TEST_SUITE_P(Windows, HlsWindow, testing::ValuesIn(windowCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A station whose segments last just under a second, played under the
// listener's locale, which the program sets for the whole process: the
// stream joins three target durations before the live end, as in C, and not
// at the window's oldest segment (durations read as 0 under a decimal comma).
class HlsUnderLocale : public HlsShortTimeouts, public testing::WithParamInterface<const char *> {};

TEST_P(HlsUnderLocale, JoinsFractionalSegmentsNearTheLiveEnd)
{
    vavurtest::ProcessLocale in(GetParam());
    // The window never moves: the stall limit ends the stream.
    int ends = 0;
    const std::vector<long> fetched = segmentsUntilTheEnd("/bad/fractional.m3u8", 30s, ends);
    EXPECT_EQ(ends, 1) << "a window that never moved must end the stream";
    EXPECT_EQ(fetched, (std::vector<long>{6, 7, 8, 9}));
}

INSTANTIATE_TEST_SUITE_P(Locales, HlsUnderLocale,
                         testing::Values("C", vavurtest::ListenerLocales[0], vavurtest::ListenerLocales[1]),
                         [](const auto &info) { return vavurtest::caseName(info.param); });

// The fault server's live playlist of one-second segments, this test's own.
std::string faultHls(const std::string &id, const std::string &query)
{
    return faultUrl("/hls/live.m3u8?id=" + id + "&" + query);
}

// Waits for the stream's end (its END sync, or the stream gone) until `until`.
bool waitForEnd(HSTREAM h, MetaRecorder &rec, Clock::time_point until)
{
    while (Clock::now() < until) {
        if (rec.ends > 0 || BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A segment that arrives slower than anything plays: the stream ends (and
// the player's reconnect can start) instead of staying connected and silent.
struct SlowSegmentCase {
    const char *name;
    int bytesPerSecond;
    int targetSeconds; // the playlist's target duration
};

void PrintTo(const SlowSegmentCase &c, std::ostream *os) { *os << c.name; }

const SlowSegmentCase slowSegmentCases[] = {
    // A byte now and then: below any audio's rate, so the read time-out
    // ends it, long before its playlist's long target duration would.
    {"OneBytePerSecond", 1, 20},
    // Enough to count as progress, but the second of audio would take a
    // minute to arrive: more than two target durations.
    {"FarSlowerThanItPlays", 300, 1},
};

class HlsSlowSegment : public HlsShortTimeouts, public testing::WithParamInterface<SlowSegmentCase> {};

TEST_P(HlsSlowSegment, EndsTheStream)
{
    const SlowSegmentCase &c = GetParam();
    const std::string id = uniqueId();
    const std::string slow = faultUrl("/hls/trickle?rate=" + std::to_string(c.bytesPerSecond) + "&id=" + id);
    // Two segments that play, then every later one trickles.
    HSTREAM h = open(faultHls(id, "advance=time&good=2&target=" + std::to_string(c.targetSeconds)
                                      + "&to=" + vavurtest::urlEncode(slow)));
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    MetaRecorder rec;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
    prebuffer(h, 10s);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // Two seconds of audio, then the read time-out (3 s) or the slow
    // segment's deadline (3 + 3 + 2 x 1 s); the trickle itself goes on for
    // two minutes.
    EXPECT_TRUE(waitForEnd(h, rec, Clock::now() + 30s)) << "still connected to a segment that never arrives";
    BASS_StreamFree(h);
    EXPECT_NE(faultLog("/hls/trickle?rate=" + std::to_string(c.bytesPerSecond) + "&id=" + id), "")
        << "the slow segment was never asked for";
}

INSTANTIATE_TEST_SUITE_P(Segments, HlsSlowSegment, testing::ValuesIn(slowSegmentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A target duration of a tenth of a millisecond: the playlist is reloaded
// at a sane pace (at most two loads a second), not in a busy loop.
TEST_F(HlsShortTimeouts, ReloadsATinyTargetDurationAtASanePace)
{
    const std::string id = uniqueId();
    const auto opened = Clock::now();
    HSTREAM h = open(faultHls(id, "advance=time&target=0.0001"));
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    prebuffer(h, 10s);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    std::this_thread::sleep_for(6s);
    // Playing, or stalled for a moment on a loaded machine: not ended.
    EXPECT_NE(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED)) << "the station ended";
    BASS_StreamFree(h);
    const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
    const auto loads = lines(faultLog("/hls/live.m3u8?id=" + id + "&")).size();
    std::size_t segments = 0;
    for (const auto &l : lines(faultLog("&id=" + id + " ")))
        segments += l.find("/hls/seg?") != std::string::npos;
    EXPECT_LE(loads, 2 * seconds + 4) << "loads of the playlist in " << seconds << " s";
    EXPECT_GE(loads, 3u) << "the playlist was not reloaded";
    EXPECT_GT(segments, 0u);
}

// Segment fetches that fail in a row end the stream; and a window that has
// jumped ahead is joined near its live end. Either way a playlist of 2048
// segments somewhere else brings that server a few requests, not thousands.
struct FailedSegmentCase {
    const char *name;
    const char *query; // window of the fault server's playlist
};

void PrintTo(const FailedSegmentCase &c, std::ostream *os) { *os << c.name; }

const FailedSegmentCase failedSegmentCases[] = {
    // Not one segment of the window is there, and each load lists 2048 new ones.
    {"EverySegmentFails", "n=2048&advance=jump&good=0"},
    // The first window plays; from the second load on, every segment fails.
    {"FailingAfterAJump", "n=2048&advance=jump&good=2048"},
};

class HlsFailedSegments : public HlsShortTimeouts, public testing::WithParamInterface<FailedSegmentCase> {};

TEST_P(HlsFailedSegments, EndTheStreamAfterAFew)
{
    const FailedSegmentCase &c = GetParam();
    LoopbackServer elsewhere(
        [](const LoopbackServer::Conn &conn) { conn.send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"); });
    const std::string id = uniqueId();
    HSTREAM h = open(faultHls(id, std::string(c.query) + "&to=" + vavurtest::urlEncode(elsewhere.url("/seg"))));
    if (h) {
        MetaRecorder rec;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
        prebuffer(h, 10s);
        BASS_ChannelPlay(h, FALSE);
        EXPECT_TRUE(waitForEnd(h, rec, Clock::now() + 20s)) << "still playing a window whose segments all fail";
        BASS_StreamFree(h);
    } else {
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    }
    EXPECT_GE(elsewhere.connections(), 1);
    EXPECT_LE(elsewhere.connections(), 8) << "requests for segments that are not there";
}

INSTANTIATE_TEST_SUITE_P(Windows, HlsFailedSegments, testing::ValuesIn(failedSegmentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A window of 2048 segments that jumps ahead past everything fetched: the
// stream goes on from its last three seconds, as at the start, not from its
// oldest segment half an hour behind.
TEST_F(HlsShortTimeouts, JoinsAWindowThatJumpedAheadNearItsEnd)
{
    const std::string id = uniqueId();
    HSTREAM h = open(faultHls(id, "n=2048&advance=once&jump=4096"));
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    MetaRecorder rec;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
    prebuffer(h, 10s);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // The window stays where it jumped to: the stall limit ends the stream.
    EXPECT_TRUE(waitForEnd(h, rec, Clock::now() + 30s)) << "still playing a window that never moved again";
    BASS_StreamFree(h);
    std::vector<long> fetched;
    const std::regex seg(R"(/hls/seg\?n=(\d+)&)");
    for (const auto &l : lines(faultLog("&id=" + id + " "))) {
        std::smatch m;
        if (std::regex_search(l, m, seg))
            fetched.push_back(std::stol(m[1]));
    }
    EXPECT_EQ(fetched, (std::vector<long>{2045, 2046, 2047, 6141, 6142, 6143}));
}

} // namespace
