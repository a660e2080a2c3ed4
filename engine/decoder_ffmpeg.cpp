/*
 * decoder_ffmpeg.cpp - every format but MP3 through FFmpeg: libavformat
 * reads the download through a custom AVIOContext, libavcodec decodes,
 * libswresample converts to stereo float at the output rate. ADTS streams
 * are first synchronised on a confirmed frame (adts.h), since FFmpeg's own
 * search takes the first sync word, real or not.
 *
 * FFmpeg reads only what the engine means to play: the demuxers, decoders
 * and sample rates below, chosen by the content type or, when that says
 * nothing, by sniff.h; a demuxer may open nothing of its own (no files, no
 * URLs, no segments), whatever the stream names.
 *
 * FFmpeg is loaded with dlopen when the first such stream opens (the
 * library versions the engine was built against), so a player that only
 * meets MP3 never pays for its codec libraries. Without FFmpeg these
 * streams fail with BASS_ERROR_FILEFORM.
 */
#include "engine/adts.h"
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/sniff.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

#define KV_STR2(x) #x
#define KV_STR(x) KV_STR2(x)

// lib index, name
#define KV_FFMPEG_CALLS(X) \
    X(0, av_malloc) \
    X(0, av_free) \
    X(0, av_frame_alloc) \
    X(0, av_frame_free) \
    X(0, av_frame_unref) \
    X(0, av_channel_layout_default) \
    X(0, av_channel_layout_copy) \
    X(0, av_channel_layout_uninit) \
    X(0, av_log_set_level) \
    X(0, av_dict_set) \
    X(0, av_dict_free) \
    X(0, av_get_bytes_per_sample) \
    X(0, av_sample_fmt_is_planar) \
    X(1, swr_alloc_set_opts2) \
    X(1, swr_init) \
    X(1, swr_free) \
    X(1, swr_get_out_samples) \
    X(1, swr_convert) \
    X(2, avcodec_alloc_context3) \
    X(2, avcodec_parameters_to_context) \
    X(2, avcodec_open2) \
    X(2, avcodec_send_packet) \
    X(2, avcodec_receive_frame) \
    X(2, avcodec_free_context) \
    X(2, av_packet_alloc) \
    X(2, av_packet_free) \
    X(2, av_packet_unref) \
    X(3, avformat_alloc_context) \
    X(3, avformat_open_input) \
    X(3, avformat_find_stream_info) \
    X(3, avformat_close_input) \
    X(3, av_find_best_stream) \
    X(3, av_find_input_format) \
    X(3, av_read_frame) \
    X(3, avio_alloc_context) \
    X(3, avio_context_free)

struct Ff {
#define KV_DECLARE(lib, name) decltype(&::name) name = nullptr;
    KV_FFMPEG_CALLS(KV_DECLARE)
#undef KV_DECLARE
};

