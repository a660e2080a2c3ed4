/*
 * output.cpp - the audio output: one SDL2 device (PulseAudio, ALSA, ...) in
 * stereo float at the rate given to BASS_Init.
 *
 * SDL's audio thread runs the callback. It only mixes the PCM rings of the
 * playing streams with their volume; the list of those streams is guarded
 * by a mutex that no one holds across I/O or a wait, so the callback never
 * waits on the network. Opened and closed by BASS_Init / BASS_Free.
 */
#include "engine/output.h"
#include "engine/stream.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace engine::output {

namespace {

// Frames per device period: short for a quick start, long enough for the
// sound server not to run dry on a busy machine.
constexpr int kPeriodFrames = 1024;

std::mutex g_mutex; // guards g_streams and g_device
std::vector<Stream *> g_streams;
SDL_AudioDeviceID g_device = 0;
std::atomic<int> g_rate{44100};

void callback(void *, Uint8 *bytes, int len)
{
    auto *out = reinterpret_cast<float *>(bytes);
    const std::size_t frames = static_cast<std::size_t>(len) / (2 * sizeof(float));
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    std::lock_guard lk(g_mutex);
    for (Stream *s : g_streams) {
        std::size_t got = s->pcm().mixInto(out, frames, s->volume());
        s->mixed(got, frames);
    }
    for (std::size_t i = 0; i < frames * 2; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

} // namespace

bool open(int freq, int &error)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvel Vavur");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Radio");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = BASS_ERROR_DRIVER;
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = freq;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kPeriodFrames;
    want.callback = &callback;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        error = BASS_ERROR_DRIVER;
        return false;
    }
    {
        std::lock_guard lk(g_mutex);
        g_device = dev;
    }
    g_rate = freq;
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

void close()
{
    SDL_AudioDeviceID dev;
    {
        std::lock_guard lk(g_mutex);
        dev = g_device;
        g_device = 0;
        g_streams.clear();
    }
    if (dev) {
        SDL_CloseAudioDevice(dev);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool isOpen()
{
    std::lock_guard lk(g_mutex);
    return g_device != 0;
}

int rate() { return g_rate; }

void add(Stream *s)
{
    std::lock_guard lk(g_mutex);
    if (std::find(g_streams.begin(), g_streams.end(), s) == g_streams.end())
        g_streams.push_back(s);
}

void remove(Stream *s)
{
    std::lock_guard lk(g_mutex);
    g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), s), g_streams.end());
}

} // namespace engine::output
