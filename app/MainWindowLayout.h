// The main window's measures, its icons and the object names of its
// controls, shared by the window's files (MainWindow*.cpp, Favourites,
// WindowPlacement). Private to app/ and the window's tests.
#pragma once

namespace layout {

inline constexpr int ClientWidth = 307;
inline constexpr int ClientHeight = 480;
inline constexpr int StatusHeight = 16;
// The now-playing line under the status line; the tabs start below it.
inline constexpr int NowPlayingHeight = 16;
inline constexpr int TabsTop = StatusHeight + NowPlayingHeight;
inline constexpr int BarHeight = 41;
// Distance of the window's outer frame from the lower right screen corner.
inline constexpr int CornerMargin = 60;

// Indexes into the window's icons, as the station lists show them.
enum Image { ImageRadio = 0, ImageSearch = 1, ImageHeart = 2 };

// Object names of the controls. The members say what a control is; these
// names stay as they were because the style sheet (assets/style/dark.qss)
// selects controls by them, and the tests that drive the built program and
// the accessibility tree find controls by them.
//   member                 object name
inline constexpr const char *Window = "Korvel_Darev";           // the window
inline constexpr const char *StatusLabel = "radyolabel";        // m_statusLabel
inline constexpr const char *NowPlayingLabel = "nowplaying";    // m_nowPlayingLabel
inline constexpr const char *Tabs = "TabControl1";              // m_tabs
inline constexpr const char *AllStationsPage = "TabItem1";      // m_allStationsPage
inline constexpr const char *SearchPage = "TabItem2";           // m_searchPage
inline constexpr const char *FavouritesPage = "TabItem3";       // m_favouritesPage
inline constexpr const char *AllStations = "TreeView1";         // m_allStations
inline constexpr const char *SearchResults = "TreeView2";       // m_searchResults
inline constexpr const char *FavouriteStations = "TreeView3";   // m_favouriteStations
inline constexpr const char *SearchBar = "ListBox2";            // m_searchBar
inline constexpr const char *SearchBox = "Edit1";               // m_searchBox
inline constexpr const char *BottomBar = "ListBox1";            // m_bottomBar
inline constexpr const char *InfoButton = "SpeedButton2";       // m_infoButton
inline constexpr const char *FavouritesButton = "SpeedButton3"; // m_favouritesButton
inline constexpr const char *PlayPauseButton = "SpeedButton9";  // m_playPauseButton
// The volume button between the favourites and play buttons, and its
// popup's controls (VolumeControl).
inline constexpr const char *VolumeButton = "volumebutton";
inline constexpr const char *VolumeSlider = "volumeslider";
inline constexpr const char *MuteButton = "mutebutton";
inline constexpr const char *PlayLastCheck = "playlastcheck";
// The tray icon's menu and its entries (TrayIcon).
inline constexpr const char *TrayMenu = "TrayMenu";
inline constexpr const char *TrayPlayPause = "TrayPlayPause";
inline constexpr const char *TrayMute = "TrayMute";
inline constexpr const char *TrayShowHide = "TrayShowHide";
inline constexpr const char *TrayQuit = "TrayQuit";

} // namespace layout
