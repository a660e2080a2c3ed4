/*
 * stream.cpp - opening a stream (playlists, format probe) and its decode
 * thread: FFmpeg reads the download ring through a custom AVIOContext,
 * decodes, converts to stereo float at the output rate and fills the
 * stream's PCM ring, waiting (never spinning) while that ring is full.
 *
 * Lifetime: each of the stream's threads holds a reference to it, so the
 * object outlives a BASS_StreamFree made from inside one of its own sync
 * callbacks; shutdown() joins every thread but the calling one.
 */
#include "engine/engine.h"
#include "engine/playlist.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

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

const char *demuxerFor(const std::string &ct)
{
    if (ct == "audio/mpeg" || ct == "audio/mp3" || ct == "audio/mpeg3" || ct == "audio/x-mpeg")
        return "mp3";
    if (ct == "audio/aac" || ct == "audio/aacp" || ct == "audio/x-aac" || ct == "audio/x-aacp")
        return "aac";
    if (ct == "application/ogg" || ct == "audio/ogg" || ct == "audio/x-ogg" || ct == "audio/opus" ||
        ct == "audio/vorbis")
        return "ogg";
    if (ct == "audio/flac" || ct == "audio/x-flac")
        return "flac";
    return nullptr;
}

struct Io {
    Download *dl = nullptr;
    std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
};

int readPacket(void *opaque, uint8_t *buf, int size)
{
    auto *io = static_cast<Io *>(opaque);
    Clock::time_point deadline{Clock::duration(io->deadline.load())};
    std::size_t n = io->dl->read(buf, static_cast<std::size_t>(size), deadline);
    return n ? static_cast<int>(n) : AVERROR_EOF;
}

}  // namespace

struct Stream::Decoder {
    Io io;
    AVIOContext *avio = nullptr;
    AVFormatContext *fmt = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int index = -1;
    int outRate = 44100;
    int swrRate = 0, swrFormat = -1, swrChannels = 0;
    std::vector<float> out;

    ~Decoder()
    {
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }

    bool probe(Download *dl, const std::string &ct, DWORD timeoutMs, int &error)
    {
        error = BASS_ERROR_FILEFORM;
        if (!pkt || !frame)
            return false;
        io.dl = dl;
        io.deadline = (Clock::now() + std::chrono::milliseconds(timeoutMs)).time_since_epoch().count();
        constexpr int kIoBuffer = 4096;
        auto *buf = static_cast<unsigned char *>(av_malloc(kIoBuffer));
        if (!buf)
            return false;
        avio = avio_alloc_context(buf, kIoBuffer, 0, &io, &readPacket, nullptr, nullptr);
        if (!avio) {
            av_free(buf);
            return false;
        }
        avio->seekable = 0;
        fmt = avformat_alloc_context();
        if (!fmt)
            return false;
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Small probes: the content type names the format, and every byte
        // probed is a byte the listener waits for.
        fmt->probesize = 16 * 1024;
        fmt->format_probesize = 16 * 1024;
        fmt->max_analyze_duration = AV_TIME_BASE / 4;
        const char *name = demuxerFor(ct);
        const AVInputFormat *in = name ? av_find_input_format(name) : nullptr;
        if (avformat_open_input(&fmt, "", in, nullptr) < 0) {
            fmt = nullptr;  // freed by FFmpeg
            return false;
        }
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            return false;
        const AVCodec *c = nullptr;
        index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &c, 0);
        if (index < 0 || !c)
            return false;
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != index)
                fmt->streams[i]->discard = AVDISCARD_ALL;
        const AVCodecParameters *par = fmt->streams[index]->codecpar;
        if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
            return false;
        codec = avcodec_alloc_context3(c);
        if (!codec || avcodec_parameters_to_context(codec, par) < 0)
            return false;
        codec->thread_count = 1;
        if (avcodec_open2(codec, c, nullptr) < 0)
            return false;
        io.deadline = Clock::time_point::max().time_since_epoch().count();
        error = BASS_OK;
        return true;
    }

    // Converts one decoded frame; the samples are in out afterwards.
    int convert(const AVFrame *f)
    {
        if (!swr || swrRate != f->sample_rate || swrFormat != f->format || swrChannels != f->ch_layout.nb_channels) {
            swr_free(&swr);
            AVChannelLayout inLayout{};
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
            else if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0)
                return -1;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            int r = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            if (r < 0 || swr_init(swr) < 0) {
                swr_free(&swr);
                return -1;
            }
            swrRate = f->sample_rate;
            swrFormat = f->format;
            swrChannels = f->ch_layout.nb_channels;
        }
        int max = swr_get_out_samples(swr, f ? f->nb_samples : 0);
        if (max <= 0)
            return 0;
        out.resize(static_cast<std::size_t>(max) * 2);
        auto *o = reinterpret_cast<uint8_t *>(out.data());
        return swr_convert(swr, &o, max, const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
    }

    int flush()
    {
        if (!swr)
            return 0;
        int max = swr_get_out_samples(swr, 0);
        if (max <= 0)
            return 0;
        out.resize(static_cast<std::size_t>(max) * 2);
        auto *o = reinterpret_cast<uint8_t *>(out.data());
        return swr_convert(swr, &o, max, nullptr, 0);
    }
};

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
    s->dec_ = std::make_unique<Decoder>();
    s->dec_->outRate = s->rate_;
    if (!s->dec_->probe(s->dl_.get(), ct, opt.connectTimeoutMs + opt.readTimeoutMs, error)) {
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
    bool started = false;
    std::uint64_t consumedAtFrame = 0;
    while (!stopping_) {
        {
            std::unique_lock lk(stateMutex_);
            stateCv_.wait(lk, [&] { return playing_.load() || stopping_.load(); });
        }
        if (stopping_)
            return;
        if (!started) {
            started = true;
            consumedAtFrame = dl_->consumed();
            DWORD pre = std::min<DWORD>(settings().netPrebuf, 100);
            if (pre > 0)
                dl_->waitBuffered(dl_->endPosition() * pre / 100);
        }
        int r = av_read_frame(d.fmt, d.pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0)
            break;
        if (d.pkt->stream_index != d.index) {
            av_packet_unref(d.pkt);
            continue;
        }
        r = avcodec_send_packet(d.codec, d.pkt);
        av_packet_unref(d.pkt);
        while (r >= 0 || r == AVERROR(EAGAIN)) {
            r = avcodec_receive_frame(d.codec, d.frame);
            if (r < 0)
                break;
            int n = d.convert(d.frame);
            av_frame_unref(d.frame);
            consumedAtFrame = dl_->consumed();
            if (n > 0 && !pushPcm(d.out.data(), static_cast<std::size_t>(n)))
                return;
        }
        if (dl_->consumed() - consumedAtFrame > kMaxBytesWithoutAudio)
            break;
    }
    if (stopping_)
        return;
    // The body ended (or turned to garbage): play out what is decoded.
    avcodec_send_packet(d.codec, nullptr);
    while (avcodec_receive_frame(d.codec, d.frame) >= 0) {
        int n = d.convert(d.frame);
        av_frame_unref(d.frame);
        if (n > 0 && !pushPcm(d.out.data(), static_cast<std::size_t>(n)))
            return;
    }
    if (int n = d.flush(); n > 0 && !pushPcm(d.out.data(), static_cast<std::size_t>(n)))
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
