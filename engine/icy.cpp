/*
 * Reads the head of an HTTP or ICY response and then separates the stream's audio from the title
 * blocks mixed into it. ResponseHead::feed cuts incoming bytes into lines and takeLine checks and
 * stores them until a blank line completes the head; the accessors then search those stored lines.
 * IcyDemux::feed walks the body as a cycle of audio, length byte and metadata block. Both feeds
 * keep their position in members, so input may be split at any byte. streamTitle extracts the
 * title from a block's text.
 */
#include "engine/icy.h"
#include "engine/ascii.h"

#include <algorithm>

namespace engine {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Digits only, no sign; false on overflow past limit.
bool parseNumber(std::string_view s, long limit, long &out)
{
    if (s.empty())
        return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > limit)
            return false;
    }
    out = v;
    return true;
}

// "HTTP/1.1 200 OK", "HTTP/1.0 302", "ICY 200 OK".
bool parseStatus(std::string_view line, bool &icy, int &status)
{
    std::string_view rest;
    if (line.starts_with("ICY ")) {
        icy = true;
        rest = line.substr(4);
    } else if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        if (sp == std::string_view::npos)
            return false;
        // For "HTTP/1.1 200 OK" sp is 8 and the version is the three characters "1.1"; a bare "2"
        // passes too.
        std::string_view version = line.substr(5, sp - 5);
        if (version.empty() || version.size() > 3 || !asciiDigit(version[0]))
            return false;
        icy = false;
        rest = line.substr(sp + 1);
    } else {
        return false;
    }
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (rest.size() < 3)
        return false;
    long code = 0;
    if (!parseNumber(rest.substr(0, 3), 999, code) || code < 100)
        return false;
    // The code must be exactly three digits: "200" and "200 OK" pass, "2000" does not.
    if (rest.size() > 3 && rest[3] != ' ')
        return false;
    status = static_cast<int>(code);
    return true;
}

} // namespace

bool ResponseHead::takeLine(std::string &&line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (m_lines.empty()) {
        if (!parseStatus(line, m_icy, m_status))
            return false;
        m_lines.push_back(std::move(line));
        return true;
    }
    // Tested before the line limit, so a head of exactly kMaxHeadLines lines, status line
    // included, can still complete.
    if (line.empty()) {
        m_state = State::Complete;
        return true;
    }
    if (m_lines.size() >= kMaxHeadLines)
        return false;
    m_lines.push_back(std::move(line));
    return true;
}

// Returns how many bytes of data belong to the head. After Complete, whatever follows that count
// is already the body and must go to the next reader.
std::size_t ResponseHead::feed(std::span<const char> data)
{
    std::size_t used = 0;
    while (m_state == State::NeedMore && used < data.size()) {
        const char *begin = data.data() + used;
        const char *end = data.data() + data.size();
        const char *nl = std::find(begin, end, '\n');
        std::size_t n = static_cast<std::size_t>(nl - begin) + (nl != end ? 1 : 0);
        if (m_total + n > kMaxHeadBytes) {
            m_state = State::Failed;
            return used + std::min(n, kMaxHeadBytes - m_total);
        }
        m_total += n;
        used += n;
        // No newline yet: the piece waits in m_partial and the next call continues the same line.
        if (nl == end) {
            m_partial.append(begin, n);
            break;
        }
        m_partial.append(begin, n - 1);
        std::string line = std::move(m_partial);
        m_partial.clear();
        if (!takeLine(std::move(line)))
            m_state = State::Failed;
    }
    return used;
}

// The first matching header wins, and a header without text gives an empty view, not nullopt. The
// view points into m_lines, so it must not outlive them.
std::optional<std::string_view> ResponseHead::value(std::string_view name) const
{
    for (std::size_t i = 1; i < m_lines.size(); ++i) {
        std::string_view l = m_lines[i];
        auto colon = l.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (iequals(trim(l.substr(0, colon)), name))
            return trim(l.substr(colon + 1));
    }
    return std::nullopt;
}

