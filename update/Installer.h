// The swap of the executables: the checked download takes the running
// program's name, and the running program is parked beside it as "eski.dat"
// until the next start removes it.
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

enum class SwapResult {
    Installed,     // new executable under the program's name, old one parked
    NotExecutable, // the run bit could not be set; nothing moved
    ParkFailed,    // the program could not be parked; nothing moved
    PlaceFailed,   // the new file could not take the name; old one moved back
    Broken,        // neither the new nor the old one stands under the name
};
// Makes the download executable for its owner, parks the program and puts
// the download in its place. On any failure the download is deleted and the
// running program stays (or is moved back) under its own name.
SwapResult swapIn(const Paths &p);

} // namespace update
