/*
 * Reads HLS playlists, chooses what to play from them, and takes the audio and the titles out of
 * the media segments. parseHlsPlaylist turns a text into either a master or a media playlist, with
 * its addresses made absolute by resolveHlsUrl. For a master, pickHlsRendition names the one
 * address to go on with; for a media playlist, hlsStartIndex says at which segment to begin.
 * sniffSegment tells a segment's container from its first bytes, and TsDemux splits a transport
 * stream into audio and ID3 tags, which id3Title reads. The playlist and ID3 functions keep
 * nothing between calls, while TsDemux carries its state from one feed to the next and needs a
 * flush at the end of a segment.
 */
#include "engine/hls.h"
#include "engine/ascii.h"
#include "engine/playlist.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace engine {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = asciiLower(c);
    return out;
}

// "KEY=value,KEY="quoted, value"" into pairs, keys in upper case as given.
std::vector<std::pair<std::string, std::string>> attributes(std::string_view s)
{
    // Stops at 64 pairs, so one long line cannot grow the list without bound.
    // CODECS="mp4a.40.2,avc1",BANDWIDTH=64000 gives two pairs, because a comma inside quotes does
    // not end a value.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < 64) {
        while (i < s.size() && (s[i] == ',' || s[i] == ' '))
            ++i;
        std::size_t eq = s.find('=', i);
        if (eq == std::string_view::npos)
            break;
        std::string key(trim(s.substr(i, eq - i)));
        i = eq + 1;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            std::size_t close = s.find('"', i + 1);
            // A quote that is never closed takes the rest of the line as its value.
            if (close == std::string_view::npos)
                close = s.size();
            value = std::string(s.substr(i + 1, close - i - 1));
            i = close + 1;
            // With no closing quote, i is now one past the end of s, hence the min. Whatever
            // stands between the closing quote and the next comma is skipped.
            std::size_t comma = s.find(',', std::min(i, s.size()));
            i = comma == std::string_view::npos ? s.size() : comma;
        } else {
            std::size_t comma = s.find(',', i);
            std::size_t end = comma == std::string_view::npos ? s.size() : comma;
            value = std::string(trim(s.substr(i, end - i)));
            i = end;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// The first pair with the key wins. A missing key and an empty value look the same to the caller:
// both give an empty string.
std::string attr(const std::vector<std::pair<std::string, std::string>> &list, std::string_view key)
{
    for (const auto &[k, v] : list)
        if (k == key)
            return v;
    return {};
}

// Reads the leading digits and ignores what follows them, so "12abc" gives 12. Text without
// digits, a minus sign or a number too large for 64 bits leaves v at 0, since from_chars writes v
// only on success.
std::uint64_t toU64(std::string_view s)
{
    s = trim(s);
    std::uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// The result lies between 0 and 1e6 and is never negative; parseHlsPlaylist relies on this, as it
// uses a negative duration to mean that no #EXTINF is pending. Anything out of range becomes 0
// rather than the nearest limit.
double toSeconds(std::string_view s)
{
    const double v = leadingDecimal(trim(s).substr(0, 32)).value_or(0);
    if (!(v >= 0) || v > 1e6) // NaN too
        return 0;
    return v;
}

// Compares prefixes in lower case, so the caller must lower the codec name first. "avc1.4d401f"
// matches "avc1", whatever profile follows.
bool videoCodec(std::string_view c)
{
    static constexpr std::string_view video[] = {"avc1", "avc3", "hvc1", "hev1", "vp09", "vp8", "av01", "mp4v", "dvh1"};
    for (auto v : video)
        if (c.starts_with(v))
            return true;
    return false;
}

// Splits base into scheme+authority ("http://host:1") and the rest.
bool splitBase(std::string_view base, std::string_view &origin, std::string_view &path)
{
    if (!isHttpUrl(base))
        return false;
    // isHttpUrl has passed, so "://" is taken as present. Both results are views into base and
    // live only as long as it does, except the "/" given when base has no path.
    std::size_t start = base.find("://") + 3;
    std::size_t slash = base.find_first_of("/?#", start);
    origin = base.substr(0, slash == std::string_view::npos ? base.size() : slash);
    path = slash == std::string_view::npos ? std::string_view("/") : base.substr(slash);
    return true;
}

// Removes "." and ".." segments from a path (query and fragment kept as
// they are).
std::string removeDots(std::string_view full)
{
    std::size_t q = full.find_first_of("?#");
    std::string_view path = full.substr(0, q);
    std::string_view rest = q == std::string_view::npos ? std::string_view() : full.substr(q);
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    bool trailing = false;
    // The loop runs up to and including path.size(), so that a path ending in '/' yields a last
    // empty segment and keeps its slash. "/a/../b" splits into "", "a", "..", "b" and comes out as
    // "/b".
    while (i <= path.size()) {
        std::size_t s = path.find('/', i);
        if (s == std::string_view::npos)
            s = path.size();
        std::string_view seg = path.substr(i, s - i);
        trailing = false;
        if (seg == ".") {
            trailing = true;
        } else if (seg == "..") {
            // The first part is the empty text before the leading slash. It is never popped, so
            // surplus ".." segments stop at the root.
            if (parts.size() > 1)
                parts.pop_back();
            trailing = true;
        } else {
            parts.push_back(seg);
        }
        i = s + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out += '/';
        out += parts[k];
    }
    // A path that ends in "." or ".." names a directory: "/a/." becomes "/a/".
    if (trailing && (out.empty() || out.back() != '/'))
        out += '/';
    if (out.empty() || out.front() != '/')
        out.insert(out.begin(), '/');
    return out + std::string(rest);
}

// Both text decoders of the ID3 reader write through here, so that titles hold no ASCII control
// characters, which become spaces, and no lone surrogates, which become U+FFFD. A value above
// 0x10FFFF adds nothing.
void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7f) {
        out += ' ';
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Valid UTF-8 is copied (control characters blanked), anything else is
// read as Latin-1.
std::string fromUtf8(const std::uint8_t *p, std::size_t n)
{
    std::string out;
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = p[i];
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as a stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        // The fallback is per byte, not for the whole text: only this byte is read as Latin-1, and
        // decoding tries UTF-8 again at the next one.
        if (!ok) {
            appendUtf8(out, c);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        appendUtf8(out, cp);
        i += len;
    }
    return out;
}

// One text value of an ID3 frame (the first, up to its terminator) in UTF-8.
std::string id3Text(std::uint8_t encoding, const std::uint8_t *p, std::size_t n, std::size_t *used = nullptr)
{
    std::string out;
    // Encoding 1 is UTF-16 with a byte order mark, 2 is big-endian UTF-16 without one, 3 is UTF-8,
    // and any other value is read as Latin-1. When encoding 1 lacks its mark, little-endian is
    // assumed.
    if (encoding == 1 || encoding == 2) {
        bool little = false;
        std::size_t i = 0;
        if (encoding == 1 && n >= 2) {
            if (p[0] == 0xFF && p[1] == 0xFE) {
                little = true;
                i = 2;
            } else if (p[0] == 0xFE && p[1] == 0xFF) {
                i = 2;
            } else {
                little = true;
            }
        }
        while (i + 1 < n) {
            std::uint32_t u = little ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
            i += 2;
            if (u == 0)
                break;
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                std::uint32_t lo = little ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 2;
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
                    // without its partner falls through as it is, and appendUtf8 replaces it.
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                }
            }
            appendUtf8(out, u);
        }
        // Counts the mark and the terminator too, so that the caller finds the next value of the
        // frame right at p + used.
        if (used)
            *used = std::min(i, n);
        return out;
    }
    std::size_t end = 0;
    while (end < n && p[end] != 0)
        ++end;
    if (used)
        *used = std::min(end + 1, n);
    if (encoding == 3)
        return fromUtf8(p, end);
    for (std::size_t i = 0; i < end; ++i)
        appendUtf8(out, p[i]);
    return out;
}

