/*
 * playlist.h - recognises PLS, M3U and plain M3U8 playlists and extracts the
 * stream addresses they list.
 *
 * Pure code without I/O, fed chunk by chunk in any split. BASS_StreamCreateURL
 * uses it on the caller's thread when BASS_CONFIG_NET_PLAYLIST is on; tests
 * and fuzz targets feed it directly. Only http:// and https:// entries are
 * ever returned: a playlist from an untrusted server must not make the engine
 * open files or other schemes. Input and output are bounded by the limits
 * below. An object is used by one thread at a time.
 */
#ifndef KORVEL_ENGINE_PLAYLIST_H
#define KORVEL_ENGINE_PLAYLIST_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Bytes of a playlist read at most; the rest is ignored.
inline constexpr std::size_t kMaxPlaylistBytes = 64 * 1024;
// Entries kept at most, in file order.
inline constexpr std::size_t kMaxPlaylistEntries = 32;
// Longer lines are skipped whole.
inline constexpr std::size_t kMaxPlaylistLine = 4096;
// How deep playlists may point at playlists.
inline constexpr int kMaxPlaylistDepth = 3;

// Text helpers of the playlist parsers (this one's and HLS's): an ASCII
// case-blind prefix test, and s without surrounding white space.
bool istartsWith(std::string_view s, std::string_view prefix);
std::string_view trim(std::string_view s);

enum class PlaylistKind { None, Pls, M3u };

// By the first line of the body when it names its kind ("[playlist]",
// "#EXTM3U"), else by the Content-Type (lower case, no parameters), else a
// bare address in a text body; a few hundred bytes are enough (fewer when
// the body is shorter). Audio types always give None.
PlaylistKind detectPlaylist(std::string_view contentType, std::string_view bodyStart);
// An audio (or Ogg, or video) type that is not a playlist's: such a body is
// never looked at for a playlist.
bool isAudioType(std::string_view contentType);

class PlaylistParser {
public:
    explicit PlaylistParser(PlaylistKind kind) : m_kind(kind) {}

    // Takes the next bytes; after kMaxPlaylistBytes in total the rest is
    // ignored.
    void feed(std::span<const char> data);
    void feed(std::string_view data) { feed(std::span<const char>(data.data(), data.size())); }
    // The end of the body: parses the last line.
    void finish();

    // http/https entries, blanks around them removed, in file order.
    const std::vector<std::string> &entries() const { return m_entries; }
    // An HLS playlist (#EXT-X- tags): its entries are media segments, not
    // streams, so it lists no entries.
    bool hls() const { return m_hls; }
    // True once kMaxPlaylistBytes have been taken.
    bool full() const { return m_taken >= kMaxPlaylistBytes; }

private:
    void line(std::string_view l);

    PlaylistKind m_kind;
    std::vector<std::string> m_entries;
    std::string m_partial;
    bool m_skipping = false; // inside an over-long line
    bool m_hls = false;
    bool m_first = true;
    std::size_t m_taken = 0;
};

// "http://..." or "https://..." (scheme case ignored) with a host part.
bool isHttpUrl(std::string_view url);

} // namespace engine

#endif
