/*
 * api.cpp - the exported C calls of bass.h: argument checks, the handle
 * table, the settings and the per-thread error code (settings.h); the work is
 * done by Stream, Download and output.
 *
 * The handle table's mutex is never held while a stream is opened, stopped
 * or joined, so a sync callback may call back into any of these functions.
 */
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/stream.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace engine {

namespace {

thread_local int t_error = BASS_OK;

struct Engine {
    std::mutex mutex; // guards everything below
    bool initialised = false;
    DWORD nextHandle = 1;
    std::map<DWORD, std::shared_ptr<Stream>> streams;
};

// Kept alive while anything may run: streams' threads may still run while
// the process exits. Released only when the library is unloaded with the
// output closed and no stream left (see releaseIdleEngine).
Engine *g_engine = nullptr;
std::once_flag g_engineOnce;

Engine &engineState()
{
    std::call_once(g_engineOnce, [] { g_engine = new Engine; });
    return *g_engine;
}

// A program that unloads the library after BASS_Free (or after a failed
// BASS_Init) gets its memory back; with streams still open it stays, since
// their threads may be running.
__attribute__((destructor)) void releaseIdleEngine()
{
    if (!g_engine)
        return;
    {
        std::lock_guard lk(g_engine->mutex);
        if (g_engine->initialised || !g_engine->streams.empty())
            return;
    }
    delete g_engine;
    g_engine = nullptr;
}

std::shared_ptr<Stream> find(DWORD h)
{
    Engine &e = engineState();
    std::lock_guard lk(e.mutex);
    auto it = e.streams.find(h);
    return it == e.streams.end() ? nullptr : it->second;
}

std::shared_ptr<Stream> take(DWORD h)
{
    Engine &e = engineState();
    std::lock_guard lk(e.mutex);
    auto it = e.streams.find(h);
    if (it == e.streams.end())
        return nullptr;
    auto s = std::move(it->second);
    e.streams.erase(it);
    return s;
}

// Tags handed out stay valid until the same thread asks again for the same
// kind, whatever happens to the stream meanwhile.
thread_local std::string t_tags[4];

BOOL fail(int code)
{
    t_error = code;
    return FALSE;
}

} // namespace

void setError(int code) { t_error = code; }

int lastError() { return t_error; }

long millisecondsSetting(const char *text, long least, long most, long otherwise)
{
    // Only a plain number in range, so that a typo leaves the default instead
    // of a time that is far too short or far too long.
    if (!text || *text < '0' || *text > '9')
        return otherwise;
    char *end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || ms < least || ms > most)
        return otherwise;
    return ms;
}

Settings &settings()
{
    static Settings *s = [] {
        auto *made = new Settings;
        constexpr long most = 3600L * 1000;
        made->netTimeoutMs =
            DWORD(millisecondsSetting(std::getenv("VAVUR_ENGINE_NET_TIMEOUT_MS"), 100, most, made->netTimeoutMs));
        made->netReadTimeoutMs = DWORD(
            millisecondsSetting(std::getenv("VAVUR_ENGINE_NET_READTIMEOUT_MS"), 100, most, made->netReadTimeoutMs));
        return made;
    }();
    return *s;
}

void autoFree(Stream *s)
{
    if (auto held = take(s->handle()))
        held->shutdown();
}

} // namespace engine

using namespace engine;

