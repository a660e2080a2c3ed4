/*
 * Lets tests drive BASS streams and check what arrived. A global test environment initialises the
 * engine before the first test, so streams can then be opened and polled until enough is buffered.
 * Sync callbacks append to a recorder that test threads read under its mutex. Tag text is split
 * into lines or reduced to a title, and a unique id put in a request URL lets that request be
 * found in the fault server's log.
 */
#include "StreamTestSupport.h"

#include "HttpGet.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <random>
#include <stdexcept>
#include <thread>

namespace streamtest {
namespace {

// One engine per test program, prepared as the player prepares it.
class EngineEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        vavurtest::requireEnv("PULSE_SERVER");
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << "BASS_Init failed: " << BASS_ErrorGetCode();
        BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
        BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    }
};

[[maybe_unused]] testing::Environment *const engineEnvironment =
    testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace

HSTREAM open(const std::string &url)
{
#ifdef _WIN32
    // With BASS_UNICODE the Windows engine reads UTF-16, as the player gives it.
    std::wstring wide(size_t(MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0)), L'\0');
    // An input length of -1 makes both calls count the terminator, so the buffer sized by the
    // first has room for it.
    MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), int(wide.size()));
    return BASS_StreamCreateURL(reinterpret_cast<const char *>(wide.c_str()), 0, kPlayerFlags, nullptr, nullptr);
#else
    return BASS_StreamCreateURL(url.c_str(), 0, kPlayerFlags, nullptr, nullptr);
#endif
}

long prebuffer(HSTREAM h, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const QWORD len = BASS_StreamGetFilePosition(h, BASS_FILEPOS_END);
        if (DWORD(len) == 0xFFFFFFFFu)
            return -1;
        const QWORD buf = BASS_StreamGetFilePosition(h, BASS_FILEPOS_BUFFER);
        // A length of 0 counts as 100 and ends the wait at once. Division truncates: 60000 of
        // 80000 bytes gives 75 and keeps polling, 60800 gives 76 and returns.
        const long percent = DWORD(len) ? long(DWORD(int64_t(buf) * 100 / int64_t(DWORD(len)))) : 100;
        if (DWORD(percent) > 75)
            return percent;
        // Once disconnected, the buffer gets no fuller, so a low percentage is returned too.
        if (BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) == 0)
            return percent;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -2;
}

std::vector<std::string> tagLines(const char *tags)
{
    std::vector<std::string> out;
    // Steps over the line just stored and its terminator; null tags give an empty list.
    for (const char *p = tags; p && *p; p += out.back().size() + 1)
        out.emplace_back(p);
    return out;
}

std::string titleOf(const std::string &meta)
{
    const std::string open = "StreamTitle='";
    size_t a = meta.find(open);
    if (a == std::string::npos)
        return {};
    a += open.size();
    // Searching for both characters keeps apostrophes inside a title: "StreamTitle='Don't Go';"
    // gives "Don't Go".
    size_t b = meta.find("';", a);
    return meta.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string uniqueId()
{
    static std::atomic<int> n{0};
    std::random_device rd;
    return "t" + std::to_string(rd()) + "n" + std::to_string(n++);
}

std::string faultUrl(const std::string &pathAndQuery)
{
    return vavurtest::requireEnv("VAVUR_FAULT_URL") + pathAndQuery;
}

std::string faultLog(const std::string &has)
{
    auto r = vavurtest::httpGet(faultUrl("/_log?has=" + vavurtest::urlEncode(has)));
    // Throws so that a failed request can't pass for a log without matches.
    if (r.status != 200)
        throw std::runtime_error("fault server log unreadable: " + r.error);
    return r.body;
}

void BASSCALL MetaRecorder::onMeta(HSYNC, DWORD channel, DWORD, void *user)
{
    auto *self = static_cast<MetaRecorder *>(user);
    const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
    std::lock_guard lock(self->m);
    // Missing tags are stored as an empty string, keeping one entry per call.
    self->metas.emplace_back(meta ? meta : "");
    self->calls++;
}

void BASSCALL MetaRecorder::onEnd(HSYNC, DWORD, DWORD, void *user) { static_cast<MetaRecorder *>(user)->ends++; }

bool MetaRecorder::waitForTitle(const std::string &title, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        {
            std::lock_guard lock(m);
            for (const auto &meta : metas)
                if (titleOf(meta) == title)
                    return true;
        }
        // Sleeps with the mutex released, so onMeta can add entries meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::vector<std::string> MetaRecorder::snapshot()
{
    std::lock_guard lock(m);
    return metas;
}

} // namespace streamtest
