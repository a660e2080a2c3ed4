// What every radio backend shares: the three callback types and the three
// status texts it reports.
//
// The callbacks are bare routines with no object travelling with them; a
// receiver that needs state keeps it in storage of its own. The status and
// info callbacks run on the GUI thread inside play(); the title callback runs
// on the GUI thread inside play() and afterwards on the stream engine's thread,
// where it must not wait for the GUI thread (destroying a radio waits for a
// running title callback to return).
#pragma once

#include <QString>
#include <cstdint>

// A status text and a percentage.
using StatusCallback = void (*)(const QString &text, int32_t progress);
// The station's name and its bit-rate text, from the stream's headers.
using StationInfoCallback = void (*)(const QString &name, const QString &bitRate);
// The title playing now, from the stream's in-band metadata.
using TitleCallback = void (*)(const QString &title);

inline constexpr const char *StatusLoading = "Loading...";
inline constexpr const char *StatusUnknown = "Unknown!";
inline constexpr const char *StatusCompleted = "Completed!";