// Loaded once, never unloaded; nullptr when FFmpeg is missing.
const Ff *ffmpeg()
{
    static const Ff *loaded = []() -> const Ff * {
        static const char *const names[] = {
            "libavutil.so." KV_STR(LIBAVUTIL_VERSION_MAJOR),
            "libswresample.so." KV_STR(LIBSWRESAMPLE_VERSION_MAJOR),
            "libavcodec.so." KV_STR(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." KV_STR(LIBAVFORMAT_VERSION_MAJOR),
        };
        void *libs[4];
        for (int i = 0; i < 4; ++i)
            if (!(libs[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL)))
                return nullptr;
        auto *f = new Ff;
        bool ok = true;
#define KV_RESOLVE(lib, name) \
    f->name = reinterpret_cast<decltype(f->name)>(dlsym(libs[lib], #name)); \
    ok = ok && f->name;
        KV_FFMPEG_CALLS(KV_RESOLVE)
#undef KV_RESOLVE
        if (!ok) {
            delete f;
            return nullptr;
        }
        f->av_log_set_level(AV_LOG_QUIET);
        return f;
    }();
    return loaded;
}

// The demuxers and decoders a stream may use; FFmpeg refuses any other.
constexpr const char *kDemuxers = "mp3,aac,ogg,flac,wav";
constexpr const char *kDecoders = "mp3float,mp3,mp2float,mp2,mp1float,mp1,aac,aac_fixed,vorbis,libvorbis,opus,"
                                  "libopus,flac,pcm_s16le,pcm_u8,pcm_s24le,pcm_s32le,pcm_f32le";
// Sample rates and channel counts taken; anything else ends the stream. A
// rate far below the output's would make each packet expand a thousandfold.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kMaxChannels = 8;
// Samples converted per call, and per decoded frame at most.
constexpr int kConvertSlice = 4096;
constexpr int kMaxFrameSamples = 1 << 18;

bool acceptable(int rate, int channels)
{
    return rate >= kMinRate && rate <= kMaxRate && channels >= 1 && channels <= kMaxChannels;
}

bool listed(const char *list, const char *name)
{
    const std::size_t n = std::strlen(name);
    for (const char *p = list; *p;) {
        const char *comma = std::strchr(p, ',');
        const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        if (len == n && std::strncmp(p, name, n) == 0)
            return true;
        if (!comma)
            break;
        p = comma + 1;
    }
    return false;
}

// Every nested open a demuxer tries (DASH, HLS, concat and the like).
int refuseOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) { return AVERROR(EPERM); }

const char *demuxerFor(const std::string &ct)
{
    if (ct == "audio/mpeg" || ct == "audio/mp3" || ct == "audio/mpeg3" || ct == "audio/x-mpeg")
        return "mp3";
    if (ct == "audio/aac" || ct == "audio/aacp" || ct == "audio/x-aac" || ct == "audio/x-aacp")
        return "aac";
    if (ct == "application/ogg" || ct == "audio/ogg" || ct == "audio/x-ogg" || ct == "audio/opus"
        || ct == "audio/vorbis")
        return "ogg";
    if (ct == "audio/flac" || ct == "audio/x-flac")
        return "flac";
    if (ct == "audio/wav" || ct == "audio/x-wav" || ct == "audio/wave" || ct == "audio/vnd.wave")
        return "wav";
    return nullptr;
}

struct Io {
    Download *dl = nullptr;
    std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
    // Bytes read ahead at open (ADTS sync), handed out before the download's.
    std::vector<std::uint8_t> lead;
    std::size_t leadAt = 0;
};

int readPacket(void *opaque, uint8_t *buf, int size)
{
    auto *io = static_cast<Io *>(opaque);
    if (io->leadAt < io->lead.size()) {
        std::size_t n = std::min(io->lead.size() - io->leadAt, static_cast<std::size_t>(size));
        std::memcpy(buf, io->lead.data() + io->leadAt, n);
        io->leadAt += n;
        if (io->leadAt == io->lead.size()) {
            io->lead = {};
            io->leadAt = 0;
        }
        return static_cast<int>(n);
    }
    Clock::time_point deadline{Clock::duration(io->deadline.load())};
    std::size_t n = io->dl->read(buf, static_cast<std::size_t>(size), deadline);
    return n ? static_cast<int>(n) : AVERROR_EOF;
}

// Reads until the first confirmed ADTS frame and keeps the bytes from there
// in io.lead. If none turns up within the first frames' worth of bytes, or
// the download ends first, everything read is kept for FFmpeg to judge.
void syncAdts(Io &io, Clock::time_point deadline)
{
    // A frame is at most 8191 bytes; several must have passed by then.
    constexpr std::size_t kMaxScan = 64 * 1024;
    constexpr std::size_t kChunk = 4096;
    AdtsScanner scanner;
    while (io.lead.size() < kMaxScan) {
        std::size_t at = io.lead.size();
        io.lead.resize(at + kChunk);
        std::size_t n = io.dl->read(io.lead.data() + at, kChunk, deadline);
        io.lead.resize(at + n);
        if (n == 0)
            return;
        AdtsSync s = scanner.scan(io.lead);
        if (s.state == AdtsSync::State::Found) {
            io.leadAt = s.offset;
            return;
        }
    }
}

class FfmpegDecoder final : public Decoder {
public:
    explicit FfmpegDecoder(int outRate) : m_ff(ffmpeg()), m_outRate(outRate) {}
    ~FfmpegDecoder() override
    {
        if (!m_ff)
            return;
        m_ff->swr_free(&m_swr);
        m_ff->avcodec_free_context(&m_codec);
        m_ff->avformat_close_input(&m_fmt);
        if (m_avio) {
            m_ff->av_free(m_avio->buffer);
            m_avio->buffer = nullptr;
            m_ff->avio_context_free(&m_avio);
        }
        m_ff->av_packet_free(&m_pkt);
        m_ff->av_frame_free(&m_frame);
    }

    bool open(Download &dl, const std::string &ct, Clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        if (!m_ff)
            return false;
        const Ff &f = *m_ff;
        m_pkt = f.av_packet_alloc();
        m_frame = f.av_frame_alloc();
        if (!m_pkt || !m_frame)
            return false;
        m_io.dl = &dl;
        m_io.deadline = deadline.time_since_epoch().count();
        constexpr int kIoBuffer = 4096;
        auto *buf = static_cast<unsigned char *>(f.av_malloc(kIoBuffer));
        if (!buf)
            return false;
        m_avio = f.avio_alloc_context(buf, kIoBuffer, 0, &m_io, &readPacket, nullptr, nullptr);
        if (!m_avio) {
            f.av_free(buf);
            return false;
        }
        m_avio->seekable = 0;
        m_fmt = f.avformat_alloc_context();
        if (!m_fmt)
            return false;
        m_fmt->pb = m_avio;
        m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Small probes: the content type names the format, and every byte
        // probed is a byte the listener waits for.
        m_fmt->probesize = 16 * 1024;
        m_fmt->format_probesize = 16 * 1024;
        m_fmt->max_analyze_duration = AV_TIME_BASE / 4;
        m_fmt->io_open = &refuseOpen;
        const char *name = demuxerFor(ct);
        if (!name) {
            // Sniffed from bytes that stay in the ring for the demuxer.
            const std::string head = dl.peek(kSniffBytes, deadline);
            name = sniffAudioFormat(std::span(reinterpret_cast<const std::uint8_t *>(head.data()), head.size()));
            if (!name)
                return false;
        }
        const AVInputFormat *in = f.av_find_input_format(name);
        if (!in)
            return false;
        if (std::strcmp(name, "aac") == 0)
            syncAdts(m_io, deadline);
        AVDictionary *options = nullptr;
        f.av_dict_set(&options, "format_whitelist", kDemuxers, 0);
        f.av_dict_set(&options, "codec_whitelist", kDecoders, 0);
        f.av_dict_set(&options, "protocol_whitelist", "none", 0);
        const int opened = f.avformat_open_input(&m_fmt, "", in, &options);
        f.av_dict_free(&options);
        if (opened < 0) {
            m_fmt = nullptr; // freed by FFmpeg
            return false;
        }
        if (f.avformat_find_stream_info(m_fmt, nullptr) < 0)
            return false;
        const AVCodec *c = nullptr;
        m_index = f.av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &c, 0);
        if (m_index < 0 || !c || !listed(kDecoders, c->name))
            return false;
        for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
            if (static_cast<int>(i) != m_index)
                m_fmt->streams[i]->discard = AVDISCARD_ALL;
        const AVCodecParameters *par = m_fmt->streams[m_index]->codecpar;
        if (!acceptable(par->sample_rate, par->ch_layout.nb_channels))
            return false;
        m_codec = f.avcodec_alloc_context3(c);
        if (!m_codec || f.avcodec_parameters_to_context(m_codec, par) < 0)
            return false;
        m_codec->thread_count = 1;
        if (f.avcodec_open2(m_codec, c, nullptr) < 0)
            return false;
        m_io.deadline = Clock::time_point::max().time_since_epoch().count();
        error = BASS_OK;
        return true;
    }

    long decode(std::vector<float> &out) override
    {
        const Ff &f = *m_ff;
        out.clear();
        int r = f.av_read_frame(m_fmt, m_pkt);
        if (r == AVERROR(EAGAIN))
            return 0;
        if (r < 0)
            return -1;
        if (m_pkt->stream_index != m_index) {
            f.av_packet_unref(m_pkt);
            return 0;
        }
        r = f.avcodec_send_packet(m_codec, m_pkt);
        f.av_packet_unref(m_pkt);
        if (r < 0 && r != AVERROR(EAGAIN))
            return 0; // a bad packet: the next one may do
        return receive(out);
    }

    long drain(std::vector<float> &out) override
    {
        out.clear();
        m_ff->avcodec_send_packet(m_codec, nullptr);
        long frames = receive(out);
        if (m_swr) {
            int max = m_ff->swr_get_out_samples(m_swr, 0);
            if (max > 0) {
                std::size_t at = out.size();
                out.resize(at + static_cast<std::size_t>(max) * 2);
                auto *o = reinterpret_cast<uint8_t *>(out.data() + at);
                int n = m_ff->swr_convert(m_swr, &o, max, nullptr, 0);
                out.resize(at + static_cast<std::size_t>(std::max(n, 0)) * 2);
                frames += std::max(n, 0);
            }
        }
        return frames;
    }

private:
    long receive(std::vector<float> &out)
    {
        const Ff &f = *m_ff;
        long frames = 0;
        while (f.avcodec_receive_frame(m_codec, m_frame) >= 0) {
            int n = convert(m_frame, out);
            f.av_frame_unref(m_frame);
            // A frame that changed to a format refused at open ends the stream.
            if (n < 0)
                return -1;
            frames += n;
        }
        return frames;
    }

    // Appends one decoded frame to out; -1 for a frame no stream may have.
    int convert(const AVFrame *fr, std::vector<float> &out)
    {
        const Ff &f = *m_ff;
        if (!acceptable(fr->sample_rate, fr->ch_layout.nb_channels) || fr->nb_samples < 0
            || fr->nb_samples > kMaxFrameSamples)
            return -1;
        if (!m_swr || m_swrRate != fr->sample_rate || m_swrFormat != fr->format
            || m_swrChannels != fr->ch_layout.nb_channels) {
            f.swr_free(&m_swr);
            AVChannelLayout inLayout{};
            if (fr->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                f.av_channel_layout_default(&inLayout, fr->ch_layout.nb_channels);
            else if (f.av_channel_layout_copy(&inLayout, &fr->ch_layout) < 0)
                return -1;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            int r = f.swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_FLT, m_outRate, &inLayout,
                                          static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
            f.av_channel_layout_uninit(&inLayout);
            if (r < 0 || f.swr_init(m_swr) < 0) {
                f.swr_free(&m_swr);
                return -1;
            }
            m_swrRate = fr->sample_rate;
            m_swrFormat = fr->format;
            m_swrChannels = fr->ch_layout.nb_channels;
        }
        // In slices, so no single step needs more than a slice's output.
        const auto format = static_cast<AVSampleFormat>(fr->format);
        const bool planar = f.av_sample_fmt_is_planar(format);
        const int bytesPerSample = f.av_get_bytes_per_sample(format);
        if (bytesPerSample <= 0)
            return -1;
        const int channels = fr->ch_layout.nb_channels;
        int total = 0;
        for (int done = 0; done < fr->nb_samples;) {
            const int slice = std::min(kConvertSlice, fr->nb_samples - done);
            const uint8_t *in[kMaxChannels];
            for (int ch = 0; ch < (planar ? channels : 1); ++ch)
                in[ch] =
                    fr->extended_data[ch] + static_cast<std::size_t>(done) * bytesPerSample * (planar ? 1 : channels);
            int max = f.swr_get_out_samples(m_swr, slice);
            if (max < 0)
                return -1;
            std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(max) * 2);
            auto *o = reinterpret_cast<uint8_t *>(out.data() + at);
            int n = f.swr_convert(m_swr, &o, max, in, slice);
            if (n < 0)
                return -1;
            out.resize(at + static_cast<std::size_t>(n) * 2);
            total += n;
            done += slice;
        }
        return total;
    }

    const Ff *m_ff;
    const int m_outRate;
    Io m_io;
    AVIOContext *m_avio = nullptr;
    AVFormatContext *m_fmt = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_swr = nullptr;
    AVPacket *m_pkt = nullptr;
    AVFrame *m_frame = nullptr;
    int m_index = -1;
    int m_swrRate = 0, m_swrFormat = -1, m_swrChannels = 0;
};

} // namespace

std::unique_ptr<Decoder> makeFfmpegDecoder(int outRate) { return std::make_unique<FfmpegDecoder>(outRate); }

} // namespace engine
