/*
 * Pulls bytes from a reader, lets libogg cut them into pages and packets, and hands out the
 * packets of one logical stream at a time. OggDemux::next drains the packets at hand, then takes
 * another page, and calls readMore only when no whole page is buffered. A page that begins a
 * stream is tested with oggCodecOf before the demuxer switches to it. The comment functions keep
 * no state: parseVorbisComments yields the lines from which the other two build a title or a tag
 * block.
 */
#include "engine/ogg.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

std::uint32_t le32(const std::uint8_t *p)
{
    // Put together byte by byte, so neither alignment nor the host's byte order matters: 01 02 00
    // 00 gives 513.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool hasPrefix(std::span<const std::uint8_t> p, const char *magic, std::size_t n)
{
    return p.size() >= n && std::memcmp(p.data(), magic, n) == 0;
}

// The value of the first NAME= comment (name case-insensitive).
std::optional<std::string> commentValue(const std::vector<std::string> &comments, const char *name)
{
    // Only the comment's letters are folded to upper case, so name must be given in upper case. A
    // comment "TITLE=" yields an empty string, not nullopt.
    const std::size_t n = std::strlen(name);
    for (const auto &c : comments) {
        if (c.size() > n && c[n] == '='
            && std::equal(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n), name,
                          [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; }))
            return c.substr(n + 1);
    }
    return std::nullopt;
}

// What a title line may hold: no control characters, ';' as U+037E, at
// most kMaxPart bytes cut at a character boundary.
std::string titlePart(const std::string &s)
{
    constexpr std::size_t kMaxPart = 1024;
    std::string out;
    for (char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F)
            out += ' ';
        else if (ch == ';')
            out += "\xCD\xBE";
        else
            out += ch;
    }
    if (out.size() > kMaxPart) {
        std::size_t cut = kMaxPart;
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If a
        // two-byte character sits at 1023 and 1024, cut becomes 1023 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

} // namespace

OggCodec oggCodecOf(std::span<const std::uint8_t> p)
{
    if (hasPrefix(p, "\x01vorbis", 7))
        return OggCodec::Vorbis;
    if (hasPrefix(p, "OpusHead", 8))
        return OggCodec::Opus;
    // The literal is in two pieces because a hex escape takes in every hex digit that follows, and
    // the F of FLAC is one.
    if (hasPrefix(p,
                  "\x7F"
                  "FLAC",
                  5))
        return OggCodec::Flac;
    return OggCodec::Unknown;
}

// p must begin at the vendor length, past any codec header. Bytes after the last line are ignored,
// such as the framing bit of Vorbis.
std::optional<std::vector<std::string>> parseVorbisComments(std::span<const std::uint8_t> p)
{
    if (p.size() < 8)
        return std::nullopt;
    const std::uint32_t vendor = le32(p.data());
    // The 8 covers both length fields, so the count still fits behind the vendor string. Comparing
    // by subtraction avoids a sum that could overflow.
    if (vendor > p.size() - 8)
        return std::nullopt;
    std::size_t at = 4 + vendor;
    const std::uint32_t count = le32(p.data() + at);
    at += 4;
    // Each line takes four bytes at least: a count beyond that is a lie.
    if (count > (p.size() - at) / 4)
        return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never passes p.size(), so this subtraction and the one below cannot wrap.
        if (p.size() - at < 4)
            return std::nullopt;
        const std::uint32_t len = le32(p.data() + at);
        at += 4;
        if (len > p.size() - at)
            return std::nullopt;
        lines.emplace_back(reinterpret_cast<const char *>(p.data() + at), len);
        at += len;
    }
    return lines;
}

std::string streamTitleFromComments(const std::vector<std::string> &comments)
{
    const auto title = commentValue(comments, "TITLE");
    // Only a missing TITLE gives an empty result; an empty one without an artist gives
    // "StreamTitle='';", which still clears a shown title.
    if (!title)
        return {};
    const auto artist = commentValue(comments, "ARTIST");
    std::string text = artist && !artist->empty() ? titlePart(*artist) + " - " + titlePart(*title) : titlePart(*title);
    return "StreamTitle='" + text + "';";
}

