// The main window: start-up, the three station tabs with search, the playback
// controls and the favourites command.
//
// Owns: the database connection, the playback controller (which owns the
// radio), the station lists (names and stream addresses of the catalogue,
// the listener's favourites) and the About dialog.
// Called by: main() (startUp before the event loop) and Qt's event loop.
// Thread: GUI thread only.
//
// The class is implemented across several files, one per concern:
//   MainWindow.cpp            layout, looks, status line, search, close, About
//   MainWindowStartup.cpp     start-up: update check, first-use sign-up,
//                             catalogue, placement
//   MainWindowPlayback.cpp    double-click, play/pause, how the window shows
//                             the playback controller's state
//   MainWindowFavourites.cpp  favourites command, tab change, keep-alive
//   MainWindowListening.cpp   the now-playing line, keyboard play, the
//                             desktop media controls
#pragma once

#include "app/StationList.h"
#include "store/Database.h"
#include "store/TextList.h"

#include <QWidget>

class QKeyEvent;
#include <memory>
#include <optional>

class QTabWidget;
class QLabel;
class QLineEdit;
class QToolButton;
class QFrame;
class Radio;
class AboutDialog;
class MediaControls;
class PlaybackController;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The whole start-up. Returns an exit status when the program must end
    // without running the event loop (sign-up cancelled: 0; update installed:
    // 0; guarded block failed: 0 after its message); std::nullopt to show the
    // window and run. A failure of the connection, the sign-up gate, title,
    // caption or placement escapes as an exception (main shows it, exits 1).
    std::optional<int> startUp();

    // Controls (public so tests can drive them like a listener does).
    QTabWidget *m_tabs = nullptr;
    QWidget *m_allStationsPage = nullptr, *m_searchPage = nullptr, *m_favouritesPage = nullptr;
    QFrame *m_bottomBar = nullptr;
    StationList *m_allStations = nullptr;
    QToolButton *m_infoButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    StationList *m_searchResults = nullptr;
    StationList *m_favouriteStations = nullptr;
    QFrame *m_searchBar = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QToolButton *m_favouritesButton = nullptr;
    QToolButton *m_playPauseButton = nullptr;
    // Under the status line: what the station says is playing.
    QLabel *m_nowPlayingLabel = nullptr;

    store::Connection m_db;

    // The catalogue's names and stream addresses, line by line in the same
    // order, and the listener's favourites (line 0: the e-mail address), as
    // "Favlist.lst" holds them. Filled by startUp.
    store::TextList m_stationNames;
    store::TextList m_stationUrls;
    store::TextList m_favourites;

    // Playback: the radio, what plays, the reconnect.
    PlaybackController *playback() const { return m_playback; }
    Radio *radio() const;
    double version() const { return m_version; }
    // The About dialog once the info button has shown it.
    AboutDialog *aboutDialog() const { return m_about.get(); }

    // Sets the status line; its accessible name follows and the change is
    // announced to assistive technology.
    void setStatus(const QString &text);

    // Event handlers (public so tests can drive them like the event loop).
    void releaseRadio();
    void filterSearchResults(int key, const QString &textBefore);
    void playSelectedStation(StationList *sender);
    void togglePlayPause();
    void toggleFavourite();
    void updateFavouritesCaption();
    void showAbout();

    // The desktop media controls, or null without a session bus.
    MediaControls *mediaControls() const { return m_media; }
    // Play the station that was last asked for (Play of the media controls):
    // a resume when paused, nothing when it plays or none was asked for.
    void resume();

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildLayout();
    void setUpPlayback();
    void setUpListening();
    void showNowPlaying();
    bool handleStationKey(QObject *target, QKeyEvent *e);
    // Runs the search filter for a key in the search box and the station
    // keys around it; true when the key was used up.
    bool searchBoxKeyPress(QKeyEvent *e);
    void ensureConnected();
    // True when a newer release was installed and started.
    bool installNewerRelease();
    // False when the listener cancelled the sign-up.
    bool signUpOnFirstUse();
    void loadCatalogue();
    void placeWindow();
    // Places the window again once a window manager has added its frame.
    void placeAgainForFrame();
    void followFrameAfterShow();

    PlaybackController *m_playback = nullptr;
    std::unique_ptr<AboutDialog> m_about;
    double m_version = 0;
    MediaControls *m_media = nullptr;
};

// The caption's version text: shortest general form, at most 15 significant
// digits, no grouping, ASCII digits and "." on every locale.
QString versionText(double v);
// Left/top for a window of outer size `outer` on a desktop of size `screen`.
QPoint lowerRightPlace(const QSize &screen, const QSize &outer);
