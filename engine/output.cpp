/*
 * output.cpp - the audio output: one SDL2 device (PulseAudio, ALSA, ...) in
 * stereo float at the rate given to BASS_Init.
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
 * by the callback.
 *
 * Buffering is chosen for a radio: no low latency is needed, so the device
 * period is about a tenth of a second (periodFrames). SDL's PulseAudio
 * backend asks the server to hold one period for us, so each period costs
 * SDL's thread and the sound server a few wake-ups instead of one every few
 * milliseconds, while a stop is still silent within some 0.15 s (what is
 * queued plays out). An open device with nothing to mix keeps up to two
 * periods of silence queued, so a stream joining an empty mix gets a fresh
 * device and is heard at once instead of behind that silence; the old one,
 * which SDL closes only after its queue has played (some 0.2 s), goes on
 * silent and is closed by the releasing thread.
 */
#include "engine/output.h"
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

namespace engine::output {

namespace {

// Longest device period: what a stop may still let through, and how late a
// volume change is heard.
constexpr int kPeriodMs = 100;

// How long the device stays open with nothing to play: a pause and resume,
// or a station change, within it reuses the open device.
constexpr std::chrono::milliseconds kReleaseAfter{5000};
constexpr long kMostReleaseAfterMs = 3600L * 1000;

// Set by open() before the releasing thread starts and read by that thread
// only, so it needs no lock.
std::chrono::milliseconds g_releaseAfter = kReleaseAfter;

std::mutex g_mutex; // guards g_streams, g_device and g_generation
std::vector<Stream *> g_streams;
SDL_AudioDeviceID g_device = 0;
// Given to each device opened; a callback with another one belongs to a
// retired device and plays silence.
std::uintptr_t g_generation = 0;
std::atomic<int> g_rate{44100};

std::mutex g_deviceMutex; // serialises opening and releasing devices
bool g_enabled = false;   // between open() and close(); guarded by g_deviceMutex
// Replaced devices still open; guarded by g_deviceMutex. The releasing
// thread closes them, so at exit the list stays like the objects below.
std::vector<SDL_AudioDeviceID> &g_retired = *new std::vector<SDL_AudioDeviceID>;

// The releasing thread sleeps until the streams have left the mix, then for
// g_releaseAfter without any joining or leaving.
// A program may end without BASS_Free, with the thread still waiting and
// stream threads that notified it just gone: the condition variable and the
// thread object are never destroyed, so exit neither tears down a condition
// variable in use nor finds a joinable thread.
std::mutex g_idleMutex; // guards the three below
std::condition_variable &g_idleCv = *new std::condition_variable;
unsigned g_activity = 0;
bool g_idleStop = false;
bool g_retiring = false; // g_retired has devices to close
std::thread &g_releaseThread = *new std::thread;

// A sample the device can take. NaN fails every comparison, so std::clamp
// passes it on, and the sound server makes full-scale noise of it.
float deviceSample(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

void callback(void *generation, Uint8 *bytes, int len)
{
    auto *out = reinterpret_cast<float *>(bytes);
    const std::size_t frames = static_cast<std::size_t>(len) / (2 * sizeof(float));
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    std::lock_guard lk(g_mutex);
    if (reinterpret_cast<std::uintptr_t>(generation) != g_generation)
        return;
    for (Stream *s : g_streams) {
        if (!s->readyToMix(frames))
            continue;
        std::size_t got = s->pcm().mixInto(out, frames, s->volume());
        s->mixed(got, frames);
    }
    for (std::size_t i = 0; i < frames * 2; ++i)
        out[i] = deviceSample(out[i]);
}

// Caller holds g_deviceMutex; SDL's audio is initialised and no device is
// current. The new device becomes the current one.
bool startDevice()
{
    std::uintptr_t generation;
    {
        std::lock_guard lk(g_mutex);
        generation = ++g_generation;
    }
    SDL_AudioSpec want{};
    want.freq = g_rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(periodFrames(g_rate));
    want.callback = &callback;
    want.userdata = reinterpret_cast<void *>(generation);
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0)
        return false;
    {
        std::lock_guard lk(g_mutex);
        g_device = dev;
    }
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

// Caller holds g_deviceMutex.
void closeRetired()
{
    for (SDL_AudioDeviceID dev : g_retired)
        SDL_CloseAudioDevice(dev);
    g_retired.clear();
}

// Caller holds g_deviceMutex. Closing waits for a running callback, which
// takes g_mutex, so g_mutex is not held here. True when a device was open.
bool stopDevice()
{
    SDL_AudioDeviceID dev;
    {
        std::lock_guard lk(g_mutex);
        dev = g_device;
        g_device = 0;
    }
    if (dev)
        SDL_CloseAudioDevice(dev);
    return dev != 0;
}

// Caller holds g_deviceMutex.
bool openDevice(int &error)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvel Vavur");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Radio");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = BASS_ERROR_DRIVER;
        return false;
    }
    if (!startDevice()) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        error = BASS_ERROR_DRIVER;
        return false;
    }
    return true;
}

