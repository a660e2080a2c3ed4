/*
 * ogg.h - reading Ogg streams: the pages of one logical stream at a time
 * turned into packets (libogg), new logical streams of a chain noticed,
 * and the comments each one carries made into the titles a player shows.
 *
 * Pure code over a byte source: the Ogg decoder (decoder_ogg.cpp) reads
 * the download through it on the thread that runs the decoder; tests and a
 * fuzz target feed it bytes directly.
 */
#ifndef KORVEL_ENGINE_OGG_H
#define KORVEL_ENGINE_OGG_H

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

enum class OggCodec { Unknown, Vorbis, Opus, Flac };

// The codec whose first header packet p is.
OggCodec oggCodecOf(std::span<const std::uint8_t> p);

// The "NAME=value" lines of a Vorbis comment block (vendor string, count,
// length-prefixed lines; the same in Vorbis, Opus and FLAC). nullopt when
// the block does not hold together.
std::optional<std::vector<std::string>> parseVorbisComments(std::span<const std::uint8_t> p);

// "StreamTitle='Artist - Title';" from the ARTIST and TITLE comments (only
// the title without an artist), as a Shoutcast server sends it; empty
// without a TITLE. Semicolons become U+037E, which looks the same, since a
// player ends the title at the first ';'.
std::string streamTitleFromComments(const std::vector<std::string> &comments);

// The comments as zero-terminated lines closed by an empty one.
std::string commentTagBlock(const std::vector<std::string> &comments);

// Packets of one logical stream at a time. A BOS page of a known codec
// starts following a new logical stream: at the start, and at each link
// of a chain; the first stream of a group of BOS pages (several streams
// multiplexed) is kept.
class OggDemux {
public:
    // Copies up to n bytes to p: 0 at the end of the input.
    using Reader = std::function<std::size_t(std::uint8_t *p, std::size_t n)>;
    enum class Event {
        Packet,    // the next packet of the followed stream
        NewStream, // its first packet (the codec's first header)
        End        // the input ended, or turned to something no stream holds
    };
    // Bytes read without a page of the followed stream, and the size of a
    // packet still being put together, before the input counts as garbage.
    static constexpr std::size_t kMaxBytesWithoutPacket = 256 * 1024;
    static constexpr long kMaxPacket = 512 * 1024;

    explicit OggDemux(Reader reader);
    ~OggDemux();
    OggDemux(const OggDemux &) = delete;
    OggDemux &operator=(const OggDemux &) = delete;

    // The packet stays valid until the next call.
    Event next(ogg_packet &packet);
    OggCodec codec() const { return m_codec; }

private:
    bool readMore();

    Reader m_reader;
    ogg_sync_state m_sync;
    ogg_stream_state m_stream;
    bool m_following = false;
    bool m_dataSeen = false; // a page after the followed stream's BOS page
    bool m_eosSeen = false;  // the followed stream has ended
    OggCodec m_codec = OggCodec::Unknown;
    std::size_t m_bytesWithoutPacket = 0;
};

} // namespace engine

#endif
