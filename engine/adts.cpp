/*
 * adts.cpp - ADTS header parsing and frame synchronisation (see adts.h).
 */
#include "engine/adts.h"

namespace engine {

namespace {

constexpr std::size_t kHeaderBytes = 7; // 9 with a CRC

} // namespace

std::optional<AdtsHeader> parseAdtsHeader(std::span<const std::uint8_t> p)
{
    if (p.size() < kHeaderBytes)
        return std::nullopt;
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
        return std::nullopt;
    if ((p[1] & 0x06) != 0) // layer is always 0
        return std::nullopt;
    AdtsHeader h;
    h.mpegId = (p[1] >> 3) & 1;
    const bool crc = (p[1] & 1) == 0;
    h.profile = p[2] >> 6;
    h.rateIndex = (p[2] >> 2) & 0x0F;
    if (h.rateIndex > 12) // 13 and 14 are reserved, 15 is not allowed here
        return std::nullopt;
    h.channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    h.frameLength = (static_cast<std::size_t>(p[3] & 0x03) << 11) | (static_cast<std::size_t>(p[4]) << 3) | (p[5] >> 5);
    if (h.frameLength < kHeaderBytes + (crc ? 2 : 0))
        return std::nullopt;
    return h;
}

AdtsSync findAdtsSync(std::span<const std::uint8_t> p)
{
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] != 0xFF || (p[i + 1] & 0xF0) != 0xF0)
            continue;
        if (p.size() - i < kHeaderBytes)
            return {AdtsSync::State::NeedMore, i};
        const auto first = parseAdtsHeader(p.subspan(i));
        if (!first)
            continue;
        const std::size_t next = i + first->frameLength;
        if (p.size() < next || p.size() - next < kHeaderBytes)
            return {AdtsSync::State::NeedMore, i};
        const auto second = parseAdtsHeader(p.subspan(next));
        if (second && second->sameStream(*first))
            return {AdtsSync::State::Found, i};
    }
    return {AdtsSync::State::None, p.size()};
}

AdtsSync AdtsScanner::scan(std::span<const std::uint8_t> readSoFar)
{
    if (m_from > readSoFar.size())
        m_from = 0; // not the same bytes as before: start again
    AdtsSync s = findAdtsSync(readSoFar.subspan(m_from));
    switch (s.state) {
    case AdtsSync::State::Found:
    case AdtsSync::State::NeedMore:
        m_from += s.offset;
        return {s.state, m_from};
    case AdtsSync::State::None:
        // The last byte may be the first half of a sync word.
        m_from += s.offset ? s.offset - 1 : 0;
        break;
    }
    return {AdtsSync::State::None, readSoFar.size()};
}

} // namespace engine
