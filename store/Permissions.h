// Who besides its owner may change a file or a folder: the one rule by which
// the program refuses the settings file (Settings.cpp) and a self-update in
// a program folder that others could write to (update/Updater.cpp). A file
// that another local user can change, or a folder in which he can rename or
// replace entries, can be swapped between our check and our use of it.
//
// Called by: the settings' readers and the updater, on the GUI thread; no
// state of its own.
#pragma once

#include <QString>

namespace store {

// True when the group or others hold the write permission of what stands at
// `path` (a link followed). False when nothing stands there, and on systems
// without such permission bits (Windows: its own access lists decide).
bool othersCanChange(const QString &path);

} // namespace store
