// Desktop notifications of a new title: when the station changes its title,
// the desktop's notification server (org.freedesktop.Notifications on the
// session bus) shows the station's name and the title, each new one in
// place of the last rather than stacked. None while the window is the
// active one (the listener sees the title there), none while the listener
// turned them off (store::titleNotificationsSetting), and nothing at all
// without a session bus or a notification server.
//
// Owns: the id the server gave the last notification (a new one replaces
// it; one call at a time, the newest notification waiting for its answer)
// and the last title notified. Follows the playback controller's
// NowPlaying; reads nothing else of the window than whether it is active.
// Called by: the main window, which makes it; Qt's event loop (the
// NowPlaying signal, the server's asynchronous replies). Thread: GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <utility>

class QWidget;
class PlaybackController;

class TitleNotifications : public QObject {
    Q_OBJECT
public:
    // Follows `playback`; `window` is the one whose being active holds
    // notifications back, and the owner of this object.
    TitleNotifications(QWidget *window, PlaybackController *playback);
    ~TitleNotifications() override;

    // The notification's body: the title as text. The server may read the
    // body as markup, so the characters markup is made of are escaped.
    static QString bodyOf(const QString &title);

private:
    void onNowPlayingChanged();
    void notify(const QString &summary, const QString &body);

    QWidget *m_window;
    PlaybackController *m_playback;
    QString m_lastTitle;
    // The server's id of the notification shown last; 0 before the first.
    quint32 m_shownId = 0;
    // A call is waiting for the server's answer, and the newest
    // notification (summary, body) that waits for it.
    bool m_inFlight = false;
    std::optional<std::pair<QString, QString>> m_waiting;
};
