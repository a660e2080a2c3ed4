// The stream engine on its main paths, against the local Icecast, the fault
// server and the sound server: every format sounds with its own tone, a stop
// silences it, playlists lead to their stream, response headers and titles
// reach the caller, title changes fire the metadata sync, and a released
// stream sends no more syncs.
#include "StreamTestSupport.h"

#include "HttpGet.h"
#include "SoundProbe.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace streamtest;
using vavurtest::requireEnv;
using vavurtest::SoundProbe;

namespace {

// Takes a std::string where requireEnv is handed a C string, so the case tables below can pass
// either kind of name.
std::string env(const std::string &name) { return requireEnv(name.c_str()); }

// ---------------------------------------------------------------- sound
struct SoundCase {
    const char *name;
    std::string (*url)(const std::string &id);
    const char *toneVar; // frequency of what must sound
    DWORD ctype;         // what BASS_ChannelGetInfo says it is
    DWORD freq;
};

// GoogleTest finds this by its name and the parameter type, and then shows the case name in its
// reports instead of the raw bytes of the struct.
void PrintTo(const SoundCase &c, std::ostream *os) { *os << c.name; }

std::string icecast(const char *var) { return env(var); }

const SoundCase soundCases[] = {
    {"Mp3", [](const std::string &) { return icecast("VAVUR_STREAM_MP3"); }, "VAVUR_TONE_MP3", BASS_CTYPE_STREAM_MP3, 44100},
    {"Aac", [](const std::string &) { return icecast("VAVUR_STREAM_AAC"); }, "VAVUR_TONE_AAC", BASS_CTYPE_STREAM_AAC, 44100},
    {"OggVorbis", [](const std::string &) { return icecast("VAVUR_STREAM_OGG"); }, "VAVUR_TONE_OGG", BASS_CTYPE_STREAM_OGG, 44100},
    {"OggOpus", [](const std::string &) { return icecast("VAVUR_STREAM_OPUS"); }, "VAVUR_TONE_OPUS", BASS_CTYPE_STREAM_OPUS, 48000},
    {"OggFlac", [](const std::string &) { return icecast("VAVUR_STREAM_FLAC"); }, "VAVUR_TONE_FLAC", BASS_CTYPE_STREAM_FLAC_OGG, 44100},
    {"ChainedOgg", [](const std::string &) { return icecast("VAVUR_STREAM_OGG_CHAIN"); }, "VAVUR_TONE_OGG_CHAIN", BASS_CTYPE_STREAM_OGG, 44100},
    {"Icy200Ok", [](const std::string &id) { return faultUrl("/icy?id=" + id); }, "VAVUR_FAULT_TONE", BASS_CTYPE_STREAM_MP3, 44100},
    {"UntypedWithoutBurst",
     [](const std::string &id) {
         return faultUrl("/icy?burst=0&metaint=none&ctype=application/octet-stream&id=" + id);
     },
     "VAVUR_FAULT_TONE", BASS_CTYPE_STREAM_MP3, 44100},
    {"PlsToMp3",
     [](const std::string &) { return faultUrl("/pls?entry=" + vavurtest::urlEncode(icecast("VAVUR_STREAM_MP3"))); },
     "VAVUR_TONE_MP3", BASS_CTYPE_STREAM_MP3, 44100},
    {"M3uToAac",
     [](const std::string &) { return faultUrl("/m3u?entry=" + vavurtest::urlEncode(icecast("VAVUR_STREAM_AAC"))); },
     "VAVUR_TONE_AAC", BASS_CTYPE_STREAM_AAC, 44100},
    {"M3u8ToOgg",
     [](const std::string &) { return faultUrl("/m3u8?entry=" + vavurtest::urlEncode(icecast("VAVUR_STREAM_OGG"))); },
     "VAVUR_TONE_OGG", BASS_CTYPE_STREAM_OGG, 44100},
    {"RedirectToOpus",
     [](const std::string &) { return faultUrl("/redirect?to=" + vavurtest::urlEncode(icecast("VAVUR_STREAM_OPUS"))); },
     "VAVUR_TONE_OPUS", BASS_CTYPE_STREAM_OPUS, 48000},
};

class EngineSound : public testing::TestWithParam<SoundCase> {};

TEST_P(EngineSound, PlaysItsToneAndStopSilencesIt)
{
    const SoundCase &c = GetParam();
    const double hz = std::stod(env(c.toneVar));
    SoundProbe probe;
    ASSERT_TRUE(probe.waitForSilence(5s)) << "the sink must be quiet before the test: " << probe.describe();
    const std::string url = c.url(uniqueId());
    HSTREAM h = open(url);
    ASSERT_NE(h, 0u) << url << ": error " << BASS_ErrorGetCode();
    EXPECT_NE(prebuffer(h), -2) << "pre-buffering never finished";
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_TRUE(probe.waitForTone(hz, 12, 10s)) << url << ": " << probe.describe();
    // What the station sends, before the conversion to the output.
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info)) << BASS_ErrorGetCode();
    EXPECT_EQ(info.ctype, c.ctype);
    EXPECT_EQ(info.freq, c.freq);
    EXPECT_EQ(info.chans, 2u);
    ASSERT_TRUE(BASS_ChannelStop(h));
    EXPECT_TRUE(probe.waitForSilence(3s)) << "still sounding after the stop: " << probe.describe();
    BASS_StreamFree(h); // released by the stop already (auto-free): must be harmless
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineSound, testing::ValuesIn(soundCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The bit rate the engine measures is the one the station sends (the MP3
// mount's encoder runs at a constant 128 kbit/s), whatever its headers say;
// none is told before 4 s of audio; a stream that is gone has no info.
TEST(EngineStreamInfo, MeasuresTheBitRateTheStationSends)
{
    HSTREAM h = open(env("VAVUR_STREAM_MP3"));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    float kbps = -1;
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_BITRATE, &kbps)) << BASS_ErrorGetCode();
    EXPECT_EQ(kbps, 0.0f) << "nothing decoded yet";
    prebuffer(h);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (kbps <= 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_BITRATE, &kbps));
    }
    EXPECT_GE(kbps, 115.0f);
    EXPECT_LE(kbps, 145.0f);
    EXPECT_FALSE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_BITRATE, 64.0f)) << "the measure is read only";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    EXPECT_FALSE(BASS_ChannelGetInfo(h, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_StreamFree(h);
    BASS_CHANNELINFO info{};
    EXPECT_FALSE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// The MP3 mount playing from silence at the sink, its tone heard there; 0,
// with the failure recorded, when it does not get there.
HSTREAM playHeardMp3(SoundProbe &probe)
{
    if (!probe.waitForSilence(5s)) {
        ADD_FAILURE() << "the sink is not silent first: " << probe.describe();
        return 0;
    }
    const HSTREAM h = open(env("VAVUR_STREAM_MP3"));
    if (h == 0) {
        ADD_FAILURE() << "no stream: error " << BASS_ErrorGetCode();
        return 0;
    }
    prebuffer(h);
    if (!BASS_ChannelPlay(h, FALSE) || !probe.waitForTone(std::stod(env("VAVUR_TONE_MP3")), 12, 10s)) {
        ADD_FAILURE() << "the tone is not heard: error " << BASS_ErrorGetCode() << ", " << probe.describe();
        BASS_StreamFree(h);
        return 0;
    }
    return h;
}

TEST(EngineSoundFree, FreeSilencesAPlayingStream)
{
    SoundProbe probe;
    HSTREAM h = playHeardMp3(probe);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_FALSE(BASS_ChannelPlay(h, FALSE)) << "a released handle must not play again";
}

// A stop must silence the stream within 0.2 s although the output keeps a
// period queued at the sound server; 0.3 s allows for the probe's own delay.
TEST(EngineSoundStop, SilencesWithinAFractionOfASecond)
{
    SoundProbe probe;
    for (int i = 0; i < 3; ++i) {
        HSTREAM h = playHeardMp3(probe);
        ASSERT_NE(h, 0u);
        // a stop at some point within a period
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * i));
        ASSERT_TRUE(BASS_ChannelStop(h));
        const auto lasts = probe.soundLastsFor(1s);
        EXPECT_LE(lasts, 300ms) << "stop " << i << ": sound went on for " << lasts.count() << " ms";
        BASS_StreamFree(h);
    }
}

