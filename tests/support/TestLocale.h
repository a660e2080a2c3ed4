// The listeners' locales in the tests: tr_TR.UTF-8 and de_DE.UTF-8, which
// write numbers with a decimal comma (and, in Turkish, map 'I' and 'i' to
// letters of their own), generated at build time by scripts/locales.sh into
// a folder of the build, which LOCPATH points at; nothing of the machine's
// own locales is used or changed.
// Thread: the test's main thread, before and after the threads of a case.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vavurtest {

// The locales under which the program must read what it reads in C.
inline constexpr const char *ListenerLocales[] = {"tr_TR.UTF-8", "de_DE.UTF-8"};

// The folder the locales are generated into.
std::string localeFolder();

// Makes `name` the C library's locale of the whole process (LC_ALL), as the
// program's application object does from the listener's environment, and
// "C" again at the end. Throws std::runtime_error when the locale cannot be
// had, naming the folder: a missing locale fails the test, never skips it.
class ProcessLocale {
public:
    explicit ProcessLocale(const std::string &name);
    ~ProcessLocale();
    ProcessLocale(const ProcessLocale &) = delete;
    ProcessLocale &operator=(const ProcessLocale &) = delete;
};

// The variables that start a program under `name` (LOCPATH, LC_ALL, LANG).
std::vector<std::pair<std::string, std::string>> localeEnvironment(const std::string &name);

} // namespace vavurtest
