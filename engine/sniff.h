/*
 * sniff.h - names the format of a body whose Content-Type does not, among
 * the formats the engine plays and no others.
 *
 * Pure code without I/O; makeDecoder (decoder.cpp) calls it on the first
 * bytes of a stream to choose the backend, so nothing is ever guessed
 * beyond these formats. Tests and a fuzz target feed it
 * directly.
 */
#ifndef KORVEL_ENGINE_SNIFF_H
#define KORVEL_ENGINE_SNIFF_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace engine {

// Bytes worth looking at: the first frames of any of these formats.
inline constexpr std::size_t kSniffBytes = 8 * 1024;

// The format of the body starting with p: "ogg", "flac", "wav",
// "mp3" or "aac"; nullptr when it is none of them. MPEG audio and ADTS are
// taken only where one frame header is confirmed by the next.
const char *sniffAudioFormat(std::span<const std::uint8_t> p);

} // namespace engine

#endif
