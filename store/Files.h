// Names of the files beside the program, and the folder they live in.
// The folder is that of the running executable, never the working directory.
// Thread: GUI thread.
#pragma once

#include <QString>

namespace store::files {

inline constexpr const char *Favourites = "Favlist.lst";
// The name is kept on every system: publishers and listeners know it.
inline constexpr const char *Downloaded = "Downloaded.exe";
inline constexpr const char *Parked = "eski.dat";

// Folder of the running executable (QCoreApplication::applicationDirPath()).
QString appDir();
// appDir() + "/" + name.
QString besideProgram(const char *name);
// Full path of the running executable.
QString appFile();

// Tests that drive the main window inside a test program point the folder
// elsewhere; the program itself never calls this.
void setAppDirForTesting(const QString &dir);

} // namespace store::files
