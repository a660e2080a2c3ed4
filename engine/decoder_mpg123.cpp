/*
 * decoder_mpg123.cpp - MP3 through libmpg123's feed interface; SDL's audio
 * stream converts the decoder's 16-bit samples at the station's rate and
 * channel count to stereo float at the output rate. The silence libmpg123
 * gives for the first frames of a stream joined mid-way is left out.
 */
#include "engine/decoder.h"
#include "engine/download.h"

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace engine {

namespace {

// Junk tolerated before the first frame header: more than this and the
// stream is not MP3.
constexpr std::size_t kMaxProbeBytes = 64 * 1024;
// A listener joins a station mid-stream, so the first frames point back
// into a bit reservoir that never arrived, and libmpg123 gives digital
// silence for them: two frames (52 ms at 44.1 kHz) on a 128 kbit/s
// station, heard as that much later a first sound. Frames of silence
// before the first sound are dropped, but no more than this many, so that
// a station that is silent when joined is still played as it is.
constexpr int kMaxLeadingSilentFrames = 4;

bool silent(const unsigned char *audio, std::size_t bytes)
{
    return std::all_of(audio, audio + bytes, [](unsigned char b) { return b == 0; });
}

class Mpg123Decoder final : public Decoder {
public:
    explicit Mpg123Decoder(int outRate) : m_outRate(outRate) {}
    ~Mpg123Decoder() override
    {
        if (m_conv)
            SDL_FreeAudioStream(m_conv);
        if (m_mh)
            mpg123_delete(m_mh);
    }

    bool open(Download &dl, const std::string &, std::chrono::steady_clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        m_dl = &dl;
        static std::once_flag once;
        // mpg123_init() works for the whole process, so call_once keeps decoders opened on several
        // threads from running it twice.
        std::call_once(once, [] { mpg123_init(); });
        int err = MPG123_OK;
        m_mh = mpg123_new(nullptr, &err);
        if (!m_mh) {
            error = BASS_ERROR_MEM;
            return false;
        }
        mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // All output formats are cleared and only signed 16-bit is let back in, mono or stereo, at
        // each rate the library lists. configure() relies on this: it gives SDL AUDIO_S16SYS
        // without looking at the encoding.
        mpg123_format_none(m_mh);
        const long *rates = nullptr;
        std::size_t n = 0;
        mpg123_rates(&rates, &n);
        for (std::size_t i = 0; i < n; ++i)
            mpg123_format(m_mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(m_mh) != MPG123_OK)
            return false;
        // Feed until the first frame header tells rate and channels.
        std::size_t fed = 0;
        // The handle starts empty, so the first pass gets MPG123_NEED_MORE and reads. With full
        // 4096-byte reads, 16 of them bring fed to 65536, which still passes the test; the 17th
        // ends the loop.
        while (fed <= kMaxProbeBytes) {
            off_t num;
            unsigned char *audio;
            std::size_t bytes;
            int r = mpg123_decode_frame(m_mh, &num, &audio, &bytes);
            // This result comes ahead of the frame's samples, which the first
            // mpg123_decode_frame() in decode() then delivers.
            if (r == MPG123_NEW_FORMAT)
                return configure(error);
            if (r != MPG123_NEED_MORE)
                return false;
            std::size_t got = m_dl->read(m_in, sizeof m_in, deadline);
            if (got == 0)
                return false;
            fed += got;
            if (mpg123_feed(m_mh, m_in, got) != MPG123_OK)
                return false;
        }
        return false;
    }

    long decode(std::vector<float> &out) override
    {
        for (;;) {
            off_t num;
            unsigned char *audio;
            std::size_t bytes = 0;
            int r = mpg123_decode_frame(m_mh, &num, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) {
                int error;
                if (!configure(error))
                    return -1;
                continue;
            }
            if (r == MPG123_NEED_MORE) {
                std::size_t got = m_dl->read(m_in, sizeof m_in);
                if (got == 0 || mpg123_feed(m_mh, m_in, got) != MPG123_OK)
                    return -1;
                continue;
            }
            if (r != MPG123_OK)
                return -1;
            if (bytes == 0)
                return 0;
            if (m_leadingSilence > 0) {
                if (silent(audio, bytes)) {
                    --m_leadingSilence;
                    continue;
                }
                m_leadingSilence = 0;
            }
            if (SDL_AudioStreamPut(m_conv, audio, static_cast<int>(bytes)) != 0)
                return -1;
            return take(out);
        }
    }

    long drain(std::vector<float> &out) override
    {
        // Without a converter no format was ever found, so there is nothing to flush.
        if (!m_conv)
            return 0;
        // The resampler holds back some samples until more input comes; the flush releases that
        // tail for take().
        SDL_AudioStreamFlush(m_conv);
        return take(out);
    }

private:
    bool configure(int &error)
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(m_mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1
            || channels > 2) {
            error = BASS_ERROR_FILEFORM;
            return false;
        }
        mpg123_frameinfo frame{};
        const bool told = mpg123_info(m_mh, &frame) == MPG123_OK;
        noteFormat(told && frame.layer == 1   ? BASS_CTYPE_STREAM_MP1
                   : told && frame.layer == 2 ? BASS_CTYPE_STREAM_MP2
                                              : BASS_CTYPE_STREAM_MP3,
                   static_cast<int>(rate), channels);
        if (m_conv)
            SDL_FreeAudioStream(m_conv);
        m_conv = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate), AUDIO_F32SYS, 2,
                                    m_outRate);
        if (!m_conv) {
            error = BASS_ERROR_MEM;
            return false;
        }
        error = BASS_OK;
        return true;
    }

    // Moves what the converter has ready into out and returns stereo frames, not floats: 4096
    // bytes make 1024 floats and 4096 / 8 = 512 frames.
    long take(std::vector<float> &out)
    {
        int avail = SDL_AudioStreamAvailable(m_conv);
        out.resize(static_cast<std::size_t>(avail) / sizeof(float));
        if (avail <= 0)
            return 0;
        int got = SDL_AudioStreamGet(m_conv, out.data(), avail);
        if (got < 0)
            return -1;
        out.resize(static_cast<std::size_t>(got) / sizeof(float));
        return got / static_cast<long>(2 * sizeof(float));
    }

    const int m_outRate;
    Download *m_dl = nullptr;
    mpg123_handle *m_mh = nullptr;
    SDL_AudioStream *m_conv = nullptr;
    int m_leadingSilence = kMaxLeadingSilentFrames; // frames of silence still to drop before the first sound
    // libmpg123 copies what it is fed, so this buffer can be reused for each read.
    unsigned char m_in[4096];
};

} // namespace

std::unique_ptr<Decoder> makeMpg123Decoder(int outRate) { return std::make_unique<Mpg123Decoder>(outRate); }

} // namespace engine