extern "C" {

DWORD BASS_GetVersion(void) { return BASSVERSION; }

int BASS_ErrorGetCode(void) { return t_error; }

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *dsguid)
{
    (void)flags;
    (void)win;
    (void)dsguid;
    if (device != -1 && device != 1)
        return fail(BASS_ERROR_DEVICE);
    if (freq == 0)
        freq = 44100;
    if (freq < 8000 || freq > 192000)
        return fail(BASS_ERROR_FORMAT);
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Engine &e = engineState();
    std::lock_guard lk(e.mutex);
    if (e.initialised)
        return fail(BASS_ERROR_ALREADY);
    int error = BASS_OK;
    if (!output::open(static_cast<int>(freq), error))
        return fail(error);
    e.initialised = true;
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_Free(void)
{
    Engine &e = engineState();
    std::map<DWORD, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lk(e.mutex);
        if (!e.initialised)
            return fail(BASS_ERROR_INIT);
        e.initialised = false;
        streams.swap(e.streams);
    }
    for (auto &[h, s] : streams)
        s->shutdown();
    streams.clear();
    output::close();
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    Settings &s = settings();
    switch (option) {
    case BASS_CONFIG_NET_TIMEOUT:
        s.netTimeoutMs = std::max<DWORD>(value, 100);
        break;
    case BASS_CONFIG_NET_READTIMEOUT:
        s.netReadTimeoutMs = std::max<DWORD>(value, 100);
        break;
    case BASS_CONFIG_NET_BUFFER:
        s.netBufferMs = value;
        break;
    case BASS_CONFIG_NET_PREBUF:
        s.netPrebuf = std::min<DWORD>(value, 100);
        break;
    case BASS_CONFIG_NET_PLAYLIST:
        s.netPlaylist = value;
        break;
    default:
        return fail(BASS_ERROR_ILLTYPE);
    }
    t_error = BASS_OK;
    return TRUE;
}

DWORD BASS_GetConfig(DWORD option)
{
    Settings &s = settings();
    t_error = BASS_OK;
    switch (option) {
    case BASS_CONFIG_NET_TIMEOUT:
        return s.netTimeoutMs;
    case BASS_CONFIG_NET_READTIMEOUT:
        return s.netReadTimeoutMs;
    case BASS_CONFIG_NET_BUFFER:
        return s.netBufferMs;
    case BASS_CONFIG_NET_PREBUF:
        return s.netPrebuf;
    case BASS_CONFIG_NET_PLAYLIST:
        return s.netPlaylist;
    default:
        t_error = BASS_ERROR_ILLTYPE;
        return static_cast<DWORD>(-1);
    }
}

BOOL BASS_SetConfigPtr(DWORD option, const void *value)
{
    Settings &s = settings();
    // Text options take UTF-8 on this system whether or not BASS_UNICODE
    // is added to the option.
    const char *text = static_cast<const char *>(value);
    std::lock_guard lk(s.textMutex);
    switch (option & ~BASS_UNICODE) {
    case BASS_CONFIG_NET_AGENT:
        s.agent = text ? text : "";
        break;
    case BASS_CONFIG_NET_PROXY:
        s.proxy = text ? text : "";
        break;
    default:
        return fail(BASS_ERROR_ILLTYPE);
    }
    t_error = BASS_OK;
    return TRUE;
}

const void *BASS_GetConfigPtr(DWORD option)
{
    Settings &s = settings();
    std::lock_guard lk(s.textMutex);
    t_error = BASS_OK;
    switch (option & ~BASS_UNICODE) {
    case BASS_CONFIG_NET_AGENT:
        return s.agent.c_str();
    case BASS_CONFIG_NET_PROXY:
        return s.proxy.empty() ? nullptr : s.proxy.c_str();
    default:
        t_error = BASS_ERROR_ILLTYPE;
        return nullptr;
    }
}

HPLUGIN BASS_PluginLoad(const char *file, DWORD flags)
{
    (void)flags;
    // The built-in decoders play every format this engine knows: no add-on code is ever
    // loaded. A missing file is reported as such, any other as unusable.
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(std::filesystem::u8path(file), ec)) {
        t_error = BASS_ERROR_FILEOPEN;
        return 0;
    }
    t_error = BASS_ERROR_FILEFORM;
    return 0;
}

