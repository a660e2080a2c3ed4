/*
 * decoder_flac.cpp - native FLAC ("fLaC" and its metadata blocks, then
 * frames) read from the download by libFLAC (flac.h).
 */
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/flac.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read without a frame coming out: metadata at the start (a cover
// picture included) or garbage later.
constexpr std::size_t kMaxBytesWithoutFrame = 256 * 1024;

class FlacDecoder final : public Decoder {
public:
    explicit FlacDecoder(int outRate)
        : m_conv(outRate), m_flac(m_conv, [this](std::uint8_t *p, std::size_t n) { return pull(p, n); })
    {}

    bool open(Download &dl, const std::string &, Clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        m_dl = &dl;
        m_deadline = deadline;
        if (!m_flac.start())
            return false;
        m_deadline = Clock::time_point::max();
        noteFormat(BASS_CTYPE_STREAM_FLAC, m_conv.rate(), m_conv.channels());
        error = BASS_OK;
        return true;
    }

    long decode(std::vector<float> &out) override
    {
        out.clear();
        if (!m_flac.step())
            return -1;
        m_sinceFrame = 0;
        noteFormat(BASS_CTYPE_STREAM_FLAC, m_conv.rate(), m_conv.channels());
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
        if (m_sinceFrame > kMaxBytesWithoutFrame)
            return 0;
        const std::size_t got = m_dl->read(p, n, m_deadline);
        m_sinceFrame += got;
        return got;
    }

    PcmConverter m_conv;
    FlacFrames m_flac;
    Download *m_dl = nullptr;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::size_t m_sinceFrame = 0;
};

} // namespace

std::unique_ptr<Decoder> makeFlacDecoder(int outRate) { return std::make_unique<FlacDecoder>(outRate); }

} // namespace engine
