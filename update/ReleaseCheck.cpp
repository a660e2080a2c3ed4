/*
 * Decides in two stages whether a release may be installed. checkSignature needs only the key text
 * and the small signature text, and turns them into an Entitlement. checkBody later holds the
 * downloaded bytes against that Entitlement, so it must be the one made for the same release. Both
 * stop at the first failed test and put its reason in `why`, which may be null and is left
 * untouched on success.
 */
#include "update/ReleaseCheck.h"

#include "store/Settings.h"
#include "update/Platform.h"

#ifndef VAVUR_UPDATE_PUBLIC_KEY
#define VAVUR_UPDATE_PUBLIC_KEY ""
#endif

namespace update {

QString chooseKeyText(const QString &builtIn, const QString &setting)
{
    // Whitespace alone counts as no built-in key; the chosen text is returned untrimmed.
    return builtIn.trimmed().isEmpty() ? setting : builtIn;
}

bool hasBuiltInKey() { return VAVUR_UPDATE_PUBLIC_KEY[0] != '\0'; }

QString publisherKeyText()
{
    if (hasBuiltInKey())
        return QString::fromLatin1(VAVUR_UPDATE_PUBLIC_KEY);
    return chooseKeyText(QString(), store::updatePublicKeySetting());
}

std::optional<Entitlement> checkSignature(const QString &keyText, const QByteArray &sigText, double version,
                                          std::string_view platform, QString *why)
{
    auto fail = [why](const char *reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    const QByteArray keyBytes = keyText.toLatin1();
    const auto key = minisign::parsePublicKey(std::string_view(keyBytes.constData(), size_t(keyBytes.size())));
    if (!key)
        return fail("no usable publisher key");
    const auto sig = minisign::parseSignature(std::string_view(sigText.constData(), size_t(sigText.size())));
    if (!sig)
        return fail("no readable signature");
    // The trusted comment is checked on its own first, so a foreign or forged
    // signature costs no download of the executable.
    switch (minisign::verifyComment(*key, *sig)) {
    case minisign::Verdict::Valid:
        break;
    case minisign::Verdict::OtherKey:
        return fail("signed with another key");
    default:
        return fail("trusted comment not signed by the publisher");
    }
    const auto comment = minisign::parseReleaseComment(sig->trustedComment);
    if (!comment)
        return fail("trusted comment does not name a release");
    // Compared as text, not as numbers: for 2.1 the comment must say "2.1", and "2.10" is refused.
    if (comment->version != minisign::versionToken(version))
        return fail("signed for another version");
    // Installed in place of this program, a file built for another system
    // would never start again: the same key signs every platform's files.
    if (comment->platform.value_or(std::string(FirstPlatform)) != platform)
        return fail("signed for another platform");
    // A length of exactly 268435456 bytes still passes.
    if (comment->length > MaxProgramBytes)
        return fail("signed length above the size limit");
    return Entitlement{*key, *sig, comment->length, comment->length};
}

bool checkBody(const Entitlement &e, const QByteArray &body, QString *why)
{
    // A signed empty file is still no program.
    if (body.isEmpty()) {
        if (why)
            *why = QStringLiteral("empty download");
        return false;
    }
    // Comparing lengths first spares hashing a body that cannot match; one byte short fails just
    // like one too many.
    if (body.size() != e.length) {
        if (why)
            *why = QStringLiteral("length differs from the signed length");
        return false;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(body.constData());
    // verify repeats the key id and comment checks too, so every verdict but Valid ends here under
    // the same reason.
    if (minisign::verify(e.key, e.signature, {data, size_t(body.size())}) != minisign::Verdict::Valid) {
        if (why)
            *why = QStringLiteral("signature does not match the download");
        return false;
    }
    return true;
}

} // namespace update
