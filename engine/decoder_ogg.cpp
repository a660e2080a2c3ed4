/*
 * decoder_ogg.cpp - Ogg streams (ogg.h) with Vorbis (libvorbis), Opus
 * (libopus, at its 48 kHz) or FLAC (libFLAC, fed the frames of each
 * packet) in them. Each logical stream of a chain starts afresh with its
 * own headers, format and comments; the comments go to onComments once
 * its headers are complete, so a station's titles reach the stream.
 */
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/flac.h"
#include "engine/ogg.h"
#include "engine/pcm.h"

#include <opus/opus_multistream.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read at open before the first logical stream's headers are whole.
constexpr std::size_t kMaxOpenBytes = 512 * 1024;

// The span points into the packet's own memory, so it is good only while the packet is. A byte
// count of zero or less gives an empty span, which the size checks in the header parsers then
// refuse.
std::span<const std::uint8_t> bytesOf(const ogg_packet &op)
{
    return {op.packet, op.bytes > 0 ? static_cast<std::size_t>(op.bytes) : 0};
}

// One logical stream: its header packets, then its audio.
class Link {
public:
    virtual ~Link() = default;
    // False when the stream cannot be played (its packets are then skipped).
    virtual bool header(const ogg_packet &op) = 0;
    // True once the headers are complete and audio() may be called; OggDecoder::handle() picks
    // header() or audio() by it.
    virtual bool ready() const = 0;
    // Audio packets: false for a format no stream may have.
    virtual bool audio(const ogg_packet &op, PcmConverter &conv) = 0;
    // Filled by header() and passed on once by OggDecoder::handle(). Stays empty when the comments
    // cannot be parsed, which does not stop the stream from playing.
    std::vector<std::string> comments;
};

