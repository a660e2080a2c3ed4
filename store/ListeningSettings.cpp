/*
 * Keeps the listener's choices as separate keys of one INI file. Loading and saving each open it
 * through their own short-lived QSettings, so no state is held here between calls.
 */
#include "store/ListeningSettings.h"
#include "store/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace store {

namespace {

constexpr const char *kVolume = "Volume";
constexpr const char *kMuted = "Muted";
constexpr const char *kLastStation = "LastStation";
constexpr const char *kPlayLast = "PlayLastStationAtStart";

QSettings openListening() { return QSettings(listeningSettingsFilePath(), QSettings::IniFormat); }

} // namespace

QString listeningSettingsFilePath()
{
    return QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/Dinleme.ini");
}

ListeningSettings loadListeningSettings()
{
    QSettings ini = openListening();
    ListeningSettings s;
    bool ok = false;
    const double volume = ini.value(QLatin1String(kVolume)).toDouble(&ok);
    if (ok && std::isfinite(volume))
        s.volume = std::clamp(volume, 0.0, 1.0);
    s.muted = ini.value(QLatin1String(kMuted), false).toBool();
    s.lastStation = ini.value(QLatin1String(kLastStation)).toString();
    s.playLastStationAtStart = ini.value(QLatin1String(kPlayLast), false).toBool();
    return s;
}

// The temporary QSettings is destroyed at the end of the statement, and its destructor writes the
// change to the file.
void saveVolume(double volume) { openListening().setValue(QLatin1String(kVolume), volume); }
void saveMuted(bool muted) { openListening().setValue(QLatin1String(kMuted), muted); }
void saveLastStation(const QString &name) { openListening().setValue(QLatin1String(kLastStation), name); }
void savePlayLastStationAtStart(bool on) { openListening().setValue(QLatin1String(kPlayLast), on); }

} // namespace store
