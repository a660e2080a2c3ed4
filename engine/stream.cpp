/*
 * stream.cpp - opening a stream (playlists, format probe) and its decode
 * thread: the decoder (decoder.h) reads the download ring and turns it into
 * stereo float at the output rate, which fills the stream's PCM ring; the
 * thread waits (never spins) while that ring is full.
 *
 * Lifetime: each of the stream's threads holds a reference to it, so the
 * object outlives a BASS_StreamFree made from inside one of its own sync
 * callbacks; shutdown() joins every thread but the calling one.
 */
#include "engine/engine.h"
#include "engine/decoder.h"
#include "engine/playlist.h"

#include <chrono>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Playlist entries opened at most for one BASS_StreamCreateURL, over all
// levels: playlists that point at each other end here.
constexpr int kMaxOpenAttempts = 8;
// Decoded audio kept ahead of the output.
constexpr double kPcmSeconds = 0.5;
// Bytes the decoder may consume without producing a frame before the
// stream counts as garbage and ends.
constexpr std::uint64_t kMaxBytesWithoutAudio = 256 * 1024;

}  // namespace

Stream::Stream(DWORD f, int rate)
    : flags(f), pcm(static_cast<std::size_t>(rate * kPcmSeconds), 2), rate_(rate)
{
}

Stream::~Stream()
{
    shutdown();
    // Still joinable only when the last reference went on the decode thread
    // itself, which is about to end.
    if (decodeThread_.joinable())
        decodeThread_.detach();
    dec_.reset();
    dl_.reset();
}

std::shared_ptr<Stream> Stream::open(const std::string &url, DWORD flags, int &error)
{
    int attempts = 0;
    return openAt(url, flags, 0, attempts, error);
}

