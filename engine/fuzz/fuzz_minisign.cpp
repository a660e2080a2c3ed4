// The texts of a release's signature and of the publisher's key as a hostile
// release server (or a damaged file) may give them, and a trusted comment:
// the parsers must take any bytes and accept only the exact layouts, so that
// what they accept reads back the same once written out again; checking a
// signature must never call valid what its key id already rules out.
// The input holds the key text, the signature text and the signed bytes,
// separated by NUL bytes.
#include "FuzzSplit.h"
#include "update/Minisign.h"

#include <sodium.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string base64(const unsigned char *p, std::size_t n)
{
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string_view cut(std::string_view &rest)
{
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

void checkReleaseComment(std::string_view comment)
{
    const auto release = minisign::parseReleaseComment(comment);
    if (!release)
        return;
    FUZZ_CHECK(release->length >= 0);
    // Exactly the tokens and values, one space apart; the platform's last.
    std::string again = std::string(minisign::ProductToken) + " version " + release->version + " length "
        + std::to_string(release->length);
    if (release->platform) {
        FUZZ_CHECK(minisign::isPlatformName(*release->platform));
        again += " platform " + *release->platform;
    }
    FUZZ_CHECK(again == comment);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const std::string_view keyText = cut(rest);
    const std::string_view sigText = cut(rest);
    const std::span<const unsigned char> signedBytes(reinterpret_cast<const unsigned char *>(rest.data()),
                                                     rest.size());

    const auto key = minisign::parsePublicKey(keyText);
    if (key) {
        unsigned char raw[2 + 8 + 32] = {'E', 'd'};
        std::memcpy(raw + 2, key->keyId.data(), 8);
        std::memcpy(raw + 10, key->key.data(), 32);
        const auto again = minisign::parsePublicKey("untrusted comment: minisign public key\n" + base64(raw, sizeof raw));
        FUZZ_CHECK(again && again->keyId == key->keyId && again->key == key->key);
    }

    const auto sig = minisign::parseSignature(sigText);
    if (sig) {
        FUZZ_CHECK(sig->trustedComment.find('\n') == std::string::npos);
        unsigned char raw[2 + 8 + 64] = {'E', 'D'};
        std::memcpy(raw + 2, sig->keyId.data(), 8);
        std::memcpy(raw + 10, sig->signature.data(), 64);
        const std::string text = "untrusted comment: signature\r\n" + base64(raw, sizeof raw) + "\r\ntrusted comment: "
            + sig->trustedComment + "\r\n" + base64(sig->globalSignature.data(), sig->globalSignature.size()) + "\r\n";
        const auto again = minisign::parseSignature(text);
        FUZZ_CHECK(again && again->keyId == sig->keyId && again->signature == sig->signature
                   && again->trustedComment == sig->trustedComment && again->globalSignature == sig->globalSignature);
        checkReleaseComment(sig->trustedComment);
        if (key) {
            const auto whole = minisign::verify(*key, *sig, signedBytes);
            const auto comment = minisign::verifyComment(*key, *sig);
            if (key->keyId != sig->keyId)
                FUZZ_CHECK(whole == minisign::Verdict::OtherKey && comment == minisign::Verdict::OtherKey);
            if (whole == minisign::Verdict::Valid)
                FUZZ_CHECK(comment == minisign::Verdict::Valid);
        }
    }

    // The first part read as a trusted comment of its own.
    checkReleaseComment(keyText);
    // A version number printed reads back as the same number.
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        if (std::isfinite(v)) {
            const std::string token = minisign::versionToken(v);
            double back = 0;
            const auto r = std::from_chars(token.data(), token.data() + token.size(), back);
            FUZZ_CHECK(r.ec == std::errc() && r.ptr == token.data() + token.size() && back == v);
        }
    }
    return 0;
}