// Caller holds g_deviceMutex.
void closeDevice()
{
    closeRetired();
    if (stopDevice())
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Caller holds g_deviceMutex and a device is open: a new device takes its
// place at once; the old one is closed later by the releasing thread.
void replaceDevice()
{
    SDL_AudioDeviceID old;
    std::uintptr_t oldGeneration;
    {
        std::lock_guard lk(g_mutex);
        old = g_device;
        oldGeneration = g_generation;
        g_device = 0;
    }
    if (!startDevice()) {
        std::lock_guard lk(g_mutex);
        g_device = old;
        g_generation = oldGeneration;
        return;
    }
    g_retired.push_back(old);
    std::lock_guard lk(g_idleMutex);
    g_retiring = true;
}

void noteActivity()
{
    // Notified under the lock: a stream thread's last touch of the condition
    // variable then comes before anyone who takes the lock to free it.
    std::lock_guard lk(g_idleMutex);
    ++g_activity;
    g_idleCv.notify_all();
}

void releaseWhenIdle()
{
    std::unique_lock lk(g_idleMutex);
    while (!g_idleStop) {
        if (g_retiring) {
            g_retiring = false;
            lk.unlock();
            {
                std::lock_guard d(g_deviceMutex);
                closeRetired();
            }
            lk.lock();
            continue;
        }
        const unsigned seen = g_activity;
        if (g_idleCv.wait_for(lk, g_releaseAfter, [&] { return g_idleStop || g_retiring || g_activity != seen; }))
            continue;
        lk.unlock();
        {
            std::lock_guard d(g_deviceMutex);
            bool empty;
            {
                std::lock_guard m(g_mutex);
                empty = g_streams.empty();
            }
            if (empty)
                closeDevice();
        }
        lk.lock();
        // Quiet until a stream joins or leaves.
        g_idleCv.wait(lk, [&] { return g_idleStop || g_retiring || g_activity != seen; });
    }
}

// Unloading the library after BASS_Free, or without any BASS_Init, gives
// these back; at exit with the releasing thread still waiting they stay.
__attribute__((destructor)) void freeIdleState()
{
    {
        std::lock_guard lk(g_idleMutex);
        if (g_releaseThread.joinable())
            return;
    }
    delete &g_releaseThread;
    delete &g_idleCv;
    delete &g_retired;
}

void stopReleasing()
{
    {
        std::lock_guard lk(g_idleMutex);
        g_idleStop = true;
    }
    g_idleCv.notify_all();
    if (g_releaseThread.joinable())
        g_releaseThread.join();
}

} // namespace

int periodFrames(int rate)
{
    const long most = static_cast<long>(rate) * kPeriodMs / 1000;
    int frames = 256;
    while (frames * 2L <= most && frames < 32768)
        frames *= 2;
    return frames;
}

std::chrono::milliseconds releaseAfter(const char *setting)
{
    // 0 would close the device between two stations.
    return std::chrono::milliseconds(millisecondsSetting(setting, 1, kMostReleaseAfterMs, kReleaseAfter.count()));
}

bool open(int freq, int &error)
{
    g_rate = freq;
    g_releaseAfter = releaseAfter(std::getenv("VAVUR_ENGINE_RELEASE_AFTER_MS"));
    {
        std::lock_guard d(g_deviceMutex);
        if (!openDevice(error))
            return false;
        g_enabled = true;
    }
    {
        std::lock_guard lk(g_idleMutex);
        g_idleStop = false;
    }
    g_releaseThread = std::thread(releaseWhenIdle);
    return true;
}

void close()
{
    stopReleasing();
    std::lock_guard d(g_deviceMutex);
    g_enabled = false;
    {
        std::lock_guard lk(g_mutex);
        g_streams.clear();
    }
    closeDevice();
}

bool isOpen()
{
    std::lock_guard lk(g_mutex);
    return g_device != 0;
}

int rate() { return g_rate; }

void add(Stream *s)
{
    {
        std::lock_guard d(g_deviceMutex);
        bool open, idle;
        {
            std::lock_guard lk(g_mutex);
            open = g_device != 0;
            idle = g_streams.empty();
        }
        // A failed open leaves the stream in the mix unheard; the next
        // stream that starts tries again.
        int error = BASS_OK;
        {
            // In the mix before a device opens: its first period has it.
            std::lock_guard lk(g_mutex);
            if (std::find(g_streams.begin(), g_streams.end(), s) == g_streams.end())
                g_streams.push_back(s);
        }
        if (!open && g_enabled)
            openDevice(error);
        else if (open && idle)
            replaceDevice();
    }
    noteActivity();
}

void remove(Stream *s)
{
    {
        std::lock_guard lk(g_mutex);
        g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), s), g_streams.end());
    }
    noteActivity();
}

} // namespace engine::output
