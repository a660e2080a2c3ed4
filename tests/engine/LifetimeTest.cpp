// Loads the built libbass.so (bass.dll on Windows) the way the player does
// (dlopen or LoadLibrary, names looked up one by one) and runs it twice from
// load to unload against a loopback HTTP server, playing into the real sound
// server (PULSE_SERVER).
#include "LoopbackServer.h"

#include "engine/bass.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
using Library = HMODULE;
Library openLibrary(const char *path) { return LoadLibraryA(path); }
void *symbol(Library l, const char *name) { return reinterpret_cast<void *>(GetProcAddress(l, name)); }
void closeLibrary(Library l) { FreeLibrary(l); }
std::string loadError() { return "error " + std::to_string(GetLastError()); }
// With BASS_UNICODE the Windows engine reads UTF-16.
struct Url {
    std::wstring text;
    explicit Url(const std::string &url) : text(url.begin(), url.end()) {} // URLs here are ASCII
    // The cast only satisfies the char parameter; the bytes stay UTF-16, which the UNICODE bit in
    // kPlayerFlags announces. The pointer belongs to text, so it is good only while the Url lives.
    // A temporary in the call's argument list lasts until that call has returned.
    const char *c_str() const { return reinterpret_cast<const char *>(text.c_str()); }
};
#else
using Library = void *;
// RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load and
// not some later call. RTLD_LOCAL keeps its names out of the global scope.
Library openLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *symbol(Library l, const char *name) { return dlsym(l, name); }
void closeLibrary(Library l) { dlclose(l); }
std::string loadError() { return dlerror(); }
struct Url {
    std::string text;
    explicit Url(std::string url) : text(std::move(url)) {}
    const char *c_str() const { return text.c_str(); }
};
#endif

