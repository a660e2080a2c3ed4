#include "engine/sniff.h"
#include "engine/adts.h"

#include <cstring>
#include <optional>

namespace engine {

namespace {

bool startsWith(std::span<const std::uint8_t> p, std::size_t at, const char *magic)
{
    const std::size_t n = std::strlen(magic);
    return p.size() >= at + n && std::memcmp(p.data() + at, magic, n) == 0;
}

struct MpegHeader {
    int version; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer;   // 3: Layer I, 2: Layer II, 1: Layer III
    int rateIndex;
    std::size_t frameLength;
};

// An MPEG audio frame header at the start of p, if it is a well-formed one.
std::optional<MpegHeader> parseMpegHeader(std::span<const std::uint8_t> p)
{
    if (p.size() < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (p[1] >> 3) & 3;
    const int layer = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // V2 L2, L3
    };
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int table = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitrate = kbps[table][bitrateIndex] * 1000L;
    const long rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    std::size_t length;
    if (layer == 3)
        length = static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    else if (layer == 1 && !v1)
        length = static_cast<std::size_t>(72 * bitrate / rate + padding);
    else
        length = static_cast<std::size_t>(144 * bitrate / rate + padding);
    if (length < 4)
        return std::nullopt;
    return MpegHeader{version, layer, rateIndex, length};
}

// The first offset where an MPEG frame header is followed by another of the
// same stream, or p.size().
std::size_t findMpegSync(std::span<const std::uint8_t> p)
{
    for (std::size_t i = 0; i + 4 <= p.size(); ++i) {
        const auto h = parseMpegHeader(p.subspan(i));
        if (!h || i + h->frameLength + 4 > p.size())
            continue;
        const auto next = parseMpegHeader(p.subspan(i + h->frameLength));
        if (next && next->version == h->version && next->layer == h->layer && next->rateIndex == h->rateIndex)
            return i;
    }
    return p.size();
}

} // namespace

const char *sniffAudioFormat(std::span<const std::uint8_t> p)
{
    if (startsWith(p, 0, "OggS"))
        return "ogg";
    if (startsWith(p, 0, "fLaC"))
        return "flac";
    if (startsWith(p, 0, "RIFF") && startsWith(p, 8, "WAVE"))
        return "wav";
    std::size_t from = 0;
    // An ID3v2 tag (size in seven-bit bytes) may come before MPEG or ADTS frames.
    if (startsWith(p, 0, "ID3") && p.size() >= 10) {
        from = 10
               + ((std::size_t(p[6] & 0x7F) << 21) | (std::size_t(p[7] & 0x7F) << 14) | (std::size_t(p[8] & 0x7F) << 7)
                  | std::size_t(p[9] & 0x7F));
        if (from >= p.size())
            return nullptr;
    }
    const auto rest = p.subspan(from);
    const std::size_t mpeg = findMpegSync(rest);
    const AdtsSync adts = findAdtsSync(rest);
    const std::size_t aacAt = adts.state == AdtsSync::State::Found ? adts.offset : rest.size();
    if (mpeg < rest.size() && mpeg <= aacAt)
        return "mp3";
    if (aacAt < rest.size())
        return "aac";
    return nullptr;
}

} // namespace engine
