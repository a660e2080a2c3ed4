// Playback: the one owner of what plays. Starts a station for the listener,
// pauses and resumes it, reconnects after a drop, and keeps what the station
// reports (NowPlaying), so that the window, the desktop media controls and
// whatever else shows playback only follow its signals.
//
// Owns: the radio (created at start-up, released at close), the now-playing
// values (the stream's format asked of the radio every 0.5 s after a start
// until its bit rate is measured), the reconnect's watch and back-off, the
// volume, and one state:
//   Stopped       nothing plays and nothing is to be resumed: no station was
//                 asked for, its start failed, or the radio is gone;
//   Starting      a listener's start is opening or buffering its station;
//   Playing       the station's stream plays;
//   Reconnecting  the stream dropped and the station is being tried again;
//   Paused        the listener paused (or the reconnect gave up): a resume
//                 plays the station asked for again, if there is one.
// Beside the state it keeps the station asked for (stationUrl: taken when a
// start begins, so a resume inside an unfinished start plays the station the
// status line names) apart from the station that last played (playingUrl:
// taken when its start succeeded).
//
// Reports: the radio reports a title on the stream engine's thread (and
// station info and titles on the GUI thread inside a start), each naming its
// stream. They reach this object only as calls posted to the GUI thread, and
// are taken only for the radio's current stream while something plays or
// starts: a title posted just before a station change is for a stream that
// is no longer current when it arrives and is dropped. The radio itself
// drops reports of superseded streams before they are made.
//
// A station may change its title after every few bytes of audio. However
// fast titles come, at most one call with a title is queued for the GUI
// thread at a time (it takes the newest title reported meanwhile), and the
// now-playing title changes at most once per TitleInterval, ending on the
// newest one, so that neither the window nor the media controls' listeners
// on the session bus are flooded.
//
// Called by: the main window (start-up, handlers, close) and the media
// controls (the volume; their commands go through the window's handlers, as
// a click does). Thread: GUI thread; the radio's report callbacks on any
// thread. The radio's play() handles GUI events, so every operation here may
// run inside an unfinished start. Lock: m_titleSlot.mutex, taken by the
// title callback (on the engine's thread, under no other lock: the radio
// calls it with its own lock released) and by the GUI thread, each time
// only to copy a title in or out.
#pragma once

#include "radio/RadioCallbacks.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <mutex>

class NowPlaying;
class QWidget;
class Radio;
class Reconnector;

class PlaybackController : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Starting, Playing, Reconnecting, Paused };
    Q_ENUM(State)

    // Everything the signals say about playback.
    struct Snapshot {
        State state = State::Stopped;
        // The station asked for last (what a resume plays); empty after a
        // failed start.
        QString stationUrl;
        // The station whose start last succeeded.
        QString playingUrl;
        bool operator==(const Snapshot &) const = default;
    };

    explicit PlaybackController(QObject *parent = nullptr);
    // Destroys the radio (and its stream).
    ~PlaybackController() override;

    // Creates the radio, bound to `window` (a top-level widget).
    void createRadio(QWidget *window);
    // Ends playback and destroys the radio. Inside an unfinished start, ends
    // that start instead and returns false: the radio goes once the
    // outermost start has returned, and releaseDue() then asks the owner to
    // release again. True when the radio is gone (or there was none).
    bool releaseRadio();
    Radio *radio() const { return m_radio; }

    Snapshot snapshot() const { return m_now; }
    State state() const { return m_now.state; }
    QString stationUrl() const { return m_now.stationUrl; }
    QString playingUrl() const { return m_now.playingUrl; }
    bool paused() const { return m_now.state == State::Paused; }
    // A start is opening or buffering (possibly several, nested).
    bool starting() const { return m_depth > 0; }
    NowPlaying *nowPlaying() const { return m_nowPlaying; }
    Reconnector *reconnector() const { return m_reconnect; }
    // "Playing", "Paused" or "Stopped", as desktop media controls name them.
    static QString playbackStatus(const Snapshot &s);
    QString playbackStatus() const { return playbackStatus(m_now); }
    // The listener's volume, 0 to 1; handed to the radio. A value outside
    // is taken as the nearest end; one that is no number (NaN, infinite)
    // changes nothing.
    double volume() const { return m_volume; }
    void setVolume(double v);
    // Muted, the radio plays silent and the volume stays as it was, to come
    // back when unmuted; a volume set meanwhile waits for that too.
    bool muted() const { return m_muted; }
    void setMuted(bool muted);

    // The shortest time between two changes of the now-playing title.
    static constexpr std::chrono::milliseconds TitleInterval{250};

    // The listener starts `url`: replaces whatever plays or starts.
    void play(const QString &url);
    // The listener pauses: the stream, or the start still running, stops.
    // Does nothing without a radio.
    void pause();
    // When paused with a station asked for, starts it anew. True when that
    // start had the last word (no later start or pause came inside it),
    // whatever its outcome.
    bool resume();

    // The text that tells the listener why a start found no station.
    static QString failureText(OpenFailure reason);

signals:
    // The state, the station asked for or the one playing changed.
    void changed(const PlaybackController::Snapshot &now, const PlaybackController::Snapshot &before);
    // A listener's start found no station, for `reason` (the now-playing
    // values already say why).
    void startFailed(OpenFailure reason);
    // A release held back by a start may be carried out now.
    void releaseDue();
    void volumeChanged(double volume);
    void mutedChanged(bool muted);

private:
    enum class Kind { Listener, Retry };
    void startStream(const QString &url, Kind kind);
    void commit(State state, QString stationUrl, QString playingUrl);
    void setState(State state) { commit(state, m_now.stationUrl, m_now.playingUrl); }
    // Reports posted from the radio, taken on the GUI thread.
    bool takesReportsOf(StreamId stream) const;
    // On the engine's thread: keeps the newest title, posts a call to take
    // it unless one is queued already.
    void postTitle(StreamId stream, const QString &title);
    void takePostedTitle();
    void takeTitle(StreamId stream, const QString &title);
    void showDueTitle();
    // Forgets a title held back by the interval (nothing plays, or the
    // stream dropped).
    void dropDueTitle();
    void takeStationInfo(StreamId stream, const QString &name, const QString &bitRate);
    void onStreamDropped();
    void retryStation();
    void giveUpReconnecting();

    Radio *m_radio = nullptr;
    NowPlaying *m_nowPlaying = nullptr;
    Reconnector *m_reconnect = nullptr;
    Snapshot m_now;
    double m_volume = 1.0;
    bool m_muted = false;
    // What the radio is given: the volume, or silence while muted.
    float heardVolume() const { return m_muted ? 0.0f : float(m_volume); }
    // Counts starts: a start that finds a later one begun inside it leaves
    // the outcome to that one.
    unsigned m_starts = 0;
    // Starts running now (nested inside each other's event pumps).
    int m_depth = 0;
    bool m_releasePending = false;

    // The newest title reported and not yet taken on the GUI thread.
    struct TitleSlot {
        std::mutex mutex; // guards the rest
        bool posted = false;
        StreamId stream = 0;
        QString title;
    };
    TitleSlot m_titleSlot;
    // The title waiting for the interval to pass, and when the last one was
    // shown.
    StreamId m_dueStream = 0;
    QString m_dueTitle;
    QTimer m_titleTimer;
    QElapsedTimer m_titleShown;
    // While a stream plays: asks the radio for its format until the bit
    // rate is measured (4 s of audio), at most FormatPolls times.
    void pollFormat();
    static constexpr int FormatPolls = 30;
    QTimer m_formatTimer;
    int m_formatPolls = 0;
};
