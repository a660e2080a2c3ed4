/*
 * download.h - one HTTP(S) GET of a stream's URL (Download) and the sizes of
 * its buffer. For a live HLS station the same object's thread fetches the
 * playlists and segments instead (download_hls.cpp) and fills the ring with
 * their audio, so the decoder reads every station the same way.
 *
 * Owned by a Stream (stream.h), which creates and starts it on the thread
 * calling BASS_StreamCreateURL. The transfer runs on a thread of its own
 * (libcurl, ICY demux, metadata callbacks); the reader - the opening thread,
 * then the stream's decode thread - drains the ring from another. Position
 * and fill queries come from any thread.
 *
 * Locks: m_mutex, a leaf (download.cpp); the members below are grouped by
 * who may touch them.
 */
#ifndef KORVEL_ENGINE_DOWNLOAD_H
#define KORVEL_ENGINE_DOWNLOAD_H

#include "engine/bass.h"
#include "engine/icy.h"
#include "engine/ring.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace engine {

// Download buffer size (BASS_FILEPOS_END) for a stream of that bit rate.
// The player starts past 75 % of it, which on a server sending no opening
// burst means waiting for that much audio in real time, so it is short:
// kEndMs of audio (kMinEndMs with a shorter buffer length setting), at
// least kMinEndBytes. What keeps playback going once it has started is the
// decoded audio ahead of the output and the room behind END for a burst.
inline constexpr DWORD kEndMs = 750;
inline constexpr DWORD kMinEndMs = 500;
inline constexpr std::size_t kMinEndBytes = 4096;
std::size_t downloadBufferBytes(int kbps, DWORD bufferMs);
// Size of the ring behind END: room for a server's opening burst, so the
// socket never holds audio (and titles) back. Bounded for any bit rate.
inline constexpr DWORD kStoreMs = 10000;
inline constexpr std::size_t kMaxStoreBytes = 2 * 1024 * 1024;
std::size_t storeBufferBytes(int kbps);
// Audio below this rate counts as silence for the read time-out: less than
// any codec a station uses (8 kbit/s is 1000 bytes a second).
inline constexpr std::size_t kMinAudioBytesPerSecond = 128;
// The bit rate assumed from the content type when icy-br is missing.
int assumedKbps(const std::string &contentType);

// One HTTP(S) GET on a thread of its own, the body (metadata removed) kept in
// a bounded ring that the reader drains.
class Download {
public:
    struct Options {
        std::string url;
        DWORD connectTimeoutMs = 5000;
        DWORD readTimeoutMs = 5000;
        DWORD bufferMs = 5000;
        std::string agent;
        std::string proxy;
        // A live HLS station: url is its playlist's address (after
        // redirects) and hlsPlaylist the playlist as first fetched. The
        // thread then fetches the playlists and segments itself and the
        // ring holds one elementary stream (head() gives its type).
        bool hls = false;
        std::string hlsPlaylist;
    };
    explicit Download(Options options);
    ~Download(); // stops and joins
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Runs on the download thread for every metadata block; set before start.
    void setOnMeta(std::function<void(std::string_view)> onMeta) { m_onMeta = std::move(onMeta); }

    // keepAlive is held by the thread until it ends (the object owning this
    // download must outlive the thread).
    void start(std::shared_ptr<void> keepAlive);
    // Waits for the thread unless called on it.
    void join();
    // Blocks until the final response head has arrived and the body began,
    // the download failed or deadline passed; false with a BASS error code
    // then.
    bool waitHead(int &error,
                  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Immutable once waitHead returned true.
    const ResponseHead &head() const { return m_head; }
    // The address the body came from, after redirects; set with the head.
    const std::string &effectiveUrl() const { return m_effectiveUrl; }

    // Blocks until n bytes are buffered, the download is over or deadline
    // passed; copies up to n buffered bytes without taking them.
    std::string peek(std::size_t n,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Blocks until some bytes are there; 0 at the end of the body or after
    // stop().
    std::size_t read(std::uint8_t *p, std::size_t n,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Blocks until at least n bytes are buffered, the download is over or
    // stop() was called.
    void waitBuffered(std::size_t n);

    std::uint64_t endPosition() const { return m_end.load(); }
    // Filled part of the buffer, at most END.
    std::uint64_t buffered() const;
    // Bytes the ring may hold before the transfer pauses (at least END).
    std::size_t storage() const
    {
        std::lock_guard lk(m_mutex);
        return m_logicalCap;
    }
    std::uint64_t downloaded() const { return m_downloaded.load(); }
    std::uint64_t consumed() const { return m_consumed.load(); }
    bool connected() const { return !m_finished.load(); }
    // The transfer waits for the reader to make room.
    bool pausedForSpace() const { return m_pausedForSpace.load(); }
    int finalError() const { return m_finalError.load(); }

    // From any thread; also wakes a blocked reader.
    void stop();
    bool onThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Set by start(); read it on the thread that called start().
    std::thread::id threadId() const { return m_thread.get_id(); }

private:
    static std::size_t headerCb(char *p, std::size_t size, std::size_t n, void *self);
    static std::size_t writeCb(char *p, std::size_t size, std::size_t n, void *self);
    std::size_t header(char *p, std::size_t len);
    std::size_t write(char *p, std::size_t len);
    std::size_t minProgressBytes() const;
    void run();
    void transfer();
    // The HLS producer (download_hls.cpp).
    void runHls();
    int hlsLoop();
    // One GET within the read time-out's minimum progress, done by deadline.
    int fetch(const std::string &url, std::size_t maxBytes, std::string &body, std::string &finalUrl,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    bool startBody(const std::string &contentType, int kbps);
    bool putAudio(std::span<const std::uint8_t> data);
    void sendTitle(const std::string &title);
    bool sleepUntil(std::chrono::steady_clock::time_point t);
    void finish(int error);
    // Under m_mutex: enough of the ring is free to resume a paused transfer.
    bool hasRoom() const { return m_ring.size() <= m_logicalCap - m_logicalCap / 8; }

    // -- set before start(), then immutable (m_thread: joined by one
    // thread, the one shutting the stream down)
    const Options m_opt;
    std::function<void(std::string_view)> m_onMeta;
    std::thread m_thread;
    // -- libcurl's handles: used by the download thread only, published
    // under m_mutex for stop()'s wakeup of the multi handle
    void *m_multi = nullptr;
    void *m_easy = nullptr;
    // -- any thread
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_finalError{0};
    std::atomic<std::uint64_t> m_end{0};
    std::atomic<std::uint64_t> m_downloaded{0};
    std::atomic<std::uint64_t> m_consumed{0};
    std::atomic<bool> m_pausedForSpace{false};
    std::atomic<bool> m_callbackFailed{false};

    // -- download thread only until m_bodyStarted, then immutable
    ResponseHead m_head;
    std::string m_effectiveUrl;
    std::string m_lastTitle; // HLS: the last title sent
    std::optional<IcyDemux> m_demux;
    // When the body last made progress: audio bytes, not metadata, and at
    // least kMinAudioBytesPerSecond of them over the read time-out, so a
    // server sending metadata (or a byte now and then) cannot hold a stream
    // open that has nothing to play.
    std::chrono::steady_clock::time_point m_lastData;
    std::size_t m_audioSinceProgress = 0;

    // -- guarded by m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    ByteRing m_ring;
    bool m_bodyStarted = false;
    std::size_t m_logicalCap = 0; // pause above this fill (storage, >= END)
};

} // namespace engine

#endif
