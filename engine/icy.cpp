#include "engine/icy.h"

#include <algorithm>
#include <cctype>

namespace engine {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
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
        std::string_view version = line.substr(5, sp - 5);
        if (version.empty() || version.size() > 3 || !std::isdigit(static_cast<unsigned char>(version[0])))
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
    if (rest.size() > 3 && rest[3] != ' ')
        return false;
    status = static_cast<int>(code);
    return true;
}

}  // namespace

bool ResponseHead::takeLine(std::string &&line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (lines_.empty()) {
        if (!parseStatus(line, icy_, status_))
            return false;
        lines_.push_back(std::move(line));
        return true;
    }
    if (line.empty()) {
        state_ = State::Complete;
        return true;
    }
    if (lines_.size() >= kMaxHeadLines)
        return false;
    lines_.push_back(std::move(line));
    return true;
}

std::size_t ResponseHead::feed(std::span<const char> data)
{
    std::size_t used = 0;
    while (state_ == State::NeedMore && used < data.size()) {
        const char *begin = data.data() + used;
        const char *end = data.data() + data.size();
        const char *nl = std::find(begin, end, '\n');
        std::size_t n = static_cast<std::size_t>(nl - begin) + (nl != end ? 1 : 0);
        if (total_ + n > kMaxHeadBytes) {
            state_ = State::Failed;
            return used + std::min(n, kMaxHeadBytes - total_);
        }
        total_ += n;
        used += n;
        if (nl == end) {
            partial_.append(begin, n);
            break;
        }
        partial_.append(begin, n - 1);
        std::string line = std::move(partial_);
        partial_.clear();
        if (!takeLine(std::move(line)))
            state_ = State::Failed;
    }
    return used;
}

std::optional<std::string_view> ResponseHead::value(std::string_view name) const
{
    for (std::size_t i = 1; i < lines_.size(); ++i) {
        std::string_view l = lines_[i];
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
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

long ResponseHead::metaInt() const
{
    auto v = value("icy-metaint");
    long n = 0;
    if (!v || !parseNumber(*v, kMaxMetaInt, n) || n < 1)
        return 0;
    return n;
}

int ResponseHead::bitRateKbps() const
{
    auto v = value("icy-br");
    if (!v)
        return 0;
    std::string_view s = *v;
    std::size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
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
    for (const auto &l : lines_) {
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
    if (!started_) {
        started_ = true;
        untilMeta_ = metaInt_;
    }
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (metaInt_ == 0) {
            audioTotal_ += data.size() - pos;
            audio(data.subspan(pos));
            return;
        }
        switch (phase_) {
        case Phase::Audio: {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(untilMeta_), data.size() - pos);
            if (n > 0) {
                audio(data.subspan(pos, n));
                audioTotal_ += n;
                pos += n;
                untilMeta_ -= static_cast<long>(n);
            }
            if (untilMeta_ == 0)
                phase_ = Phase::Length;
            break;
        }
        case Phase::Length:
            blockLeft_ = static_cast<std::size_t>(data[pos++]) * 16;
            block_.clear();
            if (blockLeft_ == 0) {
                phase_ = Phase::Audio;
                untilMeta_ = metaInt_;
            } else {
                phase_ = Phase::Block;
            }
            break;
        case Phase::Block: {
            std::size_t n = std::min(blockLeft_, data.size() - pos);
            block_.append(reinterpret_cast<const char *>(data.data() + pos), n);
            pos += n;
            blockLeft_ -= n;
            if (blockLeft_ == 0) {
                std::string_view b = block_;
                while (!b.empty() && b.back() == '\0')
                    b.remove_suffix(1);
                if (!b.empty())
                    meta(b);
                phase_ = Phase::Audio;
                untilMeta_ = metaInt_;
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
    auto q = rest.find("';");
    if (q == std::string_view::npos)
        q = rest.find('\'');
    if (q == std::string_view::npos)
        return std::string(rest);
    return std::string(rest.substr(0, q));
}

}  // namespace engine
