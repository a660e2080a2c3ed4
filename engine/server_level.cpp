/*
 * server_level.cpp - the output's level at the PulseAudio server (see
 * server_level.h for who calls it and the lock order).
 *
 * A level given to a playback stream at the server takes effect in what the
 * server has not yet played: it re-renders that part at the new level. A
 * level mixed into our own samples is heard only after the rest of the
 * device period and everything the server holds, some 0.1 to 0.25 s with a
 * period as long as ours. The server applies a new level as a jump, which
 * is heard as a click, so a change goes there in steps of at most
 * 1/kSteps of full scale, one a millisecond: a change to silence takes
 * some 30 ms, and no step is larger than a quiet tone's own from one
 * sample to the next. The next step is sent only once the server has taken
 * the last one: two that reach the server's mixing thread together are
 * applied as one step twice as large. What the server's re-rendering adds
 * of its own (at times a shift of the wave by a few samples where it
 * resumes) is left; docs/BENCHMARKS.md has the figures.
 *
 * Everything below is guarded by the main loop's lock, except `loop`
 * itself and `level`, written only by calls made one at a time (output's
 * deviceMutex). Our callbacks run on the main loop's thread with that lock
 * held.
 */
#include "engine/server_level.h"

#include <atomic>

#if defined(__linux__)

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace engine::server_level {

namespace {

// Steps of a change from silence to full scale, and the time between two.
constexpr float kSteps = 32;
constexpr pa_usec_t kStepInterval = 1000;
// How long a call waits for the server before it lets the mix apply the
// level; the server answers a local client within a millisecond.
constexpr pa_usec_t kAnswerWithin = 500 * 1000;

struct Ours {
    std::uint8_t channels = 2;
    float current = 1.0f; // the level the server has been given
    float target = 1.0f;  // where the steps go
    bool silenced = false;
};

struct State {
    std::atomic<float> level{1.0f};

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_time_event *stepTimer = nullptr;
    bool stepping = false; // a step is under way: sent, or the timer armed
    int unanswered = 0;    // volumes of the last step the server has not taken yet
    std::string streamName;
    std::map<std::uint32_t, Ours> streams; // ours, adopted
    std::set<std::uint32_t> unadopted;     // ours on a sink with flat volumes
};

// Reached by the releasing thread and streams' threads up to exit, so exit
// never destroys it, as the output's state. Unloading the library with no
// connection left (after BASS_Free, or with none ever made) gives it back.
State &g = *new State;

__attribute__((destructor)) void freeState()
{
    if (!g.loop)
        delete &g;
}

void signalLoop(pa_context *, void *) { pa_threaded_mainloop_signal(g.loop, 0); }

bool contextReady() { return g.context && pa_context_get_state(g.context) == PA_CONTEXT_READY; }

// Caller holds the lock. Waits until `done` holds, the context fails or
// kAnswerWithin has passed.
template <class Done>
bool waitFor(Done done)
{
    bool late = false;
    pa_time_event *timer = pa_context_rttime_new(
        g.context, pa_rtclock_now() + kAnswerWithin,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *flag) {
            *static_cast<bool *>(flag) = true;
            pa_threaded_mainloop_signal(g.loop, 0);
        },
        &late);
    const auto failed = [] {
        const pa_context_state_t s = pa_context_get_state(g.context);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    };
    while (!done() && !late && !failed())
        pa_threaded_mainloop_wait(g.loop);
    if (timer)
        pa_threaded_mainloop_get_api(g.loop)->time_free(timer);
    return done();
}

// Caller holds the lock. A cancelled operation calls back no more, so what
// its callback writes may live on the caller's stack.
bool finish(pa_operation *op)
{
    if (!op)
        return false;
    const bool done = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

pa_cvolume volumeOf(const Ours &s)
{
    pa_cvolume v;
    pa_cvolume_set(&v, s.channels, pa_sw_volume_from_linear(s.current));
    return v;
}

void onStepTaken(pa_context *, int, void *);

// Caller holds the lock. Not waited for: the server's answer starts the
// next step; a stream gone meanwhile is dropped by the next adopt.
void send(std::uint32_t index, const Ours &s)
{
    const pa_cvolume v = volumeOf(s);
    if (pa_operation *op = pa_context_set_sink_input_volume(g.context, index, &v, &onStepTaken, nullptr)) {
        ++g.unanswered;
        pa_operation_unref(op);
    }
}

// Caller holds the lock: one step of every stream toward its target; true
// while any has further to go.
bool step()
{
    bool further = false;
    for (auto &[index, s] : g.streams) {
        if (s.current == s.target)
            continue;
        const float most = 1.0f / kSteps;
        s.current = s.target > s.current ? std::min(s.target, s.current + most) : std::max(s.target, s.current - most);
        send(index, s);
        further = further || s.current != s.target;
    }
    return further;
}

// Caller holds the lock: one step, after which the server's answers arm
// the timer for the next while any stream has further to go.
void stepOnce()
{
    const bool further = step();
    g.stepping = further || g.unanswered > 0;
    if (further && g.unanswered == 0)
        pa_context_rttime_restart(g.context, g.stepTimer, pa_rtclock_now() + kStepInterval);
}

void onStepTaken(pa_context *, int, void *)
{
    if (--g.unanswered > 0)
        return;
    const bool further = std::any_of(g.streams.begin(), g.streams.end(),
                                     [](const auto &e) { return e.second.current != e.second.target; });
    g.stepping = further;
    if (further)
        pa_context_rttime_restart(g.context, g.stepTimer, pa_rtclock_now() + kStepInterval);
}

void onStepTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) { stepOnce(); }

// Caller holds the lock: the first step now, unless one is under way.
void startSteps()
{
    if (g.stepping || !contextReady())
        return;
    stepOnce();
}

struct Found {
    std::uint32_t index;
    std::uint32_t sink;
    std::uint8_t channels;
};

struct Listing {
    std::string pid;
    std::vector<Found> found;
    bool done = false;
};

void onSinkInput(pa_context *, const pa_sink_input_info *i, int eol, void *user)
{
    auto &l = *static_cast<Listing *>(user);
    if (eol) {
        l.done = true;
        pa_threaded_mainloop_signal(g.loop, 0);
        return;
    }
    const char *pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const char *name = pa_proplist_gets(i->proplist, PA_PROP_MEDIA_NAME);
    if (pid && name && l.pid == pid && g.streamName == name)
        l.found.push_back({i->index, i->sink, i->volume.channels ? i->volume.channels : i->sample_spec.channels});
}

struct SinkFlags {
    bool known = false;
    pa_sink_flags_t flags{};
};

void onSink(pa_context *, const pa_sink_info *i, int eol, void *user)
{
    auto &f = *static_cast<SinkFlags *>(user);
    if (!eol) {
        f.known = true;
        f.flags = i->flags;
    }
    pa_threaded_mainloop_signal(g.loop, 0);
}

struct Answer {
    bool done = false;
    bool success = false;
};

void onSuccess(pa_context *, int success, void *user)
{
    auto &a = *static_cast<Answer *>(user);
    a.done = true;
    a.success = success != 0;
    pa_threaded_mainloop_signal(g.loop, 0);
}

} // namespace

