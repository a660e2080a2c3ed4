/*
 * api.cpp - the exported C calls of bass.h: argument checks, the handle
 * table, the settings and the per-thread error code (settings.h), the error
 * texts; the work is done by Stream, Download and output.
 *
 * Lock order: Engine::lifecycle (BASS_Init and BASS_Free, held throughout),
 * then the output's locks (output.cpp) or Engine::mutex; Engine::mutex and
 * Settings::textMutex are taken alone. The handle table's mutex is never
 * held while a stream is opened, stopped or joined, so a sync callback may
 * call back into any of these functions but BASS_Init and BASS_Free.
 *
 * A stream released on one of its own threads (the end of an AUTOFREE
 * stream, or BASS_StreamFree inside its own sync) cannot join that thread:
 * it stays in the retiring set until another thread has. BASS_StreamFree of
 * its handle and BASS_Free wait for that; BASS_StreamCreateURL joins those
 * already ended, so their memory does not pile up; unloading the library
 * (and exit) waits for the rest.
 */
#include "engine/ascii.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/stream.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace engine {

namespace {

thread_local int t_error = BASS_OK;

// A text argument as the engine keeps it, UTF-8. On Windows the caller's text
// is UTF-16 with BASS_UNICODE and in the ANSI code page without it, as every
// text-taking call of the system is; elsewhere it is UTF-8 either way.
std::string callerText(const void *text, DWORD flags)
{
#ifdef _WIN32
    const bool wide = (flags & BASS_UNICODE) != 0;
    const int n =
        wide ? WideCharToMultiByte(CP_UTF8, 0, static_cast<const wchar_t *>(text), -1, nullptr, 0, nullptr, nullptr)
             : MultiByteToWideChar(CP_ACP, 0, static_cast<const char *>(text), -1, nullptr, 0);
    if (n <= 1)
        return {};
    if (wide) {
        std::string out(size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, static_cast<const wchar_t *>(text), -1, out.data(), n, nullptr, nullptr);
        out.resize(size_t(n - 1));
        return out;
    }
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, static_cast<const char *>(text), -1, w.data(), n);
    return callerText(w.c_str(), BASS_UNICODE);
#else
    (void)flags;
    return static_cast<const char *>(text);
#endif
}

#ifdef _WIN32
std::wstring wideText(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}
#endif

struct Engine {
    // Held across the whole of BASS_Init and BASS_Free: a BASS_Init may not
    // open the output while a BASS_Free is still closing it.
    std::mutex lifecycle;

