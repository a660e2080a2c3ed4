// Environment of the tests: the addresses and secrets that
// scripts/services.sh writes (source "$(scripts/services.sh env)").
// A test that needs a service asks for its variable with requireEnv; a missing
// variable is a failure of the test run, never a silent skip.
#pragma once

#include <string>

namespace vavurtest {

// The value of `name`; throws std::runtime_error naming the variable and how
// to start the services when it is unset or empty.
std::string requireEnv(const char *name);

// Resident set size of this process in KiB (VmRSS), 0 when unreadable.
long residentKiB();

} // namespace vavurtest

namespace vavurtest {

// True in AddressSanitizer and ThreadSanitizer builds: their allocators keep
// freed memory in quarantine, so resident size says nothing about growth
// there (LeakSanitizer checks leaks in those builds instead).
constexpr bool sanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace vavurtest
