// The desktop's media controls (MPRIS 2 on the session bus): media keys,
// sound applets and command-line clients see the player, what it plays and
// can play, pause and stop it.
//
// Published as org.mpris.MediaPlayer2.vavur at /org/mpris/MediaPlayer2 (a
// second running player takes org.mpris.MediaPlayer2.vavur.instance<pid>, as
// the convention asks). Without a session bus nothing is published and the
// player runs as before.
// Owns: the object registered on the bus and its two interfaces; it follows
// the playback controller (changed, volumeChanged, and its NowPlaying's
// changed) and sends PropertiesChanged for what changed. Its commands go to
// the window's handlers, as a click on the button would; Raise and Quit to
// the window itself.
// Called by: the main window (publish) and Qt D-Bus. Thread: GUI thread.
#pragma once

#include "app/PlaybackController.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class MainWindow;

class MediaControls : public QObject {
    Q_OBJECT
public:
    // Registers the player on the session bus; null when there is none or
    // no name could be had. The window owns what is returned.
    static MediaControls *publish(MainWindow *window, PlaybackController *playback);
    ~MediaControls() override;

    QString busName() const { return m_busName; }
    MainWindow *window() const { return m_window; }
    PlaybackController *playback() const { return m_playback; }

    QVariantMap metadata() const;
    double volume() const { return m_playback->volume(); }
    void setVolume(double v) { m_playback->setVolume(v); }

private:
    MediaControls(MainWindow *window, PlaybackController *playback, const QString &busName);
    void announce(const QVariantMap &changed);
    void onPlaybackChanged(const PlaybackController::Snapshot &now, const PlaybackController::Snapshot &before);
    void onNowPlayingChanged();

    MainWindow *m_window;
    PlaybackController *m_playback;
    QString m_busName;
    // What the applets were last told: a new title is a new track.
    QVariantMap m_metadata;
    int m_track = 0;
};

// org.mpris.MediaPlayer2: who the player is.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRoot(MediaControls *controls);
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    MediaControls *m_controls;
};

// org.mpris.MediaPlayer2.Player: playback. A radio has no tracks to skip
// and no position to seek to.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayer(MediaControls *controls);
    QString playbackStatus() const;
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const { return m_controls->metadata(); }
    double volume() const { return m_controls->volume(); }
    void setVolume(double v) { m_controls->setVolume(v); }
    qlonglong position() const { return 0; }
    bool no() const { return false; }
    bool yes() const { return true; }
    bool canPlay() const;
    bool canPause() const;

public slots:
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    MediaControls *m_controls;
};
