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

}  // namespace vavurtest
