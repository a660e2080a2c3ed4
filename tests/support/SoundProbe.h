// SoundProbe - listens to the sound server the way a listener would.
//
// Records the monitor of the PulseAudio null sink that scripts/services.sh
// starts ($VAVUR_PULSE_MONITOR on $PULSE_SERVER) with one long-running
// `parec` (44100 Hz, mono, s16le) and tells what is sounding: its level (RMS)
// and its dominant frequency. Tests of the engine, the radio component and
// the program use it to check that the right station sounds and that a stop
// silences it.
//
//   vavurtest::SoundProbe probe;                       // starts recording now
//   ASSERT_TRUE(probe.waitForTone(440, 10, 8s)) << probe.describe();
//   ASSERT_TRUE(probe.waitForSilence(3s)) << probe.describe();
//
// Only sound rendered after a call began counts for that call, so a tone that
// was playing before a stop does not satisfy a later wait. One probe may be
// used from one test thread; its recorder runs on a thread of its own. The
// constructor throws std::runtime_error (with the reason) when the
// environment is missing or parec cannot record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vavurtest {

// What one stretch of recorded sound contains.
struct Sound {
    double seconds = 0;   // length analysed
    double rms = 0;       // 0 .. 32768 (full-scale sine ~ 23170)
    double frequency = 0; // dominant frequency in Hz; 0 when silent
    bool silent() const;  // rms below SoundProbe::silenceRms
};

class SoundProbe {
public:
    // RMS under this is silence: about -50 dBFS; the test tones sit near -20 dBFS.
    static constexpr double silenceRms = 100;

    SoundProbe(); // monitor and server from the environment
    explicit SoundProbe(const std::string &monitorSource);
    ~SoundProbe();
    SoundProbe(const SoundProbe &) = delete;
    SoundProbe &operator=(const SoundProbe &) = delete;

    // Records `length` of sound that starts after this call and analyses it.
    Sound listen(std::chrono::milliseconds length);

    // Waits until a 250 ms stretch sounds (not silent) with its dominant
    // frequency within +-toleranceHz of hz. False after `timeout`.
    bool waitForTone(double hz, double toleranceHz, std::chrono::milliseconds timeout);

    // Waits until a 250 ms stretch is silent. False after `timeout`.
    bool waitForSilence(std::chrono::milliseconds timeout);

    // Records `length` of sound that starts after this call and tells where
    // in it the last audible 10 ms block ends: 0 when all of it is silent.
    // Includes the recorder's own delay (some 20 ms), never less than the truth.
    std::chrono::milliseconds soundLastsFor(std::chrono::milliseconds length);

    // The samples of the next `length` of sound, as recorded (44100 Hz
    // mono), for tests that look at the wave itself (a click is one jump).
    std::vector<int16_t> samples(std::chrono::milliseconds length) { return record(length); }

    // The last stretch analysed by a wait or listen, for failure messages.
    Sound last() const;
    std::string describe() const;

    // Analysis on its own, for samples from elsewhere (44100 Hz mono).
    static Sound analyse(const std::vector<int16_t> &samples, int rate = 44100);

private:
    struct Impl;
    // The next `length` of recorded sound from the moment of the call.
    std::vector<int16_t> record(std::chrono::milliseconds length);
    std::unique_ptr<Impl> d;
};

} // namespace vavurtest
