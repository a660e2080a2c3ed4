// The program's one dark look: the style sheet every window and dialog loads,
// and the named looks a control picks through its dynamic property "look".
// Called by: the main window and the dialogs while they build their
// controls. Thread: GUI thread.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace ui {

// The named looks of the style sheet.
inline constexpr const char *LookInfo = "infotoolbutton";
inline constexpr const char *LookPlay = "playtoolbutton";
inline constexpr const char *LookPause = "pausetoolbutton";
inline constexpr const char *LookTransparentList = "transparentlistboxstyle";

// What a screen reader says for a button whose look carries no text.
inline constexpr const char *AccInfo = "Hakkında";
inline constexpr const char *AccPlay = "Çal";
inline constexpr const char *AccPause = "Duraklat";

// The dark style sheet (assets/style/dark.qss); each window scopes its own
// rules by its object name.
QString darkStyleSheet();

// Sets the named look of a widget and re-polishes it. A button look that
// carries no text also names the button for a screen reader.
void setLook(QWidget *w, const char *look);
QString look(const QWidget *w);

// The program's icon (assets/app-icon.svg, the picture the icon theme's files
// are rendered from): every window's icon, which the window manager shows.
QIcon appIcon();

} // namespace ui
