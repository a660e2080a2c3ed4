/*
 * output.cpp - the audio output: one SDL2 device (PulseAudio, ALSA, ...) in
 * stereo at the rate given to BASS_Init, in 16-bit samples unless the
 * default sink takes float ones.
 *
 * SDL's audio thread runs the callback. It only mixes the PCM rings of the
 * playing streams with their volume; the list of those streams is guarded
 * by a mutex that no one holds across I/O or a wait, so the callback never
 * waits on the network.
 *
 * The device is open only while there is something to play: BASS_Init opens
 * it once to prove that an output exists, the first stream that starts
 * playing opens it again, and a thread of its own releases it (and SDL's
 * audio, and with it the connection to the sound server) once no stream has
 * been mixed for kReleaseAfter (5 s). An idle player then costs neither
 * itself nor the sound server anything, and the server may suspend the
 * device. The environment variable VAVUR_ENGINE_RELEASE_AFTER_MS (whole
 * milliseconds, 1 to 3600000), read once by BASS_Init, sets another time;
 * any other value leaves the default. It is there so that the engine's own
 * tests of the release need not wait out five seconds each time.
 * Opening and releasing are serialised by a mutex of their own, never held
 * by the callback; so are the calls to server_level, whose connection to
 * the sound server is made and ended with SDL's audio. The lock order and what each lock guards are written at
 * the state below.
 *
 * Buffering is chosen for a radio: no low latency is needed, so the device
 * period is about 0.13 s (periodFrames), about what a GStreamer player has
 * the sound server hold. SDL's PulseAudio backend asks the server to hold
 * one period for us, so each period costs SDL's thread and the sound server
 * a few wake-ups instead of one every few milliseconds. What is queued would
 * make a stop and a change of the level late by up to 0.2 s, so on
 * PulseAudio the server itself applies the master level to our stream and
 * silences it after a stop (server_level.h), heard within some 40 ms; a
 * stream's own volume is mixed in, heard after what is queued. The samples
 * are the sink's own (16-bit on most servers), which the server mixes as
 * they come instead of converting each one. An open device with nothing to
 * mix keeps up to two periods of silence queued, so a stream joining an
 * empty mix gets a fresh device and is heard at once instead of behind that
 * silence; the old one, which SDL closes only after its queue has played
 * (some two periods), goes on silent and is closed by the releasing thread.
 */
#include "engine/output.h"
#include "engine/server_level.h"
#include "engine/settings.h"
#include "engine/stream.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace engine::output {

namespace {

// Longest device period: what a stop may still let through, and how late a
// stream's volume change is heard, where the sound server does not apply
// them (server_level.h). It is also what the sound server holds for us
// (SDL asks for one period), and the server's wake-ups for us are fewer the
// more it holds: at 0.1 s it worked twice as hard for us as for a GStreamer
// player holding 0.11 s (docs/BENCHMARKS.md).
constexpr int kPeriodMs = 130;
// Periods are whole multiples of this many frames.
constexpr long kPeriodStep = 256;

// How long the device stays open with nothing to play: a pause and resume,
// or a station change, within it reuses the open device.
constexpr std::chrono::milliseconds kReleaseAfter{5000};
constexpr long kMostReleaseAfterMs = 3600L * 1000;

// Everything below is touched by SDL's audio thread (the callback), the
// streams' threads and the releasing thread, any of which may still run
// while a program that never called BASS_Free exits. So it lives in one
// object that exit never destroys: exit's destructors would otherwise free
// the list of streams under a running callback. Unloading the library with
// no thread left (after BASS_Free, or without any BASS_Init) gives it back
// (freeIdleState).
//
// Lock order: deviceMutex, then idleMutex, mixMutex or server_level's main
// loop lock (never mixMutex and that one together); mixMutex, then a
// stream's state mutex (the callback's Stream::mixed). SDL holds a device's
// own lock while it runs the callback, so mixMutex is never held while a
// device is closed or paused. Callers come in holding none of these, except
// BASS_Init and BASS_Free, which hold the engine's lifecycle lock (api.cpp).
struct State {
    // -- what the callback reads; guarded by mixMutex
    std::mutex mixMutex;
    std::vector<Stream *> streams;
    SDL_AudioDeviceID device = 0;
    // Given to each device opened; a callback with another one belongs to a
    // retired device and plays silence. `issued` is the last one given,
    // never reused, even when a failed replacement makes an older one
    // current again.
    std::uintptr_t generation = 0;
    std::uintptr_t issued = 0;
    // The current device's samples; chosen when SDL's audio is initialised
    // (openDevice), so written with deviceMutex held as well.
    SDL_AudioFormat format = AUDIO_S16SYS;
    std::vector<float> mix; // the callback's mixing buffer
    // The sound server applies the master level to the current device's
    // stream (server_level.h); otherwise the mix does, from the level last
    // mixed (below 0: none yet) to `level`.
    bool serverLevel = false;
    float mixedLevel = -1.0f;

