// The audio output is open only while something plays: the sound server
// sees the engine's stream (and its connection) while a stream plays and
// for a few seconds after, and neither once the engine has idled; a stream
// started later is heard again. Checked at the real PulseAudio server with
// pactl, and by ear at its null sink.
#include "SoundProbe.h"
#include "StreamTestSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// What `pactl list KIND` prints about this program ("sink-inputs",
// "clients"): the engine names itself "Korvel Vavur" to the server.
bool serverListsUs(const char *kind)
{
    const std::string cmd = std::string("pactl list ") + kind + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("pactl did not start");
    std::string out;
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), n);
    pclose(p);
    return out.find("application.name = \"Korvel Vavur\"") != std::string::npos;
}

bool waitFor(const char *kind, bool present, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (serverListsUs(kind) == present)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return serverListsUs(kind) == present;
}

HSTREAM startTone(const std::string &url)
{
    const HSTREAM h = streamtest::open(url);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    streamtest::prebuffer(h);
    EXPECT_TRUE(BASS_ChannelPlay(h, FALSE)) << BASS_ErrorGetCode();
    return h;
}

// Generous: the output is released 5 s after the last stream left it.
constexpr auto ReleaseDeadline = 12s;

TEST(OutputIdle, SoundServerSeesTheEngineOnlyWhileItPlays)
{
    const std::string url = vavurtest::requireEnv("VAVUR_STREAM_MP3");
    const double hz = std::stod(vavurtest::requireEnv("VAVUR_TONE_MP3"));
    vavurtest::SoundProbe probe;

    // Initialised, nothing played: released.
    EXPECT_TRUE(waitFor("sink-inputs", false, ReleaseDeadline));
    EXPECT_TRUE(waitFor("clients", false, 3s));

    const struct {
        const char *what;
        bool stop; // BASS_ChannelStop, else BASS_StreamFree
    } ends[] = {{"stopped", true}, {"freed", false}};
    for (const auto &end : ends) {
        SCOPED_TRACE(end.what);
        const HSTREAM h = startTone(url);
        EXPECT_TRUE(waitFor("sink-inputs", true, 3s));
        EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
        if (end.stop)
            BASS_ChannelStop(h);
        else
            BASS_StreamFree(h);
        EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
        EXPECT_TRUE(waitFor("sink-inputs", false, ReleaseDeadline));
        EXPECT_TRUE(waitFor("clients", false, 3s));
    }

    // A stream that starts while the output is still open keeps it.
    HSTREAM h = startTone(url);
    ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    BASS_ChannelStop(h);
    h = startTone(url);
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(serverListsUs("sink-inputs"));
    EXPECT_TRUE(probe.waitForTone(hz, 10, 3s)) << probe.describe();
    BASS_StreamFree(h);
}

} // namespace
