// sound_wait tone HZ TOLERANCE_HZ TIMEOUT_MS | sound_wait silence TIMEOUT_MS
// Listens at the null sink's monitor ($VAVUR_PULSE_MONITOR on $PULSE_SERVER)
// from now on; exit status 0 when the tone (or silence) came in time, 1 when
// not, 2 on wrong use or when the sound server can't be recorded.
#include "SoundProbe.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "tone" && argc == 5) {
            vavurtest::SoundProbe probe;
            const bool ok = probe.waitForTone(std::atof(argv[2]), std::atof(argv[3]),
                                              std::chrono::milliseconds(std::atol(argv[4])));
            std::printf("%s\n", probe.describe().c_str());
            return ok ? 0 : 1;
        }
        if (what == "silence" && argc == 3) {
            vavurtest::SoundProbe probe;
            const bool ok = probe.waitForSilence(std::chrono::milliseconds(std::atol(argv[2])));
            std::printf("%s\n", probe.describe().c_str());
            return ok ? 0 : 1;
        }
        std::fprintf(stderr, "usage: sound_wait tone HZ TOL_HZ TIMEOUT_MS | sound_wait silence TIMEOUT_MS\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sound_wait: %s\n", e.what());
        return 2;
    }
}