// ---------------------------------------------------------------- volume

// The largest step between two neighbouring samples: a tone's own is small
// (2 pi f A / rate), a gain that jumps adds the whole jump at once.
int largestStep(const std::vector<int16_t> &s)
{
    int most = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        most = std::max(most, std::abs(int(s[i]) - int(s[i - 1])));
    return most;
}

// The volume is heard at the sink, and a change, down to silence and back,
// goes there without a jump in the wave (heard as a click).
TEST(EngineVolume, LevelFollowsTheVolumeAndChangesWithoutAJump)
{
    SoundProbe probe;
    HSTREAM h = playHeardMp3(probe);
    ASSERT_NE(h, 0u);
    const std::vector<int16_t> steady = probe.samples(500ms);
    // The louder of two stretches: a stall under load makes one quieter.
    const double full = std::max(SoundProbe::analyse(steady).rms, probe.listen(500ms).rms);
    const int ownStep = largestStep(steady);

    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
    double level = 0;
    bool half = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + 8s;
         !half && std::chrono::steady_clock::now() < giveUp;) {
        level = probe.listen(500ms).rms / full;
        half = std::abs(level - 0.5) <= 0.1;
    }
    EXPECT_TRUE(half) << "at " << level << " of full " << full;

    // The changes land inside the recording: it holds what the sink had
    // queued before them. A stall of the output under load is a jump too,
    // so one clean try of three will do; without a ramp every change jumps
    // (unless it falls on a zero crossing).
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
    int step = 0;
    bool clean = false;
    for (int attempt = 0; attempt < 3 && !clean; ++attempt) {
        std::this_thread::sleep_for(400ms);
        std::thread changes([h] {
            std::this_thread::sleep_for(300ms);
            BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.0f);
            std::this_thread::sleep_for(500ms);
            BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f);
        });
        const std::vector<int16_t> around = probe.samples(1600ms);
        changes.join();
        // Both changes are in it: a silent stretch between sound.
        bool silentStretch = false;
        for (std::size_t at = 0; at + 4410 <= around.size(); at += 2205)
            silentStretch =
                silentStretch
                || SoundProbe::analyse(std::vector<int16_t>(around.begin() + at, around.begin() + at + 4410)).silent();
        step = largestStep(around);
        clean = silentStretch && step <= 2 * ownStep + 50;
    }
    EXPECT_TRUE(clean) << "largest step " << step << ", the tone's own " << ownStep;
    BASS_StreamFree(h);
}

