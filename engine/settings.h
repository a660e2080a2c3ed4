/*
 * settings.h - what BASS_SetConfig[Ptr] stores for streams opened later,
 * the calling thread's error code (BASS_ErrorGetCode) and the error texts.
 *
 * All live in api.cpp. The settings are written by the exported calls on
 * the caller's thread and read by Stream::open on the thread opening a
 * stream, hence the atomics and the mutex for the texts, which is taken
 * alone (no other lock is taken while it is held). The first use of
 * the settings takes the two network time-outs from the environment when it
 * names them (VAVUR_ENGINE_NET_TIMEOUT_MS, VAVUR_ENGINE_NET_READTIMEOUT_MS:
 * whole milliseconds, 100 to 3600000; anything else keeps 5000), so that a
 * test of the whole program can shorten what a start may take; a later
 * BASS_SetConfig still replaces them. The error code is per thread:
 * setError() on a stream's own threads (syncs) never disturbs the caller's.
 */
#ifndef KORVEL_ENGINE_SETTINGS_H
#define KORVEL_ENGINE_SETTINGS_H

#include "engine/bass.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace engine {

// The reason of the calling thread's last failure (BASS_ErrorGetCode).
void setError(int code);
int lastError();
// What a code means, in English (BASS_ErrorText); never null.
const char *errorText(int code);

// Whole milliseconds from `least` to `most` in `text` (a value from the
// environment, null when unset), else `otherwise`.
long millisecondsSetting(const char *text, long least, long most, long otherwise);

// Settings read when a stream opens; written by BASS_SetConfig[Ptr].
struct Settings {
    std::atomic<DWORD> netTimeoutMs{5000};     // connect and response head
    std::atomic<DWORD> netReadTimeoutMs{5000}; // silence in the body
    std::atomic<DWORD> netBufferMs{5000};
    std::atomic<DWORD> netPrebuf{75};
    std::atomic<DWORD> netPlaylist{0};
    // -- guarded by textMutex
    std::mutex textMutex;
    std::string agent{"Korvel-Vavur/2.0"};
    std::string proxy; // empty: no proxy
    // Every text BASS_GetConfigPtr handed out, kept so that its pointer
    // stays valid whatever is set later (a few short texts in practice).
    std::set<std::string> handedOut;
#ifdef _WIN32
    // The same for texts asked for with BASS_UNICODE, which are UTF-16 there.
    std::set<std::wstring> handedOutWide;
#endif
};
Settings &settings();

} // namespace engine

#endif