// ID3 sizes with seven bits in each byte, 28 in all: 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint32_t syncsafe(const std::uint8_t *p)
{
    return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) | (std::uint32_t(p[2] & 0x7F) << 7)
           | std::uint32_t(p[3] & 0x7F);
}

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

bool looksLikeHls(std::string_view contentType, std::string_view bodyStart)
{
    // Not by the type alone: stations serve plain lists of streams as
    // "application/vnd.apple.mpegurl" too.
    if (isAudioType(contentType) && detectPlaylist(contentType, {}) == PlaylistKind::None)
        return false;
    if (bodyStart.starts_with("\xEF\xBB\xBF"))
        bodyStart.remove_prefix(3);
    bodyStart = trim(bodyStart);
    if (!istartsWith(bodyStart, "#EXTM3U"))
        return false;
    // At least one #EXT-X- tag must follow the #EXTM3U, which plain M3U lists have as well. The
    // search covers just the bytes passed in, so a first tag beyond them is not found.
    for (std::size_t i = bodyStart.find('#', 1); i != std::string_view::npos; i = bodyStart.find('#', i + 1))
        if (istartsWith(bodyStart.substr(i), "#EXT-X-"))
            return true;
    return false;
}

std::string resolveHlsUrl(std::string_view base, std::string_view ref)
{
    ref = trim(ref);
    if (ref.empty() || ref.size() > kMaxPlaylistLine)
        return {};
    // A scheme of its own: only http(s), taken as it is.
    std::size_t colon = ref.find(':');
    std::size_t stop = ref.find_first_of("/?#");
    // A colon after the first '/', '?' or '#' belongs to the path or the query, as in
    // "seg.ts?t=1:2", and does not end a scheme. Text before the colon that is no valid scheme,
    // such as "1:2.ts", is read as a relative path.
    if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
        bool scheme = asciiAlpha(ref[0]);
        for (std::size_t i = 1; scheme && i < colon; ++i)
            scheme = asciiAlnum(ref[i]) || ref[i] == '+' || ref[i] == '-' || ref[i] == '.';
        if (scheme)
            return isHttpUrl(ref) ? std::string(ref) : std::string();
    }
    std::string_view origin, path;
    if (!splitBase(base, origin, path))
        return {};
    std::string out;
    if (ref.starts_with("//")) {
        out = std::string(base.substr(0, base.find("://") + 1)) + std::string(ref);
    } else if (ref.front() == '/') {
        out = std::string(origin) + removeDots(ref);
    } else if (ref.front() == '?') {
        out = std::string(origin) + std::string(path.substr(0, path.find_first_of("?#"))) + std::string(ref);
    } else if (ref.front() == '#') {
        out = std::string(origin) + std::string(path.substr(0, path.find('#')));
    } else {
        std::string_view dir = path.substr(0, path.find_first_of("?#"));
        // Keeps the directory with its slash. Without any slash rfind gives npos, and npos + 1
        // wraps to 0, so dir becomes empty and removeDots puts the leading slash in.
        dir = dir.substr(0, dir.rfind('/') + 1);
        out = std::string(origin) + removeDots(std::string(dir) + std::string(ref));
    }
    return isHttpUrl(out) ? out : std::string();
}

