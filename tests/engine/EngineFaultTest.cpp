// The stream engine against servers that misbehave (tests/servers/faultserver.py):
// each case must end in a clear failure, in playback of the tone, in silence or in a
// stream end, within its time-out, without the process growing, and without
// the engine asking for what it must not (files, schemes other than http).
#include "StreamTestSupport.h"

#include "HttpGet.h"
#include "SoundProbe.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using namespace streamtest;
using vavurtest::requireEnv;
using vavurtest::urlEncode;

namespace {

enum class Outcome {
    Fails,       // BASS_StreamCreateURL returns 0
    Plays,       // opens and the fault server's tone sounds
    EndsOrFails, // either fails, or opens and the stream ends by itself
    Frees,       // opens or fails; an open stream can be released at once
    Silent,      // opens and plays on, and the sound server hears nothing
};

// A file that a hostile playlist names; the engine must never open it.
// On Linux inotify reports every open and read. Windows has no open event
// (ReadDirectoryChangesW reports writes, and a read only through the access
// time): there the file's access time is set an hour back, before its
// modification time, so that the first read moves it on (also under Wine on
// a relatime mount) and touched() sees it. A reading open is what the engine
// would do with a file it meant to play.
class Canary {
public:
    Canary()
    {
        dir_ = std::filesystem::temp_directory_path() / ("vavur-canary-" + uniqueId());
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "canary.mp3";
        std::ofstream(path_) << "ID3 not audio";
#ifdef _WIN32
        HANDLE h = CreateFileW(path_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        FILETIME written{};
        if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written)) {
            ULARGE_INTEGER t{{written.dwLowDateTime, written.dwHighDateTime}};
            t.QuadPart -= 3600ULL * 10000000ULL; // 100 ns units
            accessed_ = {t.LowPart, t.HighPart};
            watching_ = SetFileTime(h, nullptr, &accessed_, nullptr) && accessTime(accessed_) == 0;
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
#else
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, dir_.c_str(), IN_OPEN | IN_ACCESS);
#endif
    }
    ~Canary()
    {
#ifndef _WIN32
        if (fd_ >= 0)
            close(fd_);
#endif
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path() const { return path_.string(); }
    std::filesystem::path dir() const { return dir_; }
#ifdef _WIN32
    bool watching() const { return watching_; }
    bool touched() const { return accessTime(accessed_) != 0; }
#else
    bool watching() const { return fd_ >= 0; }
    bool touched() const
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        return n > 0;
    }
#endif

private:
    std::filesystem::path dir_, path_;
#ifdef _WIN32
    // 0 while the access time is still `was`; reading the attributes opens
    // no data, so it moves nothing itself.
    long accessTime(FILETIME was) const
    {
        WIN32_FILE_ATTRIBUTE_DATA a{};
        if (!GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &a))
            return -1;
        return CompareFileTime(&a.ftLastAccessTime, &was);
    }
    FILETIME accessed_{};
    bool watching_ = false;
#else
    int fd_ = -1;
#endif
};

