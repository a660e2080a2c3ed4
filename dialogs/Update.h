// Self-update pieces that need no window: the publisher's key, the size caps,
// the check of a release's signature, and the swap of the executables.
//
// Called by: TUpdater (FUpdater) on the GUI thread; the functions keep no
// state of their own.
#pragma once

#include "dialogs/Minisign.h"

#include <QByteArray>
#include <QString>
#include <optional>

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
// fetched: made by our key, its trusted comment intact and naming `version`.
struct Entitlement {
    minisign::PublicKey key;
    minisign::Signature signature;
    qint64 maxBytes = MaxProgramBytes;    // the signed length when it names one
    std::optional<qint64> length;
};
// Nothing, and `why` set, when the signature does not entitle the release.
std::optional<Entitlement> checkSignature(const QString &keyText, const QByteArray &sigText,
                                          double version, QString *why);
// The downloaded bytes are the signed release.
bool checkBody(const Entitlement &e, const QByteArray &body, QString *why);

// The three files of a swap, all in the program's folder.
struct Paths {
    QString program;     // full path of the running executable
    QString downloaded;  // "Downloaded.exe"
    QString parked;      // "eski.dat"
    static Paths ofRunningProgram();
    static Paths inFolder(const QString &folder, const QString &programName);
};

// Renames without ever replacing an existing target (fails with EEXIST).
bool renameNoReplace(const QString &from, const QString &to);

enum class SwapResult {
    Installed,       // new executable under the program's name, old one parked
    NotExecutable,   // the run bit could not be set; nothing moved
    ParkFailed,      // the program could not be parked; nothing moved
    PlaceFailed,     // the new file could not take the name; old one moved back
    Broken,          // neither the new nor the old one stands under the name
};
// Makes the download executable for its owner, parks the program and puts
// the download in its place. On any failure the download is deleted and the
// running program stays (or is moved back) under its own name.
SwapResult swapIn(const Paths &p);

} // namespace update
