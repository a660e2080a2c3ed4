#include "TestEnv.h"

#ifdef _WIN32
#include <windows.h>

#include <psapi.h> // after windows.h, whose types it uses
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vavurtest {

std::string requireEnv(const char *name)
{
#ifdef _WIN32
    // getenv gives the ANSI code page's bytes; the services write UTF-8
    // (the stations' Turkish titles), which only the wide block keeps.
    std::wstring wname(name, name + std::strlen(name));
    std::wstring wide(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), wide.data(), DWORD(wide.size()));
    std::string utf8(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(n), nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(n), utf8.data(), int(utf8.size()), nullptr, nullptr);
    const char *v = n ? utf8.c_str() : nullptr;
#else
    const char *v = std::getenv(name);
#endif
    if (!v || !*v)
        throw std::runtime_error(std::string(name)
                                 + " is not set: start the local services with "
                                   "scripts/services.sh start and load them with "
                                   "source \"$(scripts/services.sh env)\"");
    return v;
}

long residentKiB()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? long(c.WorkingSetSize / 1024) : 0;
#endif
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

} // namespace vavurtest

// LeakSanitizer reads this from the test program. libpulse keeps a few
// blocks of its client context until process exit (the audio output stays
// open for the life of a player, as it does in the program); they are not
// ours to free.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpulse.so\n"; }

// ThreadSanitizer reads this from the test program. libpulse (not built with
// the sanitizer) hands its buffers between its threads through its own
// lock-free queues, which the sanitizer cannot see; reports whose stacks are
// inside it say nothing about our code.
extern "C" const char *__tsan_default_suppressions() { return "race:libpulsecommon\nrace:libpulse.so\n"; }