    // -- opening and releasing devices; guarded by deviceMutex
    std::mutex deviceMutex;
    bool enabled = false; // between open() and close()
    // Replaced devices still open, closed by the releasing thread.
    std::vector<SDL_AudioDeviceID> retired;

    // -- the releasing thread's wake-ups; guarded by idleMutex. It sleeps
    // until the streams have left the mix, then for releaseAfter without
    // any joining or leaving.
    std::mutex idleMutex;
    std::condition_variable idleCv;
    unsigned activity = 0;
    bool idleStop = false;
    bool retiring = false; // retired has devices to close

    // -- written by open() and close() only (one at a time: the lifecycle
    // lock); releaseAfter is set before the releasing thread starts, which
    // alone reads it.
    std::thread releaseThread;
    std::chrono::milliseconds releaseAfter = kReleaseAfter;
    std::atomic<int> rate{44100};
    // The master level (BASS_SetVolume); read by the callback.
    std::atomic<float> level{1.0f};
    // The newest device generation whose stream has its level (serverLevel
    // is set for it): a device's first callback waits for it.
    std::atomic<std::uintptr_t> levelSettled{0};
};

// SDL's name for our stream at the sound server, by which server_level
// also finds it.
constexpr const char *kStreamName = "Radio";

State &g = *new State;

// A volume change is spread over the first 10 ms of the next period.
std::size_t rampFrames() { return static_cast<std::size_t>(g.rate.load(std::memory_order_relaxed)) / 100; }

// A sample the device can take. NaN fails every comparison, so std::clamp
// passes it on, and the sound server makes full-scale noise of it.
float deviceSample(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

// How long a device's first callback waits for its stream's level.
constexpr int kMostLevelWaitMs = 250;

void callback(void *generation, Uint8 *bytes, int len)
{
    // Zero bytes are silence in both formats, and all a retired device plays.
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    // Only a new device's first period waits: until the server has given
    // its stream the level (startDevice), that stream has none of ours, and
    // nothing has been written to it yet. Silence written meanwhile would
    // be queued ahead of the first sound.
    const auto ours = reinterpret_cast<std::uintptr_t>(generation);
    for (int waited = 0; waited < kMostLevelWaitMs && g.levelSettled.load(std::memory_order_acquire) < ours; ++waited)
        SDL_Delay(1);
    std::lock_guard lk(g.mixMutex);
    if (reinterpret_cast<std::uintptr_t>(generation) != g.generation)
        return;
    const std::size_t samples = static_cast<std::size_t>(len) / SDL_AUDIO_BITSIZE(g.format) * 8;
    const std::size_t frames = samples / 2;
    // Sized once for the first period; later periods reuse it.
    g.mix.assign(samples, 0.0f);
    float *mix = g.mix.data();
    const float level = g.serverLevel ? 1.0f : g.level.load(std::memory_order_relaxed);
    const float levelFrom = g.mixedLevel < 0 ? level : g.mixedLevel;
    g.mixedLevel = level;
    for (Stream *s : g.streams) {
        if (!s->readyToMix(frames))
            continue;
        const float to = s->volume();
        const float from = s->takeMixGain(to);
        std::size_t got = s->pcm().mixInto(mix, frames, from * levelFrom, to * level, std::min(frames, rampFrames()));
        s->mixed(got, frames);
    }
    if (g.format == AUDIO_F32SYS)
        std::transform(mix, mix + samples, reinterpret_cast<float *>(bytes), deviceSample);
    else
        toS16(mix, samples, reinterpret_cast<std::int16_t *>(bytes));
}

// 16-bit samples unless the default sink takes float (format 0: not known).
// The sound server then hands our samples to the sink as they are instead of
// converting every one: 16-bit is what a sound server's sinks take unless
// set otherwise, and what nearly every station sends.
SDL_AudioFormat deviceFormat(SDL_AudioFormat sinkFormat)
{
    return SDL_AUDIO_ISFLOAT(sinkFormat) && SDL_AUDIO_BITSIZE(sinkFormat) == 32 ? AUDIO_F32SYS : AUDIO_S16SYS;
}

// Caller holds deviceMutex; SDL's audio is initialised and no device is
// current. The new device becomes the current one.
bool startDevice()
{
    std::uintptr_t generation;
    {
        std::lock_guard lk(g.mixMutex);
        generation = g.generation = ++g.issued;
    }
    SDL_AudioSpec want{};
    want.freq = g.rate;
    want.format = g.format;
    want.channels = 2;
    want.samples = static_cast<Uint16>(periodFrames(g.rate));
    want.callback = &callback;
    want.userdata = reinterpret_cast<void *>(generation);
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        g.levelSettled = generation;
        return false;
    }
    {
        std::lock_guard lk(g.mixMutex);
        g.device = dev;
        g.mixedLevel = -1.0f;
    }
    // Unpaused at once: a paused device writes silence of its own, which
    // the first sound would wait behind. Its stream exists at the server,
    // and its first callback waits until the stream has the level.
    SDL_PauseAudioDevice(dev, 0);
    const bool serverLevel = server_level::adopt();
    {
        std::lock_guard lk(g.mixMutex);
        g.serverLevel = serverLevel;
    }
    g.levelSettled.store(generation, std::memory_order_release);
    return true;
}

// Caller holds deviceMutex.
void closeRetired()
{
    for (SDL_AudioDeviceID dev : g.retired)
        SDL_CloseAudioDevice(dev);
    g.retired.clear();
}

// Caller holds deviceMutex. Closing waits for a running callback, which
// takes mixMutex, so mixMutex is not held here. True when a device was open.
bool stopDevice()
{
    SDL_AudioDeviceID dev;
    {
        std::lock_guard lk(g.mixMutex);
        dev = g.device;
        g.device = 0;
    }
    if (dev)
        SDL_CloseAudioDevice(dev);
    return dev != 0;
}

// Caller holds deviceMutex.
bool openDevice(int &error)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvel Vavur");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = BASS_ERROR_DRIVER;
        return false;
    }
    // Without it the mix applies the level, later but as well.
    server_level::connect(SDL_GetCurrentAudioDriver(), kStreamName);
    SDL_AudioSpec sink{};
    const SDL_AudioFormat format = deviceFormat(SDL_GetDefaultAudioInfo(nullptr, &sink, 0) == 0 ? sink.format : 0);
    {
        std::lock_guard lk(g.mixMutex);
        g.format = format;
    }
    if (!startDevice()) {
        server_level::disconnect();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        error = BASS_ERROR_DRIVER;
        return false;
    }
    return true;
}