// Goes through the lines once. A tag that describes an address is held in one of the pending
// values until the next address line takes it. Failure is told through pl.error, which can be set
// although kind says Master or Media, so a caller must look at both.
HlsPlaylist parseHlsPlaylist(std::string_view body, std::string_view url)
{
    HlsPlaylist pl;
    if (body.size() > kMaxHlsPlaylistBytes) {
        pl.error = "playlist too large";
        return pl;
    }
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    bool first = true, master = false, media = false;
    std::optional<HlsVariant> pendingVariant;
    double pendingDuration = -1;
    bool pendingDiscontinuity = false;
    std::uint64_t index = 0;
    std::size_t lines = 0;
    while (!body.empty()) {
        std::size_t nl = body.find('\n');
        std::string_view l = trim(body.substr(0, nl));
        body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
        if (++lines > kMaxHlsLines) {
            pl.error = "too many lines";
            return pl;
        }
        if (l.empty())
            continue;
        if (first) {
            first = false;
            if (!istartsWith(l, "#EXTM3U")) {
                pl.error = "not an HLS playlist";
                return pl;
            }
            continue;
        }
        if (l.size() > kMaxPlaylistLine)
            continue;
        if (l.front() == '#') {
            auto value = [&](std::string_view tag) { return l.substr(tag.size()); };
            if (istartsWith(l, "#EXT-X-STREAM-INF:")) {
                master = true;
                auto a = attributes(value("#EXT-X-STREAM-INF:"));
                HlsVariant v;
                // The cap keeps the number within a 32-bit long. A missing or unreadable BANDWIDTH
                // counts as 0.
                v.bandwidth = static_cast<long>(std::min<std::uint64_t>(toU64(attr(a, "BANDWIDTH")), 1000000000));
                v.codecs = lower(attr(a, "CODECS"));
                v.audioGroup = attr(a, "AUDIO");
                // Either a RESOLUTION or one video codec in the list marks the variant as video. A
                // variant that states neither counts as audio only.
                v.hasVideo = !attr(a, "RESOLUTION").empty();
                std::string_view c = v.codecs;
                while (!c.empty()) {
                    std::size_t comma = c.find(',');
                    if (videoCodec(trim(c.substr(0, comma))))
                        v.hasVideo = true;
                    c.remove_prefix(comma == std::string_view::npos ? c.size() : comma + 1);
                }
                v.audioOnly = !v.hasVideo;
                pendingVariant = std::move(v);
            } else if (istartsWith(l, "#EXT-X-MEDIA:")) {
                master = true;
                auto a = attributes(value("#EXT-X-MEDIA:"));
                if (attr(a, "TYPE") != "AUDIO" || pl.audio.size() >= kMaxHlsVariants)
                    continue;
                std::string u = attr(a, "URI");
                // A rendition without a URI has its sound inside the variant's own stream, so
                // there is no separate address to offer.
                if (u.empty())
                    continue;
                HlsRendition r;
                r.url = resolveHlsUrl(url, u);
                if (r.url.empty())
                    continue;
                r.group = attr(a, "GROUP-ID");
                r.isDefault = attr(a, "DEFAULT") == "YES";
                r.autoselect = attr(a, "AUTOSELECT") == "YES";
                pl.audio.push_back(std::move(r));
            } else if (istartsWith(l, "#EXT-X-TARGETDURATION:")) {
                media = true;
                pl.targetDuration = std::min(toSeconds(value("#EXT-X-TARGETDURATION:")), kMaxHlsTargetDuration);
            } else if (istartsWith(l, "#EXT-X-MEDIA-SEQUENCE:") && index == 0) {
                // Only before the first segment: the numbers never go back.
                pl.mediaSequence = toU64(value("#EXT-X-MEDIA-SEQUENCE:"));
                // The bound leaves room to add the segment index without overflow. A number beyond
                // it is dropped and counting starts at 0.
                if (pl.mediaSequence > (std::uint64_t(1) << 62))
                    pl.mediaSequence = 0;
            } else if (istartsWith(l, "#EXTINF:")) {
                media = true;
                std::string_view v = value("#EXTINF:");
                // The title after the comma is cut off: "9.98,Some title" gives 9.98. An
                // unreadable duration becomes 0, which still lets the next address count as a
                // segment.
                pendingDuration = toSeconds(v.substr(0, v.find(',')));
            } else if (istartsWith(l, "#EXT-X-DISCONTINUITY") && !istartsWith(l, "#EXT-X-DISCONTINUITY-")) {
                // Held for the next segment only. #EXT-X-DISCONTINUITY-SEQUENCE shares the prefix
                // but is a counter, which is why the condition rules it out.
                pendingDiscontinuity = true;
            } else if (istartsWith(l, "#EXT-X-ENDLIST")) {
                pl.endList = true;
            } else if (istartsWith(l, "#EXT-X-KEY:")) {
                auto a = attributes(value("#EXT-X-KEY:"));
                // One key with any method but NONE, or with no method, marks the whole playlist,
                // and a later METHOD=NONE does not take it back.
                if (attr(a, "METHOD") != "NONE")
                    pl.encrypted = true;
            } else if (istartsWith(l, "#EXT-X-BYTERANGE")) {
                pl.byteRanges = true;
            } else if (istartsWith(l, "#EXT-X-MAP")) {
                pl.fmp4 = true;
            }
            continue;
        }
        // An address.
        if (pendingVariant) {
            // A variant with a refused address is left out and the others stay usable, whereas one
            // refused segment address fails the whole media playlist.
            pendingVariant->url = resolveHlsUrl(url, l);
            if (!pendingVariant->url.empty() && pl.variants.size() < kMaxHlsVariants)
                pl.variants.push_back(std::move(*pendingVariant));
            pendingVariant.reset();
            continue;
        }
        if (pendingDuration < 0)
            continue; // an address without #EXTINF is no segment
        HlsSegment s;
        // The number is used up before the address is checked, so sequence numbers follow the
        // position in the playlist.
        s.sequence = pl.mediaSequence + index++;
        s.duration = pendingDuration;
        s.discontinuity = pendingDiscontinuity;
        s.url = resolveHlsUrl(url, l);
        // Cleared before the address is judged, so that a refused segment does not pass its
        // duration or discontinuity on to the next one.
        pendingDuration = -1;
        pendingDiscontinuity = false;
        // A playlist that names a local file (or anything but http(s)) is
        // not one this player trusts: it is refused whole.
        if (s.url.empty()) {
            pl.foreign = true;
            continue;
        }
        pl.segments.push_back(std::move(s));
        // Keeps the newest segments. Trimming waits until the list is twice the limit, so that the
        // costly erase at the front runs rarely; the check after the loop brings it down to the
        // limit. Sequence numbers are already set and do not change.
        if (pl.segments.size() >= 2 * kMaxHlsSegments)
            pl.segments.erase(pl.segments.begin(), pl.segments.end() - kMaxHlsSegments);
    }
    if (pl.segments.size() > kMaxHlsSegments)
        pl.segments.erase(pl.segments.begin(), pl.segments.end() - kMaxHlsSegments);
    // The kind follows from the tags seen: stream and media tags make a master, a target duration
    // or #EXTINF a media playlist. Having both or neither is an error and leaves kind at its
    // initial value.
    if (master && !media) {
        pl.kind = HlsPlaylist::Kind::Master;
        if (pl.variants.empty() && pl.audio.empty())
            pl.error = "no variant";
    } else if (media && !master) {
        pl.kind = HlsPlaylist::Kind::Media;
        // hlsStartIndex multiplies this value, so a missing or zero target duration is replaced by
        // 10 seconds.
        if (pl.targetDuration <= 0)
            pl.targetDuration = 10;
        if (pl.encrypted)
            pl.error = "encrypted segments";
        else if (pl.byteRanges)
            pl.error = "byte-range segments";
        else if (pl.fmp4)
            pl.error = "fragmented MP4 segments";
        else if (pl.foreign)
            pl.error = "a segment outside http(s)";
    } else if (pl.error.empty()) {
        pl.error = master ? "both master and media tags" : "no HLS tags";
    }
    return pl;
}

