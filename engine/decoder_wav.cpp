/*
 * decoder_wav.cpp - WAV with PCM samples (8-bit unsigned; 16, 24, 32-bit
 * signed; 32-bit float, little-endian): the RIFF chunks read up to "data",
 * whose samples then run to the end of the body (a live source writes no
 * real length there).
 */
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/pcm.h"

#include <cstring>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of chunks before "data" (a broadcast extension, lists of tags).
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// For 16-bit stereo, 4 bytes a frame, decode() asks for up to 16384 bytes at a time.
constexpr std::size_t kFramesPerDecode = 4096;

std::uint32_t le32(const std::uint8_t *p)
{
    // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would run into
    // the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// open() walks the chunks and stops right after the "data" header, so the next byte read is the
// first sample. decode() then reads blocks, turns whole frames into floats and passes them through
// m_conv, keeping a split frame for the next call.
class WavDecoder final : public Decoder {
public:
    explicit WavDecoder(int outRate) : m_conv(outRate) {}

    bool open(Download &dl, const std::string &, Clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        m_dl = &dl;
        std::uint8_t riff[12];
        if (!readExactly(riff, sizeof riff, deadline) || std::memcmp(riff, "RIFF", 4) != 0
            || std::memcmp(riff + 8, "WAVE", 4) != 0)
            return false;
        bool haveFormat = false;
        // 64 bits: a chunk may say it is 4 GiB long, which padded to an even
        // length wraps a 32-bit sum to nothing.
        std::uint64_t header = 0;
        for (;;) {
            std::uint8_t chunk[8];
            if (!readExactly(chunk, sizeof chunk, deadline))
                return false;
            const std::uint32_t size = le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                // The format must come before the samples, as there is no going back in the
                // download.
                if (!haveFormat)
                    return false;
                error = BASS_OK;
                return true;
            }
            // Chunks are padded to an even length.
            const std::uint64_t padded = std::uint64_t(size) + (size & 1u);
            // A chunk of 5 bytes counts as 14: 8 of header, 5 of body and 1 of padding. The limit
            // is checked before the body is allocated, so a huge stated size costs no memory.
            header += 8 + padded;
            if (header > kMaxHeaderBytes)
                return false;
            std::vector<std::uint8_t> body(static_cast<std::size_t>(padded));
            if (!readExactly(body.data(), body.size(), deadline))
                return false;
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                // takeFormat() reads the first 16 bytes unchecked. It gets the stated size, not
                // the padded one.
                if (size < 16 || !takeFormat(body.data(), size))
                    return false;
                haveFormat = true;
            }
        }
    }

    // Needs a successful open(): m_blockAlign is 0 before it and is divided by here.
    long decode(std::vector<float> &out) override
    {
        out.clear();
        const std::size_t want = kFramesPerDecode * m_blockAlign;
        // The first m_have bytes are a partial frame left by the last call; new bytes go behind
        // them.
        m_in.resize(m_have + want);
        const std::size_t got = m_dl->read(m_in.data() + m_have, want);
        if (got == 0)
            return -1;
        m_have += got;
        // With 4-byte frames, 1 byte kept and 1022 read make 1023: 255 whole frames, and 3 bytes
        // kept for next time.
        const std::size_t frames = m_have / m_blockAlign;
        m_samples.resize(frames * static_cast<std::size_t>(m_channels));
        const std::size_t bytes = m_bits / 8;
        for (std::size_t i = 0; i < frames * static_cast<std::size_t>(m_channels); ++i) {
            const std::uint8_t *p = m_in.data() + i * bytes;
            float v;
            if (m_float) {
                std::uint32_t u = le32(p);
                std::memcpy(&v, &u, sizeof v);
            } else if (m_bits == 8) {
                // Unsigned with its middle at 128: 0 gives -1.0, 128 gives 0 and 255 gives about
                // 0.992.
                v = (static_cast<int>(p[0]) - 128) / 128.0f;
            } else if (m_bits == 16) {
                v = static_cast<std::int16_t>(le16(p)) / 32768.0f;
            } else if (m_bits == 24) {
                // The three bytes go to the top of the 32 bits, so their sign bit becomes the
                // int's. Bytes 00 00 80 give 0x80000000, or -1.0, with the same divisor as 32-bit
                // samples.
                const std::int32_t s = static_cast<std::int32_t>(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16
                                                                 | std::uint32_t(p[2]) << 24);
                v = static_cast<float>(s) / 2147483648.0f;
            } else {
                v = static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
            }
            m_samples[i] = v;
        }
        const std::size_t used = frames * m_blockAlign;
        std::memmove(m_in.data(), m_in.data() + used, m_have - used);
        m_have -= used;
        if (!m_conv.put(m_samples.data(), frames))
            return -1;
        return m_conv.take(out);
    }

    long drain(std::vector<float> &out) override
    {
        out.clear();
        return m_conv.drain(out);
    }

private:
    // A read may give fewer bytes than asked for, so it is repeated until n are there. A read of 0
    // fails, and n of 0 succeeds at once, as for an empty chunk.
    bool readExactly(std::uint8_t *p, std::size_t n, Clock::time_point deadline)
    {
        while (n > 0) {
            const std::size_t got = m_dl->read(p, n, deadline);
            if (got == 0)
                return false;
            p += got;
            n -= got;
        }
        return true;
    }

    bool takeFormat(const std::uint8_t *f, std::uint32_t size)
    {
        int tag = le16(f);
        const int channels = le16(f + 2);
        // Capped at 2^30 so that the cast to int cannot turn negative: 0xFFFFFFFF becomes
        // 1073741824, not -1.
        const int rate = static_cast<int>(std::min<std::uint32_t>(le32(f + 4), 1u << 30));
        const int blockAlign = le16(f + 12);
        const int bits = le16(f + 14);
        // WAVE_FORMAT_EXTENSIBLE: the real tag starts the sub-format GUID.
        if (tag == 0xFFFE) {
            // The GUID is 16 bytes at offset 24, hence 40.
            if (size < 40)
                return false;
            tag = le16(f + 24);
        }
        m_float = tag == 3;
        // Tag 1 is integer PCM and 3 is float, taken at 32 bits only.
        if (tag != 1 && !(m_float && bits == 32))
            return false;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return false;
        // decode() steps through samples by bits / 8, so frames must be packed: 24-bit stereo
        // needs 2 * 24 / 8 = 6, and a block of 8 is refused.
        if (!m_conv.setFormat(rate, channels, ChannelOrder::Wave) || blockAlign != channels * bits / 8)
            return false;
        m_channels = channels;
        noteFormat(BASS_CTYPE_STREAM_WAV_PCM, rate, channels);
        m_bits = bits;
        m_blockAlign = static_cast<std::size_t>(blockAlign);
        return true;
    }

    PcmConverter m_conv;
    Download *m_dl = nullptr;
    int m_channels = 0, m_bits = 0;
    bool m_float = false;
    std::size_t m_blockAlign = 0;
    std::vector<std::uint8_t> m_in;
    // Bytes at the front of m_in not yet decoded; less than one frame between calls.
    std::size_t m_have = 0;
    std::vector<float> m_samples;
};

} // namespace

std::unique_ptr<Decoder> makeWavDecoder(int outRate) { return std::make_unique<WavDecoder>(outRate); }

} // namespace engine
