// Database settings and the update key setting.
//
// Owns: reading DatabaseServer, DatabaseName, DatabaseUser, DatabasePassword
// and UpdatePublicKey. Environment variables (VAVUR_DB_SERVER, VAVUR_DB_NAME,
// VAVUR_DB_USER, VAVUR_DB_PASSWORD, VAVUR_UPDATE_PUBLIC_KEY) override the INI
// file in the user's configuration folder (QSettings, organisation "Korvel",
// application "Vavur"). There are no built-in values.
// Called by: the main window at start-up and ensureConnected; the updater.
// Thread: GUI thread.
#pragma once

#include <QString>
#include <stdexcept>

namespace store {

struct DbSettings {
    QString server; // host name or address, without the port
    unsigned port = 3306;
    QString name;
    QString user;
    QString password; // never logged or shown
};

// A settings file that can't be used (for example a password in a file that
// others can read). The message is shown to the listener as it stands.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Path of the INI file the settings are read from.
QString settingsFilePath();

// Reads the four database settings. "host:port" in DatabaseServer selects the
// port (default 3306); "[v6addr]:port" for IPv6. Throws SettingsError when the
// file holds DatabasePassword and is readable by group or others.
DbSettings loadDbSettings();

// Writes the four settings to the INI file, creating it readable and writable
// by its owner only. Used by setup tools and tests, never by the program.
void saveDbSettings(const DbSettings &s);

// The minisign public key text from the UpdatePublicKey setting, or empty.
QString updatePublicKeySetting();

} // namespace store
