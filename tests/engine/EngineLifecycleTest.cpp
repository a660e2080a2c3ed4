// The engine's lifecycle through the exported calls, at the real sound
// server and a loopback HTTP server: BASS_Init and BASS_Free from several
// threads, streams that release themselves on their own threads, the end of
// a stream stopped before its last samples were heard, and the texts that
// BASS_GetConfigPtr hands out. Each test initialises the engine itself.
#include "LoopbackServer.h"
#include "TestEnv.h"

#include "engine/bass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string fileBytes(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const std::string &toneBytes()
{
    static const std::string mp3 = fileBytes(ENGINE_TEST_MP3);
    return mp3;
}

// 0.3 s of audio: fewer samples than a stream keeps decoded ahead, so the
// whole of it is decoded at once, and its end is reached while it plays.
const std::string &blipBytes()
{
    static const std::string mp3 = fileBytes(ENGINE_TEST_BLIP);
    return mp3;
}

void route(const LoopbackServer::Conn &c)
{
    const std::string &mp3 = toneBytes();
    if (c.path() == "/live") {
        // An ICY station sending a title with every 8 KiB of audio, for ever.
        if (!c.send("ICY 200 OK\r\nicy-br:128\r\nicy-metaint:8192\r\ncontent-type:audio/mpeg\r\n\r\n"))
            return;
        std::size_t pos = 0;
        for (int block = 0; !c.server->stopping(); ++block) {
            std::string chunk;
            while (chunk.size() < 8192) {
                std::size_t n = std::min(8192 - chunk.size(), mp3.size() - pos);
                chunk.append(mp3, pos, n);
                pos = (pos + n) % mp3.size();
            }
            chunk += icyMetaBlock("StreamTitle='Title " + std::to_string(block) + "';");
            if (!c.send(chunk) || !c.pause(50ms))
                return;
        }
    } else if (c.path() == "/blip.mp3") {
        const std::string &blip = blipBytes();
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(blip.size())
               + "\r\n\r\n" + blip);
    }
}

class EngineLifecycle : public testing::Test {
protected:
    void SetUp() override
    {
        vavurtest::requireEnv("PULSE_SERVER");
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorText(BASS_ErrorGetCode());
        BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    }
    void TearDown() override { BASS_Free(); }
    LoopbackServer server{route};
};

// BASS_Init and BASS_Free take turns however two threads call them: each
// call either does its work or fails for the state the other left, and the
// process lives on.
TEST_F(EngineLifecycle, InitAndFreeFromTwoThreadsTakeTurns)
{
    ASSERT_TRUE(BASS_Free());
    constexpr int kRounds = 200;
    std::atomic<int> badInit{0}, badFree{0};
    std::thread initing([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!BASS_Init(-1, 44100, 0, nullptr, nullptr) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
                ++badInit;
    });
    std::thread freeing([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!BASS_Free() && BASS_ErrorGetCode() != BASS_ERROR_INIT)
                ++badFree;
    });
    initing.join();
    freeing.join();
    EXPECT_EQ(badInit, 0) << "BASS_Init failed for another reason than being initialised";
    EXPECT_EQ(badFree, 0) << "BASS_Free failed for another reason than not being initialised";
    // Whatever state the last call left, the engine still starts and stops.
    BASS_Free();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorText(BASS_ErrorGetCode());
    HSTREAM h = BASS_StreamCreateURL(server.url("/live").c_str(), 0, BASS_STREAM_BLOCK, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorText(BASS_ErrorGetCode());
    EXPECT_TRUE(BASS_ChannelPlay(h, FALSE));
    EXPECT_TRUE(BASS_StreamFree(h));
}

// A META sync that releases its own stream and then goes on for a while:
// the stream is gone from the handle table at once, but its download thread
// runs until the sync returns.
struct FreeingSync {
    std::atomic<bool> freed{false};   // the sync's own BASS_StreamFree returned
    std::atomic<bool> calling{false}; // the test thread makes its call now
    std::atomic<bool> running{false}; // inside the sync, after its BASS_StreamFree
    std::atomic<int> calls{0};