struct FaultCase {
    const char *name;
    // builds the URL from the test's id, the canary file and the fault server base
    std::string (*url)(const std::string &id, const std::string &canary);
    Outcome outcome;
    std::chrono::seconds bound;           // creation (and, where it applies, the end) within this
    const char *mustBeAsked;              // a path the engine must have requested (with our id), or null
    const char *mustNotBeAsked = nullptr; // a path it must never have requested (with our id)
    bool inCanaryDir = false;             // run from the canary's folder, so a relative name reaches it
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

std::string F(const std::string &p) { return faultUrl(p); }
std::string good(const std::string &id) { return F("/icy?cut=600000&id=" + id); }
// A WAV stream declaring these values; its data is the fault server's tone.
std::string wav(const std::string &id, const std::string &params)
{
    return F("/wav?secs=20&tone=" + requireEnv("VAVUR_FAULT_TONE") + "&" + params + "&id=" + id);
}

const FaultCase faultCases[] = {
    // answers that are plain failures
    {"Status404", [](auto &id, auto &) { return F("/status/404?id=" + id); }, Outcome::Fails, 10s, nullptr},
    {"Status500", [](auto &id, auto &) { return F("/status/500?id=" + id); }, Outcome::Fails, 10s, nullptr},
    {"NothingListens", [](auto &, auto &) { return std::string("http://127.0.0.1:1/"); }, Outcome::Fails, 10s, nullptr},
    {"EmptyUrl", [](auto &, auto &) { return std::string(); }, Outcome::Fails, 5s, nullptr},
    {"NotAUrl", [](auto &, auto &) { return std::string("Radyo Vavur"); }, Outcome::Fails, 5s, nullptr},
    {"FileUrl", [](auto &, auto &c) { return "file://" + c; }, Outcome::Fails, 5s, nullptr},
    // broken heads
    {"HeadNeverEnds", [](auto &id, auto &) { return F("/header/endless?secs=60&id=" + id); }, Outcome::Fails, 15s,
     nullptr},
    {"HeadLineNeverEnds", [](auto &id, auto &) { return F("/header/longline?secs=60&id=" + id); }, Outcome::Fails, 15s,
     nullptr},
    {"NoHeadAtAll", [](auto &id, auto &) { return F("/header/none?secs=20&id=" + id); }, Outcome::EndsOrFails, 30s,
     nullptr},
    {"NeverAnswers", [](auto &id, auto &) { return F("/silent?secs=60&id=" + id); }, Outcome::Fails, 15s, nullptr},
    {"HeadThenSilence", [](auto &id, auto &) { return F("/silent-body?secs=60&id=" + id); }, Outcome::EndsOrFails, 20s,
     nullptr},
    {"GarbageAudio", [](auto &id, auto &) { return F("/garbage?secs=10&id=" + id); }, Outcome::EndsOrFails, 25s,
     nullptr},
    // metadata that must not disturb the audio
    {"MetaHuge", [](auto &id, auto &) { return F("/meta/huge?cut=600000&id=" + id); }, Outcome::Plays, 15s, nullptr},
    {"MetaBinary", [](auto &id, auto &) { return F("/meta/binary?cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaUnterminated", [](auto &id, auto &) { return F("/meta/noterm?cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaAlwaysEmpty", [](auto &id, auto &) { return F("/meta/zero-run?cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaCutInside", [](auto &id, auto &) { return F("/meta/truncated?id=" + id); }, Outcome::EndsOrFails, 20s,
     nullptr},
    {"MetaintZero", [](auto &id, auto &) { return F("/icy?metaint=0&cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaintHuge", [](auto &id, auto &) { return F("/icy?metaint=99999999999&cut=600000&id=" + id); }, Outcome::Plays,
     15s, nullptr},
    {"MetaintNegative", [](auto &id, auto &) { return F("/icy?metaint=-5&cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaintText", [](auto &id, auto &) { return F("/icy?metaint=abc&cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    {"MetaintMissing", [](auto &id, auto &) { return F("/icy?metaint=none&cut=600000&id=" + id); }, Outcome::Plays, 15s,
     nullptr},
    // streams that stop or crawl
    {"CutMidStream", [](auto &id, auto &) { return F("/icy?cut=100000&id=" + id); }, Outcome::EndsOrFails, 25s,
     nullptr},
    {"Trickle", [](auto &id, auto &) { return F("/slow?rate=400&secs=60&id=" + id); }, Outcome::Frees, 20s, nullptr},
    // redirects
    {"RedirectChain", [](auto &id, auto &) { return F("/redirect/chain?n=3&to=" + urlEncode(good(id))); },
     Outcome::Plays, 15s, "/icy?cut=600000&id="},
    {"RedirectLoop", [](auto &id, auto &) { return F("/redirect/loop?id=" + id); }, Outcome::Fails, 15s, nullptr},
    {"RedirectTooMany", [](auto &id, auto &) { return F("/redirect/chain?n=60&id=" + id); }, Outcome::Fails, 15s,
     nullptr},
    {"RedirectToFile", [](auto &, auto &c) { return F("/redirect?to=" + urlEncode("file://" + c)); }, Outcome::Fails,
     10s, nullptr},
    // playlists
    // the first entry that plays is the one: the ones after it are never asked for
    {"PlsDeadThenGood",
     [](auto &id, auto &) {
         return F("/pls?entry=" + urlEncode("http://127.0.0.1:1/dead") + "&entry=" + urlEncode(good(id))
                  + "&entry=" + urlEncode(F("/icy?after=" + id)));
     },
     Outcome::Plays, 20s, "/icy?cut=600000&id=", "/icy?after="},
    {"M3uFileThenGood",
     [](auto &id, auto &c) {
         return F("/m3u?entry=" + urlEncode("file://" + c) + "&entry=" + urlEncode(c) + "&entry=" + urlEncode(good(id))
                  + "&entry=" + urlEncode(F("/icy?after=" + id)));
     },
     Outcome::Plays, 20s, "/icy?cut=600000&id=", "/icy?after="},
    {"Status404ThenGood",
     [](auto &id, auto &) {
         return F("/m3u?entry=" + urlEncode(F("/status/404?first=" + id)) + "&entry=" + urlEncode(good(id))
                  + "&entry=" + urlEncode(F("/icy?after=" + id)));
     },
     Outcome::Plays, 20s, "/status/404?first=", "/icy?after="},
    {"M3uOnlyFiles",
     [](auto &id, auto &c) {
         return F("/m3u?id=" + id + "&entry=" + urlEncode("file://" + c) + "&entry=" + urlEncode(c));
     },
     Outcome::Fails, 10s, nullptr},
    {"PlsOtherSchemes",
     [](auto &id, auto &c) {
         return F("/pls?id=" + id + "&entry=" + urlEncode("ftp://127.0.0.1/x")
                  + "&entry=" + urlEncode("rtsp://127.0.0.1/x") + "&entry=" + urlEncode("FILE://" + c)
                  + "&entry=" + urlEncode("smb://127.0.0.1/x"));
     },
     Outcome::Fails, 10s, nullptr},
    {"HlsPlaylist",
     [](auto &id, auto &) { return F("/m3u8?id=" + id + "&entry=%23EXT-X-TARGETDURATION%3A10&entry=seg1.aac"); },
     Outcome::Fails, 10s, nullptr},
    {"PlaylistHuge", [](auto &id, auto &) { return F("/playlist/huge.pls?n=200000&id=" + id); }, Outcome::Fails, 30s,
     nullptr},
    {"PlaylistOneHugeLine", [](auto &id, auto &) { return F("/playlist/huge-line.m3u?id=" + id); }, Outcome::Fails, 20s,
     nullptr},
    {"PlaylistEndless", [](auto &id, auto &) { return F("/playlist/endless.m3u?secs=60&id=" + id); }, Outcome::Fails,
     20s, nullptr},
    {"PlaylistLoop", [](auto &id, auto &) { return F("/playlist/loop-a.pls?id=" + id); }, Outcome::Fails, 15s, nullptr},
    // playlists labelled as something else: the first line says what they are
    {"PlsServedAsM3u", [](auto &id, auto &) { return F("/pls?ctype=audio/x-mpegurl&entry=" + urlEncode(good(id))); },
     Outcome::Plays, 20s, "/icy?cut=600000&id="},
    {"M3uServedAsText", [](auto &id, auto &) { return F("/m3u?ctype=text/plain&entry=" + urlEncode(good(id))); },
     Outcome::Plays, 20s, "/icy?cut=600000&id="},
    {"M3uServedAsBytes",
     [](auto &id, auto &) { return F("/m3u?ctype=application/octet-stream&entry=" + urlEncode(good(id))); },
     Outcome::Plays, 20s, "/icy?cut=600000&id="},
    // a head, then bytes too slow to matter: creation ends within the connect
    // plus the read time-out (3 s + 3 s here) and a margin
    {"TrickleAfterTextHead", [](auto &id, auto &) { return F("/slow?ctype=text/html&rate=2&secs=60&id=" + id); },
     Outcome::Fails, 9s, nullptr},
    {"TrickleAfterBytesHead",
     [](auto &id, auto &) { return F("/slow?ctype=application/octet-stream&rate=2&secs=60&id=" + id); }, Outcome::Fails,
     9s, nullptr},
    {"TrickleAfterAudioHead", [](auto &id, auto &) { return F("/slow?rate=2&secs=60&id=" + id); }, Outcome::Fails, 9s,
     nullptr},
    // after a start, metadata and hardly any audio, or a byte now and then:
    // the stream ends
    {"MetadataWithoutAudio",
     [](auto &id, auto &) { return F("/icy?metaint=16&metapad=255&burst=1048576&rate=60&secs=60&id=" + id); },
     Outcome::EndsOrFails, 20s, nullptr},
    {"AudioByteNowAndThen", [](auto &id, auto &) { return F("/icy?metaint=512&burst=65536&rate=40&secs=60&id=" + id); },
     Outcome::EndsOrFails, 20s, nullptr},
    // formats that name other files or addresses: nothing is opened or asked
    {"DashManifestNamesFile",
     [](auto &id, auto &c) { return F("/dash?id=" + id + "&base=" + urlEncode("file://" + c)); }, Outcome::Fails, 10s,
     nullptr},
    {"DashManifestNamesLocalPort",
     [](auto &id, auto &) { return F("/dash?id=" + id + "&base=" + urlEncode(F("/dash-segment?id=" + id))); },
     Outcome::Fails, 10s, nullptr, "/dash-segment?id="},
    {"DashManifestAsText",
     [](auto &id,
        auto &) { return F("/dash?ctype=text/plain&id=" + id + "&base=" + urlEncode(F("/dash-segment?id=" + id))); },
     Outcome::Fails, 10s, nullptr, "/dash-segment?id="},
    {"FfconcatRelativeName", [](auto &id, auto &) { return F("/ffconcat?name=canary.mp3&id=" + id); }, Outcome::Fails,
     10s, nullptr, nullptr, true},
    // parameters no station has: the stream ends (or never opens), the process lives
    {"WavOneHertzAlignOne", [](auto &id, auto &) { return wav(id, "rate=1&align=1"); }, Outcome::EndsOrFails, 20s,
     nullptr},
    {"WavOneHertzAlignHuge", [](auto &id, auto &) { return wav(id, "rate=1&align=40000"); }, Outcome::EndsOrFails, 20s,
     nullptr},
    {"WavTooManyChannels", [](auto &id, auto &) { return wav(id, "rate=8000&channels=200&align=400"); },
     Outcome::EndsOrFails, 20s, nullptr},
    {"WavRateTooHigh", [](auto &id, auto &) { return wav(id, "rate=4000000&align=2"); }, Outcome::EndsOrFails, 20s,
     nullptr},
    {"WavEightKilohertzMono", [](auto &id, auto &) { return wav(id, "rate=8000&channels=1&bits=16"); }, Outcome::Plays,
     15s, nullptr},
    {"WavFloat", [](auto &id, auto &) { return wav(id, "rate=44100&channels=2&bits=32&float=1"); }, Outcome::Plays, 15s,
     nullptr},
    // Samples that are no numbers: silence, never the loudest noise the
    // sound server can make of them.
    {"WavFloatNotANumber", [](auto &id, auto &) { return wav(id, "rate=44100&channels=2&bits=32&float=1&nan=1"); },
     Outcome::Silent, 15s, nullptr},
};

class EngineFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        // shorter than the player's defaults, so each case ends sooner
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 3000);
        BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 3000);
    }
    void TearDown() override
    {
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
        BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 5000);
    }
};

bool waitEnded(HSTREAM h, MetaRecorder &rec, std::chrono::steady_clock::time_point until)
{
    while (std::chrono::steady_clock::now() < until) {
        if (rec.ends > 0 || BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_P(EngineFault, EndsCleanlyWithinItsTimeOut)
{
    const FaultCase &c = GetParam();
    Canary canary;
    ASSERT_TRUE(canary.watching());
    const std::filesystem::path cwd = std::filesystem::current_path();
    if (c.inCanaryDir)
        std::filesystem::current_path(canary.dir());
    const std::string id = uniqueId();
    const std::string url = c.url(id, canary.path());
    std::unique_ptr<vavurtest::SoundProbe> probe;
    if (c.outcome == Outcome::Plays || c.outcome == Outcome::Silent)
        probe = std::make_unique<vavurtest::SoundProbe>();
    const long rssBefore = vavurtest::residentKiB();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + c.bound;

    HSTREAM h = open(url);
    const int error = BASS_ErrorGetCode();
    const auto created = std::chrono::steady_clock::now();
    EXPECT_LE(created, deadline) << "stream creation took "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(created - start).count()
                                 << " ms";
    switch (c.outcome) {
    case Outcome::Fails:
        EXPECT_EQ(h, 0u) << url << " opened, but must fail";
        if (!h) {
            EXPECT_NE(error, BASS_OK) << "a failure must leave an error code";
        }
        break;
    case Outcome::Plays: {
        ASSERT_NE(h, 0u) << url << ": error " << error;
        EXPECT_NE(prebuffer(h), -2);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        EXPECT_TRUE(probe->waitForTone(std::stod(requireEnv("VAVUR_FAULT_TONE")), 12, 10s))
            << url << ": " << probe->describe();
        break;
    }
    case Outcome::EndsOrFails:
        if (h) {
            MetaRecorder rec;
            BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MetaRecorder::onEnd, &rec);
            prebuffer(h, c.bound);
            BASS_ChannelPlay(h, FALSE);
            EXPECT_TRUE(waitEnded(h, rec, std::chrono::steady_clock::now() + c.bound))
                << url << " still active after " << c.bound.count() << " s";
        }
        break;
    case Outcome::Silent: {
        ASSERT_NE(h, 0u) << url << ": error " << error;
        EXPECT_NE(prebuffer(h), -2);
        ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
        // Long enough for the device to open and play many periods of it.
        const vavurtest::Sound s = probe->listen(3s);
        EXPECT_TRUE(s.silent()) << url << ": " << probe->describe();
        EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_PLAYING));
        break;
    }
    case Outcome::Frees:
        if (h) {
            const auto t = std::chrono::steady_clock::now();
            EXPECT_TRUE(BASS_StreamFree(h));
            EXPECT_LT(std::chrono::steady_clock::now() - t, 3s) << "releasing a downloading stream blocked";
            EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
        }
        break;
    }
    BASS_StreamFree(h);
    if (probe) {
        EXPECT_TRUE(probe->waitForSilence(3s)) << "sounding after the release: " << probe->describe();
    }

    EXPECT_FALSE(canary.touched()) << "the engine opened " << canary.path();
    if (c.inCanaryDir)
        std::filesystem::current_path(cwd);
    if (c.mustBeAsked) {
        EXPECT_NE(faultLog(std::string(c.mustBeAsked) + id), "") << c.mustBeAsked << " was never requested";
    }
    if (c.mustNotBeAsked) {
        EXPECT_EQ(faultLog(std::string(c.mustNotBeAsked) + id), "") << "requested, though it must not be";
    }
    // A bounded engine keeps its buffers whatever the server sends: the
    // process may not grow by more than a few buffers' worth.
    const long grown = vavurtest::residentKiB() - rssBefore;
    if (!vavurtest::sanitizedBuild()) {
        EXPECT_LT(grown, 64 * 1024) << "the process grew by " << grown << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineFault, testing::ValuesIn(faultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The cases above are only as good as the canary's watch: a read of it by
// anyone (here the test itself) must show, where the file system keeps no
// access times as much as anywhere else.
TEST(EngineFaultCanary, SeesAReadOfTheFile)
{
    Canary canary;
    ASSERT_TRUE(canary.watching());
    EXPECT_FALSE(canary.touched()) << "touched before anyone read " << canary.path();
    std::ifstream in(canary.path(), std::ios::binary);
    ASSERT_TRUE(in.get() != EOF) << "cannot read " << canary.path();
    EXPECT_TRUE(canary.touched()) << "a read of " << canary.path() << " went unseen";
}

TEST(EngineFaultRepeat, FailingOpensDoNotAccumulate)
{
    // many failed opens of a hostile server: memory and threads come back
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000);
    const std::string urls[] = {F("/status/503"), F("/header/endless?secs=5"), F("/playlist/loop-a.pls")};
    for (const auto &u : urls)
        BASS_StreamFree(open(u)); // warm-up: first-use allocations of the libraries
    const long before = vavurtest::residentKiB();
    for (int i = 0; i < 8; ++i)
        for (const auto &u : urls) {
            HSTREAM h = open(u);
            EXPECT_EQ(h, 0u) << u;
            BASS_StreamFree(h);
        }
    const long grown = vavurtest::residentKiB() - before;
    if (!vavurtest::sanitizedBuild()) {
        EXPECT_LT(grown, 16 * 1024) << "24 failed opens grew the process by " << grown << " KiB";
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
}

} // namespace
