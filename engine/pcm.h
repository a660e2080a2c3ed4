/*
 * pcm.h - what every decoder but MP3's does with its samples: checks the
 * source format, mixes any channel layout down to stereo and converts it
 * to the output rate (SDL's audio stream, as the MP3 decoder does).
 *
 * Owned by one decoder and used on the thread that runs it (the opening
 * thread in open(), then the stream's decode thread).
 */
#ifndef KORVEL_ENGINE_PCM_H
#define KORVEL_ENGINE_PCM_H

#include <array>
#include <cstddef>
#include <vector>

struct _SDL_AudioStream;

namespace engine {

// Rates and channel counts a stream may have; anything else ends it. A rate
// far below the output's would make each packet expand a thousandfold.
inline constexpr int kMinSourceRate = 8000;
inline constexpr int kMaxSourceRate = 192000;
inline constexpr int kMaxSourceChannels = 8;
// Frames put in one call at most (larger pieces are split by the caller).
inline constexpr int kMaxPutFrames = 1 << 16;

// Channel order of more than two channels.
enum class ChannelOrder {
    Vorbis, // Vorbis and Opus: L C R, then surrounds, LFE last
    Wave    // WAV and FLAC: L R C LFE, then surrounds
};

class PcmConverter {
public:
    explicit PcmConverter(int outRate) : m_outRate(outRate) {}
    ~PcmConverter();
    PcmConverter(const PcmConverter &) = delete;
    PcmConverter &operator=(const PcmConverter &) = delete;

    // The format of the samples that follow; false for one no stream may
    // have. A new rate first flushes what the old one still held.
    bool setFormat(int rate, int channels, ChannelOrder order);
    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    // Interleaved, or one pointer per channel.
    bool put(const float *interleaved, std::size_t frames);
    bool putPlanar(const float *const *planes, std::size_t frames);
    // Appends what is converted to out (stereo at the output rate): frames
    // appended, -1 on failure.
    long take(std::vector<float> &out);
    // At the end: everything still held.
    long drain(std::vector<float> &out);

private:
    bool putStereo(std::size_t frames);

    const int m_outRate;
    _SDL_AudioStream *m_stream = nullptr;
    int m_rate = 0, m_channels = 0;
    ChannelOrder m_order = ChannelOrder::Vorbis;
    std::array<float, 2 * kMaxSourceChannels> m_weights{}; // left, right per channel
    std::vector<float> m_stereo;                           // one put, mixed down
    std::vector<float> m_pending;                          // flushed at a rate change, not yet taken
};

} // namespace engine

#endif
