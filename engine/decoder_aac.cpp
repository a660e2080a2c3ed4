/*
 * decoder_aac.cpp - ADTS AAC (LC, HE-AAC v1 and v2) through libfaad. The
 * stream is first synchronised on a confirmed frame (adts.h), since a
 * listener joins mid-frame and a chance sync word before the first real
 * frame would open the decoder with a nonsense format.
 */
#include "engine/adts.h"
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/pcm.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// A frame is at most 8191 bytes; several must have passed by then.
constexpr std::size_t kMaxScan = 64 * 1024;
// One byte above the largest frame, so a buffer holding this much past m_at has at least one whole
// frame there.
constexpr std::size_t kMaxFrame = 8192;
constexpr std::size_t kChunk = 4096;

// open() finds the first real frame and sets up libfaad; decode() then walks m_buf frame by frame,
// and readMore() tops it up at the tail.
class AacDecoder final : public Decoder {
public:
    explicit AacDecoder(int outRate) : m_conv(outRate) {}
    ~AacDecoder() override
    {
        // Null when open() failed before reaching NeAACDecOpen().
        if (m_faad)
            NeAACDecClose(m_faad);
    }

    bool open(Download &dl, const std::string &, Clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        m_dl = &dl;
        AdtsScanner scanner;
        for (;;) {
            // m_at stays 0 during the scan, so readMore() drops nothing and the scanner's offset
            // is a valid index into m_buf. With full 4096-byte reads the search gives up after 16
            // of them.
            if (m_buf.size() >= kMaxScan || !readMore(deadline))
                return false;
            const AdtsSync s = scanner.scan(m_buf);
            if (s.state == AdtsSync::State::Found) {
                m_at = s.offset;
                break;
            }
        }
        // A read that fails here does not fail open() or set m_ended: libfaad gets what has
        // arrived, and decode() tries reading again.
        while (m_buf.size() - m_at < kMaxFrame && readMore(deadline)) {
        }
        m_faad = NeAACDecOpen();
        if (!m_faad) {
            error = BASS_ERROR_MEM;
            return false;
        }
        NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(m_faad);
        cfg->outputFormat = FAAD_FMT_FLOAT;
        cfg->downMatrix = 1; // 5.1 to stereo inside the decoder
        cfg->defObjectType = LC;
        if (!NeAACDecSetConfiguration(m_faad, cfg))
            return false;
        unsigned long rate = 0;
        unsigned char channels = 0;
        const long skip = NeAACDecInit(m_faad, m_buf.data() + m_at, static_cast<unsigned long>(m_buf.size() - m_at),
                                       &rate, &channels);
        // The count is capped at 2 to match downMatrix: a 5.1 header's 6 channels are set up as 2.
        if (skip < 0
            || !m_conv.setFormat(static_cast<int>(rate), channels == 0 ? 2 : std::min<int>(channels, 2),
                                 ChannelOrder::Vorbis))
            return false;
        m_at += static_cast<std::size_t>(skip);
        noteFormat(BASS_CTYPE_STREAM_AAC, m_conv.rate(), m_conv.channels());
        error = BASS_OK;
        return true;
    }

    long decode(std::vector<float> &out) override
    {
        out.clear();
        // With no deadline this blocks until a whole frame is buffered or the download ends; after
        // that m_ended stops further reads.
        while (m_buf.size() - m_at < kMaxFrame && !m_ended)
            m_ended = !readMore(Clock::time_point::max());
        if (m_at >= m_buf.size())
            return -1;
        NeAACDecFrameInfo info{};
        auto *samples = static_cast<float *>(
            NeAACDecDecode(m_faad, &info, m_buf.data() + m_at, static_cast<unsigned long>(m_buf.size() - m_at)));
        if (info.error != 0 || info.bytesconsumed == 0) {
            // A damaged frame: on to the next header.
            ++m_at;
            // If no header turns up, m_at stops at the end of the buffer and the next call reads
            // more.
            while (m_at < m_buf.size() && !parseAdtsHeader(std::span(m_buf).subspan(m_at)).has_value())
                ++m_at;
            // The shortest ADTS header is 7 bytes, so with fewer left and no more coming nothing
            // can follow.
            if (m_ended && m_at + 7 > m_buf.size())
                return -1;
            return 0;
        }
        m_at += std::min<std::size_t>(info.bytesconsumed, m_buf.size() - m_at);
        if (!samples || info.samples == 0 || info.channels == 0)
            return 0;
        // libfaad counts samples over all channels: 2048 in stereo are 1024 frames.
        const std::size_t frames = info.samples / info.channels;
        if (!m_conv.setFormat(static_cast<int>(info.samplerate), info.channels, ChannelOrder::Vorbis)
            || !m_conv.put(samples, frames))
            return -1;
        // HE-AAC tells its doubled rate only with the first frames.
        noteFormat(BASS_CTYPE_STREAM_AAC, m_conv.rate(), m_conv.channels());
        return m_conv.take(out);
    }

    long drain(std::vector<float> &out) override
    {
        out.clear();
        return m_conv.drain(out);
    }

private:
    bool readMore(Clock::time_point deadline)
    {
        // Consumed bytes are dropped only past 128 KiB, so the unread tail is moved once in many
        // reads rather than on each.
        if (m_at > 2 * kMaxScan) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_at));
            m_at = 0;
        }
        const std::size_t at = m_buf.size();
        m_buf.resize(at + kChunk);
        const std::size_t n = m_dl->read(m_buf.data() + at, kChunk, deadline);
        // Cut back to what arrived, so no filler bytes reach the decoder.
        m_buf.resize(at + n);
        return n > 0;
    }

    PcmConverter m_conv;
    Download *m_dl = nullptr;
    NeAACDecHandle m_faad = nullptr;
    std::vector<std::uint8_t> m_buf;
    // Next unconsumed byte, kept as an index because resizing m_buf may move its storage.
    std::size_t m_at = 0;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<Decoder> makeAacDecoder(int outRate) { return std::make_unique<AacDecoder>(outRate); }

} // namespace engine