// Tries audio-only variants first, then separate audio renditions, then the variant with the
// lowest bandwidth, video or not. The result is empty when the playlist offers none of these.
std::string pickHlsRendition(const HlsPlaylist &master)
{
    // Above this an "audio-only" variant is likely lossless or multichannel
    // and costs more than radio is worth.
    constexpr long kMaxAudioBandwidth = 512000;
    const HlsVariant *best = nullptr;
    for (const auto &v : master.variants) {
        if (!v.audioOnly)
            continue;
        if (!best) {
            best = &v;
            continue;
        }
        // Takes the highest bandwidth up to the limit, or the lowest one when all are above it.
        // Out of 64000, 128000 and 900000 it picks 128000; out of 900000 and 700000 it picks
        // 700000. On a tie the earlier variant stays.
        bool vOk = v.bandwidth <= kMaxAudioBandwidth, bOk = best->bandwidth <= kMaxAudioBandwidth;
        if (vOk && (!bOk || v.bandwidth > best->bandwidth))
            best = &v;
        else if (!vOk && !bOk && v.bandwidth < best->bandwidth)
            best = &v;
    }
    if (best)
        return best->url;
    // Only video variants: their separate audio, when there is one.
    const HlsRendition *pick = nullptr;
    auto inUse = [&](const HlsRendition &r) {
        return std::any_of(master.variants.begin(), master.variants.end(),
                           [&](const HlsVariant &v) { return v.audioGroup == r.group; });
    };
    // Pass 0 accepts only default renditions, pass 1 those marked autoselect, pass 2 whatever is
    // left. If there are variants, a rendition must belong to a group that one of them names.
    for (int pass = 0; pass < 3 && !pick; ++pass)
        for (const auto &r : master.audio)
            if ((master.variants.empty() || inUse(r))
                && (pass == 2 || (pass == 0 && r.isDefault) || (pass == 1 && r.autoselect))) {
                pick = &r;
                break;
            }
    if (pick)
        return pick->url;
    const HlsVariant *low = nullptr;
    for (const auto &v : master.variants)
        if (!low || v.bandwidth < low->bandwidth)
            low = &v;
    return low ? low->url : std::string();
}

