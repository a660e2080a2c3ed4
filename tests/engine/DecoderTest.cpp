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
    auto dec = makeDecoder(dl.head().contentType(), rate);
    if (!dec->open(dl, dl.head().contentType(), Clock::now() + 3s, error)) {
        ADD_FAILURE() << "refused at open: " << error;
        return all;
    }
    const auto until = Clock::now() + 20s;
    long n;
    while ((n = dec->decode(out)) >= 0 && Clock::now() < until) {
        EXPECT_EQ(out.size(), static_cast<std::size_t>(n) * 2);
        all.insert(all.end(), out.begin(), out.end());
    }
    n = dec->drain(out);
    EXPECT_GE(n, 0);
    all.insert(all.end(), out.begin(), out.end());
    return all;
}

// Frequency from the rising zero crossings of the left channel, away from
// the fades at both ends; both channels must carry the tone.
void expectTone(const std::vector<float> &all, int rate, double hz, double minPeak = 0.05)
{
    std::size_t from = all.size() / 2 / 4, to = all.size() / 2 * 3 / 4, rises = 0;
    ASSERT_GT(to, from + rate / 10) << "too little sound";
    double peak = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (all[2 * (i - 1)] < 0 && all[2 * i] >= 0)
            ++rises;
        peak = std::max(peak, static_cast<double>(std::fabs(all[2 * i])));
        // mono sources are spread
        ASSERT_NEAR(all[2 * i], all[2 * i + 1], 0.05) << i;
    }
    EXPECT_GT(peak, minPeak);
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
    EXPECT_NEAR(seconds, c.seconds, 0.15 * c.seconds);
    expectTone(all, rate, c.hz, c.minPeak);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderTest, testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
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
    ASSERT_GT(file.size(), 4000u);
    struct Case {
        const char *name;
        std::string body;
    };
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
        expectTone(all, rate, 550);
    }
}

// Bytes that are no audio at all: every backend refuses them at open.
TEST(DecoderGarbage, RefusedAtOpen)
{
    std::string junk(64 * 1024, '\0');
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
        EXPECT_EQ(error, BASS_ERROR_FILEFORM) << ct;
    }
}

} // namespace
