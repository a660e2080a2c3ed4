// What makes a release authentic: the publisher's key, the size caps, and
// the check of a release's signature and of the downloaded bytes.
//
// Called by: the updater (Updater.h) on the GUI thread; the functions keep no
// state of their own.
#pragma once

#include "update/Minisign.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace update {

// Largest executable the updater accepts; the body is held in memory whole.
inline constexpr qint64 MaxProgramBytes = 256LL * 1024 * 1024;
// A minisign signature is a few hundred bytes.
inline constexpr qint64 MaxSignatureBytes = 8 * 1024;
// The signature is published beside the release under this suffix.
inline constexpr const char *SignatureSuffix = ".minisig";

// The publisher's public key: the one built into the program when there is
// one (never overridable), otherwise `setting`.
QString chooseKeyText(const QString &builtIn, const QString &setting);
// chooseKeyText with this build's key and the UpdatePublicKey setting.
QString publisherKeyText();
// True when this build carries its own key.
bool hasBuiltInKey();

// What a release's signature allows, checked before the executable is
// fetched: made by our key, its trusted comment intact, naming `version`,
// the executable's length and `platform` (a comment of the first form, with
// no platform, is for FirstPlatform: update/Platform.h).
struct Entitlement {
    minisign::PublicKey key;
    minisign::Signature signature;
    qint64 length = 0;                 // the signed length
    qint64 maxBytes = MaxProgramBytes; // what may be read: the signed length
};
// Nothing, and `why` set, when the signature does not entitle the release.
std::optional<Entitlement> checkSignature(const QString &keyText, const QByteArray &sigText, double version,
                                          std::string_view platform, QString *why);
// The downloaded bytes are the signed release.
bool checkBody(const Entitlement &e, const QByteArray &body, QString *why);

} // namespace update
