// Seams for tests of the store layer; the program never sets them.
// Thread: set before the code under test runs, from the same thread.
#pragma once

#include <QString>

namespace store::testing {

// Called by writeFileAtomically after the new file is written and flushed,
// right before it is renamed over the old one, with the temporary file's path.
// A test uses it to kill the process at the worst moment.
using BeforeRenameHook = void (*)(const QString &tempPath);
void setBeforeRenameHook(BeforeRenameHook hook);

} // namespace store::testing
