/*
 * Parses minisign public keys and signature files, checks their Ed25519 signatures with libsodium,
 * and reads version, length and platform out of a signature's trusted comment. parsePublicKey and
 * parseSignature turn text into the records that verify and verifyComment take; malformed text
 * gives an empty optional. parseReleaseComment checks form only, so its result can be relied on
 * only after verify or verifyComment has returned Valid for the signature that carried the
 * comment. The one state kept between calls is the result of libsodium's start-up.
 */
#include "update/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace minisign {
namespace {

constexpr std::string_view UntrustedPrefix = "untrusted comment:";
constexpr std::string_view TrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative result is a
// failure. The static keeps the first answer for the life of the process.
bool sodiumReady()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// The returned views point into `text`, which must outlive them. Empty lines between others are
// kept, so they count towards the line totals the parsers demand.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    // Trailing empty lines (a final newline, an editor's extra line) are not
    // part of the layout.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Decodes standard base64 that must come to exactly `size` bytes.
bool decodeExact(std::string_view b64, unsigned char *out, size_t size)
{
    if (!sodiumReady() || b64.empty())
        return false;
    std::vector<unsigned char> buf(size + 3);
    size_t len = 0;
    const char *end = nullptr;
    if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    // Given an end pointer, sodium_base642bin reports success even when it stops at a foreign
    // character, so the end test is what refuses trailing text. The length test refuses a near
    // miss: 43 bytes fit the 45-byte buffer of a 42-byte key but are not a key.
    if (end != b64.data() + b64.size() || len != size)
        return false;
    std::memcpy(out, buf.data(), size);
    return true;
}

} // namespace

std::optional<PublicKey> parsePublicKey(std::string_view text)
{
    const auto lines = splitLines(text);
    std::string_view keyLine;
    if (lines.size() == 1)
        keyLine = trim(lines[0]);
    else if (lines.size() == 2 && lines[0].substr(0, UntrustedPrefix.size()) == UntrustedPrefix)
        keyLine = trim(lines[1]);
    else
        return std::nullopt;
    // Algorithm tag, key id and Ed25519 key: 42 bytes, or 56 base64 characters.
    unsigned char raw[2 + 8 + 32];
    if (!decodeExact(keyLine, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.keyId.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

std::optional<Signature> parseSignature(std::string_view text)
{
    const auto lines = splitLines(text);
    if (lines.size() != 4)
        return std::nullopt;
    if (lines[0].substr(0, UntrustedPrefix.size()) != UntrustedPrefix)
        return std::nullopt;
    // Same layout with a 64-byte signature. The tag "ED" marks a signature over the data's hash,
    // the only kind verify can check; the older "Ed" kind, made over the data itself, is refused.
    unsigned char raw[2 + 8 + 64];
    if (!decodeExact(trim(lines[1]), raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'D')
        return std::nullopt;
    Signature sig;
    std::memcpy(sig.keyId.data(), raw + 2, 8);
    std::memcpy(sig.signature.data(), raw + 10, 64);
    if (lines[2].substr(0, TrustedPrefix.size()) != TrustedPrefix)
        return std::nullopt;
    // The comment is signed byte for byte as it stands after the prefix.
    sig.trustedComment = std::string(lines[2].substr(TrustedPrefix.size()));
    if (!decodeExact(trim(lines[3]), sig.globalSignature.data(), sig.globalSignature.size()))
        return std::nullopt;
    return sig;
}

Verdict verify(const PublicKey &key, const Signature &sig, std::span<const unsigned char> data)
{
    if (!sodiumReady())
        return Verdict::BadSignature;
    if (sig.keyId != key.keyId)
        return Verdict::OtherKey;
    // The signature covers this 64-byte BLAKE2b digest, so its size must stay as it is or no
    // signature would match.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) != 0)
        return Verdict::BadSignature;
    return verifyComment(key, sig);
}

// Checks the second signature, made over the 64 signature bytes followed by the comment, which
// ties the comment to that one signature. It never sees the data, so Valid here says nothing about
// a file; verify covers both.
Verdict verifyComment(const PublicKey &key, const Signature &sig)
{
    if (!sodiumReady())
        return Verdict::BadTrustedComment;
    if (sig.keyId != key.keyId)
        return Verdict::OtherKey;
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
        return Verdict::BadTrustedComment;
    return Verdict::Valid;
}

bool isPlatformName(std::string_view name)
{
    if (name.empty() || name.front() == '-' || name.back() == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

std::optional<ReleaseComment> parseReleaseComment(std::string_view comment)
{
    const auto isDigits = [](std::string_view v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Takes `word` and the single space after it off the front.
    const auto take = [&comment](std::string_view word) {
        // The first test also proves that `comment` is at least as long as `word`; without it the
        // second substr could throw. A word that ends the text fails for want of its space.
        if (comment.substr(0, word.size()) != word || comment.substr(word.size(), 1) != " ")
            return false;
        comment.remove_prefix(word.size() + 1);
        return true;
    };
    if (!take(ProductToken) || !take("version"))
        return std::nullopt;
    const size_t space = comment.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view version = comment.substr(0, space);
    comment.remove_prefix(space + 1);
    // "2" and "2.1" pass; "2." fails on its empty second part and "2.1.3" on the point left in
    // "1.3".
    const size_t point = version.find('.');
    if (!isDigits(version.substr(0, point))
        || (point != std::string_view::npos && !isDigits(version.substr(point + 1))))
        return std::nullopt;
    if (!take("length"))
        return std::nullopt;
    // The length: digits only, no leading zero but "0" itself; then the end,
    // or the platform token and its name as the last two.
    const size_t lengthEnd = std::min(comment.find(' '), comment.size());
    const std::string_view lengthText = comment.substr(0, lengthEnd);
    if (!isDigits(lengthText) || (lengthText.size() > 1 && lengthText.front() == '0'))
        return std::nullopt;
    std::int64_t length = 0;
    // Digits alone can still overflow: 9223372036854775808 is refused here.
    const auto r = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    if (r.ec != std::errc() || r.ptr != lengthText.data() + lengthText.size())
        return std::nullopt;
    comment.remove_prefix(lengthEnd);
    if (comment.empty())
        return ReleaseComment{std::string(version), length, std::nullopt};
    comment.remove_prefix(1); // the space
    if (!take("platform") || !isPlatformName(comment))
        return std::nullopt;
    return ReleaseComment{std::string(version), length, std::string(comment)};
}

std::string versionToken(double v)
{
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale: 2.0 gives "2", not "2.0". It adds no terminating null, so r.ptr marks
    // the end.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace minisign
