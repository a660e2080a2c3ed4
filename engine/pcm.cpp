/*
 * Turns decoded float samples of one to eight channels into stereo at the output rate. setFormat
 * must succeed before put or putPlanar, because it builds the mixing weights and the SDL stream
 * both write through. take then appends what SDL has converted, and drain does the same after a
 * flush at the end. A rate change replaces the SDL stream, and what the old one still held waits
 * in m_pending for the next take.
 */
#include "engine/pcm.h"

#include <SDL.h>

#include <cstring>

namespace engine {

namespace {

// A position may occur twice in one layout, as Ls and Rs do with eight channels; both channels
// then add to the same side.
enum Pos { L, R, C, Lfe, Ls, Rs, Bc };

// Positions of the channels of each count, in the two orders.
constexpr Pos kVorbis[8][8] = {
    {C},
    {L, R},
    {L, C, R},
    {L, R, Ls, Rs},
    {L, C, R, Ls, Rs},
    {L, C, R, Ls, Rs, Lfe},
    {L, C, R, Ls, Rs, Bc, Lfe},
    {L, C, R, Ls, Rs, Ls, Rs, Lfe},
};
constexpr Pos kWave[8][8] = {
    {C},
    {L, R},
    {L, R, C},
    {L, R, Ls, Rs},
    {L, R, C, Ls, Rs},
    {L, R, C, Lfe, Ls, Rs},
    {L, R, C, Lfe, Bc, Ls, Rs},
    {L, R, C, Lfe, Ls, Rs, Ls, Rs},
};

} // namespace

PcmConverter::~PcmConverter()
{
    if (m_stream)
        SDL_FreeAudioStream(m_stream);
}

bool PcmConverter::setFormat(int rate, int channels, ChannelOrder order)
{
    if (rate < kMinSourceRate || rate > kMaxSourceRate || channels < 1 || channels > kMaxSourceChannels)
        return false;
    // m_channels starts at 0, so the first valid format always builds the weights.
    if (channels != m_channels || order != m_order) {
        const Pos *pos = (order == ChannelOrder::Vorbis ? kVorbis : kWave)[channels - 1];
        float sum = 0;
        for (int i = 0; i < channels; ++i) {
            float l = 0, r = 0;
            switch (pos[i]) {
            case L:
                l = 1;
                break;
            case R:
                r = 1;
                break;
            case C:
                l = r = channels == 1 ? 1.0f : 0.7071f;
                break;
            // Both weights stay 0: the low-frequency channel is left out of the mix.
            case Lfe:
                break;
            case Ls:
                l = 0.7071f;
                break;
            case Rs:
                r = 0.7071f;
                break;
            case Bc:
                l = r = 0.5f;
                break;
            }
            m_weights[2 * i] = l;
            m_weights[2 * i + 1] = r;
            // Summing the left side is enough, since every layout above is symmetric. Six channels
            // give 1 + 0.7071 + 0.7071 = 2.4142, so L ends at about 0.414 and C and Ls at about
            // 0.293.
            sum += l;
        }
        // A full-scale signal on every channel stays within full scale.
        for (int i = 0; i < 2 * channels; ++i)
            m_weights[i] /= sum;
        m_channels = channels;
        m_order = order;
    }
    if (rate != m_rate || !m_stream) {
        // The flush makes SDL release the samples its resampler holds back. They are appended
        // behind whatever m_pending already has, so two rate changes without a take between them
        // keep their order.
        if (m_stream) {
            SDL_AudioStreamFlush(m_stream);
            if (take(m_pending) < 0)
                return false;
            SDL_FreeAudioStream(m_stream);
        }
        m_stream = SDL_NewAudioStream(AUDIO_F32SYS, 2, rate, AUDIO_F32SYS, 2, m_outRate);
        if (!m_stream)
            return false;
        m_rate = rate;
    }
    return true;
}

bool PcmConverter::put(const float *in, std::size_t frames)
{
    // The limit also keeps the byte count given to SDL well inside an int: 65536 frames are 524288
    // bytes.
    if (!m_stream || frames > static_cast<std::size_t>(kMaxPutFrames))
        return false;
    // A decoder that has decoded nothing yet hands over an empty buffer,
    // whose pointer may be null, and memcpy may not be given one.
    if (frames == 0)
        return true;
    m_stereo.resize(frames * 2);
    const int ch = m_channels;
    // The weights of two channels come out as 1 and 0, so a plain copy gives the same result as
    // mixing.
    if (ch == 2) {
        std::memcpy(m_stereo.data(), in, frames * 2 * sizeof(float));
    } else {
        for (std::size_t f = 0; f < frames; ++f) {
            float l = 0, r = 0;
            for (int c = 0; c < ch; ++c) {
                l += in[f * ch + c] * m_weights[2 * c];
                r += in[f * ch + c] * m_weights[2 * c + 1];
            }
            m_stereo[2 * f] = l;
            m_stereo[2 * f + 1] = r;
        }
    }
    return putStereo(frames);
}

bool PcmConverter::putPlanar(const float *const *planes, std::size_t frames)
{
    if (!m_stream || frames > static_cast<std::size_t>(kMaxPutFrames))
        return false;
    m_stereo.resize(frames * 2);
    const int ch = m_channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float l = 0, r = 0;
        for (int c = 0; c < ch; ++c) {
            l += planes[c][f] * m_weights[2 * c];
            r += planes[c][f] * m_weights[2 * c + 1];
        }
        m_stereo[2 * f] = l;
        m_stereo[2 * f + 1] = r;
    }
    return putStereo(frames);
}

bool PcmConverter::putStereo(std::size_t frames)
{
    if (frames == 0)
        return true;
    return SDL_AudioStreamPut(m_stream, m_stereo.data(), static_cast<int>(frames * 2 * sizeof(float))) == 0;
}

long PcmConverter::take(std::vector<float> &out)
{
    long frames = 0;
    // These samples came before anything in the present stream, so they go first. setFormat passes
    // m_pending itself as out, which must be neither inserted into itself nor cleared.
    if (!m_pending.empty() && &out != &m_pending) {
        out.insert(out.end(), m_pending.begin(), m_pending.end());
        frames += static_cast<long>(m_pending.size() / 2);
        m_pending.clear();
    }
    if (!m_stream)
        return frames;
    const int avail = SDL_AudioStreamAvailable(m_stream);
    if (avail <= 0)
        return frames;
    // SDL counts in bytes. The vector grows by all that is available and is then cut to what was
    // really read; 4096 bytes are 1024 floats, or 512 frames.
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(avail) / sizeof(float));
    const int got = SDL_AudioStreamGet(m_stream, out.data() + at, avail);
    if (got < 0) {
        out.resize(at);
        return -1;
    }
    out.resize(at + static_cast<std::size_t>(got) / sizeof(float));
    return frames + got / static_cast<long>(2 * sizeof(float));
}

long PcmConverter::drain(std::vector<float> &out)
{
    if (m_stream)
        SDL_AudioStreamFlush(m_stream);
    return take(out);
}

} // namespace engine
