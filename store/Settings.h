// Database settings, the update key setting and whether titles are
// notified.
//
// Owns: reading DatabaseServer, DatabaseName, DatabaseUser, DatabasePassword,
// DatabaseTls, DatabaseTlsCa, UpdatePublicKey and TitleNotifications; the whole-number time
// settings that only the environment gives (timeFromEnvironment). Environment variables
// (VAVUR_DB_SERVER, VAVUR_DB_NAME, VAVUR_DB_USER, VAVUR_DB_PASSWORD,
// VAVUR_DB_TLS, VAVUR_DB_TLS_CA, VAVUR_UPDATE_PUBLIC_KEY,
// VAVUR_TITLE_NOTIFICATIONS) override the INI
// file in the user's configuration folder (QSettings, organisation "Korvel",
// application "Vavur"). There are no built-in values.
// Called by: the main window at start-up and ensureConnected; the updater;
// the title notifications (titleNotificationsSetting);
// the settings window (dialogs/SettingsDialog.h), which reads the file alone
// and writes it.
// Thread: GUI thread.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace store {

struct DbSettings {
    QString server; // host name or address, without the port
    unsigned port = 3306;
    QString name;
    QString user;
    QString password; // never logged or shown
    // TLS required, with the server's certificate and host name verified
    // against tlsCaFile (empty: the system's certificate authorities). Off,
    // the connection is plain as it always was.
    bool tlsRequired = false;
    QString tlsCaFile;
    // Longest silence of the server within a statement before it fails, in
    // seconds. Not a setting: tests shorten it.
    unsigned ioTimeoutSeconds = 20;
};

// A settings file that can't be used (a file or folder that others could
// change, a password in a file that others can read, a value out of range).
// The message is shown to the listener as it stands.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Path of the INI file the settings are read from.
QString settingsFilePath();

// Reads the database settings. "host:port" in DatabaseServer selects the
// port (default 3306); "[v6addr]:port" for IPv6. DatabaseTls is "off" (or
// absent) or "required". Throws SettingsError when the file or its folder is
// writable by group or others, or the file holds DatabasePassword and is
// readable by them.
DbSettings loadDbSettings();

// Writes the four settings, TLS and its CA file to the INI file, creating it
// readable and writable by its owner only. Used by the settings window.
void saveDbSettings(const DbSettings &s);

// The database settings the INI file holds, without the environment's: what
// the settings window shows and saves back. Throws as loadDbSettings().
DbSettings fileDbSettings();

// True when a setting the connection can't do without is empty: the server,
// the database or the login (a password may be empty).
bool dbSettingsMissing(const DbSettings &s);

// DatabaseServer's text for `s` ("host", "host:port", "[v6]:port"), and the
// reverse; parseServerSetting throws SettingsError for a text it can't read.
QString serverSettingText(const DbSettings &s);
void parseServerSetting(const QString &text, DbSettings &s);

// The minisign public key text from the UpdatePublicKey setting, or empty.
// Throws SettingsError as loadDbSettings() does for a file others can change.
QString updatePublicKeySetting();

// Whether a new title is shown as a desktop notification: the
// TitleNotifications setting, "off" (in any case) turns them off; absent or
// anything else, they are on. Never throws.
bool titleNotificationsSetting();

// The value of environment variable `name` when it is a plain whole number
// from `least` to `most`; nothing otherwise (unset, a sign, spaces, a unit, a
// typo), so that the caller keeps its default rather than a time far too
// short or too long. For the times tests shorten (VAVUR_UPDATE_STALL_SECONDS,
// VAVUR_FRAME_FOLLOW_MS).
std::optional<int> timeFromEnvironment(const char *name, int least, int most);

} // namespace store
