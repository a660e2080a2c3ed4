// Minisign public keys and detached signatures: parsing and Ed25519
// verification (libsodium), for the prehashed ("ED", BLAKE2b-512 of the file)
// and the legacy ("Ed", the file itself) forms.
//
// Also the trusted-comment convention of our releases: the comment is a list
// of tokens separated by spaces or tabs that holds the product token
// "Korvel_Darev", "version <number>" and optionally "length <bytes>", e.g.
//   trusted comment: Korvel_Darev version 2.1 length 123456
// The version is the release record's number printed in its shortest
// round-trip form ("2.1", "2.01", "3").
//
// Pure functions without I/O; called by the updater on the GUI thread (any
// thread may call them).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED"; "Ed" is the legacy form
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;                      // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{}; // over signature || trustedComment
};

// Accepts the whole text of a minisign .pub file or its key line alone.
// Anything else (a secret key, another algorithm, wrong length) gives nothing.
std::optional<PublicKey> parsePublicKey(std::string_view text);

// Parses the text of a .minisig file; nothing on any deviation from its four
// line layout. Carriage returns before line ends are tolerated.
std::optional<Signature> parseSignature(std::string_view text);

enum class Verdict {
    Valid,
    OtherKey,          // made with a key whose id is not ours
    BadSignature,      // the file's signature does not hold
    BadTrustedComment, // the comment was changed after signing
};

// Checks the key id, the signature of `data` and the signature over the
// trusted comment.
Verdict verify(const PublicKey &key, const Signature &sig, std::span<const unsigned char> data);
// Checks the key id and the signature over the trusted comment alone, so the
// comment can be trusted before the signed file is at hand.
Verdict verifyComment(const PublicKey &key, const Signature &sig);

struct ReleaseComment {
    std::string version;                // the token after "version"
    std::optional<std::int64_t> length; // the number after "length", if any
};

// Reads our convention from a trusted comment. Nothing when the product
// token is missing, "version" has no value, a keyword appears twice, or
// "length" is not a plain decimal number.
std::optional<ReleaseComment> parseReleaseComment(std::string_view comment);

// The shortest text that reads back as exactly `v` ("2.1", "3", "2.01").
std::string versionToken(double v);

inline constexpr std::string_view ProductToken = "Korvel_Darev";

} // namespace minisign
