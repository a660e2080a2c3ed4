/*
 * hls.h - what a live HLS station is made of: its playlists (master and
 * media), the MPEG-TS segments' demultiplexer and the ID3 tags that carry
 * the titles.
 *
 * Pure code without I/O. The HLS producer of a Download (download.cpp)
 * uses it on the download thread; tests and fuzz targets feed it directly.
 * Every address it returns is http:// or https://, resolved against the
 * playlist's own address; input, lines, segments and variants are bounded
 * by the limits below. An object is used by one thread at a time.
 */
#ifndef KORVEL_ENGINE_HLS_H
#define KORVEL_ENGINE_HLS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Bytes of an HLS playlist read at most; a longer one is refused.
inline constexpr std::size_t kMaxHlsPlaylistBytes = 512 * 1024;
// Lines of a playlist read at most; a longer one is refused.
inline constexpr std::size_t kMaxHlsLines = 20000;
// Segments kept from a media playlist: the newest ones.
inline constexpr std::size_t kMaxHlsSegments = 2048;
// Variants and renditions kept from a master playlist.
inline constexpr std::size_t kMaxHlsVariants = 64;
// Bytes of one segment at most (a minute of 1 Mbit/s audio in TS).
inline constexpr std::size_t kMaxHlsSegmentBytes = 8 * 1024 * 1024;
// Target durations longer than this are taken as this (seconds).
inline constexpr double kMaxHlsTargetDuration = 60.0;

// HLS by the first bytes of the body: "#EXTM3U" followed by an #EXT-X- tag,
// under any Content-Type (lower case, no parameters) but an audio one.
bool looksLikeHls(std::string_view contentType, std::string_view bodyStart);

// ref resolved against base (RFC 3986); empty when the result is not an
// http(s) address (file:, data:, a scheme-relative address to elsewhere is
// fine as long as it stays http(s)).
std::string resolveHlsUrl(std::string_view base, std::string_view ref);

struct HlsSegment {
    std::uint64_t sequence = 0;
    double duration = 0;
    std::string url;
    bool discontinuity = false; // a new encoder or format starts here
};

struct HlsVariant {
    std::string url;
    long bandwidth = 0;
    std::string codecs;     // as listed, lower case
    std::string audioGroup; // AUDIO=
    bool hasVideo = false;  // RESOLUTION or a video codec
    bool audioOnly = false; // CODECS lists audio codecs only
};

struct HlsRendition {
    std::string url;
    std::string group;
    bool isDefault = false;
    bool autoselect = false;
};

struct HlsPlaylist {
    enum class Kind { Invalid, Master, Media };
    Kind kind = Kind::Invalid;
    std::string error; // why it is Invalid or cannot be played

    // Master playlist.
    std::vector<HlsVariant> variants;
    std::vector<HlsRendition> audio; // EXT-X-MEDIA TYPE=AUDIO with a URI

    // Media playlist.
    double targetDuration = 0;
    std::uint64_t mediaSequence = 0;
    std::vector<HlsSegment> segments; // the newest kMaxHlsSegments
    bool endList = false;
    // Features this player does not play: such a playlist is refused.
    bool encrypted = false;  // EXT-X-KEY with a METHOD other than NONE
    bool byteRanges = false; // EXT-X-BYTERANGE
    bool fmp4 = false;       // EXT-X-MAP (fragmented MP4 segments)
    bool foreign = false;    // a segment whose address is not http(s)

    bool playable() const { return kind == Kind::Media && !encrypted && !byteRanges && !fmp4 && !foreign; }
};

// Parses a whole playlist fetched from url (the address after redirects).
HlsPlaylist parseHlsPlaylist(std::string_view body, std::string_view url);

// The rendition a listener wants from a master playlist: an audio-only
// variant of the highest bandwidth; else, when the variants carry video, an
// audio rendition (DEFAULT, then AUTOSELECT, then any) of their group; else
// the lowest-bandwidth variant. Empty when there is none.
std::string pickHlsRendition(const HlsPlaylist &master);

// The segment to start a live playlist at: the newest one that starts at
// least three target durations before the end (the first when the window
// is shorter); the first of an ended playlist.
std::size_t hlsStartIndex(const HlsPlaylist &media);

// What a segment holds, by its first bytes (an ID3 tag skipped).
enum class SegmentFormat { Unknown, Ts, Adts, Mpeg, Mp4 };
SegmentFormat sniffSegment(std::span<const std::uint8_t> data);

// Length of the ID3v2 tag at the start of data (header, footer included), 0
// when there is none or it is incomplete.
std::size_t id3TagSize(std::span<const std::uint8_t> data);

// The title an ID3v2 tag carries as "Artist - Title" (TPE1, TIT2; a TXXX
// "StreamTitle" wins when present), in UTF-8; nullopt without one.
std::optional<std::string> id3Title(std::span<const std::uint8_t> tag);

// The ICY metadata block the player reads a title from.
std::string streamTitleMeta(const std::string &title);

// MPEG-TS to one elementary stream: the first audio stream the PMT lists
// (ADTS AAC, MPEG audio) and its ID3 timed metadata. Fed whole packets or
// any split of them; out-of-sync bytes are skipped to the next sync byte.
class TsDemux {
public:
    using Bytes = std::function<void(std::span<const std::uint8_t>)>;
    TsDemux(Bytes audio, Bytes id3) : m_audio(std::move(audio)), m_id3(std::move(id3)) {}

    void feed(std::span<const std::uint8_t> data);
    // The end of a segment: hands over a pending ID3 tag.
    void flush();

    // The audio stream's type as the PMT gives it (0x0f ADTS, 0x03/0x04
    // MPEG audio), 0 before the PMT or when it has no audio this demux reads.
    int audioType() const { return m_audioType; }
    bool sawVideoOnly() const { return m_pmtSeen && m_audioType == 0; }

private:
    void packet(const std::uint8_t *p);
    void section(const std::uint8_t *p, std::size_t n, bool pmt);
    void pes(const std::uint8_t *p, std::size_t n, bool start, bool audio);

    Bytes m_audio, m_id3;
    std::vector<std::uint8_t> m_partial; // an incomplete packet
    int m_pmtPid = -1;
    int m_audioPid = -1;
    int m_id3Pid = -1;
    int m_audioType = 0;
    bool m_pmtSeen = false;
    // PES header bytes still to skip at the start of an audio PES.
    std::vector<std::uint8_t> m_audioHead;
    bool m_inAudio = false;
    std::vector<std::uint8_t> m_id3Pes;
    bool m_inId3 = false;
};

} // namespace engine

#endif
