// The audio output is open only while something plays: the sound server
// sees the engine's stream (and its connection) while a stream plays and
// for a few seconds after, and neither once the engine has idled; a stream
// started later is heard again. Checked at the real PulseAudio server with
// pactl, and by ear at its null sink. The engine is told to release after
// ReleaseAfter instead of its five seconds, so the waits here are short.
#include "SoundProbe.h"
#include "StreamTestSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Long enough that a stream started right after a stop (a connection to the
// local Icecast, whose opening burst fills the pre-buffer at once) still
// finds the output open on a loaded machine.
constexpr auto ReleaseAfter = 1500ms;

// The engine reads the variable in BASS_Init, which the test environment
// calls once the tests run, after this is set.
const bool releaseAfterSet =
    ::setenv("VAVUR_ENGINE_RELEASE_AFTER_MS", std::to_string(ReleaseAfter.count()).c_str(), 1) == 0;

// What `pactl list KIND` prints.
std::string pactlList(const char *kind)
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
    return out;
}

// The entry of this process in `pactl list KIND` ("sink-inputs", "clients"),
// empty when there is none: the engine names itself "Korvel Vavur" to the
// server, and other test programs using the same server do too, so an
// entry counts only with this process's id beside the name.
std::string ourEntry(const char *kind)
{
    const std::string out = pactlList(kind);
    const std::string name = "application.name = \"Korvel Vavur\"";
    const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    // Each entry starts with an unindented line ("Sink Input #12",
    // "Client #3"); its properties follow indented.
    std::istringstream lines(out);
    std::string line, entry;
    bool named = false, ours = false;
    auto matched = [&] { return named && ours; };
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            if (matched())
                return entry;
            named = ours = false;
            entry.clear();
        }
        entry += line + '\n';
        named = named || line.find(name) != std::string::npos;
        ours = ours || line.find(pid) != std::string::npos;
    }
    return matched() ? entry : std::string();
}

bool serverListsUs(const char *kind) { return !ourEntry(kind).empty(); }

// The sample format ("s16le 2ch 44100Hz") of a row of `pactl list short
// KIND`: the row whose column `keyColumn` is `key` (a sink input's index, a
// sink's name), the format in column `column` (columns from 0).
std::string sampleFormat(const char *kind, std::size_t keyColumn, const std::string &key, std::size_t column)
{
    std::istringstream rows(pactlList((std::string("short ") + kind).c_str()));
    std::string row;
    while (std::getline(rows, row)) {
        std::vector<std::string> cells;
        std::istringstream cellsOf(row);
        for (std::string cell; std::getline(cellsOf, cell, '\t');)
            cells.push_back(cell);
        if (cells.size() > std::max(keyColumn, column) && cells[keyColumn] == key)
            return cells[column];
    }
    return {};
}

// The index of an entry of `pactl list` ("Sink Input #12" gives "12").
std::string indexOf(const std::string &entry)
{
    const auto hash = entry.find('#');
    if (hash == std::string::npos)
        return {};
    return entry.substr(hash + 1, entry.find_first_not_of("0123456789", hash + 1) - hash - 1);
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

// Generous: the output is released ReleaseAfter after the last stream left it.
constexpr auto ReleaseDeadline = ReleaseAfter + 7s;

TEST(OutputIdle, SoundServerSeesTheEngineOnlyWhileItPlays)
{
    const std::string url = vavurtest::requireEnv("VAVUR_STREAM_MP3");
    const double hz = std::stod(vavurtest::requireEnv("VAVUR_TONE_MP3"));
    ASSERT_TRUE(releaseAfterSet);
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
    // Past the time after which the stop would have released it.
    std::this_thread::sleep_for(ReleaseAfter + 2s);
    EXPECT_TRUE(serverListsUs("sink-inputs"));
    EXPECT_TRUE(probe.waitForTone(hz, 10, 3s)) << probe.describe();
    BASS_StreamFree(h);
}

// The stream reaches the sound server in the sample format of the sink it
// plays on (here the null sink's 16-bit), so the server passes it through
// instead of converting every sample of a radio that plays all day.
TEST(OutputIdle, SoundServerGetsTheSinksOwnSamples)
{
    const std::string url = vavurtest::requireEnv("VAVUR_STREAM_MP3");
    const double hz = std::stod(vavurtest::requireEnv("VAVUR_TONE_MP3"));
    // Columns of `pactl list short`: sinks ID, name, driver, format, state;
    // sink-inputs ID, sink, client, driver, format.
    const std::string sinkFormat = sampleFormat("sinks", 1, vavurtest::requireEnv("VAVUR_PULSE_SINK"), 3);
    ASSERT_FALSE(sinkFormat.empty()) << pactlList("short sinks");
    vavurtest::SoundProbe probe;
    const HSTREAM h = startTone(url);
    ASSERT_TRUE(waitFor("sink-inputs", true, 3s));
    const std::string input = ourEntry("sink-inputs");
    EXPECT_EQ(sampleFormat("sink-inputs", 0, indexOf(input), 4), sinkFormat) << input << pactlList("short sink-inputs");
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    BASS_StreamFree(h);
}

} // namespace