std::string ResponseHead::contentType() const
{
    auto v = value("Content-Type");
    if (!v)
        return {};
    std::string_view t = *v;
    if (auto semi = t.find(';'); semi != std::string_view::npos)
        t = trim(t.substr(0, semi));
    std::string out(t);
    for (char &c : out)
        c = asciiLower(c);
    return out;
}

long ResponseHead::metaInt() const
{
    auto v = value("icy-metaint");
    long n = 0;
    if (!v || !parseNumber(*v, kMaxMetaInt, n) || n < kMinMetaInt)
        return 0;
    return n;
}

// Takes the leading digits only, so "128,128" gives 128. Values above 10000 are taken as bit/s:
// "128000" also gives 128. 0 means no usable value.
int ResponseHead::bitRateKbps() const
{
    auto v = value("icy-br");
    if (!v)
        return 0;
    std::string_view s = *v;
    std::size_t digits = 0;
    while (digits < s.size() && asciiDigit(s[digits]))
        ++digits;
    long n = 0;
    if (!parseNumber(s.substr(0, digits), 100000000L, n) || n == 0)
        return 0;
    if (n > 10000)
        n /= 1000;
    return static_cast<int>(n);
}

std::string ResponseHead::tagList() const
{
    std::string out;
    for (const auto &l : m_lines) {
        // NUL ends each entry and an extra one ends the list, so a line containing NUL would break
        // the framing.
        if (l.find('\0') != std::string::npos)
            continue;
        out += l;
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

void IcyDemux::feed(std::span<const std::uint8_t> data, const AudioSink &audio, const MetaSink &meta)
{
    if (!m_started) {
        m_started = true;
        m_untilMeta = m_metaInt;
    }
    std::size_t pos = 0;
    while (pos < data.size()) {
        // Without an interval there are no blocks, and all the input is audio.
        if (m_metaInt == 0) {
            m_audioTotal += data.size() - pos;
            audio(data.subspan(pos));
            return;
        }
        switch (m_phase) {
        case Phase::Audio: {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_untilMeta), data.size() - pos);
            if (n > 0) {
                audio(data.subspan(pos, n));
                m_audioTotal += n;
                pos += n;
                m_untilMeta -= static_cast<long>(n);
            }
            if (m_untilMeta == 0)
                m_phase = Phase::Length;
            break;
        }
        case Phase::Length:
            // The length byte counts units of 16 bytes: 2 announces 32 bytes, 255 the maximum of
            // 4080. Zero means no block, and audio resumes at once.
            m_blockLeft = static_cast<std::size_t>(data[pos++]) * 16;
            m_block.clear();
            if (m_blockLeft == 0) {
                m_phase = Phase::Audio;
                m_untilMeta = m_metaInt;
            } else {
                m_phase = Phase::Block;
            }
            break;
        case Phase::Block: {
            std::size_t n = std::min(m_blockLeft, data.size() - pos);
            m_block.append(reinterpret_cast<const char *>(data.data() + pos), n);
            pos += n;
            m_blockLeft -= n;
            if (m_blockLeft == 0) {
                // Blocks are padded with NULs to a multiple of 16. The view given to meta lies in
                // m_block, which the next length byte clears.
                std::string_view b = m_block;
                while (!b.empty() && b.back() == '\0')
                    b.remove_suffix(1);
                if (!b.empty())
                    meta(b);
                m_phase = Phase::Audio;
                m_untilMeta = m_metaInt;
            }
            break;
        }
        }
    }
}

std::string streamTitle(std::string_view block)
{
    constexpr std::string_view key = "StreamTitle='";
    auto p = block.find(key);
    if (p == std::string_view::npos)
        return {};
    std::string_view rest = block.substr(p + key.size());
    // Searching for the quote and semicolon together keeps apostrophes inside a title:
    // "StreamTitle='Don't Stop';" gives "Don't Stop". A lone quote, then the end of the block,
    // serve as fallbacks.
    auto q = rest.find("';");
    if (q == std::string_view::npos)
        q = rest.find('\'');
    if (q == std::string_view::npos)
        return std::string(rest);
    return std::string(rest.substr(0, q));
}

} // namespace engine
