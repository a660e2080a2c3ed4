// The program's command line: --help and --version answer and end the
// program, any other argument is refused with status 2; no argument starts
// the window. Answered before the application object exists, so that it
// works without a display (Qt's platform plug-in would abort there).
// Texts are Turkish, English when the listener's messages locale is English.
// Called by: main(), first. Thread: the main thread, before any other.
#pragma once

#include <cstdio>
#include <optional>

namespace commandline {

// The exit status when the arguments end the program (0 after --help or
// --version on `out`, 2 after an unknown argument on `err`), nothing when the
// window is to start. `argv[0]` is the program itself.
std::optional<int> answer(int argc, char **argv, std::FILE *out, std::FILE *err);

// True when the messages locale (LC_ALL, else LC_MESSAGES, else LANG, as
// POSIX orders them) is an English one.
bool englishMessages();

} // namespace commandline