// Vorbis has three header packets: identification, comments and setup. The synthesis state can
// only be built from all three, so header() counts them and sets it up on the third.
class VorbisLink final : public Link {
public:
    VorbisLink()
    {
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
    }
    ~VorbisLink() override
    {
        // The block and the DSP state exist only after the third header was accepted. They go
        // before m_info, which the DSP state points to.
        if (m_synthesis) {
            vorbis_block_clear(&m_block);
            vorbis_dsp_clear(&m_dsp);
        }
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    bool header(const ogg_packet &op) override
    {
        // libvorbis takes a non-const packet. The copy is shallow: the bytes are still those of
        // op.
        ogg_packet copy = op;
        if (vorbis_synthesis_headerin(&m_info, &m_comment, &copy) != 0)
            return false;
        // m_headers counts the packets before this one, so 1 means the second packet.
        if (m_headers == 1) {
            // "\x03vorbis", the comments, a framing bit
            const auto p = bytesOf(op);
            if (auto c = parseVorbisComments(p.subspan(std::min<std::size_t>(7, p.size()))))
                comments = std::move(*c);
        }
        if (++m_headers < 3)
            return true;
        // Only checked after the third packet, but before any synthesis state is made and before
        // audio() narrows the rate to int.
        if (m_info.rate < kMinSourceRate || m_info.rate > kMaxSourceRate || m_info.channels < 1
            || m_info.channels > kMaxSourceChannels)
            return false;
        if (vorbis_synthesis_init(&m_dsp, &m_info) != 0)
            return false;
        vorbis_block_init(&m_dsp, &m_block);
        m_synthesis = true;
        return true;
    }
    bool ready() const override { return m_synthesis; }
    bool audio(const ogg_packet &op, PcmConverter &conv) override
    {
        ogg_packet copy = op;
        if (vorbis_synthesis(&m_block, &copy) != 0 || vorbis_synthesis_blockin(&m_dsp, &m_block) != 0)
            return true; // a bad packet: the next one may do
        // The converter is shared by all logical streams of the chain, so each packet states its
        // format before its samples go in.
        if (!conv.setFormat(static_cast<int>(m_info.rate), m_info.channels, ChannelOrder::Vorbis))
            return false;
        float **pcm;
        int n;
        // vorbis_synthesis_pcmout() only shows the samples that are waiting;
        // vorbis_synthesis_read() uses them up. Each pass must read exactly what it put, or
        // samples would repeat or get lost. More than kMaxPutFrames waiting are handed over in
        // several passes.
        while ((n = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
            const int take = std::min(n, kMaxPutFrames);
            if (!conv.putPlanar(pcm, static_cast<std::size_t>(take)))
                return false;
            vorbis_synthesis_read(&m_dsp, take);
        }
        return true;
    }

private:
    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    int m_headers = 0;
    bool m_synthesis = false;
};

// Opus has two header packets, OpusHead and OpusTags. The decoder is created from the first, the
// comments come from the second, and the packets after them are audio.
class OpusLink final : public Link {
public:
    ~OpusLink() override
    {
        if (m_dec)
            opus_multistream_decoder_destroy(m_dec);
    }
    bool header(const ogg_packet &op) override
    {
        const auto p = bytesOf(op);
        // The count before this packet: 0 is OpusHead, handled below, and 1 is OpusTags.
        if (m_headers++ == 1) {
            if (p.size() < 8 || std::memcmp(p.data(), "OpusTags", 8) != 0)
                return false;
            if (auto c = parseVorbisComments(p.subspan(8)))
                comments = std::move(*c);
            return true;
        }
        // OpusHead: version, channels, pre-skip, input rate, gain, mapping
        if (p.size() < 19 || (p[8] & 0xF0) != 0)
            return false;
        m_channels = p[9];
        // Little-endian count of 48 kHz frames to drop at the start: bytes 0x38 0x01 give 0x138,
        // or 312.
        m_preskip = p[10] | p[11] << 8;
        // The cast to 16 bits brings back the sign: bytes 0x00 0xFF give 0xFF00, or -256. The unit
        // is 1/256 dB, which is also what OPUS_SET_GAIN takes, so that is -1 dB.
        const int gain = static_cast<std::int16_t>(p[16] | p[17] << 8);
        const int family = p[18];
        // The layout for family 0, which carries no table: one stream, coupled for stereo (1) and
        // not for mono (0), with the channels in order.
        int streams = 1, coupled = m_channels - 1;
        unsigned char mapping[kMaxSourceChannels] = {0, 1};
        if (family == 0) {
            if (m_channels < 1 || m_channels > 2)
                return false;
        } else if (family == 1) {
            // Family 1 adds a stream count, a coupled count and one mapping byte per channel from
            // offset 21, so 6 channels need 27 bytes. The channel limit also keeps the copy inside
            // mapping.
            if (m_channels < 1 || m_channels > kMaxSourceChannels || p.size() < 21u + m_channels)
                return false;
            streams = p[19];
            coupled = p[20];
            std::memcpy(mapping, p.data() + 21, static_cast<std::size_t>(m_channels));
        } else {
            return false;
        }
        int err = OPUS_OK;
        m_dec = opus_multistream_decoder_create(48000, m_channels, streams, coupled, mapping, &err);
        if (!m_dec || err != OPUS_OK)
            return false;
        opus_multistream_decoder_ctl(m_dec, OPUS_SET_GAIN(gain));
        return true;
    }
    bool ready() const override { return m_headers >= 2; }
    bool audio(const ogg_packet &op, PcmConverter &conv) override
    {
        constexpr int kMaxFrame = 5760; // 120 ms
        m_pcm.resize(static_cast<std::size_t>(kMaxFrame) * m_channels);
        const int n = opus_multistream_decode_float(m_dec, op.packet, static_cast<opus_int32>(op.bytes), m_pcm.data(),
                                                    kMaxFrame, 0);
        // A packet that fails to decode is dropped and the stream goes on.
        if (n <= 0)
            return true;
        // The pre-skip may span packets, so what is left of it is carried over. With 312 to skip
        // and a packet of 960 frames, 648 are put and later packets are whole. Skipped frames are
        // still decoded, since the decoder's state builds on them.
        const int skip = std::min(n, m_preskip);
        m_preskip -= skip;
        if (!conv.setFormat(48000, m_channels, ChannelOrder::Vorbis))
            return false;
        return conv.put(m_pcm.data() + static_cast<std::size_t>(skip) * m_channels, static_cast<std::size_t>(n - skip));
    }

private:
    OpusMSDecoder *m_dec = nullptr;
    int m_headers = 0, m_channels = 0, m_preskip = 0;
    std::vector<float> m_pcm;
};

// libFLAC pulls bytes while Ogg hands over packets, so m_in holds one packet at a time and the
// callback copies from it, giving 0 when it is used up. The callback holds this, so the object
// must stay where it was made.
class FlacLink final : public Link {
public:
    explicit FlacLink(PcmConverter &conv)
        : m_flac(conv, [this](std::uint8_t *p, std::size_t n) {
              n = std::min(n, m_in.size() - m_at);
              std::memcpy(p, m_in.data() + m_at, n);
              m_at += n;
              return n;
          })
    {}
    bool header(const ogg_packet &op) override
    {
        const auto p = bytesOf(op);
        if (!m_started) {
            // 0x7F "FLAC" major minor, header packets (BE16), "fLaC", STREAMINFO
            if (p.size() < 51 || std::memcmp(p.data() + 9, "fLaC", 4) != 0 || (p[13] & 0x7F) != 0)
                return false;
            // Big-endian count of the header packets that follow this one; 0 means unknown.
            m_headersLeft = p[7] << 8 | p[8];
            // The 42 bytes from offset 9: "fLaC" (4), the metadata block header (4) and STREAMINFO
            // (34).
            m_in.assign(p.begin() + 9, p.begin() + 51);
            // Sets the "last block" flag in the block header, so that libFLAC expects frames next.
            // The other metadata blocks come in packets of their own and are read below.
            m_in[4] |= 0x80; // the only metadata block libFLAC gets
            m_at = 0;
            m_started = true;
            if (!m_flac.start())
                return false;
            return true;
        }
        // Block type 4 is the Vorbis comment; the mask takes off the "last block" flag. Its text
        // starts after the 4-byte block header.
        if (p.size() >= 4 && (p[0] & 0x7F) == 4) {
            if (auto c = parseVorbisComments(p.subspan(4)))
                comments = std::move(*c);
        }
        // A count of 2 makes the stream ready after two more packets. A count of 0 is never
        // counted down, and startAudio() ends the headers instead.
        if (m_headersLeft > 0 && --m_headersLeft == 0)
            m_ready = true;
        return true;
    }
    bool ready() const override { return m_ready; }
    // With the header count unknown (0), the first frame ends the headers.
    bool isFrame(const ogg_packet &op) const { return op.bytes >= 2 && op.packet[0] == 0xFF; }
    void startAudio() { m_ready = true; }
    // The converter argument is unused because m_flac got the same one in the constructor. The
    // packet replaces m_in, and frames are decoded until its bytes are used up.
    bool audio(const ogg_packet &op, PcmConverter &) override
    {
        const auto p = bytesOf(op);
        m_in.assign(p.begin(), p.end());
        m_at = 0;
        while (m_at < m_in.size()) {
            if (!m_flac.step()) {
                // A refused stream ends playback. After another failure the rest of this packet is
                // given up and decoding resumes with the next one.
                if (m_flac.refused())
                    return false;
                m_flac.resync();
                break;
            }
        }
        return true;
    }

private:
    FlacFrames m_flac;
    std::vector<std::uint8_t> m_in;
    std::size_t m_at = 0;
    int m_headersLeft = 0;
    bool m_started = false, m_ready = false;
};

// m_demux draws bytes through pull() and gives packets, which handle() sends to the current link;
// the link puts samples into m_conv, and decode() takes them out. One converter serves the whole
// chain, while m_link is replaced at each new logical stream.
class OggDecoder final : public Decoder {
public:
    explicit OggDecoder(int outRate)
        : m_conv(outRate), m_demux([this](std::uint8_t *p, std::size_t n) { return pull(p, n); })
    {}

    bool open(Download &dl, const std::string &, Clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        m_dl = &dl;
        m_deadline = deadline;
        m_limit = kMaxOpenBytes;
        // Ready once a logical stream's headers are whole and its first
        // audio packet has been taken.
        while (!m_link || !m_link->ready() || !m_audioSeen) {
            ogg_packet op;
            const auto ev = m_demux.next(op);
            // Also reached when pull() gives 0 at the deadline or the byte limit.
            if (ev == OggDemux::Event::End)
                return false;
            if (!handle(ev, op))
                return false;
        }
        // The deadline and byte limit hold for opening only; a limit of 0 means none.
        m_deadline = Clock::time_point::max();
        m_limit = 0;
        noteLink();
        error = BASS_OK;
        return true;
    }

    // Handles at most one packet a call. A header or skipped packet can give 0 frames, which is
    // not the end; -1 is.
    long decode(std::vector<float> &out) override
    {
        out.clear();
        // What open() decoded first.
        long frames = m_conv.take(out);
        if (frames != 0)
            return frames;
        ogg_packet op;
        const auto ev = m_demux.next(op);
        if (ev == OggDemux::Event::End || !handle(ev, op))
            return -1;
        noteLink();
        return m_conv.take(out);
    }

    long drain(std::vector<float> &out) override
    {
        out.clear();
        return m_conv.drain(out);
    }

private:
    std::size_t pull(std::uint8_t *p, std::size_t n)
    {
        if (m_limit) {
            if (m_read >= m_limit)
                return 0;
            // Cuts the last read to fit: with 520000 of 524288 bytes read, a request for 8192
            // becomes 4288, and the next one gets 0.
            n = std::min(n, m_limit - m_read);
        }
        const std::size_t got = m_dl->read(p, n, m_deadline);
        m_read += got;
        return got;
    }

    // The current logical stream's codec and the format its samples came in.
    void noteLink()
    {
        std::uint32_t ctype = 0;
        switch (m_demux.codec()) {
        case OggCodec::Vorbis:
            ctype = BASS_CTYPE_STREAM_OGG;
            break;
        case OggCodec::Opus:
            ctype = BASS_CTYPE_STREAM_OPUS;
            break;
        case OggCodec::Flac:
            ctype = BASS_CTYPE_STREAM_FLAC_OGG;
            break;
        case OggCodec::Unknown:
            break;
        }
        // A packet that failed to decode may have left the converter without a format, and then
        // there is nothing to note yet.
        if (m_conv.rate() > 0)
            noteFormat(ctype, m_conv.rate(), m_conv.channels());
    }

    // False only for a format no stream may have; a logical stream that
    // cannot be played is skipped up to the next one.
    bool handle(OggDemux::Event ev, const ogg_packet &op)
    {
        if (ev == OggDemux::Event::NewStream) {
            // Frees the old codec first; samples it already put stay in m_conv.
            m_link.reset();
            m_commentsSent = false;
            switch (m_demux.codec()) {
            case OggCodec::Vorbis:
                m_link = std::make_unique<VorbisLink>();
                break;
            case OggCodec::Opus:
                m_link = std::make_unique<OpusLink>();
                break;
            case OggCodec::Flac:
                m_link = std::make_unique<FlacLink>(m_conv);
                break;
            case OggCodec::Unknown:
                // With no link, packets are dropped until the next NewStream.
                return true;
            }
            if (!m_link->header(op))
                m_link.reset();
            return true;
        }
        if (!m_link)
            return true;
        if (!m_link->ready()) {
            // Only FLAC can have an unknown header count. Its first frame falls through to audio()
            // below, so it is not lost.
            auto *flac = dynamic_cast<FlacLink *>(m_link.get());
            if (flac && flac->isFrame(op)) {
                flac->startAudio();
            } else {
                if (!m_link->header(op))
                    m_link.reset();
                return true;
            }
        }
        // Sent once per logical stream, before its first audio packet is decoded, even if the list
        // is empty.
        if (!m_commentsSent) {
            m_commentsSent = true;
            if (onComments)
                onComments(m_link->comments);
        }
        m_audioSeen = true;
        return m_link->audio(op, m_conv);
    }

    // Declared before m_link so that it is destroyed after it: a FlacLink is tied to this
    // converter.
    PcmConverter m_conv;
    OggDemux m_demux;
    std::unique_ptr<Link> m_link;
    Download *m_dl = nullptr;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::size_t m_limit = 0, m_read = 0;
    bool m_commentsSent = false, m_audioSeen = false;
};

} // namespace

std::unique_ptr<Decoder> makeOggDecoder(int outRate) { return std::make_unique<OggDecoder>(outRate); }

} // namespace engine