// The output's master level (BASS_SetVolume) over a stream's own volume: at
// the sink they multiply.
struct LevelCase {
    const char *name;
    float master;
    float stream;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

const LevelCase levelCases[] = {
    {"HalfMaster", 0.5f, 1.0f},
    {"HalfOfHalf", 0.5f, 0.5f},
    {"QuarterMaster", 0.25f, 1.0f},
};

class EngineMasterLevel : public testing::TestWithParam<LevelCase> {
protected:
    void TearDown() override { BASS_SetVolume(1.0f); }
};

TEST_P(EngineMasterLevel, MultipliesTheStreamsVolumeAtTheSink)
{
    SoundProbe probe;
    HSTREAM h = playHeardMp3(probe);
    ASSERT_NE(h, 0u);
    const double full = std::max(probe.listen(500ms).rms, probe.listen(500ms).rms);

    ASSERT_TRUE(BASS_SetVolume(GetParam().master));
    EXPECT_FLOAT_EQ(BASS_GetVolume(), GetParam().master);
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, GetParam().stream));
    const double want = double(GetParam().master) * GetParam().stream;
    double level = 0;
    bool reached = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + 8s;
         !reached && std::chrono::steady_clock::now() < giveUp;) {
        level = probe.listen(500ms).rms / full;
        reached = std::abs(level - want) <= 0.25 * want;
    }
    EXPECT_TRUE(reached) << "at " << level << " of full " << full << ", wanted " << want;
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Levels, EngineMasterLevel, testing::ValuesIn(levelCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct LevelArgumentCase {
    const char *name;
    float given;
    bool accepted;
    float kept; // what BASS_GetVolume says afterwards
};

void PrintTo(const LevelArgumentCase &c, std::ostream *os) { *os << c.name; }

const LevelArgumentCase levelArgumentCases[] = {
    {"Silent", 0.0f, true, 0.0f},     {"Full", 1.0f, true, 1.0f},          {"AboveFullIsFull", 3.0f, true, 1.0f},
    {"Negative", -0.1f, false, 0.7f}, {"NaN", std::nanf(""), false, 0.7f},
};

class EngineMasterLevelArgument : public testing::TestWithParam<LevelArgumentCase> {
protected:
    void TearDown() override { BASS_SetVolume(1.0f); }
};

TEST_P(EngineMasterLevelArgument, IsCheckedAndKept)
{
    ASSERT_TRUE(BASS_SetVolume(0.7f));
    EXPECT_EQ(bool(BASS_SetVolume(GetParam().given)), GetParam().accepted);
    EXPECT_EQ(BASS_ErrorGetCode(), GetParam().accepted ? BASS_OK : BASS_ERROR_ILLPARAM);
    EXPECT_FLOAT_EQ(BASS_GetVolume(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Values, EngineMasterLevelArgument, testing::ValuesIn(levelArgumentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The Icecast MP3 mount, pre-buffered and playing; 0 when it cannot open.
HSTREAM playing()
{
    const HSTREAM h = open(env("VAVUR_STREAM_MP3"));
    if (h) {
        prebuffer(h);
        BASS_ChannelPlay(h, FALSE);
    }
    return h;
}

// What makes a playing stream quiet, and what brings it back; each must be
// heard at the sink within 0.1 s although the output keeps some 0.2 s
// queued at the sound server, and without a jump in the wave.
struct QuietCase {
    const char *name;
    void (*quiet)(HSTREAM h);
    void (*sound)(HSTREAM &h);
    bool soundsAgainWithoutAJump; // a new stream starts where its station is
};

void PrintTo(const QuietCase &c, std::ostream *os) { *os << c.name; }

const QuietCase quietCases[] = {
    {"MasterLevelToSilence", [](HSTREAM) { BASS_SetVolume(0.0f); }, [](HSTREAM &) { BASS_SetVolume(1.0f); }, true},
    // The player's streams are released by their stop: the next is a new one.
    {"Stop", [](HSTREAM h) { BASS_ChannelStop(h); }, [](HSTREAM &h) { h = playing(); }, false},
};

class EngineQuiet : public testing::TestWithParam<QuietCase> {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        // Under Wine the output goes through winepulse, whose own period
        // holds some 150 ms (sound went on 150, 110, 70, 40 ms after changes
        // 37 ms apart) and whose stop cuts the wave mid-period: the bounds
        // here are those of the engine's Linux output.
        GTEST_SKIP() << "the output's latency and its stop are winepulse's under Wine, not the engine's";
#endif
        ASSERT_TRUE(probe.waitForSilence(5s)) << probe.describe();
        h = playing();
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    }
    void TearDown() override
    {
        BASS_StreamFree(h);
        BASS_SetVolume(1.0f);
    }

    const double hz = std::stod(env("VAVUR_TONE_MP3"));
    SoundProbe probe;
    HSTREAM h = 0;
};

// Changes at different points of a device period. The probe adds some 20 ms
// of its own; a stall under load may delay one change, so three of four do.
TEST_P(EngineQuiet, IsHeardWithinATenthOfASecond)
{
    int quick = 0;
    std::string heard;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * i));
        GetParam().quiet(h);
        const auto lasts = probe.soundLastsFor(600ms);
        quick += lasts <= 100ms;
        heard += " " + std::to_string(lasts.count());
        GetParam().sound(h);
        ASSERT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    }
    EXPECT_GE(quick, 3) << "sound went on for (ms)" << heard;
}

// The wave around the change (and the way back, where that is smooth). The
// sound server applies a level as a jump, as large as the wave itself where
// it falls, and a stream cut off between two samples is one too. Stepped,
// what is left is the server re-rendering what it held, which at times
// shifts the wave by a sample or two: a few times the tone's own step, well
// below half its amplitude. A stall of the output under load is a jump as
// well, so two tries of three will do.
TEST_P(EngineQuiet, GoesQuietWithoutAJump)
{
    const std::vector<int16_t> steady = probe.samples(500ms);
    const int amplitude = *std::max_element(steady.begin(), steady.end());
    const bool back = GetParam().soundsAgainWithoutAJump;
    int clean = 0;
    std::string steps;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::thread changes([this, back] {
            std::this_thread::sleep_for(300ms);
            GetParam().quiet(h);
            if (back) {
                std::this_thread::sleep_for(500ms);
                GetParam().sound(h);
            }
        });
        const std::vector<int16_t> around = probe.samples(1300ms);
        changes.join();
        // The change is in it: silent from 0.2 s after it until shortly
        // before the way back (which the sink may render a little early).
        const auto from = around.begin() + 22050;
        const bool quiet = SoundProbe::analyse(std::vector<int16_t>(from, from + 8820)).silent();
        const int step = largestStep(around);
        clean += quiet && step <= amplitude / 2;
        steps += " " + std::to_string(step) + (quiet ? "" : " (not silent)");
        if (!back)
            GetParam().sound(h);
        ASSERT_TRUE(probe.waitForTone(hz, 12, 10s)) << probe.describe();
    }
    EXPECT_GE(clean, 2) << "largest steps" << steps << "; the tone's amplitude " << amplitude << ", its own step "
                        << largestStep(steady);
}

