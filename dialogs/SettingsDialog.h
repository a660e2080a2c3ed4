// The settings window: the database settings of the INI file (server, the
// database, the login, its password, TLS and its CA file), tested with a real
// connection before they are saved (mode 0600, store::saveDbSettings). The
// password is shown masked and never logged.
// Shown by the start-up when a setting is missing (cancelled: the program
// ends with status 1) and from the About dialog's "Ayarlar" button; values
// that the environment overrides (VAVUR_DB_*) stay the environment's.
// Thread: GUI thread; the connection test runs on a worker thread while the
// window handles events (ConnectingWindow.h).
#pragma once

#include "store/Settings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings_texts {
inline constexpr const char *Title = "Ayarlar";
inline constexpr const char *Intro = "Korvel Vavur istasyon listesini bir veritabanından okur. Veritabanı "
                                     "sunucusunun bilgilerini girin.";
// %1: the settings file.
inline constexpr const char *SavedIn = "Ayarlar bu dosyaya kaydedilir: %1";
inline constexpr const char *Server = "Sunucu:";
inline constexpr const char *ServerHint = "ad ya da adres, gerekirse :kapı";
inline constexpr const char *Database = "Veritabanı:";
inline constexpr const char *User = "Kullanıcı:";
inline constexpr const char *Password = "Parola:";
inline constexpr const char *Tls = "Şifreli bağlantı (TLS) zorunlu";
inline constexpr const char *CaFile = "Sertifika yetkilisi (CA) dosyası:";
inline constexpr const char *CaFileHint = "boş: sistemin sertifika yetkilileri";
inline constexpr const char *Browse = "Seç...";
inline constexpr const char *Test = "Bağlantıyı Dene";
inline constexpr const char *Save = "Kaydet";
inline constexpr const char *Cancel = "Vazgeç";
inline constexpr const char *Missing = "Sunucu, veritabanı ve kullanıcı girilmelidir.";
inline constexpr const char *Connected = "Bağlantı kuruldu.";
// Shown when the window is opened from the running program.
inline constexpr const char *NextStart = "Yeni ayarlar programın bir sonraki açılışında kullanılır.";
} // namespace settings_texts

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Time given to the test's connect: a listener waits for the answer.
    static constexpr unsigned TestConnectTimeoutSeconds = 15;

    // `atStart`: opened by the start-up; otherwise the listener is told that
    // the new settings take effect at the next start.
    explicit SettingsDialog(bool atStart, QWidget *parent = nullptr);

    // What the controls say; throws store::SettingsError for a server text
    // that can't be read.
    store::DbSettings entered() const;
    // Tests the entered settings with a connection; true when it opened. The
    // outcome is written under the fields.
    bool testConnection();
    // Tests, then saves and closes with Accepted; stays open on a failure.
    void save();

    // Controls, public so that tests drive them as a listener does.
    QLineEdit *m_server = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_tls = nullptr;
    QLineEdit *m_caFile = nullptr;
    QPushButton *m_browse = nullptr;
    QLabel *m_outcome = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;

private:
    void showOutcome(const QString &text);
    bool m_atStart;
};
