// Every text the main window shows, in one place (the names of its looks and
// of the buttons that carry only a look are in ui/Style.h).
#pragma once

namespace texts {

inline constexpr const char *AppTitle = "Korvel - Vavur";
inline constexpr const char *CaptionPrefix = "Korvel - Vavur v";
inline constexpr const char *CheckConnectionMsg = "İnternet bağlantınızı kontrol ediniz.";
// An installed copy leaves updates to the package manager (%1: the version).
inline constexpr const char *NewerReleaseByPackage =
    "Korvel Vavur'un yeni sürümü (%1) yayımlandı. Bu kopya paket yöneticisiyle kurulduğu için "
    "kendini güncellemez; yeni sürümü paket yöneticiniz (örneğin \"apt upgrade\") getirecek.";

inline constexpr const char *TabAll = "Tüm Kanallar";
inline constexpr const char *TabSearch = "Arama";
inline constexpr const char *TabFavourites = "Favoriler";
inline constexpr const char *SearchPrompt = "Kanal Arayın";
inline constexpr const char *FavouritesAdd = "Favorilerime Ekle";
// The favourites button's caption while the favourites tab is active.
inline constexpr const char *FavouritesRemove = "Favorilerimden Çıkar";

// Caption of the About dialog whenever the info button shows it.
inline constexpr const char *AboutCaption = "Hakında";

// Status line: "Şu anda " + name + " dinlemektesiniz..."
inline constexpr const char *NowPlayingPrefix = "Şu anda ";
inline constexpr const char *NowPlayingSuffix = " dinlemektesiniz...";
inline constexpr const char *StationDown = "Seçtiğiniz kanal aktif değil.";

// The line under the status line: the title the station sends, or this
// while the player reconnects after the stream dropped.
inline constexpr const char *Reconnecting = "Yeniden bağlanılıyor...";
// Its tooltip: the station's name and bit rate, joined by the separator.
inline constexpr const char *BitRateFormat = "%1 kbit/s";
inline constexpr const char *InfoSeparator = " · ";
// Its tooltip after a station could not be opened (the status line says
// StationDown): why, as the stream engine found it.
inline constexpr const char *FailureNoConnection = "İnternet bağlantısı kurulamadı.";
inline constexpr const char *FailureTimedOut = "Kanal zamanında yanıt vermedi.";
inline constexpr const char *FailureRefused = "Kanal bulunamadı ya da sunucu bağlantıyı reddetti.";
inline constexpr const char *FailureCertificate = "Kanalın güvenlik sertifikası reddedildi.";
inline constexpr const char *FailureFormat = "Kanalın yayın biçimi tanınmadı.";
inline constexpr const char *FailureOther = "Kanal açılamadı.";

// Title of the error box of a failed start-up.
inline constexpr const char *ErrorTitle = "Hata";

// The tray icon's menu (its tooltip is AppTitle, the station's name and the
// line under the status line).
inline constexpr const char *TrayPlay = "Çal";
inline constexpr const char *TrayPause = "Duraklat";
inline constexpr const char *TrayShow = "Pencereyi Göster";
inline constexpr const char *TrayHide = "Pencereyi Gizle";
inline constexpr const char *TrayQuit = "Çıkış";

// Names that a screen reader announces for the main window's controls.
inline constexpr const char *AccTabs = "Kanal sekmeleri";
inline constexpr const char *AccAllList = "Tüm kanallar listesi";
inline constexpr const char *AccSearchList = "Arama sonuçları";
inline constexpr const char *AccFavouritesList = "Favori kanallar listesi";
inline constexpr const char *AccSearchBox = "Kanal ara";
inline constexpr const char *AccSearchFrame = "Arama çubuğu";
inline constexpr const char *AccBottomBar = "Düğme çubuğu";
inline constexpr const char *AccStatus = "Durum satırı";
inline constexpr const char *AccNowPlaying = "Çalan parça";

// The volume button's popup, and the names a screen reader says for it.
inline constexpr const char *MuteText = "Sessiz";
inline constexpr const char *PlayLastAtStart = "Açılışta son kanalı çal";
inline constexpr const char *AccVolumeButton = "Ses düzeyi";
inline constexpr const char *AccVolumeSlider = "Ses düzeyi ayarı";
inline constexpr const char *AccMuteButton = "Sesi kapat";

// A station row's marks as a screen reader describes them, and the
// now-playing tooltip's line of the stream's format: codec, bit rate,
// sample rate (kHz, one decimal) and channels, those the engine knows.
inline constexpr const char *AccStationPlaying = "çalıyor";
inline constexpr const char *AccStationFavourite = "favori";
inline constexpr const char *SampleRateFormat = "%1 kHz";
inline constexpr const char *ChannelsMono = "mono";
inline constexpr const char *ChannelsStereo = "stereo";
inline constexpr const char *ChannelsFormat = "%1 kanal";

} // namespace texts
