// Minisign public keys and detached signatures: parsing and Ed25519
// verification (libsodium) of the prehashed form ("ED": the signature is over
// the BLAKE2b-512 digest of the file). The legacy form ("Ed", over the file's
// bytes themselves) is refused: a prehashed signature with its two algorithm
// bytes changed is a valid legacy signature of the 64-byte digest.
//
// Also the trusted-comment convention of our releases, exactly
//   trusted comment: Korvel_Darev version 2.1 length 123456 platform linux-x86_64
// four tokens and three values, one space apart, nothing else: a comment the
// publisher writes for any other artifact never reads as this program's.
// The version is the release record's number printed in its shortest
// round-trip form ("2.1", "2.01", "3"); the length is the file's size in
// bytes, in plain decimal; the platform is the one the file runs on
// (update/Platform.h). The first form of the convention ends after the
// length; the release check decides which platform that form means.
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

struct Signature { // always the prehashed form
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;                      // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{}; // over signature || trustedComment
};

// Accepts the whole text of a minisign .pub file or its key line alone.
// Anything else (a secret key, another algorithm, wrong length) gives nothing.
std::optional<PublicKey> parsePublicKey(std::string_view text);

// Parses the text of a .minisig file; nothing on any deviation from its four
// line layout and for the legacy form. Carriage returns before line ends are
// tolerated.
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
    std::string version;                 // digits, optionally a point and more digits
    std::int64_t length;                 // the file's size in bytes
    std::optional<std::string> platform; // none in the first form
};

// A platform's name as the comment carries it: lower-case ASCII letters,
// digits, '_' and '-', neither first nor last a '-'.
bool isPlatformName(std::string_view name);

// Reads our convention from a trusted comment; nothing on any deviation
// (another or a missing token, another order, other spacing, a version that
// is not a plain decimal number, a length with a sign, a leading zero or
// beyond 64 bits, a platform token without a name or with anything after
// it).
std::optional<ReleaseComment> parseReleaseComment(std::string_view comment);

// The shortest text that reads back as exactly `v` ("2.1", "3", "2.01").
std::string versionToken(double v);

inline constexpr std::string_view ProductToken = "Korvel_Darev";

} // namespace minisign