std::string tone()
{
    std::ifstream f(ENGINE_TEST_MP3, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void route(const LoopbackServer::Conn &c)
{
    // Read once, on the first request, and only read after that, so connections served at the same
    // time can share it.
    static const std::string mp3 = tone();
    if (c.path() == "/tone.mp3") {
        c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(mp3.size())
               + "\r\n\r\n" + mp3);
    } else if (c.path() == "/live") {
        c.send(
            "ICY 200 OK\r\nicy-name:Lifetime FM\r\nicy-br:128\r\nicy-metaint:8192\r\ncontent-type:audio/mpeg\r\n\r\n");
        std::size_t pos = 0;
        // Each round sends exactly the 8192 audio bytes promised by icy-metaint and then one
        // metadata block; a byte more or less would make the client take audio for metadata. pos
        // carries over between rounds, so the audio runs on unbroken. With a file of 20000 bytes,
        // the third round takes the last 3616, wraps pos to 0 and takes 4576 from the start.
        for (int block = 0; !c.server->stopping(); ++block) {
            std::string chunk;
            while (chunk.size() < 8192) {
                std::size_t n = std::min(8192 - chunk.size(), mp3.size() - pos);
                chunk.append(mp3, pos, n);
                pos = (pos + n) % mp3.size();
            }
            // The number changes with every block, so each title differs from the one before it.
            chunk += icyMetaBlock("StreamTitle='Title " + std::to_string(block) + "';");
            if (!c.send(chunk))
                return;
        }
    }
}

// The calls, looked up by name as the player's binding does.
struct Api {
    Library lib = nullptr;
    // decltype takes the signature from the header without using the function, so the test needs
    // no link to the engine and reaches it only through these pointers.
    decltype(&BASS_Init) Init;
    decltype(&BASS_Free) Free;
    decltype(&BASS_ErrorGetCode) ErrorGetCode;
    decltype(&BASS_GetVersion) GetVersion;
    decltype(&BASS_SetConfig) SetConfig;
    decltype(&BASS_PluginLoad) PluginLoad;
    decltype(&BASS_StreamCreateURL) StreamCreateURL;
    decltype(&BASS_StreamFree) StreamFree;
    decltype(&BASS_StreamGetFilePosition) StreamGetFilePosition;
    decltype(&BASS_ChannelGetTags) ChannelGetTags;
    decltype(&BASS_ChannelSetSync) ChannelSetSync;
    decltype(&BASS_ChannelPlay) ChannelPlay;
    decltype(&BASS_ChannelStop) ChannelStop;
    decltype(&BASS_ChannelIsActive) ChannelIsActive;
    decltype(&BASS_ChannelSetAttribute) ChannelSetAttribute;
    decltype(&BASS_ChannelGetAttribute) ChannelGetAttribute;

    bool load()
    {
        lib = openLibrary(ENGINE_LIBRARY);
        if (!lib)
            return false;
        bool ok = true;
        auto get = [&](auto &fn, const char *name) {
            // fn is a reference to the member, and the cast needs the plain pointer type, hence
            // the remove_reference.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol(lib, name));
            // ok stays false after the first missing name, while the lookups go on, so one run
            // reports all the names that are missing.
            ok = ok && fn;
            EXPECT_TRUE(fn) << name;
        };
        get(Init, "BASS_Init");
        get(Free, "BASS_Free");
        get(ErrorGetCode, "BASS_ErrorGetCode");
        get(GetVersion, "BASS_GetVersion");
        get(SetConfig, "BASS_SetConfig");
        get(PluginLoad, "BASS_PluginLoad");
        get(StreamCreateURL, "BASS_StreamCreateURL");
        get(StreamFree, "BASS_StreamFree");
        get(StreamGetFilePosition, "BASS_StreamGetFilePosition");
        get(ChannelGetTags, "BASS_ChannelGetTags");
        get(ChannelSetSync, "BASS_ChannelSetSync");
        get(ChannelPlay, "BASS_ChannelPlay");
        get(ChannelStop, "BASS_ChannelStop");
        get(ChannelIsActive, "BASS_ChannelIsActive");
        get(ChannelSetAttribute, "BASS_ChannelSetAttribute");
        get(ChannelGetAttribute, "BASS_ChannelGetAttribute");
        return ok;
    }
    // The function pointers keep their old values and must not be called after this. Clearing lib
    // makes a second unload do nothing.
    void unload()
    {
        if (lib)
            closeLibrary(lib);
        lib = nullptr;
    }
};

struct MetaSeen {
    // Guards titles, which the sync callback fills while the test waits on cv.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> titles;
    // The callback is a plain function and finds the engine's calls through this pointer. It is
    // set at the start of each round, before a sync exists that could use it.
    Api *api = nullptr;
};
MetaSeen g_seen;

void CALLBACK_meta(HSYNC, DWORD channel, DWORD, void *)
{
    // Fetched before the lock is taken, so no engine call runs while m is held. The text is then
    // copied into titles, and a null becomes "(none)", which fails the test's check of the title's
    // prefix.
    const char *meta = g_seen.api->ChannelGetTags(channel, BASS_TAG_META);
    std::lock_guard lk(g_seen.m);
    g_seen.titles.push_back(meta ? meta : "(none)");
    g_seen.cv.notify_all();
}

constexpr DWORD kPlayerFlags = 0x80940000; // UNICODE | STATUS | BLOCK | AUTOFREE

// The player's pre-buffer: until more than 75 % of END or the connection ended.
void prebuffer(Api &b, HSTREAM h)
{
    const auto until = Clock::now() + 5s;
    QWORD end = b.StreamGetFilePosition(h, BASS_FILEPOS_END);
    // Both checks come before the division below: -1 is the error value, and an END of 0 would
    // divide by zero. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_NE(end, static_cast<QWORD>(-1));
    ASSERT_GT(end, 0u);
    while (Clock::now() < until) {
        // Integer division makes the mark slightly stricter than 75 %: with an END of 1000, 759
        // bytes give 75 and keep waiting, 760 give 76 and pass.
        if (b.StreamGetFilePosition(h, BASS_FILEPOS_BUFFER) * 100 / end > 75)
            return;
        // Once the connection has ended no more data will come, so a short file may never reach
        // the mark.
        if (b.StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) == 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
    FAIL() << "pre-buffer never reached 75 %";
}

bool waitStopped(Api &b, HSTREAM h, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        // The test expects a released handle to read as stopped too, so this also works for
        // streams that free themselves at their end.
        if (b.ChannelIsActive(h) == BASS_ACTIVE_STOPPED)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class LifetimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. NoSoundServerFailsCleanly relies
        // on that when it builds a std::string from the same variable.
        ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "PULSE_SERVER is not set: start the services first";
    }
    LoopbackServer server{route};
};

TEST_F(LifetimeTest, LoadPlayStopFreeUnloadTwice)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Api b;
        g_seen.api = &b;
        ASSERT_TRUE(b.load()) << loadError();
        EXPECT_EQ(b.GetVersion(), static_cast<DWORD>(BASSVERSION));

        // Before BASS_Init no stream may open. The error code is read straight after the failing
        // call, before another call can replace it.
        EXPECT_EQ(b.StreamCreateURL(Url(server.url("/live")).c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
        EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_INIT);

        ASSERT_TRUE(b.Init(-1, 44100, 0, nullptr, nullptr)) << b.ErrorGetCode();
        EXPECT_FALSE(b.Init(-1, 44100, 0, nullptr, nullptr));
        EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_ALREADY);
        EXPECT_EQ(b.PluginLoad("/nonexistent/libbass.dll", BASS_UNICODE), 0u);
        EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_FILEOPEN);
        EXPECT_TRUE(b.SetConfig(BASS_CONFIG_NET_PLAYLIST, 1));
        // Leaves the waiting for data to prebuffer().
        EXPECT_TRUE(b.SetConfig(BASS_CONFIG_NET_PREBUF, 0));

        // A live ICY station: headers, titles, play, stop releases it.
        HSTREAM live = b.StreamCreateURL(Url(server.url("/live")).c_str(), 0, kPlayerFlags, nullptr, nullptr);
        ASSERT_NE(live, 0u) << b.ErrorGetCode();
        prebuffer(b, live);
        const char *icy = b.ChannelGetTags(live, BASS_TAG_ICY);
        ASSERT_TRUE(icy);
        // The tags are a row of null-terminated strings, so this compares only the first, the
        // status line.
        EXPECT_STREQ(icy, "ICY 200 OK");
        EXPECT_FALSE(b.ChannelGetTags(live, BASS_TAG_HTTP));
        {
            // g_seen outlives the round, and titles left from the first would satisfy the second
            // round's wait at once.
            std::lock_guard lk(g_seen.m);
            g_seen.titles.clear();
        }
        EXPECT_NE(b.ChannelSetSync(live, BASS_SYNC_META, 0, &CALLBACK_meta, nullptr), 0u);
        EXPECT_TRUE(b.ChannelSetAttribute(live, BASS_ATTRIB_VOL, 0.5f));
        float vol = 0;
        EXPECT_TRUE(b.ChannelGetAttribute(live, BASS_ATTRIB_VOL, &vol));
        EXPECT_FLOAT_EQ(vol, 0.5f);
        ASSERT_TRUE(b.ChannelPlay(live, FALSE));
        // Not compared with PLAYING, since a live stream may also be stalled for a moment.
        EXPECT_NE(b.ChannelIsActive(live), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
        {
            // Titles keep coming while it plays, each readable from its sync.
            std::unique_lock lk(g_seen.m);
            // Two titles show that the sync fires again after the first. The predicate also counts
            // titles that arrived before the wait began. The lock ends with this block, ahead of
            // ChannelStop, because a callback still running needs m to finish.
            ASSERT_TRUE(g_seen.cv.wait_for(lk, 5s, [] { return g_seen.titles.size() >= 2; }));
            EXPECT_TRUE(g_seen.titles.back().starts_with("StreamTitle='Title ")) << g_seen.titles.back();
        }
        EXPECT_TRUE(b.ChannelStop(live));
        // AUTOFREE: the stop released it.
        EXPECT_EQ(b.ChannelIsActive(live), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
        EXPECT_EQ(b.ChannelGetTags(live, BASS_TAG_ICY), nullptr);
        EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_HANDLE);
        // Freeing a handle that is already released, or 0, has to be reported as a failure.
        EXPECT_FALSE(b.StreamFree(live));
        EXPECT_FALSE(b.StreamFree(0));

        // A finite file: plays to its end and releases itself.
        HSTREAM file = b.StreamCreateURL(Url(server.url("/tone.mp3")).c_str(), 0, kPlayerFlags, nullptr, nullptr);
        ASSERT_NE(file, 0u) << b.ErrorGetCode();
        prebuffer(b, file);
        const char *http = b.ChannelGetTags(file, BASS_TAG_HTTP);
        ASSERT_TRUE(http);
        EXPECT_STREQ(http, "HTTP/1.0 200 OK");
        ASSERT_TRUE(b.ChannelPlay(file, FALSE));
        EXPECT_EQ(b.ChannelIsActive(file), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
        EXPECT_TRUE(waitStopped(b, file, 15s));
        // Stopped may be seen shortly before the release is complete; the next two checks need the
        // handle gone, not merely stopped.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(b.StreamGetFilePosition(file, BASS_FILEPOS_END), static_cast<QWORD>(-1));
        EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_HANDLE);

        // A stream left open is released by BASS_Free.
        HSTREAM open = b.StreamCreateURL(Url(server.url("/live")).c_str(), 0, kPlayerFlags, nullptr, nullptr);
        ASSERT_NE(open, 0u);
        // Played first, so that BASS_Free has a running stream to take down.
        EXPECT_TRUE(b.ChannelPlay(open, FALSE));
        EXPECT_TRUE(b.Free());
        EXPECT_EQ(b.ChannelIsActive(open), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
        // Comes last: the check above still calls into the library, and BASS_Free must have ended
        // the engine's work before its code is unmapped.
        b.unload();
    }
}