    // -- guarded by mutex
    std::mutex mutex;
    std::condition_variable retired; // a retiring stream was released or joined
    bool initialised = false;
    DWORD nextHandle = 1;
    std::map<DWORD, std::shared_ptr<Stream>> streams;
    // Released on one of their own threads; `released` once that thread's
    // shutdown() has returned, so that another may join what is left.
    struct Retiring {
        std::shared_ptr<Stream> stream;
        bool released = false;
    };
    std::map<DWORD, Retiring> retiring;
    std::set<DWORD> joining; // taken out of retiring, being joined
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

bool joinAllRetiring(Engine &e, std::chrono::steady_clock::time_point deadline);

// A program that unloads the library after BASS_Free (or after a failed
// BASS_Init) gets its memory back; with streams still open it stays, since
// their threads may be running. Unloading (or exit) first waits a while for
// retiring streams, whose threads are on their way out anyway.
__attribute__((destructor)) void releaseIdleEngine()
{
    if (!g_engine)
        return;
    if (!joinAllRetiring(*g_engine, std::chrono::steady_clock::now() + std::chrono::seconds(5)))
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

// Takes the stream out of the handle table and shuts it down. On one of
// its own threads it becomes retiring in the same step, so that no one finds
// the handle gone while that thread still runs. False when the handle was not
// in the table.
bool release(DWORD h)
{
    Engine &e = engineState();
    std::shared_ptr<Stream> s;
    bool own = false;
    {
        std::lock_guard lk(e.mutex);
        auto it = e.streams.find(h);
        if (it == e.streams.end())
            return false;
        s = std::move(it->second);
        e.streams.erase(it);
        own = s->onOwnThread();
        if (own)
            e.retiring[h].stream = s;
    }
    s->shutdown();
    if (own) {
        std::lock_guard lk(e.mutex);
        e.retiring[h].released = true;
        e.retired.notify_all();
    }
    return true;
}

// Caller holds lk on e.mutex; it->second is released. Joins what is left of
// the stream's threads with the lock dropped; returns with it held again.
void joinRetiring(Engine &e, std::unique_lock<std::mutex> &lk, std::map<DWORD, Engine::Retiring>::iterator it)
{
    const DWORD h = it->first;
    std::shared_ptr<Stream> s = std::move(it->second.stream);
    e.retiring.erase(it);
    e.joining.insert(h);
    lk.unlock();
    s->shutdown();
    s.reset();
    lk.lock();
    e.joining.erase(h);
    e.retired.notify_all();
}

// Waits until the retiring stream of handle h, if any, has been joined.
// Never on one of that stream's own threads: the other one may be waiting
// to join this one.
void waitRetired(DWORD h)
{
    Engine &e = engineState();
    std::unique_lock lk(e.mutex);
    for (;;) {
        auto it = e.retiring.find(h);
        if (it != e.retiring.end()) {
            if (it->second.stream && it->second.stream->onOwnThread())
                return;
            if (it->second.released) {
                joinRetiring(e, lk, it);
                return;
            }
        } else if (!e.joining.count(h)) {
            return;
        }
        e.retired.wait(lk);
    }
}

// Joins every retiring stream; false when some were not released by
// deadline.
bool joinAllRetiring(Engine &e, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lk(e.mutex);
    for (;;) {
        auto it = std::find_if(e.retiring.begin(), e.retiring.end(), [](const auto &r) { return r.second.released; });
        if (it != e.retiring.end()) {
            joinRetiring(e, lk, it);
            continue;
        }
        if (e.retiring.empty() && e.joining.empty())
            return true;
        if (e.retired.wait_until(lk, deadline) == std::cv_status::timeout)
            return false;
    }
}

// Joins the retiring streams whose threads have ended, without waiting for
// any other.
void joinEndedRetiring()
{
    Engine &e = engineState();
    std::unique_lock lk(e.mutex);
    for (;;) {
        auto it = std::find_if(e.retiring.begin(), e.retiring.end(),
                               [](const auto &r) { return r.second.released && r.second.stream->threadsEnded(); });
        if (it == e.retiring.end())
            return;
        joinRetiring(e, lk, it);
    }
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

const char *errorText(int code)
{
    // One line per code of bass.h, in its order; texts for logs and
    // developers, not for listeners.
    switch (code) {
    case BASS_ERROR_UNKNOWN:
        return "unknown error";
    case BASS_OK:
        return "no error";
    case BASS_ERROR_MEM:
        return "out of memory";
    case BASS_ERROR_FILEOPEN:
        return "the URL could not be opened";
    case BASS_ERROR_DRIVER:
        return "no audio output available";
    case BASS_ERROR_HANDLE:
        return "not a valid handle";
    case BASS_ERROR_FORMAT:
        return "output format not supported";
    case BASS_ERROR_INIT:
        return "BASS_Init has not succeeded";
    case BASS_ERROR_SSL:
        return "TLS failed or the certificate was refused";
    case BASS_ERROR_ALREADY:
        return "already initialised";
    case BASS_ERROR_ILLTYPE:
        return "illegal type";
    case BASS_ERROR_ILLPARAM:
        return "illegal parameter";
    case BASS_ERROR_DEVICE:
        return "illegal device number";
    case BASS_ERROR_NOPLAY:
        return "not playing";
    case BASS_ERROR_NONET:
        return "no network connection could be made";
    case BASS_ERROR_NOTAVAIL:
        return "the data is not available";
    case BASS_ERROR_TIMEOUT:
        return "the connection timed out";
    case BASS_ERROR_FILEFORM:
        return "unsupported file or stream format";
    case BASS_ERROR_PROTOCOL:
        return "the server's answer could not be understood";
    default:
        return "unrecognised error code";
    }
}

int lastError() { return t_error; }

long millisecondsSetting(const char *text, long least, long most, long otherwise)
{
    // Only a plain number in range, so that a typo leaves the default instead
    // of a time that is far too short or far too long.
    if (!text)
        return otherwise;
    const auto ms = wholeNumber<long>(text);
    if (!ms || *ms < least || *ms > most)
        return otherwise;
    return *ms;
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

void autoFree(Stream *s) { release(s->handle()); }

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
    std::lock_guard life(e.lifecycle);
    {
        std::lock_guard lk(e.mutex);
        if (e.initialised)
            return fail(BASS_ERROR_ALREADY);
    }
    int error = BASS_OK;
    if (!output::open(static_cast<int>(freq), error))
        return fail(error);
    {
        std::lock_guard lk(e.mutex);
        e.initialised = true;
    }
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_SetVolume(float volume)
{
    Engine &e = engineState();
    {
        std::lock_guard lk(e.mutex);
        if (!e.initialised)
            return fail(BASS_ERROR_INIT);
    }
    if (!(volume >= 0.0f))
        return fail(BASS_ERROR_ILLPARAM);
    output::setLevel(std::min(volume, 1.0f));
    t_error = BASS_OK;
    return TRUE;
}

float BASS_GetVolume(void)
{
    Engine &e = engineState();
    {
        std::lock_guard lk(e.mutex);
        if (!e.initialised) {
            t_error = BASS_ERROR_INIT;
            return -1.0f;
        }
    }
    t_error = BASS_OK;
    return output::level();
}

BOOL BASS_Free(void)
{
    Engine &e = engineState();
    std::lock_guard life(e.lifecycle);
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
    // Nothing of a stream runs once this returns, so the library may be
    // unloaded next.
    joinAllRetiring(e, std::chrono::steady_clock::time_point::max());
    output::close();
    t_error = BASS_OK;
    return TRUE;
}

const char *BASS_ErrorText(int code) { return errorText(code); }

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
    const std::string text = value ? callerText(value, option) : std::string();
    std::lock_guard lk(s.textMutex);
    switch (option & ~BASS_UNICODE) {
    case BASS_CONFIG_NET_AGENT:
        s.agent = text;
        break;
    case BASS_CONFIG_NET_PROXY:
        s.proxy = text;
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
    // The text handed out is a copy kept until the library is unloaded: a
    // later BASS_SetConfigPtr, on any thread, never frees what a caller
    // still reads. Equal texts share one copy.
#ifdef _WIN32
    if (option & BASS_UNICODE) {
        switch (option & ~BASS_UNICODE) {
        case BASS_CONFIG_NET_AGENT:
            return s.handedOutWide.insert(wideText(s.agent)).first->c_str();
        case BASS_CONFIG_NET_PROXY:
            return s.proxy.empty() ? nullptr : s.handedOutWide.insert(wideText(s.proxy)).first->c_str();
        default:
            t_error = BASS_ERROR_ILLTYPE;
            return nullptr;
        }
    }
#endif
    switch (option & ~BASS_UNICODE) {
    case BASS_CONFIG_NET_AGENT:
        return s.handedOut.insert(s.agent).first->c_str();
    case BASS_CONFIG_NET_PROXY:
        return s.proxy.empty() ? nullptr : s.handedOut.insert(s.proxy).first->c_str();
    default:
        t_error = BASS_ERROR_ILLTYPE;
        return nullptr;
    }
}

HPLUGIN BASS_PluginLoad(const char *file, DWORD flags)
{
    // The built-in decoders play every format this engine knows: no add-on code is ever
    // loaded. A missing file is reported as such, any other as unusable.
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(std::filesystem::u8path(callerText(file, flags)), ec)) {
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
    joinEndedRetiring();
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
        s = Stream::open(callerText(url, flags), flags, error);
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
    if (!release(handle)) {
        // Released by the engine itself, perhaps still on its way out.
        waitRetired(handle);
        return fail(BASS_ERROR_HANDLE);
    }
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
    if (s->flags() & BASS_STREAM_AUTOFREE)
        release(handle);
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
    if (attrib != BASS_ATTRIB_VOL && attrib != BASS_ATTRIB_BITRATE)
        return fail(BASS_ERROR_ILLTYPE);
    if (!value)
        return fail(BASS_ERROR_ILLPARAM);
    *value = attrib == BASS_ATTRIB_VOL ? s->volume() : s->measuredKbps();
    t_error = BASS_OK;
    return TRUE;
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info)
{
    auto s = find(handle);
    if (!s)
        return fail(BASS_ERROR_HANDLE);
    if (!info)
        return fail(BASS_ERROR_ILLPARAM);
    const Decoder::SourceFormat f = s->sourceFormat();
    *info = BASS_CHANNELINFO{};
    info->freq = static_cast<DWORD>(f.rate);
    info->chans = static_cast<DWORD>(f.channels);
    info->flags = s->flags();
    info->ctype = f.ctype;
    t_error = BASS_OK;
    return TRUE;
}

} // extern "C"