// A finished playlist starts at its beginning, a live one about three target durations before its
// end. With a target of 6 and ten segments of 6 seconds, the sum reaches 18 at index 7. A live
// list shorter than that starts at 0. The 0 for an empty list is no valid index, so callers check
// for that first.
std::size_t hlsStartIndex(const HlsPlaylist &media)
{
    if (media.endList || media.segments.empty())
        return 0;
    double fromEnd = 0;
    for (std::size_t i = media.segments.size(); i-- > 0;) {
        fromEnd += media.segments[i].duration;
        if (fromEnd >= 3 * media.targetDuration)
            return i;
    }
    return 0;
}

// Gives the size of the whole tag with its 10-byte header and, when flagged, its 10-byte footer.
// It is 0 for anything that is no tag and also for a tag that is cut off, so a nonzero result
// never reaches past d.
std::size_t id3TagSize(std::span<const std::uint8_t> d)
{
    if (d.size() < 10 || d[0] != 'I' || d[1] != 'D' || d[2] != '3' || d[3] < 2 || d[3] > 4 || d[4] == 0xFF)
        return 0;
    if ((d[6] | d[7] | d[8] | d[9]) & 0x80)
        return 0;
    std::size_t total = 10 + syncsafe(&d[6]) + ((d[5] & 0x10) ? 10 : 0);
    return total <= d.size() ? total : 0;
}