HSTREAM BASS_StreamCreateURL(const char *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user)
{
    (void)offset;
    (void)user;
    Engine &e = engineState();
    {
        std::lock_guard lk(e.mutex);
        if (!e.initialised)
            return fail(BASS_ERROR_INIT);
    }
    if (!url)
        return fail(BASS_ERROR_FILEOPEN);
    if (proc)
        return fail(BASS_ERROR_NOTAVAIL);
    int error = BASS_OK;
    std::shared_ptr<Stream> s;
    // Nothing unwinds into the caller: a failure to allocate (or to start a
    // thread) fails this stream only.
    try {
        s = Stream::open(url, flags, error);
    } catch (...) {
        s.reset();
        error = BASS_ERROR_MEM;
    }
    if (!s)
        return fail(error != BASS_OK ? error : BASS_ERROR_FILEOPEN);
    std::unique_lock lk(e.mutex);
    if (!e.initialised) {
        lk.unlock();
        s->shutdown();
        return fail(BASS_ERROR_INIT);
    }
    DWORD h = e.nextHandle++;
    if (h == 0)
        h = e.nextHandle++;
    s->setHandle(h);
    e.streams.emplace(h, std::move(s));
    t_error = BASS_OK;
    return h;
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    auto s = take(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    s->shutdown();
    t_error = BASS_OK;
    return TRUE;
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode)
{
    auto s = find(handle);
    if (!s) {
        t_error = BASS_ERROR_HANDLE;
        return static_cast<QWORD>(-1);
    }
    t_error = BASS_OK;
    return s->filePosition(mode);
}

const char *BASS_ChannelGetTags(DWORD handle, DWORD tags)
{
    auto s = find(handle);
    if (!s) {
        t_error = BASS_ERROR_HANDLE;
        return nullptr;
    }
    int slot;
    switch (tags) {
    case BASS_TAG_HTTP:
        slot = 0;
        break;
    case BASS_TAG_ICY:
        slot = 1;
        break;
    case BASS_TAG_META:
        slot = 2;
        break;
    case BASS_TAG_OGG:
        slot = 3;
        break;
    default:
        t_error = BASS_ERROR_ILLTYPE;
        return nullptr;
    }
    auto text = s->tags(tags);
    if (!text) {
        t_error = BASS_ERROR_NOTAVAIL;
        return nullptr;
    }
    t_tags[slot] = std::move(*text);
    t_error = BASS_OK;
    return t_tags[slot].c_str();
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc, void *user)
{
    (void)param;
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    DWORD kind = type & ~static_cast<DWORD>(BASS_SYNC_MIXTIME);
    if (kind != BASS_SYNC_META && kind != BASS_SYNC_END)
        return fail(BASS_ERROR_ILLTYPE);
    if (!proc)
        return fail(BASS_ERROR_ILLPARAM);
    t_error = BASS_OK;
    return s->addSync(kind, proc, user);
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    (void)restart;
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    if (!s->play())
        return fail(BASS_ERROR_NOPLAY);
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_ChannelStop(DWORD handle)
{
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    s->stopSound();
    if (s->flags() & BASS_STREAM_AUTOFREE) {
        if (auto held = take(handle))
            held->shutdown();
    }
    t_error = BASS_OK;
    return TRUE;
}

DWORD BASS_ChannelIsActive(DWORD handle)
{
    auto s = find(handle);
    if (!s) {
        t_error = BASS_ERROR_HANDLE;
        return BASS_ACTIVE_STOPPED;
    }
    t_error = BASS_OK;
    return s->activity();
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    if (attrib != BASS_ATTRIB_VOL)
        return fail(BASS_ERROR_ILLTYPE);
    if (!(value >= 0.0f))
        return fail(BASS_ERROR_ILLPARAM);
    s->setVolume(std::min(value, 1.0f));
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float *value)
{
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    if (attrib != BASS_ATTRIB_VOL)
        return fail(BASS_ERROR_ILLTYPE);
    if (!value)
        return fail(BASS_ERROR_ILLPARAM);
    *value = s->volume();
    t_error = BASS_OK;
    return TRUE;
}

} // extern "C"
