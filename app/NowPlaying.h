// What is playing now, as the station tells it: the stream title, the
// station's own name and its bit rate, the stream's format as the engine
// decodes it (codec, sample rate, channels, measured bit rate), whether the
// player is reconnecting after a drop, and why the last station asked for
// could not be opened. The main window shows it in the line under the
// status line; the desktop media controls publish it.
//
// Owns: those few values, nothing else: which stream a report is for is the
// playback controller's to decide, before it sets anything here.
// Called by: the playback controller, which owns it. Thread: GUI thread.
#pragma once

#include "radio/RadioCallbacks.h"

#include <QObject>
#include <QString>

class NowPlaying : public QObject {
    Q_OBJECT
public:
    explicit NowPlaying(QObject *parent = nullptr);
    ~NowPlaying() override;

    QString title() const { return m_title; }
    // The station's name and bit rate as its headers give them; empty when
    // not sent.
    QString stationName() const { return m_stationName; }
    QString bitRate() const { return m_bitRate; }
    bool reconnecting() const { return m_reconnecting; }
    // The stream's codec, sample rate, channels and measured bit rate, as
    // the engine found them; nothing while nothing plays.
    StreamFormat streamFormat() const { return m_format; }
    // Those of them known, as the tooltip's last line says them.
    QString formatText() const;
    // Why the last start found no station; empty unless it failed.
    QString failure() const { return m_failure; }

    // The line the window shows: the reconnect notice while reconnecting,
    // otherwise the title.
    QString lineText() const;
    // The line's tooltip: station name and bit rate, those that were sent,
    // and on a line of its own the stream's format (formatText); after a
    // failed start, why it failed.
    QString toolTip() const;

    void setTitle(const QString &title);
    // `name` and `bitRate` as the radio reports them ("Unknown!" and
    // "bitrate: N" included); unknown values are kept as empty.
    void setStationInfo(const QString &name, const QString &bitRate);
    void setReconnecting(bool on);
    void setStreamFormat(const StreamFormat &format);
    // Nothing plays (a station starts, or was paused): everything is cleared.
    void clear();
    // A start found no station, for `reason` (a text for the listener).
    void setFailure(const QString &reason);

signals:
    void changed();

private:
    // False when nothing changed.
    bool update(QString title, QString name, QString bitRate, bool reconnecting, QString failure);

    QString m_title, m_stationName, m_bitRate, m_failure;
    StreamFormat m_format;
    bool m_reconnecting = false;
};
