/*
 * decoder.h - the decoder interface: compressed bytes from a stream's
 * download in, interleaved stereo float at the output rate out.
 *
 * Backends, one file each, chosen in makeDecoder only:
 *   decoder_mpg123.cpp  MP3 (audio/mpeg) through libmpg123;
 *   decoder_ffmpeg.cpp  everything else through FFmpeg (AAC, HE-AAC, Ogg
 *                       Vorbis, Ogg Opus, FLAC, ...), loaded on first use.
 * MP3, by far the most common radio format, does not need FFmpeg, whose
 * codec libraries would add some 20 MB to every player's memory.
 *
 * open() runs on the thread calling BASS_StreamCreateURL, everything else
 * on the stream's decode thread; never both at once.
 */
#ifndef KORVEL_ENGINE_DECODER_H
#define KORVEL_ENGINE_DECODER_H

#include <chrono>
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
};

// The backend for this content type (lower case, no parameters).
std::unique_ptr<Decoder> makeDecoder(const std::string &contentType, int outRate);
std::unique_ptr<Decoder> makeMpg123Decoder(int outRate);
std::unique_ptr<Decoder> makeFfmpegDecoder(int outRate);

} // namespace engine

#endif
