/*
 * engine.h - the engine's internals behind bass.h: settings, the download of
 * one URL (Download), an open stream with its decoder (Stream) and the audio
 * output (Output).
 *
 * Threads: a Download runs one thread (libcurl, ICY demux, META syncs); a
 * Stream adds one decode thread (decoder.h, into a PCM ring); the output has
 * SDL's audio thread, which only mixes PCM rings. The C calls of bass.cpp run
 * on the caller's thread; Stream::open blocks it until the stream is ready or
 * has failed.
 */
#ifndef KORVEL_ENGINE_ENGINE_H
#define KORVEL_ENGINE_ENGINE_H

#include "engine/bass.h"
#include "engine/icy.h"
#include "engine/ring.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

// The reason of the calling thread's last failure (BASS_ErrorGetCode).
void setError(int code);
int lastError();

// Settings read when a stream opens; written by BASS_SetConfig[Ptr].
struct Settings {
    std::atomic<DWORD> netTimeoutMs{5000};      // connect and response head
    std::atomic<DWORD> netReadTimeoutMs{5000};  // silence in the body
    std::atomic<DWORD> netBufferMs{5000};
    std::atomic<DWORD> netPrebuf{75};
    std::atomic<DWORD> netPlaylist{0};
    std::mutex textMutex;  // guards the two texts
    std::string agent{"Korvel-Vavur/2.0"};
    std::string proxy;  // empty: no proxy
};
Settings &settings();

// Download buffer size (BASS_FILEPOS_END) for a stream of that bit rate.
// The player starts at 75 % of it, so it is kept short for a fast start:
// at most kEndMs of audio, even when the buffer length setting is longer.
inline constexpr DWORD kEndMs = 2000;
std::size_t downloadBufferBytes(int kbps, DWORD bufferMs);
// Size of the ring behind END: room for a server's opening burst, so the
// socket never holds audio (and titles) back. Bounded for any bit rate.
inline constexpr DWORD kStoreMs = 10000;
inline constexpr std::size_t kMaxStoreBytes = 2 * 1024 * 1024;
std::size_t storeBufferBytes(int kbps);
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
    };
    explicit Download(Options options);
    ~Download();  // stops and joins
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Runs on the download thread for every metadata block; set before start.
    std::function<void(std::string_view)> onMeta;

    // keepAlive is held by the thread until it ends (the object owning this
    // download must outlive the thread).
    void start(std::shared_ptr<void> keepAlive);
    // Waits for the thread unless called on it.
    void join();
    // Blocks until the final response head has arrived and the body began,
    // or the download failed; false with a BASS error code then.
    bool waitHead(int &error);
    // Immutable once waitHead returned true.
    const ResponseHead &head() const { return head_; }

    // Blocks until n bytes are buffered or the download is over; copies up
    // to n buffered bytes without taking them.
    std::string peek(std::size_t n);
    // Blocks until some bytes are there; 0 at the end of the body or after
    // stop().
    std::size_t read(std::uint8_t *p, std::size_t n,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Blocks until at least n bytes are buffered, the download is over or
    // stop() was called.
    void waitBuffered(std::size_t n);

    std::uint64_t endPosition() const { return end_.load(); }
    // Filled part of the buffer, at most END.
    std::uint64_t buffered() const;
    // Bytes the ring may hold before the transfer pauses (at least END).
    std::size_t storage() const
    {
        std::lock_guard lk(mutex_);
        return logicalCap_;
    }
    std::uint64_t downloaded() const { return downloaded_.load(); }
    std::uint64_t consumed() const { return consumed_.load(); }
    bool connected() const { return !finished_.load(); }
    // The transfer waits for the reader to make room.
    bool pausedForSpace() const { return pausedForSpace_.load(); }
    int finalError() const { return finalError_.load(); }

    // From any thread; also wakes a blocked reader.
    void stop();
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    static std::size_t headerCb(char *p, std::size_t size, std::size_t n, void *self);
    static std::size_t writeCb(char *p, std::size_t size, std::size_t n, void *self);
    void run();
    void finish(int error);
    // Under mutex_: enough of the ring is free to resume a paused transfer.
    bool hasRoom() const { return ring_.size() <= logicalCap_ - logicalCap_ / 8; }

    const Options opt_;
    std::thread thread_;
    // libcurl's handles: touched by the download thread only (the multi
    // handle's wakeup excepted).
    void *multi_ = nullptr;
    void *easy_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> finalError_{0};
    std::atomic<std::uint64_t> end_{0};
    std::atomic<std::uint64_t> downloaded_{0};
    std::atomic<std::uint64_t> consumed_{0};
    std::atomic<bool> pausedForSpace_{false};

    // Download thread only until bodyStarted_, then immutable.
    ResponseHead head_;
    std::optional<IcyDemux> demux_;
    std::chrono::steady_clock::time_point lastData_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    ByteRing ring_;
    bool bodyStarted_ = false;
    std::size_t logicalCap_ = 0;  // pause above this fill (storage, >= END)
};

class Stream;
class Decoder;
// Releases a BASS_STREAM_AUTOFREE stream that ended; runs on its decode
// thread (bass.cpp).
void autoFree(Stream *s);

// The audio output: one SDL device mixing every playing stream.
namespace output {
bool open(int freq, int &error);
void close();
bool isOpen();
int rate();
void add(Stream *s);     // start mixing it
void remove(Stream *s);  // after this returns the callback no longer reads it
}  // namespace output

// An open stream: the download, the decoder and the decoded samples.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // Opens url (following playlists when enabled) and probes the format; on
    // failure nullptr with the BASS error code in error.
    static std::shared_ptr<Stream> open(const std::string &url, DWORD flags, int &error);
    ~Stream();

    DWORD handle = 0;
    const DWORD flags;

    // Tags (copies, taken under the tag mutex).
    std::optional<std::string> tags(DWORD kind) const;
    HSYNC addSync(DWORD type, SYNCPROC *proc, void *user);

    bool play();
    void stopSound();
    DWORD activity() const;
    QWORD filePosition(DWORD mode) const;
    std::atomic<float> volume{1.0f};

    // Stops the threads; after it returns no sync runs again (when called
    // from one of the stream's own threads: once that callback returns).
    void shutdown();

    // The stream's download, for tests that read it as the decoder would.
    Download *download() const { return dl_.get(); }

    // Output callback side.
    PcmRing pcm;
    void mixed(std::size_t frames, std::size_t wanted);


private:
    struct Sync {
        HSYNC id;
        DWORD type;
        SYNCPROC *proc;
        void *user;
    };

    Stream(DWORD flags, int rate);
    static std::shared_ptr<Stream> openAt(const std::string &url, DWORD flags, int depth, int &attempts,
                                          int &error);
    void decodeLoop();
    void fireSyncs(DWORD type, DWORD data);
    bool pushPcm(const float *p, std::size_t frames);
    void takeMeta(std::string_view block);

    const int rate_;
    std::unique_ptr<Download> dl_;
    std::unique_ptr<Decoder> dec_;
    std::thread decodeThread_;

    mutable std::mutex tagMutex_;  // guards meta_, syncs_
    std::string httpTags_, icyTags_;  // immutable after open
    bool isIcy_ = false;
    std::optional<std::string> meta_;
    std::vector<Sync> syncs_;

    std::mutex stateMutex_;  // guards the waits of the decode thread
    std::condition_variable stateCv_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> decodeEnded_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> wantSpace_{false};
};

}  // namespace engine

#endif