std::string commentTagBlock(const std::vector<std::string> &comments)
{
    std::string block;
    for (const auto &c : comments) {
        // A line cannot hold a zero byte: it would end it early.
        std::string line = c;
        std::replace(line.begin(), line.end(), '\0', ' ');
        block += line;
        block += '\0';
    }
    // "A=1" and "B=2" make 9 bytes: two lines of 4 with their zeros, and this closing one.
    block += '\0';
    return block;
}

OggDemux::OggDemux(Reader reader) : m_reader(std::move(reader))
{
    ogg_sync_init(&m_sync);
    // Serial 0 is a placeholder. The state is initialised so that next() and the destructor can
    // clear it; m_following keeps it from being read before a real stream replaces it.
    ogg_stream_init(&m_stream, 0);
}

OggDemux::~OggDemux()
{
    ogg_stream_clear(&m_stream);
    ogg_sync_clear(&m_sync);
}

bool OggDemux::readMore()
{
    constexpr std::size_t kChunk = 4096;
    // Tested before reading, so the count may pass the limit by up to one chunk. next() sets it
    // back to 0 with each packet it returns.
    if (m_bytesWithoutPacket > kMaxBytesWithoutPacket)
        return false;
    char *buf = ogg_sync_buffer(&m_sync, kChunk);
    if (!buf)
        return false;
    const std::size_t n = m_reader(reinterpret_cast<std::uint8_t *>(buf), kChunk);
    if (n == 0)
        return false;
    m_bytesWithoutPacket += n;
    return ogg_sync_wrote(&m_sync, static_cast<long>(n)) == 0;
}

OggDemux::Event OggDemux::next(ogg_packet &packet)
{
    for (;;) {
        // Packets come before pages: taking a BOS page first would clear m_stream and lose those
        // still in it.
        if (m_following) {
            const int r = ogg_stream_packetout(&m_stream, &packet);
            if (r == 1) {
                m_bytesWithoutPacket = 0;
                return Event::Packet;
            }
            // r < 0: a page went missing; the packets after it still count
            if (r < 0)
                continue;
        }
        ogg_page page;
        const int got = ogg_sync_pageout(&m_sync, &page);
        if (got == 0) {
            if (!readMore())
                return Event::End;
            continue;
        }
        if (got < 0)
            continue; // bytes skipped to the next capture pattern
        const int serial = ogg_page_serialno(&page);
        // Until the followed stream has had a further page or its end, another BOS page counts as
        // part of the same group and is skipped. After either, it may start the next link.
        if (ogg_page_bos(&page)) {
            // A stream of another group member, or of the next link.
            if (m_following && !m_dataSeen && !m_eosSeen)
                continue;
            // The page is tried in a state of its own, so an unreadable or unknown stream leaves
            // the followed one untouched.
            ogg_stream_state fresh;
            if (ogg_stream_init(&fresh, serial) != 0)
                return Event::End;
            ogg_packet first;
            if (ogg_stream_pagein(&fresh, &page) != 0 || ogg_stream_packetout(&fresh, &first) != 1) {
                ogg_stream_clear(&fresh);
                continue;
            }
            const OggCodec codec = oggCodecOf(std::span(first.packet, static_cast<std::size_t>(first.bytes)));
            if (codec == OggCodec::Unknown) {
                ogg_stream_clear(&fresh);
                continue;
            }
            // The old buffers are freed before the struct is overwritten. fresh is not cleared
            // afterwards, since m_stream now owns its buffers and the packet returned below points
            // into them.
            ogg_stream_clear(&m_stream);
            m_stream = fresh; // libogg's state is plain data owning its buffers
            m_following = true;
            m_dataSeen = false;
            m_eosSeen = ogg_page_eos(&page) != 0;
            m_codec = codec;
            m_bytesWithoutPacket = 0;
            packet = first;
            return Event::NewStream;
        }
        // Pages of other multiplexed streams are dropped, yet their bytes still count towards
        // kMaxBytesWithoutPacket.
        if (!m_following || serial != m_stream.serialno)
            continue;
        m_dataSeen = true;
        m_eosSeen = m_eosSeen || ogg_page_eos(&page);
        if (ogg_stream_pagein(&m_stream, &page) != 0)
            continue;
        // A packet that never ends would take all memory.
        if (m_stream.body_fill - m_stream.body_returned > kMaxPacket)
            return Event::End;
    }
}

} // namespace engine
