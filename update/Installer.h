// The files of an update: the download written to "Downloaded.exe", and the
// swap in which it takes the running program's name while the running
// program is parked beside it as "eski.dat" until the next start removes it.
// Everything written is flushed to disk, file and folder, before and after
// the renames, so a power cut leaves either the old or the new program.
//
// Called by: the updater (Updater.h) on the GUI thread; the functions keep no
// state of their own.
#pragma once

#include <QString>

namespace update {

// The three files of a swap, all in the program's folder.
struct Paths {
    QString program;    // full path of the running executable
    QString downloaded; // "Downloaded.exe"
    QString parked;     // "eski.dat"
    static Paths ofRunningProgram();
    static Paths inFolder(const QString &folder, const QString &programName);
};

// Renames without ever replacing an existing target (fails with EEXIST).
bool renameNoReplace(const QString &from, const QString &to);

// Removes what stands at `path`, a link itself and never what it points to.
// True when nothing stands there any more.
bool removeDownload(const QString &path);

// Writes `bytes` to p.downloaded as a new file, never through a name that
// exists already (a link included), with the mode of p.program and at least
// read, write and run for its owner, whatever the umask; flushed to disk with
// its folder. On failure nothing of it is left and `why` says why.
bool writeDownload(const Paths &p, const QByteArray &bytes, QString *why);

enum class SwapResult {
    Installed,   // new executable under the program's name, old one parked
    ParkFailed,  // the program could not be parked; nothing moved
    PlaceFailed, // the new file could not take the name; old one moved back
    Broken,      // neither the new nor the old one stands under the name
};
// Parks the program and puts the download (made by writeDownload) in its
// place. On any failure the download is deleted and the running program
// stays (or is moved back) under its own name.
SwapResult swapIn(const Paths &p);

} // namespace update
