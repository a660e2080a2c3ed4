// What the listener chose last and finds again at the next start: the
// volume, whether it was muted, the station that played last and whether
// that station plays at start.
//
// Owns: the file "Dinleme.ini" (QSettings, INI format) in the folder of the
// database settings (settingsFilePath()), apart from them: those the
// program only ever reads, and a file others may change is refused there;
// this one the program writes whenever the listener changes something.
// Called by: the main window (start-up, the volume controls, a station that
// starts playing). Thread: GUI thread.
#pragma once

#include <QString>

namespace store {

struct ListeningSettings {
    // 0 to 1; a value out of range, or no number, reads as the nearest end
    // or as the default.
    double volume = 1.0;
    bool muted = false;
    // The catalogue name of the station that played last; empty for none.
    QString lastStation;
    // Off unless the listener turned it on: the last station plays at start.
    bool playLastStationAtStart = false;
};

// Path of the file below.
QString listeningSettingsFilePath();

ListeningSettings loadListeningSettings();
// Each writes its own key at once (a crash loses nothing said before it).
void saveVolume(double volume);
void saveMuted(bool muted);
void saveLastStation(const QString &name);
void savePlayLastStationAtStart(bool on);

} // namespace store