std::shared_ptr<Stream> Stream::openAt(const std::string &url, DWORD flags, int depth, int &attempts, int &error)
{
    if (!isHttpUrl(url)) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    if (++attempts > kMaxOpenAttempts) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    Settings &cfg = settings();
    Download::Options opt;
    opt.url = url;
    opt.connectTimeoutMs = cfg.netTimeoutMs;
    opt.readTimeoutMs = cfg.netReadTimeoutMs;
    opt.bufferMs = cfg.netBufferMs;
    {
        std::lock_guard lk(cfg.textMutex);
        opt.agent = cfg.agent;
        opt.proxy = cfg.proxy;
    }

    std::shared_ptr<Stream> s(new Stream(flags, output::rate()));
    s->dl_ = std::make_unique<Download>(opt);
    Stream *raw = s.get();
    s->dl_->onMeta = [raw](std::string_view m) { raw->takeMeta(m); };
    s->dl_->start(s);
    if (!s->dl_->waitHead(error)) {
        s->shutdown();
        return nullptr;
    }
    const ResponseHead &head = s->dl_->head();
    const std::string ct = head.contentType();

    if (cfg.netPlaylist) {
        PlaylistKind kind = detectPlaylist(ct, s->dl_->peek(512));
        if (kind != PlaylistKind::None) {
            PlaylistParser parser(kind);
            const auto deadline = Clock::now() + std::chrono::milliseconds(opt.connectTimeoutMs + opt.readTimeoutMs);
            char buf[4096];
            while (!parser.full()) {
                std::size_t n = s->dl_->read(reinterpret_cast<std::uint8_t *>(buf), sizeof buf, deadline);
                if (n == 0)
                    break;
                parser.feed(std::span<const char>(buf, n));
            }
            parser.finish();
            s->shutdown();
            s.reset();
            error = BASS_ERROR_FILEFORM;
            if (depth >= kMaxPlaylistDepth)
                return nullptr;
            for (const auto &entry : parser.entries()) {
                if (attempts >= kMaxOpenAttempts)
                    break;
                if (auto r = openAt(entry, flags, depth + 1, attempts, error))
                    return r;
            }
            return nullptr;
        }
    }

    s->isIcy_ = head.icy();
    (s->isIcy_ ? s->icyTags_ : s->httpTags_) = head.tagList();
    s->dec_ = makeDecoder(ct, s->rate_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(opt.connectTimeoutMs + opt.readTimeoutMs);
    if (!s->dec_->open(*s->dl_, ct, deadline, error)) {
        // A body cut short by the network says more than "not audio".
        if (!s->dl_->connected() && s->dl_->finalError() != BASS_OK)
            error = s->dl_->finalError();
        s->shutdown();
        return nullptr;
    }
    s->decodeThread_ = std::thread([self = s] { self->decodeLoop(); });
    return s;
}

void Stream::shutdown()
{
    stopping_ = true;
    playing_ = false;
    output::remove(this);
    {
        std::lock_guard lk(stateMutex_);
        stateCv_.notify_all();
    }
    if (dl_)
        dl_->stop();
    if (decodeThread_.joinable() && decodeThread_.get_id() != std::this_thread::get_id())
        decodeThread_.join();
    if (dl_)
        dl_->join();
}

bool Stream::play()
{
    if (stopping_ || ended_)
        return false;
    {
        std::lock_guard lk(stateMutex_);
        playing_ = true;
        stateCv_.notify_all();
    }
    output::add(this);
    return true;
}

void Stream::stopSound()
{
    {
        std::lock_guard lk(stateMutex_);
        playing_ = false;
        stateCv_.notify_all();
    }
    output::remove(this);
}

DWORD Stream::activity() const
{
    if (!playing_ || ended_ || stopping_)
        return BASS_ACTIVE_STOPPED;
    return stalled_ ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

QWORD Stream::filePosition(DWORD mode) const
{
    switch (mode) {
    case BASS_FILEPOS_CURRENT:
        return dl_->consumed();
    case BASS_FILEPOS_DOWNLOAD:
        return dl_->downloaded();
    case BASS_FILEPOS_END:
        return dl_->endPosition();
    case BASS_FILEPOS_START:
        return 0;
    case BASS_FILEPOS_CONNECTED:
        return dl_->connected() ? 1 : 0;
    case BASS_FILEPOS_BUFFER:
        return dl_->buffered();
    default:
        setError(BASS_ERROR_ILLTYPE);
        return static_cast<QWORD>(-1);
    }
}

std::optional<std::string> Stream::tags(DWORD kind) const
{
    switch (kind) {
    case BASS_TAG_HTTP:
        if (isIcy_)
            return std::nullopt;
        return httpTags_;
    case BASS_TAG_ICY:
        if (!isIcy_)
            return std::nullopt;
        return icyTags_;
    case BASS_TAG_META: {
        std::lock_guard lk(tagMutex_);
        if (!meta_)
            return std::nullopt;
        return *meta_ + '\0';
    }
    default:
        return std::nullopt;
    }
}

HSYNC Stream::addSync(DWORD type, SYNCPROC *proc, void *user)
{
    static std::atomic<HSYNC> next{1};
    HSYNC id = next++;
    if (id == 0)
        id = next++;
    std::lock_guard lk(tagMutex_);
    syncs_.push_back({id, type, proc, user});
    return id;
}

void Stream::fireSyncs(DWORD type, DWORD data)
{
    std::vector<Sync> list;
    {
        std::lock_guard lk(tagMutex_);
        for (const auto &s : syncs_)
            if (s.type == type)
                list.push_back(s);
    }
    for (const auto &s : list) {
        if (stopping_)
            return;
        s.proc(s.id, handle, data, s.user);
    }
}

void Stream::takeMeta(std::string_view block)
{
    {
        std::lock_guard lk(tagMutex_);
        meta_ = std::string(block);
    }
    fireSyncs(BASS_SYNC_META, 0);
}

void Stream::mixed(std::size_t frames, std::size_t wanted)
{
    stalled_ = frames < wanted && !decodeEnded_;
    bool wake = (wantSpace_ && pcm.space() >= pcm.capacity() / 2) || (decodeEnded_ && pcm.available() == 0);
    if (wake) {
        std::lock_guard lk(stateMutex_);
        stateCv_.notify_all();
    }
}

bool Stream::pushPcm(const float *p, std::size_t frames)
{
    while (frames > 0) {
        std::size_t n = pcm.write(p, frames);
        p += n * 2;
        frames -= n;
        if (frames == 0)
            break;
        std::unique_lock lk(stateMutex_);
        wantSpace_ = true;
        stateCv_.wait(lk, [&] { return pcm.space() >= pcm.capacity() / 2 || stopping_.load(); });
        wantSpace_ = false;
        if (stopping_)
            return false;
    }
    return !stopping_;
}

void Stream::decodeLoop()
{
    Decoder &d = *dec_;
    std::vector<float> out;
    bool started = false;
    std::uint64_t consumedAtAudio = 0;
    while (!stopping_) {
        {
            std::unique_lock lk(stateMutex_);
            stateCv_.wait(lk, [&] { return playing_.load() || stopping_.load(); });
        }
        if (stopping_)
            return;
        if (!started) {
            started = true;
            consumedAtAudio = dl_->consumed();
            DWORD pre = std::min<DWORD>(settings().netPrebuf, 100);
            if (pre > 0)
                dl_->waitBuffered(dl_->endPosition() * pre / 100);
        }
        long n = d.decode(out);
        if (n < 0)
            break;
        if (n > 0) {
            consumedAtAudio = dl_->consumed();
            if (!pushPcm(out.data(), static_cast<std::size_t>(n)))
                return;
        } else if (dl_->consumed() - consumedAtAudio > kMaxBytesWithoutAudio) {
            break;
        }
    }
    if (stopping_)
        return;
    // The body ended (or turned to garbage): play out what is decoded.
    if (long n = d.drain(out); n > 0 && !pushPcm(out.data(), static_cast<std::size_t>(n)))
        return;
    {
        std::unique_lock lk(stateMutex_);
        decodeEnded_ = true;
        stateCv_.wait(lk, [&] { return pcm.available() == 0 || !playing_.load() || stopping_.load(); });
    }
    if (stopping_)
        return;
    ended_ = true;
    playing_ = false;
    output::remove(this);
    fireSyncs(BASS_SYNC_END, 0);
    if ((flags & BASS_STREAM_AUTOFREE) && !stopping_)
        autoFree(this);
}

}  // namespace engine