// Caller holds deviceMutex.
void closeDevice()
{
    closeRetired();
    if (stopDevice()) {
        server_level::disconnect();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

// Caller holds deviceMutex and a device is open: a new device takes its
// place at once; the old one is closed later by the releasing thread.
void replaceDevice()
{
    SDL_AudioDeviceID old;
    std::uintptr_t oldGeneration;
    {
        std::lock_guard lk(g.mixMutex);
        old = g.device;
        oldGeneration = g.generation;
        g.device = 0;
    }
    if (!startDevice()) {
        {
            std::lock_guard lk(g.mixMutex);
            g.device = old;
            g.generation = oldGeneration;
        }
        // A stop may have silenced its stream at the server.
        server_level::resume();
        return;
    }
    g.retired.push_back(old);
    std::lock_guard lk(g.idleMutex);
    g.retiring = true;
}

void noteActivity()
{
    // Notified under the lock: a stream thread's last touch of the condition
    // variable then comes before anyone who takes the lock to free it.
    std::lock_guard lk(g.idleMutex);
    ++g.activity;
    g.idleCv.notify_all();
}

void releaseWhenIdle()
{
    std::unique_lock lk(g.idleMutex);
    while (!g.idleStop) {
        if (g.retiring) {
            g.retiring = false;
            lk.unlock();
            {
                std::lock_guard d(g.deviceMutex);
                closeRetired();
            }
            lk.lock();
            continue;
        }
        const unsigned seen = g.activity;
        if (g.idleCv.wait_for(lk, g.releaseAfter, [&] { return g.idleStop || g.retiring || g.activity != seen; }))
            continue;
        lk.unlock();
        {
            std::lock_guard d(g.deviceMutex);
            bool empty;
            {
                std::lock_guard m(g.mixMutex);
                empty = g.streams.empty();
            }
            if (empty)
                closeDevice();
        }
        lk.lock();
        // Quiet until a stream joins or leaves.
        g.idleCv.wait(lk, [&] { return g.idleStop || g.retiring || g.activity != seen; });
    }
}

// Unloading the library after BASS_Free, or without any BASS_Init, gives
// the state back; at exit with the releasing thread still waiting (or a
// callback still running) it stays.
__attribute__((destructor)) void freeIdleState()
{
    {
        std::lock_guard lk(g.idleMutex);
        if (g.releaseThread.joinable())
            return;
    }
    delete &g;
}

void stopReleasing()
{
    {
        std::lock_guard lk(g.idleMutex);
        g.idleStop = true;
    }
    g.idleCv.notify_all();
    if (g.releaseThread.joinable())
        g.releaseThread.join();
}

} // namespace

void toS16(const float *mix, std::size_t samples, std::int16_t *out)
{
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<std::int16_t>(std::lrint(deviceSample(mix[i]) * 32767.0f));
}

int periodFrames(int rate)
{
    const long most = static_cast<long>(rate) * kPeriodMs / 1000;
    return static_cast<int>(std::clamp(most / kPeriodStep * kPeriodStep, long{kPeriodStep}, 65536L - kPeriodStep));
}

std::chrono::milliseconds releaseAfter(const char *setting)
{
    // 0 would close the device between two stations.
    return std::chrono::milliseconds(millisecondsSetting(setting, 1, kMostReleaseAfterMs, kReleaseAfter.count()));
}

bool open(int freq, int &error)
{
    g.rate = freq;
    setLevel(1.0f);
    g.releaseAfter = releaseAfter(std::getenv("VAVUR_ENGINE_RELEASE_AFTER_MS"));
    {
        std::lock_guard d(g.deviceMutex);
        if (!openDevice(error))
            return false;
        g.enabled = true;
    }
    {
        std::lock_guard lk(g.idleMutex);
        g.idleStop = false;
    }
    g.releaseThread = std::thread(releaseWhenIdle);
    return true;
}

void close()
{
    stopReleasing();
    std::lock_guard d(g.deviceMutex);
    g.enabled = false;
    {
        std::lock_guard lk(g.mixMutex);
        g.streams.clear();
    }
    closeDevice();
}

bool isOpen()
{
    std::lock_guard lk(g.mixMutex);
    return g.device != 0;
}

int rate() { return g.rate; }

bool add(Stream *s)
{
    {
        std::lock_guard d(g.deviceMutex);
        bool open, idle;
        {
            std::lock_guard lk(g.mixMutex);
            open = g.device != 0;
            idle = g.streams.empty();
        }
        // A failed open leaves the stream in the mix unheard; the next
        // stream that starts tries again.
        int error = BASS_OK;
        {
            // In the mix before a device opens: its first period has it.
            // A stream being shut down never joins: its shutdown() set the
            // flag before taking this lock to remove it, so either that
            // removal comes after this or the flag is seen here. A stream
            // left behind would be read by the callback after it is freed.
            std::lock_guard lk(g.mixMutex);
            if (s->stopping())
                return false;
            if (std::find(g.streams.begin(), g.streams.end(), s) == g.streams.end())
                g.streams.push_back(s);
        }
        if (!open && g.enabled)
            openDevice(error);
        else if (open && idle)
            replaceDevice();
    }
    noteActivity();
    return true;
}

void remove(Stream *s, Leaving how)
{
    {
        // With deviceMutex held a stream joining meanwhile (which gets a
        // device of its own) comes wholly before or after this.
        std::lock_guard d(g.deviceMutex);
        bool empty;
        {
            std::lock_guard lk(g.mixMutex);
            g.streams.erase(std::remove(g.streams.begin(), g.streams.end(), s), g.streams.end());
            empty = g.streams.empty();
        }
        // What the device still holds after a stop is not to be heard, and
        // the server can silence it at once. The next stream to play gets
        // a fresh device (add), whose stream has the level.
        if (empty && how == Leaving::Stopped)
            server_level::silence();
    }
    noteActivity();
}

void setLevel(float level)
{
    // The server's connection is made and ended with deviceMutex held.
    std::lock_guard d(g.deviceMutex);
    g.level = level;
    server_level::setLevel(level);
}

float level() { return g.level; }

} // namespace engine::output
