// A program that leaves main without BASS_Free while a stream plays, as the
// header allows and as the engine's own test programs do. Its exit status is
// the test: 0 only when the stream played and the process then ended
// cleanly. A crash at exit (the audio callback walking the engine's state
// while exit destroys it), or a sanitizer's report, fails it.
//
// Needs the local services' Icecast tone (VAVUR_STREAM_MP3) and sound server.
#include "engine/bass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr DWORD kPlayerFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;

int failed(const char *what)
{
    std::fprintf(stderr, "%s: %s (error %d)\n", what, BASS_ErrorText(BASS_ErrorGetCode()), BASS_ErrorGetCode());
    return 2;
}

// True once the stream's decoder has taken bytes while it plays: its
// samples are then in the mix.
bool playsWithin(HSTREAM h, std::chrono::seconds limit)
{
    const QWORD first = BASS_StreamGetFilePosition(h, BASS_FILEPOS_CURRENT);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING
            && BASS_StreamGetFilePosition(h, BASS_FILEPOS_CURRENT) > first)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

int main()
{
    const char *url = std::getenv("VAVUR_STREAM_MP3");
    if (!url) {
        std::fprintf(stderr, "VAVUR_STREAM_MP3 is not set: start the services first\n");
        return 2;
    }
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr))
        return failed("BASS_Init");
    HSTREAM h = BASS_StreamCreateURL(url, 0, kPlayerFlags, nullptr, nullptr);
    if (!h)
        return failed("BASS_StreamCreateURL");
    if (!BASS_ChannelPlay(h, FALSE))
        return failed("BASS_ChannelPlay");
    if (!playsWithin(h, 20s)) {
        std::fprintf(stderr, "the stream never played\n");
        return 2;
    }
    // A few device periods, so that the audio callback is mixing the
    // stream when exit begins.
    std::this_thread::sleep_for(300ms);
    return 0;
}
