/*
 * Decides whether a response body is a playlist and extracts the http and https addresses from
 * one. detectPlaylist weighs the content type against the first line that isn't blank.
 * PlaylistParser gathers chunks into lines in m_partial and passes each complete one to line(),
 * which reads it by the parser's kind. finish has to follow the last chunk, or a final line
 * without a newline is lost. A tag that marks HLS empties the entry list and keeps it empty.
 */
#include "engine/playlist.h"
#include "engine/ascii.h"

#include <algorithm>

namespace engine {

bool istartsWith(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(s[i]) != asciiLower(prefix[i]))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

namespace {

// Without this a UTF-8 byte order mark would sit before "[playlist]" or "#EXTM3U" and the prefix
// tests would miss them.
std::string_view skipBom(std::string_view s)
{
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    return s;
}

// The first line with something on it.
std::string_view firstLine(std::string_view body)
{
    body = skipBom(body);
    while (!body.empty()) {
        // With no newline left nl is npos, and substr then takes the whole rest as the last line.
        auto nl = body.find('\n');
        std::string_view l = trim(body.substr(0, nl));
        if (!l.empty())
            return l;
        if (nl == std::string_view::npos)
            break;
        body.remove_prefix(nl + 1);
    }
    return {};
}

} // namespace

bool isHttpUrl(std::string_view url)
{
    std::size_t skip = 0;
    if (istartsWith(url, "http://"))
        skip = 7;
    else if (istartsWith(url, "https://"))
        skip = 8;
    else
        return false;
    if (url.size() <= skip)
        return false;
    char c = url[skip];
    if (c == '/' || c == '?' || c == '#' || c == ':' || c == '@')
        return false;
    // Blanks and control characters are refused anywhere in the address. The cast matters where
    // char is signed: bytes from 0x80 up would be negative there and count as blanks.
    for (char ch : url)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f)
            return false;
    return true;
}

namespace {

PlaylistKind playlistByType(std::string_view contentType)
{
    static constexpr std::string_view pls[] = {"audio/x-scpls", "audio/scpls", "application/pls+xml",
                                               "application/pls"};
    static constexpr std::string_view m3u[] = {
        "audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl", "application/vnd.apple.mpegurl",
        "audio/m3u",       "audio/x-m3u"};
    for (auto t : pls)
        if (contentType == t)
            return PlaylistKind::Pls;
    for (auto t : m3u)
        if (contentType == t)
            return PlaylistKind::M3u;
    return PlaylistKind::None;
}

} // namespace

bool isAudioType(std::string_view contentType)
{
    // Some playlist types, such as "audio/x-mpegurl", also begin with "audio/", so they have to be
    // ruled out before the prefix test.
    if (playlistByType(contentType) != PlaylistKind::None)
        return false;
    return contentType.starts_with("audio/") || contentType.starts_with("application/ogg")
           || contentType.starts_with("video/");
}

PlaylistKind detectPlaylist(std::string_view contentType, std::string_view bodyStart)
{
    // A real audio type is trusted: audio data never needs sniffing.
    if (isAudioType(contentType))
        return PlaylistKind::None;

    // Servers label playlists loosely (a PLS as M3U, an M3U as text or as
    // bytes): a first line that names its kind decides.
    std::string_view first = firstLine(bodyStart);
    if (istartsWith(first, "[playlist]"))
        return PlaylistKind::Pls;
    if (istartsWith(first, "#EXTM3U"))
        return PlaylistKind::M3u;
    const bool bareAddress = istartsWith(first, "http://") || istartsWith(first, "https://");
    const PlaylistKind byType = playlistByType(contentType);
    // A body labelled PLS that starts with a bare address has no FileN= line there, so it is read
    // as M3U, whose entries are whole lines.
    if (byType != PlaylistKind::None)
        return byType == PlaylistKind::Pls && bareAddress ? PlaylistKind::M3u : byType;
    // A bare list of addresses served as text.
    bool texty = contentType.empty() || contentType.starts_with("text/") || contentType == "application/octet-stream";
    if (texty && bareAddress)
        return PlaylistKind::M3u;
    return PlaylistKind::None;
}

void PlaylistParser::line(std::string_view l)
{
    // Only the very first line can carry the byte order mark; the flag is cleared even when that
    // line turns out blank.
    if (m_first) {
        l = skipBom(l);
        m_first = false;
    }
    l = trim(l);
    if (l.empty())
        return;
    std::string_view entry;
    if (m_kind == PlaylistKind::Pls) {
        if (!istartsWith(l, "file"))
            return;
        auto eq = l.find('=');
        if (eq == std::string_view::npos)
            return;
        std::string_view key = l.substr(4, eq - 4);
        if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        entry = trim(l.substr(eq + 1));
    } else if (m_kind == PlaylistKind::M3u) {
        if (l.front() == '#') {
            if (istartsWith(l, "#EXT-X-"))
                m_hls = true;
            return;
        }
        entry = l;
    } else {
        return;
    }
    // Entries past the limit are dropped rather than replacing earlier ones, and duplicates are
    // kept.
    if (m_hls || m_entries.size() >= kMaxPlaylistEntries || !isHttpUrl(entry))
        return;
    m_entries.emplace_back(entry);
}

void PlaylistParser::feed(std::span<const char> data)
{
    if (m_taken >= kMaxPlaylistBytes)
        return;
    // Cuts the chunk to what is left of the limit, so m_taken never passes it and the subtraction
    // can't wrap.
    data = data.first(std::min(data.size(), kMaxPlaylistBytes - m_taken));
    m_taken += data.size();
    std::size_t pos = 0;
    while (pos < data.size()) {
        const char *begin = data.data() + pos;
        const char *end = data.data() + data.size();
        const char *nl = std::find(begin, end, '\n');
        std::size_t n = static_cast<std::size_t>(nl - begin);
        if (!m_skipping) {
            // The length is checked before appending, so m_partial never exceeds the limit however
            // the chunks are split: 4000 bytes held and 97 more make 4097, and the line is skipped
            // up to its newline.
            if (m_partial.size() + n > kMaxPlaylistLine) {
                m_skipping = true;
                m_partial.clear();
            } else {
                m_partial.append(begin, n);
            }
        }
        // No newline in the rest of this chunk: m_partial and m_skipping carry over to the next
        // feed.
        if (nl == end)
            break;
        pos += n + 1;
        if (!m_skipping)
            line(m_partial);
        m_partial.clear();
        m_skipping = false;
    }
    // Addresses listed ahead of the first #EXT-X- tag were already stored; they are segments too
    // and have to go.
    if (m_hls)
        m_entries.clear();
}

void PlaylistParser::finish()
{
    // Clearing the partial line afterwards makes a second call harmless: the last line isn't
    // parsed twice.
    if (!m_skipping && !m_partial.empty())
        line(m_partial);
    m_partial.clear();
    m_skipping = false;
    if (m_hls)
        m_entries.clear();
}

} // namespace engine
