#include "TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vavurtest {

std::string requireEnv(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        throw std::runtime_error(std::string(name)
                                 + " is not set: start the local services with "
                                   "scripts/services.sh start and load them with "
                                   "source \"$(scripts/services.sh env)\"");
    return v;
}

long residentKiB()
{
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
