// Every text the main window shows, in one place.
#pragma once

namespace texts {

inline constexpr const char *AppTitle = "Korvel - Vavur";
inline constexpr const char *CaptionPrefix = "Korvel - Vavur v";
inline constexpr const char *CheckConnectionMsg = "İnternet bağlantınızı kontrol ediniz.";

inline constexpr const char *TabAll = "Tüm Kanallar";
inline constexpr const char *TabSearch = "Arama";
inline constexpr const char *TabFavourites = "Favoriler";
inline constexpr const char *SearchPrompt = "Kanal Arayın";
inline constexpr const char *FavouritesAdd = "Favorilerime Ekle";

// Status line: "Şu anda " + name + " dinlemektesiniz..."
inline constexpr const char *NowPlayingPrefix = "Şu anda ";
inline constexpr const char *NowPlayingSuffix = " dinlemektesiniz...";
inline constexpr const char *StationDown = "Seçtiğiniz kanal aktif değil.";

// Named looks of the style sheet.
inline constexpr const char *LookInfo = "infotoolbutton";
inline constexpr const char *LookPlay = "playtoolbutton";
inline constexpr const char *LookPause = "pausetoolbutton";
inline constexpr const char *LookTransparentList = "transparentlistboxstyle";

} // namespace texts
