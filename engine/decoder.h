/*
 * decoder.h - the decoder interface: compressed bytes from a stream's
 * download in, interleaved stereo float at the output rate out.
 *
 * Backends, one file each, chosen in makeDecoder only, each on the library
 * made for its format (a general framework's codec libraries would double
 * the player's memory):
 *   decoder_mpg123.cpp  MP3 through libmpg123;
 *   decoder_aac.cpp     ADTS AAC (LC, HE-AAC v1/v2) through libfaad;
 *   decoder_ogg.cpp     Ogg (ogg.h) with Vorbis, Opus or FLAC;
 *   decoder_flac.cpp    native FLAC through libFLAC (flac.h);
 *   decoder_wav.cpp     WAV with PCM samples.
 * A content type that names none of them: the first bytes decide (sniff.h).
 *
 * open() runs on the thread calling BASS_StreamCreateURL, everything else
 * on the stream's decode thread; never both at once.
 */
#ifndef KORVEL_ENGINE_DECODER_H
#define KORVEL_ENGINE_DECODER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Download;

class Decoder {
public:
    virtual ~Decoder() = default;
    // Reads from dl until the format is known and the decoder is ready; all
    // reads give up at deadline. False with a BASS error code.
    virtual bool open(Download &dl, const std::string &contentType, std::chrono::steady_clock::time_point deadline,
                      int &error) = 0;
    // Decodes the next piece into out (replacing its contents): the number
    // of stereo frames, possibly 0, or -1 at the end of the stream or on an
    // error it cannot get past. May block reading the download.
    virtual long decode(std::vector<float> &out) = 0;
    // After the end: what the decoder still holds.
    virtual long drain(std::vector<float> &out) = 0;

    // Called, on the thread running open() or decode(), with the comments
    // ("NAME=value") of each logical stream of an Ogg stream once its
    // headers are read: the first one's during open().
    std::function<void(const std::vector<std::string> &)> onComments;

    // What the station sends, as the decoder last found it: the codec
    // (BASS_CTYPE_*), the sample rate and the channel count; 0 while not
    // known. Written on the thread running open() or decode(), read on any
    // (BASS_ChannelGetInfo): each value is whole, a change of format may be
    // seen half done for an instant.
    struct SourceFormat {
        std::uint32_t ctype = 0;
        int rate = 0;
        int channels = 0;
    };
    virtual SourceFormat sourceFormat() const
    {
        return {m_ctype.load(std::memory_order_relaxed), m_rate.load(std::memory_order_relaxed),
                m_channels.load(std::memory_order_relaxed)};
    }

protected:
    void noteFormat(std::uint32_t ctype, int rate, int channels)
    {
        m_ctype.store(ctype, std::memory_order_relaxed);
        m_rate.store(rate, std::memory_order_relaxed);
        m_channels.store(channels, std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint32_t> m_ctype{0};
    std::atomic<int> m_rate{0}, m_channels{0};
};

// The backend for this content type (lower case, no parameters).
std::unique_ptr<Decoder> makeDecoder(const std::string &contentType, int outRate);
std::unique_ptr<Decoder> makeMpg123Decoder(int outRate);
std::unique_ptr<Decoder> makeAacDecoder(int outRate);
std::unique_ptr<Decoder> makeOggDecoder(int outRate);
std::unique_ptr<Decoder> makeFlacDecoder(int outRate);
std::unique_ptr<Decoder> makeWavDecoder(int outRate);

} // namespace engine

#endif
