// What every platform radio shares: the three callback types and the three
// status texts it reports.
//
// The callbacks are bare routines with no object travelling with them; a
// receiver that needs state keeps it in storage of its own. The status and
// info callbacks run on the GUI thread inside Play; the meta callback runs on
// the GUI thread inside Play and afterwards on the stream engine's thread,
// where it must not wait for the GUI thread (destroying a radio waits for a
// running meta callback to return).
#pragma once

#include <QString>
#include <cstdint>

// A status text and a percentage.
using TStatusProc = void (*)(const QString &pszData, int32_t Progress);
// The station's name and its bit-rate text, from the stream's headers.
using TBroadcastInfoProc = void (*)(const QString &pszBroadcastName, const QString &pszBitRate);
// The title playing now, from the stream's in-band metadata.
using TBroadcastMetaProc = void (*)(const QString &pszData);

inline constexpr const char *SLoading = "Loading...";
inline constexpr const char *SUnknown = "Unknown!";
inline constexpr const char *SCompleted = "Completed!";
