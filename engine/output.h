/*
 * output.h - the audio output: one SDL device mixing every playing stream.
 *
 * Enabled and disabled by BASS_Init / BASS_Free (api.cpp); open only while
 * a stream plays and a few seconds after (output.cpp). Streams join and
 * leave the mix from the caller's thread or their decode thread (stream.cpp).
 * SDL's audio thread runs the mixing callback, which only reads the PCM
 * rings of the streams added here.
 */
#ifndef KORVEL_ENGINE_OUTPUT_H
#define KORVEL_ENGINE_OUTPUT_H

namespace engine {

class Stream;

namespace output {
bool open(int freq, int &error);
void close();
bool isOpen();
int rate();
void add(Stream *s);    // start mixing it
void remove(Stream *s); // after this returns the callback no longer reads it
// Frames of one device period at that rate (a power of two, at most 0.1 s).
int periodFrames(int rate);
} // namespace output

} // namespace engine

#endif
