// What every radio backend shares: the three report types, the stream they
// come from, why a station could not be opened, and the three status texts.
//
// Every report names the stream it speaks for (StreamId): a receiver that has
// moved on to another stream can tell a late report from a current one
// however long the report was under way. The status and info reports run on
// the GUI thread inside play(); the title report runs on the GUI thread
// inside play() and afterwards on the stream engine's thread, where it must
// not wait for the GUI thread (freeing a stream waits for a running title
// report to return).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// The number of the start that opened a stream: each play() takes the next
// one, so a later stream always has a greater number. 0 is no stream.
using StreamId = std::uint64_t;

// A status text and a percentage.
using StatusCallback = std::function<void(StreamId stream, const QString &text, int32_t progress)>;
// The station's name and its bit-rate text, from the stream's headers.
using StationInfoCallback = std::function<void(StreamId stream, const QString &name, const QString &bitRate)>;
// The title playing now, from the stream's in-band metadata.
using TitleCallback = std::function<void(StreamId stream, const QString &title)>;

// What the station's stream is, as the decoder found it: the codec's name,
// the sample rate in Hz and the channels it sends, and the bit rate measured
// over the audio decoded so far (kbit/s). Empty or 0 for what is not known
// (yet: the bit rate takes 4 s of audio).
struct StreamFormat {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    int measuredKbps = 0;
    bool operator==(const StreamFormat &) const = default;
};

// Why a start found no station to play, from the engine's error code.
enum class OpenFailure {
    None,         // the last start opened its stream
    NoConnection, // no network connection could be made
    TimedOut,     // the server did not answer, or fell silent, in time
    Refused,      // the server refused the connection or has no such stream (HTTP error)
    Certificate,  // TLS could not be set up or the certificate was refused
    Format,       // the server sent something that is no stream we play
    Other,        // anything else (no audio output, out of memory, ...)
};

// The reason an engine error code (engine/bass.h, BASS_ERROR_*) stands for.
OpenFailure openFailureOf(int engineCode);

inline constexpr const char *StatusLoading = "Loading...";
inline constexpr const char *StatusUnknown = "Unknown!";
inline constexpr const char *StatusCompleted = "Completed!";