bool connect(const char *driver, const char *streamName)
{
    if (!driver || std::strcmp(driver, "pulseaudio") != 0)
        return false;
    g.loop = pa_threaded_mainloop_new();
    if (!g.loop)
        return false;
    g.context = pa_context_new(pa_threaded_mainloop_get_api(g.loop), "Korvel Vavur");
    if (!g.context || pa_threaded_mainloop_start(g.loop) < 0) {
        disconnect();
        return false;
    }
    pa_threaded_mainloop_lock(g.loop);
    g.streamName = streamName;
    pa_context_set_state_callback(g.context, &signalLoop, nullptr);
    // The server SDL reaches: PULSE_SERVER or the session's default.
    bool ready = pa_context_connect(g.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
                 && waitFor([] { return contextReady(); });
    if (ready)
        g.stepTimer = pa_context_rttime_new(g.context, PA_USEC_INVALID, &onStepTimer, nullptr);
    ready = ready && g.stepTimer;
    pa_threaded_mainloop_unlock(g.loop);
    if (!ready)
        disconnect();
    return ready;
}

void disconnect()
{
    if (!g.loop)
        return;
    pa_threaded_mainloop_lock(g.loop);
    if (g.stepTimer)
        pa_threaded_mainloop_get_api(g.loop)->time_free(g.stepTimer);
    g.stepTimer = nullptr;
    g.stepping = false;
    g.unanswered = 0;
    if (g.context) {
        pa_context_set_state_callback(g.context, nullptr, nullptr);
        pa_context_disconnect(g.context);
        pa_context_unref(g.context);
        g.context = nullptr;
    }
    g.streams.clear();
    g.unadopted.clear();
    pa_threaded_mainloop_unlock(g.loop);
    pa_threaded_mainloop_stop(g.loop);
    pa_threaded_mainloop_free(g.loop);
    g.loop = nullptr;
}

bool adopt()
{
    if (!g.loop)
        return false;
    pa_threaded_mainloop_lock(g.loop);
    bool adopted = false;
    Listing l;
    l.pid = std::to_string(getpid());
    if (contextReady() && finish(pa_context_get_sink_input_info_list(g.context, &onSinkInput, &l)) && l.done) {
        // Streams of devices closed meanwhile are gone from the list.
        std::map<std::uint32_t, Ours> kept;
        std::set<std::uint32_t> keptUnadopted;
        for (const Found &f : l.found) {
            if (auto it = g.streams.find(f.index); it != g.streams.end()) {
                kept.insert(*it);
                continue;
            }
            if (g.unadopted.count(f.index)) {
                keptUnadopted.insert(f.index);
                continue;
            }
            // On a sink with flat volumes a stream's level sets the sink's
            // own, which other programs play through: full scale there
            // would turn the whole sink up.
            SinkFlags sink;
            if (!finish(pa_context_get_sink_info_by_index(g.context, f.sink, &onSink, &sink)) || !sink.known
                || (sink.flags & PA_SINK_FLAT_VOLUME)) {
                keptUnadopted.insert(f.index);
                continue;
            }
            Ours s;
            s.channels = f.channels;
            s.current = s.target = g.level.load(std::memory_order_relaxed);
            const pa_cvolume v = volumeOf(s);
            Answer a;
            if (!finish(pa_context_set_sink_input_volume(g.context, f.index, &v, &onSuccess, &a)) || !a.success) {
                keptUnadopted.insert(f.index);
                continue;
            }
            kept[f.index] = s;
            adopted = true;
        }
        g.streams.swap(kept);
        g.unadopted.swap(keptUnadopted);
    }
    pa_threaded_mainloop_unlock(g.loop);
    return adopted;
}

void setLevel(float level)
{
    g.level = level;
    if (!g.loop)
        return;
    pa_threaded_mainloop_lock(g.loop);
    for (auto &[index, s] : g.streams)
        if (!s.silenced)
            s.target = level;
    startSteps();
    pa_threaded_mainloop_unlock(g.loop);
}

void silence()
{
    if (!g.loop)
        return;
    pa_threaded_mainloop_lock(g.loop);
    for (auto &[index, s] : g.streams) {
        s.silenced = true;
        s.target = 0;
    }
    startSteps();
    pa_threaded_mainloop_unlock(g.loop);
}

void resume()
{
    if (!g.loop)
        return;
    pa_threaded_mainloop_lock(g.loop);
    for (auto &[index, s] : g.streams) {
        s.silenced = false;
        s.target = g.level;
    }
    startSteps();
    pa_threaded_mainloop_unlock(g.loop);
}

} // namespace engine::server_level

#else

// Elsewhere the mix applies the level.
namespace engine::server_level {

bool connect(const char *, const char *) { return false; }
void disconnect() {}
bool adopt() { return false; }
void setLevel(float) {}
void silence() {}
void resume() {}

} // namespace engine::server_level

#endif
