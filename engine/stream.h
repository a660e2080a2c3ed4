/*
 * stream.h - an open stream: its download, its decoder and the decoded
 * samples waiting for the output.
 *
 * The exported calls (api.cpp) open and drive it on the caller's thread;
 * Stream::open blocks that thread until the stream is ready or has failed,
 * for at most the connect plus the read time-out per address tried (twice
 * for a live HLS station: its playlist, then its first segment).
 * A stream then runs two threads of its own: the download's (download.h)
 * and a decode thread (decoder.h) filling the PCM ring, which SDL's audio
 * thread drains (output.h). Syncs run on the download thread (META) and the
 * decode thread (END).
 *
 * Lock order: a stream's locks are taken alone, except that the output's
 * mix lock may be held around m_stateMutex (output.cpp). No lock is held
 * while a sync runs, a thread is joined or the output is called.
 */
#ifndef KORVEL_ENGINE_STREAM_H
#define KORVEL_ENGINE_STREAM_H

#include "engine/bass.h"
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/ring.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine {

class Decoder;

// Playlist entries opened at most for one BASS_StreamCreateURL, over all
// levels: playlists that point at each other end here.
inline constexpr int kMaxOpenAttempts = 8;
// Decoded audio kept ahead of the output.
inline constexpr double kPcmSeconds = 0.5;

// An open stream: the download, the decoder and the decoded samples.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // Opens url (following playlists when enabled) and probes the format; on
    // failure nullptr with the BASS error code in error.
    static std::shared_ptr<Stream> open(const std::string &url, DWORD flags, int &error);
    ~Stream();

    DWORD handle() const { return m_handle; }
    void setHandle(DWORD h) { m_handle = h; }
    DWORD flags() const { return m_flags; }

    // Tags (copies, taken under the tag mutex).
    std::optional<std::string> tags(DWORD kind) const;
    HSYNC addSync(DWORD type, SYNCPROC *proc, void *user);

    bool play();
    void stopSound();
    DWORD activity() const;
    QWORD filePosition(DWORD mode) const;
    float volume() const { return m_volume.load(std::memory_order_relaxed); }
    // The station's codec, sample rate and channels (BASS_ChannelGetInfo).
    Decoder::SourceFormat sourceFormat() const { return m_dec->sourceFormat(); }
    // kbit/s of the body per second of audio decoded (BASS_ATTRIB_BITRATE):
    // what the station really sends, whatever its headers claim; 0 before
    // 4 s of audio are decoded.
    float measuredKbps() const;
    void setVolume(float v) { m_volume = v; }

    // Stops the threads; after it returns no sync runs again (when called
    // from one of the stream's own threads: once that callback returns).
    // Called on one of them, it joins the other one only: the caller keeps
    // the stream as retiring until its threads have ended (api.cpp).
    void shutdown();
    bool stopping() const { return m_stopping.load(); }
    // The calling thread is this stream's download or decode thread.
    bool onOwnThread() const;
    // Both threads have done their last work (a join returns at once).
    bool threadsEnded() const;

    // The stream's download, for tests that read it as the decoder would.
    Download *download() const { return m_dl.get(); }

    // Output callback side. A stream that starts (or starts again) joins
    // the mix once a whole device period is decoded or its decoding has
    // ended: its first period is then never cut short, heard as a gap and
    // reported as a stall, while the decode thread is still getting going.
    bool readyToMix(std::size_t frames);
    PcmRing &pcm() { return m_pcm; }
    // The gain the last period was mixed with, and the new one: the mix
    // ramps from the one to the other. The first period starts at the
    // volume set, so a stream set quiet before it plays never starts loud.
    float takeMixGain(float target)
    {
        const float from = m_mixGain < 0 ? target : m_mixGain;
        m_mixGain = target;
        return from;
    }
    void mixed(std::size_t frames, std::size_t wanted);

private:
    struct Sync {
        HSYNC id;
        DWORD type;
        SYNCPROC *proc;
        void *user;
    };

    Stream(DWORD flags, int rate);
    static std::shared_ptr<Stream> openAt(const std::string &url, DWORD flags, int depth, int &attempts, int &error);
    // Hands the download of an HLS playlist over to an HLS producer.
    bool openHls(Download::Options opt, int &error);
    void decodeLoop();
    // Decodes until the body ends: false when the stream is being stopped.
    bool decodeAll();
    void fireSyncs(DWORD type, DWORD data);
    bool pushPcm(const float *p, std::size_t frames);
    void takeMeta(std::string_view block);
    // A new logical stream's comments (Ogg): its tags, and its title as META.
    void takeComments(const std::vector<std::string> &comments);

    // -- immutable once open() has returned (the handle: once the handle
    // table has it)
    DWORD m_handle = 0;
    const DWORD m_flags;
    const int m_rate;
    std::unique_ptr<Download> m_dl;
    std::unique_ptr<Decoder> m_dec; // used by the decode thread only
    std::thread::id m_decodeThreadId, m_downloadThreadId;
    std::string m_httpTags, m_icyTags;
    bool m_isIcy = false;

    // -- joined by whoever shuts the stream down on another thread (one at
    // a time: the handle table hands the stream to one caller)
    std::thread m_decodeThread;

    // -- the decode thread writes, the output callback reads (lock-free)
    PcmRing m_pcm;
    std::atomic<float> m_volume{1.0f};
    // -- the output callback only (under the mix lock): the gain of the
    // period mixed last, below 0 before the first
    float m_mixGain = -1.0f;

    // -- the decode thread writes, any thread reads (measuredKbps)
    std::atomic<std::uint64_t> m_framesDecoded{0};
    std::atomic<std::uint64_t> m_bytesDecoded{0}; // body bytes handed to the decoder by then

    // -- guarded by m_tagMutex (taken alone, never while calling a sync)
    mutable std::mutex m_tagMutex;
    std::optional<std::string> m_meta;
    std::optional<std::string> m_oggTags; // the current logical stream's comments
    std::vector<Sync> m_syncs;

    // -- flags of any thread; m_stateMutex orders them with the decode
    // thread's waits (taken alone, or inside the output's mix lock by the
    // callback's mixed())
    std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_decodeEnded{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_wantSound{false}; // play() waits for the first period
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_mixing{false}; // in the mix since the last play()
    std::atomic<bool> m_wantSpace{false};
    std::atomic<bool> m_decodeDone{false}; // the decode thread's last act
};

// Releases a BASS_STREAM_AUTOFREE stream that ended; runs on its decode
// thread (api.cpp).
void autoFree(Stream *s);

} // namespace engine

#endif
