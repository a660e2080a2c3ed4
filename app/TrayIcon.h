// The icon in the desktop's system tray, where there is one: its tooltip
// names the station and the title it sends, a click shows or hides the
// window, and its menu plays or pauses, mutes, shows or hides the window and
// quits.
// Closing the window still ends the program: the icon keeps nothing alive.
//
// Owns: the tray icon and its menu. Follows the playback controller
// (changed, mutedChanged) and its NowPlaying (changed); its commands go to
// the window's handlers, as a click on the window's button would, and mute
// to the controller, as the window's mute button does.
// Called by: the main window, which makes it (create); Qt's event loop.
// Thread: GUI thread.
#pragma once

#include <QObject>

class MainWindow;
class PlaybackController;
class QAction;
class QMenu;
class QSystemTrayIcon;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The icon, shown, owned by `window`; null where the desktop has no tray.
    static TrayIcon *create(MainWindow *window, PlaybackController *playback);
    ~TrayIcon() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }

    // Hides a shown window, shows (and raises) a hidden or minimised one.
    void toggleWindow();

private:
    TrayIcon(MainWindow *window, PlaybackController *playback);
    void playOrPause();
    void quit();
    // The tooltip and the menu's texts as what plays and the window stand.
    void follow();

    MainWindow *m_window;
    PlaybackController *m_playback;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
    QAction *m_playPause = nullptr;
    QAction *m_mute = nullptr;
    QAction *m_showHide = nullptr;
    // Quit was chosen while a start held the window's close back.
    bool m_quitting = false;
};
