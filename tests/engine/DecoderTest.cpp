// Both decoder backends on real files made by ffmpeg at build time, served
// over loopback HTTP: each must give stereo float at the output rate with
// the tone at its frequency and about the file's length, whatever the
// source's rate and channel count.
#include "LocalServer.h"

#include "engine/decoder.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct DecodeCase {
    const char *name;
    const char *file;         // in ENGINE_TEST_MEDIA
    const char *contentType;  // as the server sends it
    double hz;
    double seconds;
};

const DecodeCase kCases[] = {
    {"mp3 stereo 44.1 kHz", "tone440.mp3", "audio/mpeg", 440, 4},
    {"mp3 mono 48 kHz resampled", "tone660_48k_mono.mp3", "audio/mpeg", 660, 2},
    {"mp3 sent as octet stream", "tone440.mp3", "application/octet-stream", 440, 4},
    {"aac adts", "tone550.aac", "audio/aac", 550, 2},
    {"ogg vorbis", "tone660.ogg", "application/ogg", 660, 2},
    {"ogg opus", "tone770.opus", "audio/ogg", 770, 2},
    {"flac", "tone880.flac", "audio/flac", 880, 2},
};

class DecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTest, GivesTheToneAtTheOutputRate)
{
    const DecodeCase &c = GetParam();
    const std::string body = readFile(std::string(ENGINE_TEST_MEDIA) + "/" + c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    LocalServer server([&](const LocalServer::Conn &conn) {
        conn.send("HTTP/1.0 200 OK\r\nContent-Type: " + std::string(c.contentType) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Download::Options opt;
    opt.url = server.url("/x");
    opt.connectTimeoutMs = 2000;
    opt.readTimeoutMs = 2000;
    Download dl(opt);
    dl.start(nullptr);
    int error = 0;
    ASSERT_TRUE(dl.waitHead(error)) << error;
    const int rate = 44100;
    auto dec = makeDecoder(dl.head().contentType(), rate);
    ASSERT_TRUE(dec->open(dl, dl.head().contentType(), Clock::now() + 3s, error)) << error;

    std::vector<float> all, out;
    const auto until = Clock::now() + 20s;
    long n;
    while ((n = dec->decode(out)) >= 0 && Clock::now() < until) {
        ASSERT_EQ(out.size(), static_cast<std::size_t>(n) * 2);
        all.insert(all.end(), out.begin(), out.end());
    }
    n = dec->drain(out);
    ASSERT_GE(n, 0);
    all.insert(all.end(), out.begin(), out.end());

    const double seconds = static_cast<double>(all.size() / 2) / rate;
    EXPECT_NEAR(seconds, c.seconds, 0.15 * c.seconds);
    // Frequency from the rising zero crossings of the left channel, away
    // from the fades at both ends.
    std::size_t from = all.size() / 2 / 4, to = all.size() / 2 * 3 / 4, rises = 0;
    double peak = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (all[2 * (i - 1)] < 0 && all[2 * i] >= 0)
            ++rises;
        peak = std::max(peak, static_cast<double>(std::fabs(all[2 * i])));
        // Both channels carry the tone (mono sources are spread).
        ASSERT_NEAR(all[2 * i], all[2 * i + 1], 0.05) << i;
    }
    EXPECT_GT(peak, 0.05);  // ffmpeg's sine is at 1/8, spread over two channels
    double hz = rises / (static_cast<double>(to - from) / rate);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderTest, testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// Bytes that are no audio at all: every backend refuses them at open.
TEST(DecoderGarbage, RefusedAtOpen)
{
    std::string junk(64 * 1024, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 7919 + 13) % 97 + 32);  // printable, never a frame sync
    for (const char *ct : {"audio/mpeg", "audio/aac", "application/ogg", "audio/flac", "application/octet-stream"}) {
        LocalServer server([&](const LocalServer::Conn &conn) {
            conn.send("HTTP/1.0 200 OK\r\nContent-Type: " + std::string(ct) + "\r\nContent-Length: " +
                      std::to_string(junk.size()) + "\r\n\r\n" + junk);
        });
        Download::Options opt;
        opt.url = server.url("/x");
        Download dl(opt);
        dl.start(nullptr);
        int error = 0;
        ASSERT_TRUE(dl.waitHead(error));
        auto dec = makeDecoder(ct, 44100);
        EXPECT_FALSE(dec->open(dl, ct, Clock::now() + 3s, error)) << ct;
        EXPECT_EQ(error, BASS_ERROR_FILEFORM) << ct;
    }
}

}  // namespace
