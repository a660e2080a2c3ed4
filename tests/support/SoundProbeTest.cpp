// The sound probe against the real sound server: tones played with pacat must
// be heard at their frequency, and silence must read as silence. Every
// engine and program test that checks sound relies on this.
#include "SoundProbe.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vavurtest::SoundProbe;

namespace {

std::vector<int16_t> sine(double hz, double seconds, double amplitude, int rate = 44100)
{
    std::vector<int16_t> s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

// Plays `samples` (44100 Hz mono) on the null sink through pacat, in the background.
FILE *play(const std::vector<int16_t> &samples)
{
    const std::string cmd = "pacat --playback --raw --format=s16le --rate=44100 --channels=1 --device="
                            + vavurtest::requireEnv("VAVUR_PULSE_SINK");
    FILE *p = popen(cmd.c_str(), "w");
    if (p)
        fwrite(samples.data(), sizeof(int16_t), samples.size(), p);
    return p;
}

struct ToneCase {
    double hz;
    double amplitude;
};

class SoundProbeTone : public testing::TestWithParam<ToneCase> {};

TEST_P(SoundProbeTone, HearsThePlayedFrequency)
{
    SoundProbe probe;
    ASSERT_TRUE(probe.waitForSilence(5s)) << probe.describe();
    FILE *p = play(sine(GetParam().hz, 3, GetParam().amplitude));
    ASSERT_NE(p, nullptr);
    const bool heard = probe.waitForTone(GetParam().hz, 5, 4s);
    const std::string seen = probe.describe();
    // A probe must not accept a different tone: an octave off is not it.
    EXPECT_FALSE(std::fabs(probe.last().frequency - 2 * GetParam().hz) <= 5);
    pclose(p);
    EXPECT_TRUE(heard) << seen;
    EXPECT_TRUE(probe.waitForSilence(5s)) << probe.describe();
}

INSTANTIATE_TEST_SUITE_P(Tones, SoundProbeTone,
                         testing::Values(ToneCase{440, 4000}, ToneCase{1000, 8000}, ToneCase{187, 2000},
                                         ToneCase{3150, 3000}),
                         [](const auto &info) { return std::to_string(int(info.param.hz)) + "Hz"; });

TEST(SoundProbeAnalysis, SilenceAndNoiseAreTold)
{
    struct Case {
        const char *name;
        std::vector<int16_t> samples;
        bool silent;
        double hz; // 0: frequency not checked
    };
    std::vector<int16_t> noise(11025);
    uint32_t x = 1;
    for (auto &s : noise) {
        x = x * 1103515245u + 12345u;
        s = int16_t((int((x >> 16) & 0xffff) - 32768) / 512); // about -60 dBFS
    }
    const Case cases[] = {
        {"zeros", std::vector<int16_t>(11025, 0), true, 0},  {"quiet noise", noise, true, 0},
        {"quiet 440 Hz", sine(440, 0.25, 60), true, 0},      {"440 Hz", sine(440, 0.25, 3000), false, 440},
        {"short 660 Hz", sine(660, 0.05, 3000), false, 660},
    };
    for (const Case &c : cases) {
        auto s = SoundProbe::analyse(c.samples);
        EXPECT_EQ(s.silent(), c.silent) << c.name << ": rms " << s.rms;
        if (c.hz > 0) {
            EXPECT_NEAR(s.frequency, c.hz, c.samples.size() < 4000 ? 6 : 2) << c.name;
        }
    }
}

TEST(SoundProbeEnv, MissingMonitorFailsClearly)
{
    try {
        SoundProbe probe("no_such_sink.monitor");
        FAIL() << "a probe on a missing source must not come up";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("no_such_sink.monitor"), std::string::npos) << e.what();
    }
}

} // namespace