SegmentFormat sniffSegment(std::span<const std::uint8_t> d)
{
    // Packed audio segments begin with ID3 tags, so the format is judged behind them. Every tag
    // found is at least 10 bytes long, which makes the loop end.
    while (std::size_t tag = id3TagSize(d))
        d = d.subspan(tag);
    if (d.size() >= 8) {
        std::string_view box(reinterpret_cast<const char *>(d.data() + 4), 4);
        if (box == "ftyp" || box == "styp" || box == "moof" || box == "sidx")
            return SegmentFormat::Mp4;
    }
    // One sync byte alone proves little, so a second one is required 188 bytes on when the data
    // reaches that far.
    if (d.size() >= 1 && d[0] == 0x47 && (d.size() < 189 || d[188] == 0x47))
        return SegmentFormat::Ts;
    if (d.size() >= 2 && d[0] == 0xFF) {
        // The layer bits tell the two apart: they are 00 in ADTS and nonzero in MPEG audio. FF F1
        // masks to F0 and is ADTS; FF FB has layer bits 01 and is MPEG.
        if ((d[1] & 0xF6) == 0xF0)
            return SegmentFormat::Adts;
        if ((d[1] & 0xE0) == 0xE0 && (d[1] & 0x06) != 0)
            return SegmentFormat::Mpeg;
    }
    return SegmentFormat::Unknown;
}

// Prefers a user text frame described as "StreamTitle"; without one it joins artist and title as
// "artist - title", or gives whichever of the two exists. No value means no complete tag or no
// text in it.
std::optional<std::string> id3Title(std::span<const std::uint8_t> tag)
{
    std::size_t size = id3TagSize(tag);
    if (size == 0)
        return std::nullopt;
    const int version = tag[3];
    const std::uint8_t flags = tag[5];
    // Copied because undoing the unsynchronisation changes the bytes. id3TagSize has already
    // checked that this range lies within the tag; the footer is left out.
    std::vector<std::uint8_t> body(tag.begin() + 10, tag.begin() + 10 + syncsafe(&tag[6]));
    if (flags & 0x80) { // unsynchronised: FF 00 stands for FF
        std::size_t w = 0;
        for (std::size_t r = 0; r < body.size(); ++r) {
            body[w++] = body[r];
            if (body[r] == 0xFF && r + 1 < body.size() && body[r + 1] == 0x00)
                ++r;
        }
        body.resize(w);
    }
    std::size_t pos = 0;
    if ((flags & 0x40) && version >= 3 && body.size() >= 4) {
        // Version 4 counts the four size bytes in the extended header's length, version 3 does
        // not, hence the + 4.
        std::size_t ext = version == 4 ? syncsafe(body.data()) : be32(body.data()) + 4;
        pos = std::min(ext, body.size());
    }
    const std::size_t idLen = version == 2 ? 3 : 4;
    const std::size_t headLen = version == 2 ? 6 : 10;
    std::string artist, title, streamTitle;
    while (pos + headLen <= body.size()) {
        const std::uint8_t *h = body.data() + pos;
        if (h[0] == 0)
            break; // padding
        std::string_view id(reinterpret_cast<const char *>(h), idLen);
        // The size has three bytes in version 2, four plain bytes in version 3 and four syncsafe
        // ones in version 4. The bytes 00 00 01 00 mean 256 in version 3 but 128 in version 4.
        std::size_t len;
        if (version == 2)
            len = (std::size_t(h[3]) << 16) | (std::size_t(h[4]) << 8) | h[5];
        else
            len = version == 4 ? syncsafe(h + 4) : be32(h + 4);
        pos += headLen;
        // A frame that claims more than is left ends the reading; what earlier frames gave is
        // still used.
        if (len > body.size() - pos)
            break;
        const std::uint8_t *p = body.data() + pos;
        std::size_t n = len;
        pos += len;
        bool skip = false;
        if (version == 3)
            skip = (h[9] & 0xC0) != 0; // compressed or encrypted
        if (version == 4) {
            skip = (h[9] & 0x0C) != 0;
            if ((h[9] & 0x01) && n >= 4) { // data length indicator
                p += 4;
                n -= 4;
            }
        }
        // A frame needs at least its encoding byte, which the text readers below take from p[0].
        if (skip || n < 1)
            continue;
        auto text = [&] { return id3Text(p[0], p + 1, n - 1); };
        if (id == "TIT2" || id == "TT2")
            title = text();
        else if (id == "TPE1" || id == "TP1")
            artist = text();
        else if (id == "TXXX" || id == "TXX") {
            std::size_t used = 0;
            std::string desc = id3Text(p[0], p + 1, n - 1, &used);
            // The value begins after the description's terminator. In UTF-8 "StreamTitle" and its
            // NUL give used = 12, and the test makes sure that something follows. The value is
            // decoded afresh, so a byte order mark of its own is honoured.
            if (lower(desc) == "streamtitle" && used < n - 1)
                streamTitle = id3Text(p[0], p + 1 + used, n - 1 - used);
        }
    }
    auto clean = [](std::string s) { return std::string(trim(s)); };
    streamTitle = clean(streamTitle);
    if (!streamTitle.empty())
        return streamTitle;
    artist = clean(artist);
    title = clean(title);
    if (artist.empty() && title.empty())
        return std::nullopt;
    if (artist.empty())
        return title;
    if (title.empty())
        return artist;
    return artist + " - " + title;
}