TEST_F(LifetimeTest, NoSoundServerFailsCleanly)
{
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the sound server is the Linux side's (winepulse reads PULSE_SERVER from the Linux "
                    "environment), which a Windows program cannot take away";
#else
    // What SDL allocates when its start fails (about 500 bytes) is reachable
    // only from SDL's own data until the process ends. Unloading the engine
    // unloads SDL too, and the leak checker then reported those blocks, now
    // without a module to match the SDL suppression, in about one run in
    // four. SDL stays loaded in this process.
    ASSERT_NE(dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
    Api b;
    ASSERT_TRUE(b.load()) << loadError();
    // Copied, because setenv may invalidate the text getenv points to. For the same reason driver
    // serves below only as a null test, and savedDriver holds the value.
    std::string saved = std::getenv("PULSE_SERVER");
    const char *driver = std::getenv("SDL_AUDIODRIVER");
    std::string savedDriver = driver ? driver : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
    // Naming the driver keeps SDL from falling back to another one that might start.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    EXPECT_FALSE(b.Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_DRIVER);
    // A failed Init must leave the engine uninitialised, so the error is now INIT and no longer
    // DRIVER.
    EXPECT_EQ(b.StreamCreateURL(Url(server.url("/live")).c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
    EXPECT_EQ(b.ErrorGetCode(), BASS_ERROR_INIT);
    // The checks since the variables were changed are all EXPECTs, so a failure among them still
    // reaches this restore.
    setenv("PULSE_SERVER", saved.c_str(), 1);
    if (driver)
        setenv("SDL_AUDIODRIVER", savedDriver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    // Once the server is back, the same process initialises.
    ASSERT_TRUE(b.Init(-1, 44100, 0, nullptr, nullptr)) << b.ErrorGetCode();
    EXPECT_TRUE(b.Free());
    b.unload();
#endif
}

} // namespace