INSTANTIATE_TEST_SUITE_P(Ways, EngineQuiet, testing::ValuesIn(quietCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pre-buffering
// The player starts playback only once the download buffer is more than 75 %
// full or the connection has ended, so an open, connected stream must get
// past 75 % before anything plays, whatever the server's metadata interval
// and burst.
struct PrebufferCase {
    const char *name;
    // Takes no id, unlike the URL builder of SoundCase, as these tests have no use for one.
    std::string (*url)();
};

void PrintTo(const PrebufferCase &c, std::ostream *os) { *os << c.name; }

// The metadata intervals lie on both sides of the default 8192 and include none at all, and the
// bursts run from nothing to 300000 bytes, so the threshold can't be met by fitting the buffer to
// one server's habits.
const PrebufferCase prebufferCases[] = {
    {"IcecastMp3", [] { return env("VAVUR_STREAM_MP3"); }},
    {"IcecastAac", [] { return env("VAVUR_STREAM_AAC"); }},
    {"IcecastOgg", [] { return env("VAVUR_STREAM_OGG"); }},
    {"Metaint8192", [] { return faultUrl("/icy?metaint=8192"); }},
    {"Metaint16000", [] { return faultUrl("/icy?metaint=16000"); }},
    {"Metaint1000", [] { return faultUrl("/icy?metaint=1000"); }},
    {"NoMetadata", [] { return faultUrl("/icy?metaint=none"); }},
    {"NoBurst", [] { return faultUrl("/icy?burst=0"); }},
    {"BigBurst", [] { return faultUrl("/icy?burst=300000"); }},
};

class EnginePrebuffer : public testing::TestWithParam<PrebufferCase> {};

TEST_P(EnginePrebuffer, FillsPastThePlayersStartThreshold)
{
    // a few opens: how the network splits the bytes varies from one to the next
    for (int i = 0; i < 4; ++i) {
        HSTREAM h = open(GetParam().url());
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // Signed, because prebuffer can also return a negative code such as -2; that fails the
        // comparison with 75 too.
        const long percent = prebuffer(h, 15s);
        EXPECT_GT(percent, 75) << "open " << i << ": buffer " << BASS_StreamGetFilePosition(h, BASS_FILEPOS_BUFFER)
                               << " of " << BASS_StreamGetFilePosition(h, BASS_FILEPOS_END) << " bytes, connected "
                               << BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED);
        // Pre-buffering may also finish because the connection ended, so a full buffer counts only
        // while the server is still connected.
        EXPECT_NE(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED), 0u);
        BASS_StreamFree(h);
        // EXPECT doesn't leave the loop, so this does, after the stream is released: one bad open
        // is reported once instead of up to four times.
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EnginePrebuffer, testing::ValuesIn(prebufferCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A server that sends no backlog delivers audio only as fast as it plays, so
// the player's start waits for every byte up to its mark: the mark must come
// after well under a second of audio. Counted in bytes received, which the
// server paces at the bit rate (16000 bytes a second), not in time. The
// untyped case is ffmpeg's own HTTP server, whose body is
// application/octet-stream.
const PrebufferCase noBurstCases[] = {
    {"Mp3", [] { return faultUrl("/icy?burst=0&metaint=none"); }},
    {"Untyped", [] { return faultUrl("/icy?burst=0&metaint=none&ctype=application/octet-stream"); }},
    {"Shoutcast", [] { return faultUrl("/icy?burst=0"); }},
};

class EngineNoBurst : public testing::TestWithParam<PrebufferCase> {};

TEST_P(EngineNoBurst, ReachesThePlayersMarkWithinASecondOfAudio)
{
    // 16000 bytes a second is 128 kbit/s. A mark reached after 12000 bytes would be 12000 * 1000 /
    // 16000 = 750 ms of audio.
    constexpr QWORD kBytesPerSecond = 16000;
    HSTREAM h = open(GetParam().url());
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const long percent = prebuffer(h, 15s);
    // Read straight after pre-buffering, since the download goes on and a later reading would
    // count bytes that came after the mark.
    const QWORD received = BASS_StreamGetFilePosition(h, BASS_FILEPOS_DOWNLOAD);
    EXPECT_GT(percent, 75);
    // Guards the byte count below: a stream that ended early would also show few bytes received,
    // without the mark having been reached in the way the player needs.
    EXPECT_NE(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED), 0u) << "the server ended the stream";
    EXPECT_LT(received, kBytesPerSecond) << "the mark came after " << received << " bytes ("
                                         << received * 1000 / kBytesPerSecond << " ms of audio); END "
                                         << BASS_StreamGetFilePosition(h, BASS_FILEPOS_END);
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineNoBurst, testing::ValuesIn(noBurstCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- headers
struct HeaderCase {
    const char *name;
    std::string (*url)();
    DWORD kind;                     // where the headers must be
    // Compared as whole lines, spaces included: "icy-name:First" and "icy-name: Spaced" are
    // different entries, and the engine must not tidy either.
    std::vector<std::string> lines; // lines that must be among them
    const char *statusPrefix;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// HttpFromShoutcastServer has icy- headers but an HTTP status line, and must be reported as HTTP:
// the status line decides the kind, not the header names. IcyWithExtraHeader sends icy-name twice
// and expects both lines, so a repeated header must not replace the first.
const HeaderCase headerCases[] = {
    {"IcecastHttp",
     [] { return env("VAVUR_STREAM_MP3"); },
     BASS_TAG_HTTP,
     {"icy-name:Vavur Test mp3 440 Hz", "Content-Type: audio/mpeg"},
     "HTTP/1."},
    {"ShoutcastIcy",
     [] { return faultUrl("/icy?name=Radyo%20%C3%87a%C4%9Fr%C4%B1&br=96&genre=Halk"); },
     BASS_TAG_ICY,
     {"icy-name:Radyo Çağrı", "icy-br:96", "icy-genre:Halk", "icy-metaint:8192"},
     "ICY 200"},
    {"IcyWithExtraHeader",
     [] { return faultUrl("/icy?hdr=icy-name:%20Spaced&name=First"); },
     BASS_TAG_ICY,
     {"icy-name:First", "icy-name: Spaced"},
     "ICY 200"},
    {"HttpFromShoutcastServer",
     [] { return faultUrl("/icy?http=1&br=128"); },
     BASS_TAG_HTTP,
     {"icy-name:Fault Radio", "icy-br:128"},
     "HTTP/1."},
};

class EngineHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(EngineHeaders, ReachTheCallerAsTagLines)
{
    const HeaderCase &c = GetParam();
    HSTREAM h = open(c.url());
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const auto lines = tagLines(BASS_ChannelGetTags(h, c.kind));
    // Must stop the test when it fails, as front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << "no headers of kind " << c.kind;
    // rfind with position 0 looks only at the start of the line, so this is a "starts with" test;
    // a prefix found further on gives npos and fails.
    EXPECT_EQ(lines.front().rfind(c.statusPrefix, 0), 0u) << "status line: " << lines.front();
    // Looks for each line anywhere in the list; order and additional headers don't matter.
    for (const auto &want : c.lines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << "missing header line: " << want;
    // the other kind stays empty, so the player takes the right one
    const DWORD other = c.kind == BASS_TAG_ICY ? BASS_TAG_HTTP : BASS_TAG_ICY;
    const char *o = BASS_ChannelGetTags(h, other);
    EXPECT_TRUE(o == nullptr || *o == '\0') << "headers reported under both kinds";
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineHeaders, testing::ValuesIn(headerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- titles on arrival
struct TitleCase {
    const char *name;
    const char *query;
    // Compared up to the first NUL, so the zero padding of a metadata block is not part of it.
    std::string meta; // exact bytes of BASS_TAG_META
};

void PrintTo(const TitleCase &c, std::ostream *os) { *os << c.name; }

// The engine must hand over the block's bytes untouched. In TurkishCp1254 the letter Ş stays the
// single byte DE, whereas TurkishUtf8 has C5 9E, so no conversion may happen here. The literals
// are split before "ark" because 'a' is a hex digit and would otherwise be read as part of the
// escape. A block without StreamTitle is still delivered.
const TitleCase titleCases[] = {
    {"Ascii", "title=Artist%20-%20Song", "StreamTitle='Artist - Song';StreamUrl='';"},
    {"TurkishUtf8", "title=%C5%9Eark%C4%B1%20%C4%B0%C3%A7in",
     "StreamTitle='\xC5\x9E"
     "ark\xC4\xB1 \xC4\xB0\xC3\xA7in';StreamUrl='';"},
    {"TurkishCp1254", "charset=cp1254&title=%C5%9Eark%C4%B1%20%C4%B0%C3%A7in",
     "StreamTitle='\xDE"
     "ark\xFD \xDD\xE7in';StreamUrl='';"},
    {"SemicolonInside", "rawmeta=StreamTitle%3D%27Rock%3BPop%27%3B", "StreamTitle='Rock;Pop';"},
    {"EmptyTitle", "rawmeta=StreamTitle%3D%27%27%3B", "StreamTitle='';"},
    {"NoStreamTitle", "rawmeta=StreamUrl%3D%27http%3A%2F%2Fx%27%3B", "StreamUrl='http://x';"},
};

class EngineTitle : public testing::TestWithParam<TitleCase> {};

// The first block follows 4096 bytes of audio, about a quarter of a second at 128 kbit/s. The
// stream is never played, so the tag has to be there from downloading alone.
TEST_P(EngineTitle, FirstBlockIsReadableAfterPrebuffering)
{
    HSTREAM h = open(faultUrl(std::string("/icy?metaint=4096&") + GetParam().query));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    prebuffer(h);
    const char *meta = BASS_ChannelGetTags(h, BASS_TAG_META);
    ASSERT_NE(meta, nullptr) << "no metadata after pre-buffering, error " << BASS_ErrorGetCode();
    EXPECT_EQ(std::string(meta), GetParam().meta);
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Blocks, EngineTitle, testing::ValuesIn(titleCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EngineTitleAbsent, StreamWithoutMetadataHasNoMetaTag)
{
    HSTREAM h = open(env("VAVUR_STREAM_OGG"));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    prebuffer(h);
    // Null is required, not an empty string, so a caller can tell "no metadata" from the empty
    // title of the EmptyTitle case.
    EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_META), nullptr);
    BASS_StreamFree(h);
}

// ---------------------------------------------------------------- title changes
struct ChangeCase {
    const char *name;
    // The URL read from this variable serves twice: to open the stream and to tell Icecast which
    // mount gets the new title.
    const char *urlVar;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class EngineTitleChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(EngineTitleChange, IcecastUpdateFiresTheMetaSyncWithTheNewTitle)
{
    const std::string url = env(GetParam().urlVar);
    HSTREAM h = open(url);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // The sync writes to this recorder through the user pointer, so it must live until the stream
    // is released at the end of the test.
    MetaRecorder rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &MetaRecorder::onMeta, &rec), 0u) << BASS_ErrorGetCode();
    prebuffer(h);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // The unique id keeps a title left on the mount by an earlier run from matching, and the
    // Turkish letters check that UTF-8 comes through whole.
    const std::string title = "Yayın Çağrısı " + uniqueId();
    // Sent only once the sync is set and the stream plays, so the change can't slip by before
    // anyone listens for it.
    vavurtest::setIcecastTitle(url, title);
    EXPECT_TRUE(rec.waitForTitle(title, 10s))
        << "sync saw " << rec.snapshot().size()
        << " blocks, last: " << (rec.snapshot().empty() ? "-" : rec.snapshot().back());
    // The tag is checked apart from the sync: a caller that reads it after the change must find
    // the new title too.
    const char *meta = BASS_ChannelGetTags(h, BASS_TAG_META);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(titleOf(meta), title);
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Mounts, EngineTitleChange,
                         testing::Values(ChangeCase{"Mp3", "VAVUR_STREAM_TITLES_MP3"},
                                         ChangeCase{"Aac", "VAVUR_STREAM_TITLES_AAC"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A server sends its block every interval, changed or not, and a hostile one
// may ask for a block after every byte of audio: neither may have the sync
// run for more than what is news.
struct FloodCase {
    const char *name;
    const char *query;
    bool mustOpen; // else a failed open counts as an answer too
    int maxSyncs;  // over the seconds of playback below
};

void PrintTo(const FloodCase &c, std::ostream *os) { *os << c.name; }

class EngineMetaFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(EngineMetaFlood, SyncFiresOnlyForANewBlock)
{
    const FloodCase &c = GetParam();
    HSTREAM h = open(faultUrl(std::string("/icy?") + c.query + "&id=" + uniqueId()));
    if (!c.mustOpen && h == 0)
        return;
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    MetaRecorder rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &MetaRecorder::onMeta, &rec), 0u);
    prebuffer(h);
    BASS_ChannelPlay(h, FALSE);
    // Several blocks a second arrive meanwhile (the opening burst holds more).
    std::this_thread::sleep_for(3s);
    EXPECT_LE(rec.calls.load(), c.maxSyncs);
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Blocks, EngineMetaFlood,
                         testing::Values(FloodCase{"SameTitleEveryBlock",
                                                   "metaint=8192&title=Hep%20Ayn%C4%B1&burst=262144", true, 1},
                                         // An interval of one byte counts as no interval: no block is read.
                                         FloodCase{"NewTitleAfterEveryByte", "metaint=1&every=0.000001", false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EngineSyncLifetime, NoSyncAfterStreamFree)
{
    // the fault server changes the title every second
    HSTREAM h = open(faultUrl("/icy?every=1&metaint=2048&id=" + uniqueId()));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    MetaRecorder rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &MetaRecorder::onMeta, &rec), 0u);
    prebuffer(h);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // three different titles: the sync keeps firing while the stream lives
    auto distinct = [&] {
        // Sorts a copy, since syncs may still be adding to the recorder. std::unique drops only
        // neighbouring repeats, hence the sort first: A, B, A becomes A, A, B and counts as 2.
        auto m = rec.snapshot();
        std::sort(m.begin(), m.end());
        return std::unique(m.begin(), m.end()) - m.begin();
    };
    const auto until = std::chrono::steady_clock::now() + 12s;
    while (distinct() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    // Shows that the sync was firing repeatedly before the release; otherwise the quiet afterwards
    // would mean nothing.
    ASSERT_GE(distinct(), 3) << "the sync saw " << rec.calls << " blocks";
    EXPECT_TRUE(BASS_StreamFree(h));
    // Taken after BASS_StreamFree has returned, so a sync that was still finishing during the
    // release is allowed and only later ones count.
    const int after = rec.calls.load();
    // At one title a second this spans at least two further changes, enough for a sync that
    // outlived its stream to show up.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(rec.calls.load(), after) << "a sync ran after BASS_StreamFree returned";
    EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_META), nullptr);
}

TEST(EngineSyncLifetime, EndSyncFiresWhenTheServerCloses)
{
    HSTREAM h = open(faultUrl("/icy?cut=90000&id=" + uniqueId()));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    MetaRecorder rec;
    // Set before playback starts, so the end can't pass unnoticed however early the server closes.
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec), 0u);
    prebuffer(h);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    // 90000 bytes are under 6 s of audio at 128 kbit/s
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (rec.ends == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    // Exactly one: 0 means the wait ran out, and more than one means the end was reported
    // repeatedly.
    EXPECT_EQ(rec.ends.load(), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
    BASS_StreamFree(h);
}

} // namespace