std::string streamTitleMeta(const std::string &title) { return "StreamTitle='" + title + "';"; }

// Puts 188-byte packets together, so the result does not depend on how the data is cut up.
// m_partial holds less than one packet and begins with a sync byte. If 100 bytes come first and
// 276 next, 88 of those complete the first packet and the other 188 are the second.
void TsDemux::feed(std::span<const std::uint8_t> data)
{
    std::size_t i = 0;
    if (!m_partial.empty()) {
        std::size_t n = std::min(data.size(), 188 - m_partial.size());
        m_partial.insert(m_partial.end(), data.begin(), data.begin() + n);
        i = n;
        if (m_partial.size() < 188)
            return;
        packet(m_partial.data());
        m_partial.clear();
    }
    while (i < data.size()) {
        if (data[i] != 0x47) {
            ++i; // lost sync: the next packet starts at a sync byte
            continue;
        }
        if (data.size() - i < 188) {
            m_partial.assign(data.begin() + i, data.end());
            return;
        }
        packet(data.data() + i);
        i += 188;
    }
}

// Marks the end of a segment: the last ID3 packet has no successor to push it out, so an empty
// start does it. An incomplete transport packet is dropped. The PIDs learned from the tables stay,
// so the next segment can continue with them.
void TsDemux::flush()
{
    if (m_inId3 && !m_id3Pes.empty())
        pes(nullptr, 0, true, false);
    m_inId3 = false;
    m_id3Pes.clear();
    m_partial.clear();
}

// Needs 188 readable bytes. The PID has 13 bits: 41 00 in bytes 1 and 2 means a start on PID
// 0x100.
void TsDemux::packet(const std::uint8_t *p)
{
    const bool start = p[1] & 0x40;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const int afc = (p[3] >> 4) & 3;
    std::size_t off = 4;
    // Bit 2 of afc announces an adaptation field, whose length byte does not count itself; bit 1
    // announces a payload. A field length of 7 puts the payload at offset 12. The length can point
    // beyond the packet, so off is checked before it is used.
    if (afc & 2)
        off += 1 + std::size_t(p[4]);
    if (!(afc & 1) || off >= 188)
        return;
    const std::uint8_t *pay = p + off;
    std::size_t n = 188 - off;
    if (pid == 0 || pid == m_pmtPid) {
        if (!start || n < 1)
            return; // sections are taken only where they start
        // The first payload byte says how many bytes to pass over before the section starts.
        std::size_t pointer = pay[0];
        if (1 + pointer >= n)
            return;
        section(pay + 1 + pointer, n - 1 - pointer, pid != 0);
        return;
    }
    if (pid == m_audioPid)
        pes(pay, n, start, true);
    else if (pid == m_id3Pid)
        pes(pay, n, start, false);
}

