// The main window: the view. Three station tabs with search, the status and
// now-playing lines, the bottom bar's buttons and the keys; the parts with a
// home of their own are held here and named below.
//
// Owns: its controls; the database connection (store::Connection); the
// catalogue's names and stream addresses; the favourites (Favourites); the
// window's place on the screen (WindowPlacement); the playback controller
// (PlaybackController, which owns the radio and what plays); the About dialog.
// Called by: main() (startUp before the event loop) and Qt's event loop.
// Thread: GUI thread only.
//
// Where each concern lives:
//   MainWindow.cpp            layout, looks, status line, search, close, About
//   StartUp.h/.cpp            the start-up's steps in order
//   Favourites.h/.cpp         the favourites: list, file, tab, command, upload
//   WindowPlacement.h/.cpp    the place 60 px from the lower right corner
//   StationList.h/.cpp        one station list (model and view)
//   PlaybackController.h/.cpp what plays: the radio, the station asked for,
//                             now playing, the reconnect
//   MainWindowPlayback.cpp    double-click, play/pause, how the window shows
//                             the playback controller's state
//   MainWindowListening.cpp   the now-playing line, keyboard play, the
//                             desktop media controls
//   VolumeControl.h/.cpp      the volume button, mute, their keys, and
//                             keeping them for the next start
//
// Tests find the controls by their object names and reach the other private
// parts only through MainWindow::TestAccess, which the window's tests define
// in tests/app/WindowTestAccess.h.
#pragma once

#include "app/StationList.h"
#include "store/Catalogue.h"
#include "store/Database.h"
#include "store/TextList.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

class QTabWidget;
class QLabel;
class QLineEdit;
class QToolButton;
class QFrame;
class Radio;
class AboutDialog;
class MediaControls;
class PlaybackController;
class Favourites;
class WindowPlacement;
class VolumeControl;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The whole start-up (StartUp.h). Returns an exit status when the program
    // must end without running the event loop (sign-up cancelled: 0; update
    // installed: 0; guarded block failed: 0 after its message); std::nullopt
    // to show the window and run. A failure of the connection, the sign-up
    // gate, title, caption or placement escapes as an exception (main shows
    // it, exits 1).
    std::optional<int> startUp();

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
    // The favourites command (Favourites::toggle); throws.
    void toggleFavourite();
    void showAbout();

    // The desktop media controls, or null without a session bus.
    MediaControls *mediaControls() const { return m_media; }
    // Play the station that was last asked for (Play of the media controls):
    // a resume when paused, nothing when it plays or none was asked for.
    void resume();

    struct TestAccess;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildLayout();
    // Fills the all-stations and search lists and the catalogue's names and
    // addresses, display updates suspended (a start-up step).
    void showCatalogue(const std::vector<store::Station> &stations);
    void setUpPlayback();
    void setUpListening();
    // The last station played: kept when a station starts playing, selected
    // (and, when the listener chose so, played) at the next start.
    void rememberStation(const QString &url);
    void restoreLastStation();
    void showNowPlaying();
    bool handleStationKey(QObject *target, QKeyEvent *e);
    // Runs the search filter for a key in the search box and the station
    // keys around it; true when the key was used up.
    bool searchBoxKeyPress(QKeyEvent *e);
    // The keyboard goes to the search box while its tab is shown, otherwise
    // to the window (never to the hidden box).
    void giveKeyboardForTab();
    // Space and Return/Enter at a button reached with Tab.
    bool buttonKeyPress(QToolButton *button, QKeyEvent *e);

    // The controls; tests find them by their object names
    // (MainWindowLayout.h).
    QTabWidget *m_tabs = nullptr;
    QWidget *m_allStationsPage = nullptr, *m_searchPage = nullptr, *m_favouritesPage = nullptr;
    StationList *m_allStations = nullptr;
    StationList *m_searchResults = nullptr;
    StationList *m_favouriteStations = nullptr;
    QLabel *m_statusLabel = nullptr;
    // Under the status line: what the station says is playing.
    QLabel *m_nowPlayingLabel = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QToolButton *m_playPauseButton = nullptr;
    QFrame *m_bottomBar = nullptr;
    QToolButton *m_infoButton = nullptr;
    QFrame *m_searchBar = nullptr;
    QToolButton *m_favouritesButton = nullptr;

    store::Connection m_db;
    // The catalogue's names and stream addresses, line by line in the same
    // order. Filled by the start-up.
    store::TextList m_stationNames;
    store::TextList m_stationUrls;
    // Made with the window; the favourites go before the connection and the
    // controls they act on, the placement with the window's children.
    std::unique_ptr<Favourites> m_favourites;
    WindowPlacement *m_placement = nullptr;

    PlaybackController *m_playback = nullptr;
    std::unique_ptr<AboutDialog> m_about;
    double m_version = 0;
    MediaControls *m_media = nullptr;
    VolumeControl *m_volume = nullptr;
    // The name last double-clicked (or played by a key): of two stations
    // with the same address, the one the listener asked for is kept.
    QString m_askedName;
};
