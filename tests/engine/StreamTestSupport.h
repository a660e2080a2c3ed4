// Shared by the engine's stream tests: opening a stream the way the player
// does (flags, pre-buffer rule), collecting syncs, and the fault server's URLs.
// The engine is initialised once per test program on the main thread.
#pragma once

#include "engine/bass.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace streamtest {

// The player's stream flags: UTF-8 URL, keep the headers, block download, release on stop.
inline constexpr DWORD kPlayerFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;

HSTREAM open(const std::string &url);

// The player's pre-buffer rule: poll until the download buffer is more than
// 75 % full or the connection has ended (or a position is unreadable).
// Returns the last percentage; gives up after `limit` with -2.
long prebuffer(HSTREAM h, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Zero-terminated lines closed by an empty line, as BASS_ChannelGetTags gives them.
std::vector<std::string> tagLines(const char *tags);

// The title between "StreamTitle='" and "';" (empty when absent).
std::string titleOf(const std::string &meta);

// A unique text for this test run, to find our own requests in the fault server's log.
std::string uniqueId();

// Base URL of the fault server and its request log (lines containing `has`).
std::string faultUrl(const std::string &pathAndQuery);
std::string faultLog(const std::string &has);

// Collects what metadata syncs saw; the sync reads the tags inside the callback.
struct MetaRecorder {
    std::mutex m;
    std::vector<std::string> metas;
    std::atomic<int> calls{0};
    std::atomic<int> ends{0};

    static void BASSCALL onMeta(HSYNC, DWORD channel, DWORD, void *user);
    static void BASSCALL onEnd(HSYNC, DWORD, DWORD, void *user);
    bool waitForTitle(const std::string &title, std::chrono::milliseconds timeout);
    std::vector<std::string> snapshot();
};

} // namespace streamtest
