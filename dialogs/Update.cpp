/*
 * Decides whether a release may be installed and then swaps the executables on disk. The publisher
 * key text goes into checkSignature, which judges the signature before any program bytes exist and
 * returns an Entitlement holding the parsed key, signature and size limits. checkBody later holds
 * the downloaded bytes against that same Entitlement, and swapIn moves the files named in a Paths.
 * The functions don't call one another across these stages, so the caller must keep the order:
 * checkSignature, checkBody, swapIn.
 */
#include "dialogs/Update.h"

#include "store/Files.h"
#include "store/Settings.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef VAVUR_UPDATE_PUBLIC_KEY
#define VAVUR_UPDATE_PUBLIC_KEY ""
#endif

namespace update {

QString chooseKeyText(const QString &builtIn, const QString &setting) {
    // A built-in key of only whitespace counts as absent; any other is returned untrimmed.
    return builtIn.trimmed().isEmpty() ? setting : builtIn;
}

bool hasBuiltInKey() { return VAVUR_UPDATE_PUBLIC_KEY[0] != '\0'; }

QString publisherKeyText() {
    if (hasBuiltInKey())
        return QString::fromLatin1(VAVUR_UPDATE_PUBLIC_KEY);
    return chooseKeyText(QString(), store::updatePublicKeySetting());
}

std::optional<Entitlement> checkSignature(const QString &keyText, const QByteArray &sigText,
                                          double version, QString *why) {
    auto fail = [why](const char *reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    // Kept in a named local because the string_view below only borrows its bytes.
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
    case minisign::Verdict::Valid: break;
    case minisign::Verdict::OtherKey: return fail("signed with another key");
    default: return fail("trusted comment not signed by the publisher");
    }
    const auto comment = minisign::parseReleaseComment(sig->trustedComment);
    if (!comment)
        return fail("trusted comment does not name a release");
    // Compared as version tokens, not as numbers, so a valid signature of another release is
    // refused here.
    if (comment->version != minisign::versionToken(version))
        return fail("signed for another version");
    // Without a signed length the cap stays 268435456 bytes and length stays empty, so checkBody
    // skips its size test. A signed length of 5000000 sets both fields to 5000000, and only a body
    // of exactly that size passes.
    Entitlement e{*key, *sig, MaxProgramBytes, std::nullopt};
    if (comment->length) {
        if (*comment->length > MaxProgramBytes)
            return fail("signed length above the size limit");
        e.length = *comment->length;
        e.maxBytes = *comment->length;
    }
    return e;
}

bool checkBody(const Entitlement &e, const QByteArray &body, QString *why) {
    // A signed empty file is still no program.
    if (body.isEmpty()) {
        if (why)
            *why = QStringLiteral("empty download");
        return false;
    }
    if (e.length && body.size() != *e.length) {
        if (why)
            *why = QStringLiteral("length differs from the signed length");
        return false;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(body.constData());
    // Uses the key and signature that checkSignature accepted, so the body is tied to the version
    // already checked.
    if (minisign::verify(e.key, e.signature, {data, size_t(body.size())}) != minisign::Verdict::Valid) {
        if (why)
            *why = QStringLiteral("signature does not match the download");
        return false;
    }
    return true;
}

Paths Paths::ofRunningProgram() {
    return Paths{store::files::appFile(), store::files::besideProgram(store::files::Downloaded),
                 store::files::besideProgram(store::files::Parked)};
}

Paths Paths::inFolder(const QString &folder, const QString &programName) {
    // "/opt/app" and "/opt/app/" both give "/opt/app/" plus the file name.
    const QString f = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return Paths{f + programName, f + QString::fromLatin1(store::files::Downloaded),
                 f + QString::fromLatin1(store::files::Parked)};
}

bool renameNoReplace(const QString &from, const QString &to) {
#ifdef Q_OS_WIN
    // MoveFileW without flags refuses an existing target.
    return ::MoveFileW(reinterpret_cast<const wchar_t *>(from.utf16()),
                       reinterpret_cast<const wchar_t *>(to.utf16())) != 0;
#else
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two codes mean the flag or call is unsupported, so the link fallback is tried. Any
    // other error, such as EEXIST, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without renameat2: a hard link refuses an existing target.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    // For a moment both names point to one file; if the old name can't be removed, the new one is
    // withdrawn.
    if (::unlink(a.constData()) != 0) {
        ::unlink(b.constData());
        return false;
    }
    return true;
#endif
}

SwapResult swapIn(const Paths &p) {
    QFile downloaded(p.downloaded);
    // Adds the run bit to the existing permissions, before any rename, so a failure here leaves
    // the program untouched.
    if (!downloaded.setPermissions(downloaded.permissions() | QFileDevice::ExeOwner)) {
        QFile::remove(p.downloaded);
        return SwapResult::NotExecutable;
    }
    // Parking comes first because renameNoReplace needs the program's name to be free. A file
    // already at p.parked ends the swap here.
    if (!renameNoReplace(p.program, p.parked)) {
        QFile::remove(p.downloaded);
        return SwapResult::ParkFailed;
    }
    if (!renameNoReplace(p.downloaded, p.program)) {
        // The running program goes back under its name; it runs on.
        const bool back = renameNoReplace(p.parked, p.program);
        QFile::remove(p.downloaded);
        // With Broken, the old executable is still at p.parked.
        return back ? SwapResult::PlaceFailed : SwapResult::Broken;
    }
    return SwapResult::Installed;
}

} // namespace update
