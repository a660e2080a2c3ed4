// Names of the program's files and the folders they live in.
//
// A portable copy (unpacked into a folder of its own) keeps everything beside
// the program, in the folder of the running executable, never the working
// directory. An installed copy's folder belongs to the package manager: the
// listener's own files ("Favlist.lst", what was announced) go to the
// listener's data folder, and nothing is ever written beside the program.
// Called by: the start-up, the favourites, the sign-up, the updater.
// Thread: GUI thread.
#pragma once

#include <QString>

namespace store::files {

inline constexpr const char *Favourites = "Favlist.lst";
// The name is kept on every system: publishers and listeners know it.
inline constexpr const char *Downloaded = "Downloaded.exe";
inline constexpr const char *Parked = "eski.dat";
// Beside an installed program (packaging/): the folder is the package
// manager's, even for root, who could write into it.
inline constexpr const char *InstalledMarker = "installed.txt";
// In the listener's folder: the newer release already announced to an
// installed copy's listener.
inline constexpr const char *AnnouncedRelease = "announced-release.txt";

// Folder of the running executable (QCoreApplication::applicationDirPath()).
QString appDir();
// appDir() + "/" + name.
QString besideProgram(const char *name);
// Full path of the running executable.
QString appFile();

// True when the program's folder is not the program's to write: it holds
// InstalledMarker, or this process can't write into it.
bool installed();
// Where the listener's own files live: appDir() for a portable copy; for an
// installed one the listener's data folder (QStandardPaths::AppDataLocation,
// ~/.local/share/Korvel/Vavur), made private to the listener when created.
QString listenerDir();
// listenerDir() + "/" + name.
QString listenerFile(const char *name);

// Tests that drive the main window inside a test program point the folder
// elsewhere; the program itself never calls this.
void setAppDirForTesting(const QString &dir);

} // namespace store::files