void TsDemux::section(const std::uint8_t *p, std::size_t n, bool pmt)
{
    if (n < 8)
        return;
    std::size_t len = ((p[1] & 0x0F) << 8) | p[2];
    // A section may claim more than this packet holds, so the loops below are bound by both
    // lengths, and stop short of the checksum at its end.
    std::size_t end = std::min(n, 3 + len);
    if (end < 4)
        return;
    end -= 4; // CRC
    if (!pmt) {
        if (p[0] != 0x00)
            return;
        for (std::size_t i = 8; i + 4 <= end; i += 4) {
            int program = (p[i] << 8) | p[i + 1];
            // Program 0 points to the network table, not to a programme. The first real one is
            // used and the others are ignored.
            if (program != 0) {
                m_pmtPid = ((p[i + 2] & 0x1F) << 8) | p[i + 3];
                return;
            }
        }
        return;
    }
    if (p[0] != 0x02 || n < 12)
        return;
    std::size_t i = 12 + (((p[10] & 0x0F) << 8) | p[11]);
    int audioPid = -1, audioType = 0, id3Pid = -1;
    while (i + 5 <= end) {
        int type = p[i];
        int pid = ((p[i + 1] & 0x1F) << 8) | p[i + 2];
        std::size_t info = ((p[i + 3] & 0x0F) << 8) | p[i + 4];
        // Type 0x0F is AAC in ADTS, 0x03 and 0x04 are MPEG audio, and 0x15 is metadata carried in
        // PES packets. The first stream of each sort wins.
        if (audioPid < 0 && (type == 0x0F || type == 0x03 || type == 0x04)) {
            audioPid = pid;
            audioType = type;
        } else if (id3Pid < 0 && type == 0x15) {
            id3Pid = pid;
        }
        i += 5 + info;
    }
    m_pmtSeen = true;
    // A header half collected from the old PID must not be continued with bytes of the new one, so
    // audio waits for the next PES start.
    if (audioPid != m_audioPid) {
        m_inAudio = false;
        m_audioHead.clear();
    }
    m_audioPid = audioPid;
    m_audioType = audioType;
    m_id3Pid = id3Pid;
}

// Audio is passed on as it arrives, once its header is stripped, while ID3 is gathered first
// because a tag is only readable whole. A null p with start set, as flush sends it, closes the
// pending ID3 packet without opening another.
void TsDemux::pes(const std::uint8_t *p, std::size_t n, bool start, bool audio)
{
    // Bytes of a PES packet's header: 6 fixed, 3 optional, then as many as
    // its header length says.
    auto headerLength = [](const std::vector<std::uint8_t> &b) -> std::size_t {
        if (b.size() < 9)
            return 0;
        // The ninth byte counts the optional header bytes behind it: a 5 there means 14 bytes of
        // header. Until nine bytes are known the result is 0, meaning that the length is still
        // open.
        return 9 + std::size_t(b[8]);
    };
    if (audio) {
        if (start) {
            m_inAudio = true;
            m_audioHead.clear();
        }
        if (!m_inAudio)
            return;
        std::size_t need = headerLength(m_audioHead);
        // The header can be spread over several transport packets. Once complete, m_audioHead
        // keeps exactly that many bytes until the next start, so this test fails and later
        // payloads go straight to the callback.
        if (need == 0 || m_audioHead.size() < need) {
            // Still in the header.
            std::size_t i = 0;
            while (i < n) {
                m_audioHead.push_back(p[i++]);
                if (m_audioHead.size() == 3 && !(m_audioHead[0] == 0 && m_audioHead[1] == 0 && m_audioHead[2] == 1)) {
                    m_inAudio = false; // not a PES start: wait for the next
                    m_audioHead.clear();
                    return;
                }
                need = headerLength(m_audioHead);
                if (need && m_audioHead.size() >= need)
                    break;
            }
            if (i < n && m_audio)
                m_audio({p + i, n - i});
            return;
        }
        if (m_audio)
            m_audio({p, n});
        return;
    }
    // ID3 PES: kept whole, handed over when the next one starts or the
    // segment ends.
    constexpr std::size_t kMaxId3Pes = 256 * 1024;
    if (start) {
        if (m_inId3 && m_id3Pes.size() >= 9) {
            std::size_t h = headerLength(m_id3Pes);
            // Only a packet with the 00 00 01 prefix and some data behind its header is handed
            // over. The span points into m_id3Pes, which is cleared right afterwards, so the
            // callback must copy what it wants to keep.
            if (h < m_id3Pes.size() && m_id3Pes[0] == 0 && m_id3Pes[1] == 0 && m_id3Pes[2] == 1 && m_id3)
                m_id3({m_id3Pes.data() + h, m_id3Pes.size() - h});
        }
        m_id3Pes.clear();
        m_inId3 = p != nullptr;
    }
    if (!m_inId3 || !p)
        return;
    // A packet that grows beyond the limit is dropped whole, and its remaining bytes are ignored
    // until the next start.
    if (m_id3Pes.size() + n > kMaxId3Pes) {
        m_inId3 = false;
        m_id3Pes.clear();
        return;
    }
    m_id3Pes.insert(m_id3Pes.end(), p, p + n);
}

} // namespace engine