    static void BASSCALL onMeta(HSYNC, DWORD channel, DWORD, void *user)
    {
        auto *self = static_cast<FreeingSync *>(user);
        if (self->calls++ > 0)
            return;
        self->running = true;
        BASS_StreamFree(channel);
        self->freed = true;
        // Still inside the sync well after the test thread made its call.
        const auto until = Clock::now() + 20s;
        while (!self->calling && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(1s);
        self->running = false;
    }
};

struct WaitCase {
    const char *name;
    BOOL (*release)(HSTREAM h); // what the test thread calls once the sync has freed the stream
    bool freesEngine;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

const WaitCase waitCases[] = {
    // The handle is already invalid: the call fails, but only once the
    // stream's threads are done.
    {"StreamFree", [](HSTREAM h) { return BASS_StreamFree(h); }, false},
    // Nothing of the engine runs after BASS_Free: the library may go.
    {"Free", [](HSTREAM) { return BASS_Free(); }, true},
};

class EngineRetiring : public EngineLifecycle, public testing::WithParamInterface<WaitCase> {};

TEST_P(EngineRetiring, WaitsForAStreamReleasedOnItsOwnThread)
{
    const WaitCase &c = GetParam();
    FreeingSync sync;
    const DWORD flags = BASS_STREAM_BLOCK | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE;
    HSTREAM h = BASS_StreamCreateURL(server.url("/live").c_str(), 0, flags, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorText(BASS_ErrorGetCode());
    // Played before the sync is set: the station sends a new title every
    // 50 ms, and a sync set first could free the stream before it played.
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE)) << BASS_ErrorText(BASS_ErrorGetCode());
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &FreeingSync::onMeta, &sync), 0u);
    const auto until = Clock::now() + 20s;
    while (!sync.freed && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sync.freed) << "no title arrived";
    sync.calling = true;
    const BOOL result = c.release(h);
    EXPECT_FALSE(sync.running) << c.name << " returned while a sync of the stream still ran";
    if (c.freesEngine) {
        EXPECT_TRUE(result);
    } else {
        EXPECT_FALSE(result);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    EXPECT_EQ(sync.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineRetiring, testing::ValuesIn(waitCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct EndCounter {
    std::atomic<int> ends{0};
    static void BASSCALL onEnd(HSYNC, DWORD, DWORD, void *user) { ++static_cast<EndCounter *>(user)->ends; }
};

// END means the last sample was heard. A stream stopped while its last
// decoded samples wait for the output has not played them: END comes once
// it has played again.
TEST_F(EngineLifecycle, StoppedBeforeItsLastSamplesEndsOnlyAfterPlayingAgain)
{
    const QWORD size = blipBytes().size();
    // An attempt counts when the stop came before the end was heard; on a
    // loaded machine the clip may play out first, and the next one tries.
    bool stoppedInTime = false;
    for (int attempts = 0; !stoppedInTime && attempts < 10; ++attempts) {
        SCOPED_TRACE("attempt " + std::to_string(attempts + 1));
        HSTREAM h = BASS_StreamCreateURL(server.url("/blip.mp3").c_str(), 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS,
                                         nullptr, nullptr);
        ASSERT_NE(h, 0u) << BASS_ErrorText(BASS_ErrorGetCode());
        EndCounter counter;
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndCounter::onEnd, &counter), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        // The decoder took the whole body, which has ended: a moment later
        // all of it is decoded and only the output has yet to take it.
        const auto until = Clock::now() + 20s;
        while ((BASS_StreamGetFilePosition(h, BASS_FILEPOS_CURRENT) < size
                || BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) != 0)
               && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CURRENT), size) << "the decoder never took the file";
        std::this_thread::sleep_for(60ms);
        if (counter.ends == 0) {
            ASSERT_TRUE(BASS_ChannelStop(h));
            stoppedInTime = true;
            // Longer than the clip: its end would have been heard by now.
            std::this_thread::sleep_for(1s);
            EXPECT_EQ(counter.ends, 0) << "END while stopped";
            EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
            ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        }
        const auto ended = Clock::now() + 20s;
        while (counter.ends == 0 && Clock::now() < ended)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(counter.ends, 1) << "no END once it had played";
        EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
        EXPECT_TRUE(BASS_StreamFree(h));
    }
    EXPECT_TRUE(stoppedInTime) << "never stopped before the clip had played out";
}

// A text BASS_GetConfigPtr gave out stays readable whatever is set later,
// also a longer text that could not reuse its memory.
TEST_F(EngineLifecycle, ConfigTextsStayValidAfterLaterSets)
{
    struct Case {
        DWORD option;
        const char *first;
    } const cases[] = {
        {BASS_CONFIG_NET_AGENT, "VavurLifecycleTest/1.0 (a text too long for a short string)"},
        {BASS_CONFIG_NET_PROXY, "proxy-user:proxy-password@proxy.invalid:3128"},
    };
    const std::string longer(500, 'x');
    for (const Case &c : cases) {
        ASSERT_TRUE(BASS_SetConfigPtr(c.option, c.first));
        const char *given = static_cast<const char *>(BASS_GetConfigPtr(c.option));
        ASSERT_NE(given, nullptr);
        EXPECT_STREQ(given, c.first);
        ASSERT_TRUE(BASS_SetConfigPtr(c.option, longer.c_str()));
        EXPECT_STREQ(static_cast<const char *>(BASS_GetConfigPtr(c.option)), longer.c_str());
        ASSERT_TRUE(BASS_SetConfigPtr(c.option, nullptr));
        EXPECT_STREQ(given, c.first) << "option " << c.option;
    }
    EXPECT_EQ(BASS_GetConfigPtr(BASS_CONFIG_NET_PROXY), nullptr) << "no proxy after NULL";
}

} // namespace
