// What is playing now, as the station tells it: the stream title, the
// station's own name and its bit rate, and whether the player is
// reconnecting after a drop. The main window shows it in the line under the
// status line; the desktop media controls publish it.
//
// Owns: those few values. The radio's title and station-info callbacks are
// bare routines (titleArrived, stationInfoArrived); they may run on the
// stream engine's thread, so they only post the text to the GUI thread,
// where the one live NowPlaying (the newest one made) takes it.
// Called by: the main window (GUI thread); the two callbacks from any thread.
#pragma once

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
    // Whether reports from the radio are taken (between begin and clear).
    bool accepting() const { return m_accepting; }

    // The line the window shows: the reconnect notice while reconnecting,
    // otherwise the title.
    QString lineText() const;
    // The line's tooltip: station name and bit rate, those that were sent.
    QString toolTip() const;

    void setTitle(const QString &title);
    // `name` and `bitRate` as the radio reports them ("Unknown!" and
    // "bitrate: N" included); unknown values are kept as empty.
    void setStationInfo(const QString &name, const QString &bitRate);
    void setReconnecting(bool on);
    // A station starts: everything is cleared and reports are taken.
    void begin();
    // Nothing plays: everything is cleared, and reports that were posted
    // before are dropped until the next begin().
    void clear();

    // Callbacks for the radio (RadioCallbacks.h); safe on any thread.
    static void titleArrived(const QString &title);
    static void stationInfoArrived(const QString &name, const QString &bitRate);

signals:
    void changed();

private:
    void update(QString title, QString name, QString bitRate, bool reconnecting);

    QString m_title, m_stationName, m_bitRate;
    bool m_reconnecting = false;
    bool m_accepting = false;
};
