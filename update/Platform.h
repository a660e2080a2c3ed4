// Which platform a release is for: this program's own, fixed at compile time
// by the target it is built for, and where each platform finds its release
// beside the one address that the release record holds.
//
// The record (app_licenses.appurl) names one file, and the copies that were
// made before releases named a platform take that file as theirs: those
// copies are Windows programs, so the record's address stays the Windows
// release and the first form of the trusted comment, without a platform
// token, means Windows. Every other platform's release lies beside it under
// a fixed suffix, "." and the platform's name:
//   https://downloads.example.com/vavur/Vavur-2.1.exe               windows-x86_64
//   https://downloads.example.com/vavur/Vavur-2.1.exe.linux-x86_64  linux-x86_64
// each with its signature at its own address plus ".minisig".
//
// Called by: the updater and the release check, on the GUI thread;
// constants and pure functions.
#pragma once

#include <QString>
#include <string_view>

#if defined(_WIN32)
#define VAVUR_RELEASE_OS "windows"
#elif defined(__linux__)
#define VAVUR_RELEASE_OS "linux"
#else
#error "no release platform is defined for this operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define VAVUR_RELEASE_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VAVUR_RELEASE_ARCH "aarch64"
#else
#error "no release platform is defined for this processor"
#endif

namespace update {

// "<system>-<processor>" of the target this program is compiled for.
inline constexpr std::string_view OwnPlatform = VAVUR_RELEASE_OS "-" VAVUR_RELEASE_ARCH;
// The platform of a release signed in the first form (no platform token)
// and the one whose release lies at the record's address itself.
inline constexpr std::string_view FirstPlatform = "windows-x86_64";

// The address of `platform`'s release for the record's address `appurl`;
// empty when appurl cannot carry the suffix (a query or a fragment would
// swallow it), so that platform finds no release there.
QString releaseUrlFor(const QString &appurl, std::string_view platform);

} // namespace update
