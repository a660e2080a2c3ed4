/*
 * adts.h - finding the first real frame of an ADTS (AAC) stream.
 *
 * A radio server hands a new listener its stream from wherever its queue
 * happens to be, usually mid-frame. The bytes before the first frame can
 * hold a twelve-bit sync word by chance, and a decoder that takes the first
 * one it sees opens the stream with a nonsense rate and channel
 * count, or not at all. So the decoder drops everything before the first
 * header that is followed, exactly one frame length later, by a second
 * header of the same stream.
 *
 * Pure code without I/O, used by the AAC decoder on the thread that
 * opens the stream, and by tests.
 */
#ifndef KORVEL_ENGINE_ADTS_H
#define KORVEL_ENGINE_ADTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace engine {

struct AdtsHeader {
    int mpegId;              // 0: MPEG-4, 1: MPEG-2
    int profile;             // audio object type - 1
    int rateIndex;           // 0..12
    int channelConfig;       // 0..7; 0: given in the payload
    std::size_t frameLength; // header included

    bool sameStream(const AdtsHeader &o) const
    {
        return mpegId == o.mpegId && profile == o.profile && rateIndex == o.rateIndex
               && channelConfig == o.channelConfig;
    }
};

// The header at the start of p, if it is a well-formed one: the sync word,
// layer 0, a defined sampling rate and a length that covers the header.
std::optional<AdtsHeader> parseAdtsHeader(std::span<const std::uint8_t> p);

struct AdtsSync {
    enum class State {
        Found,    // offset is the first confirmed frame
        NeedMore, // a candidate at offset waits for its second header
        None      // no frame start in these bytes
    };
    State state;
    std::size_t offset;
};

// Searches p from its start for a header confirmed by the next one.
AdtsSync findAdtsSync(std::span<const std::uint8_t> p);

// The same search over bytes that arrive piece by piece: scan() is given
// everything read so far each time and goes on from where the last call
// stopped. Offsets are from the start of the bytes.
class AdtsScanner {
public:
    AdtsSync scan(std::span<const std::uint8_t> readSoFar);

private:
    std::size_t m_from = 0; // no frame starts before this
};

} // namespace engine

#endif
