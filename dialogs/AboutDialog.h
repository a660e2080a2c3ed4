// The About dialog: product name, maker's addresses and logo; its link button
// opens the maker's web site in the desktop's browser, its "Ayarlar" button
// the settings window (SettingsDialog.h).
// Owned by the main window, which makes it when the info button is first
// pressed and shows it modally each time. Thread: GUI thread.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace about {
// The maker's addresses: the e-mail address shown in the dialog, the web site
// its link button opens, and the host name the button shows.
inline constexpr const char *MakerMail = "bilgi@korvel.com.tr";
inline constexpr const char *MakerWeb = "https://www.korvel.com.tr";
inline constexpr const char *MakerHost = "www.korvel.com.tr";
// The product and version named in the dialog; fixed in its design, not taken
// from the running program's version.
inline constexpr const char *ProductText = "Korvel Vavur v2.0";
// The caption the dialog carries until the info button names it.
inline constexpr const char *StoredCaption = "Form1";
// Resource path of the logo (128 x 96, transparent).
inline constexpr const char *LogoResource = ":/about/logo.png";
// The same logo as a drawing, which the dialog shows: drawn for the display's
// device pixels it stays sharp on a scaled display.
inline constexpr const char *LogoDrawing = ":/about/logo.svg";
// The button that opens the settings window.
inline constexpr const char *SettingsText = "Ayarlar";
} // namespace about

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // Controls (public so tests can drive them like a listener does).
    QLabel *m_logo = nullptr;
    QLabel *m_productLabel = nullptr;       // product and version
    QLabel *m_mailLabel = nullptr;          // maker's e-mail address
    QPushButton *m_webSiteButton = nullptr; // opens the maker's web site
    QPushButton *m_settingsButton = nullptr; // "Ayarlar": the settings window

    // Opens the maker's web site with the desktop's default handler and
    // closes the dialog at once; a handler that fails is not reported.
    void openWebSite();

protected:
    // The logo is drawn again for the device pixel ratio of the screen the
    // dialog is shown on.
    void showEvent(QShowEvent *e) override;

private:
    void drawLogo();
};
