/*
 * output.h - the audio output: one SDL device mixing every playing stream.
 *
 * Enabled and disabled by BASS_Init / BASS_Free (api.cpp); open only while
 * a stream plays and a few seconds after (output.cpp). open(), on the thread
 * calling BASS_Init, takes that time from VAVUR_ENGINE_RELEASE_AFTER_MS when
 * the environment sets it. Streams join and leave the mix from the caller's
 * thread or their decode thread (stream.cpp). SDL's audio thread runs the
 * mixing callback, which only reads the PCM rings of the streams added here.
 * What that thread touches is never destroyed by exit: a program may end
 * without BASS_Free while a stream plays.
 */
#ifndef KORVEL_ENGINE_OUTPUT_H
#define KORVEL_ENGINE_OUTPUT_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace engine {

class Stream;

namespace output {
bool open(int freq, int &error);
void close();
bool isOpen();
int rate();
// Starts mixing it; false (and not mixed) once its shutdown() has begun.
bool add(Stream *s);
// After this returns the callback no longer reads it. A stream that has
// played to its end leaves what the device holds to be heard; after a stop
// the output may silence it.
enum class Leaving { Ended, Stopped };
void remove(Stream *s, Leaving how);
// The master level over every stream, 0 to 1 (BASS_SetVolume): applied by
// the sound server when it can (server_level.h), heard within some 50 ms,
// otherwise in the mix as a stream's volume is.
void setLevel(float level);
float level();
// How long the device stays open with nothing to play, for a value of
// VAVUR_ENGINE_RELEASE_AFTER_MS (null when unset): whole milliseconds from 1
// to 3600000, anything else the default of 5 s.
std::chrono::milliseconds releaseAfter(const char *setting);
// The mix as the device's 16-bit samples: full scale is +-32767, beyond it
// clamped, NaN silent.
void toS16(const float *mix, std::size_t samples, std::int16_t *out);
// Frames of one device period at that rate (a multiple of 256, at most 0.13 s).
int periodFrames(int rate);
} // namespace output

} // namespace engine

#endif
