// The settings file names the database server and may hold its password and
// the update key, so it is treated like a password file: it must be private
// to its owner (compare PostgreSQL's .pgpass), and a file that others could
// change, or read when it holds the password, is refused rather than used.
#include "store/Settings.h"

#include "store/Permissions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace store {
namespace {

constexpr const char *kServer = "DatabaseServer";
constexpr const char *kName = "DatabaseName";
constexpr const char *kUser = "DatabaseUser";
constexpr const char *kPassword = "DatabasePassword";
constexpr const char *kUpdateKey = "UpdatePublicKey";
constexpr const char *kTls = "DatabaseTls";
constexpr const char *kTlsCa = "DatabaseTlsCa";
constexpr const char *kTlsOff = "off";
constexpr const char *kTlsRequired = "required";
constexpr const char *kTitleNotifications = "TitleNotifications";

std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvel"),
                                       QStringLiteral("Vavur"));
}

// An environment variable that is set wins, even when empty: that is how a
// caller says "no password" without touching the file.
QString value(QSettings &ini, const char *envName, const char *key)
{
    if (qEnvironmentVariableIsSet(envName))
        return qEnvironmentVariable(envName);
    return ini.value(QLatin1String(key)).toString();
}

std::string utf8(const QString &s) { return s.toStdString(); }

// A file or folder that someone else can change could name another database
// server or update key, whatever it holds; one that others can read must not
// hold the password.
void refuseUnsafeFile(const QString &path, bool holdsPassword)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return; // no file, nothing read from it
    const QString folder = QFileInfo(path).absolutePath();
    if (othersCanChange(folder)) {
        throw SettingsError(utf8(QStringLiteral("Ayar klasörü \"%1\" başka kullanıcılar tarafından "
                                                "değiştirilebiliyor; ayarlar kullanılmadı. Klasörü yalnızca "
                                                "sahibine açın: chmod go-w \"%1\"")
                                     .arg(folder)));
    }
    if (othersCanChange(path)) {
        throw SettingsError(utf8(QStringLiteral("Ayar dosyası \"%1\" başka kullanıcılar tarafından "
                                                "değiştirilebiliyor; ayarlar kullanılmadı. Dosyayı yalnızca "
                                                "sahibine açın: chmod 600 \"%1\"")
                                     .arg(path)));
    }
    if (holdsPassword && (st.st_mode & (S_IRGRP | S_IROTH))) {
        throw SettingsError(utf8(QStringLiteral("Ayar dosyası \"%1\" veritabanı parolasını içeriyor, ancak başka "
                                                "kullanıcılar tarafından okunabiliyor ya da değiştirilebiliyor. "
                                                "Dosyayı yalnızca sahibine açın: chmod 600 \"%1\"")
                                     .arg(path)));
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(holdsPassword);
#endif
}

// Opens the settings file after the checks above; a broken file is refused.
std::unique_ptr<QSettings> openCheckedSettings()
{
    auto settings = openSettings();
    if (settings->status() == QSettings::FormatError)
        throw SettingsError(utf8(QStringLiteral("Ayar dosyası \"%1\" okunamadı.").arg(settings->fileName())));
    refuseUnsafeFile(settings->fileName(), settings->contains(QLatin1String(kPassword)));
    return settings;
}

// "host", "host:port", "[v6addr]" or "[v6addr]:port"; a bare IPv6 address
// (more than one colon, no brackets) is taken whole, on the default port.
void parseServer(const QString &text, DbSettings &s)
{
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw SettingsError(
                utf8(QStringLiteral("DatabaseServer ayarı geçersiz: \"%1\" (kapanan ] yok).").arg(text)));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                throw SettingsError(utf8(QStringLiteral("DatabaseServer ayarı geçersiz: \"%1\".").arg(text)));
            port = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    s.server = host;
    s.port = 3306;
    if (!port.isNull()) {
        bool ok = false;
        const uint p = port.toUInt(&ok);
        if (!ok || p == 0 || p > 65535)
            throw SettingsError(
                utf8(QStringLiteral("DatabaseServer ayarındaki kapı numarası geçersiz: \"%1\".").arg(text)));
        s.port = p;
    }
}

} // namespace

QString settingsFilePath() { return openSettings()->fileName(); }

std::optional<int> timeFromEnvironment(const char *name, int least, int most)
{
    const QByteArray text = qgetenv(name);
    // At most nine digits: no overflow before the range check.
    if (text.isEmpty() || text.size() > 9
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

namespace {

DbSettings readDbSettings(bool withEnvironment)
{
    const auto settings = openCheckedSettings();
    QSettings &ini = *settings;
    const auto value = [&](const char *envName, const char *key) {
        return withEnvironment ? store::value(ini, envName, key) : ini.value(QLatin1String(key)).toString();
    };

    DbSettings s;
    parseServer(value("VAVUR_DB_SERVER", kServer).trimmed(), s);
    s.name = value("VAVUR_DB_NAME", kName);
    s.user = value("VAVUR_DB_USER", kUser);
    s.password = value("VAVUR_DB_PASSWORD", kPassword);
    const QString tls = value("VAVUR_DB_TLS", kTls).trimmed();
    if (tls.compare(QLatin1String(kTlsRequired), Qt::CaseInsensitive) == 0)
        s.tlsRequired = true;
    else if (!tls.isEmpty() && tls.compare(QLatin1String(kTlsOff), Qt::CaseInsensitive) != 0)
        throw SettingsError(
            utf8(QStringLiteral("DatabaseTls ayarı geçersiz: \"%1\" (off ya da required olmalı).").arg(tls)));
    s.tlsCaFile = value("VAVUR_DB_TLS_CA", kTlsCa).trimmed();
    return s;
}

} // namespace

DbSettings loadDbSettings() { return readDbSettings(true); }

DbSettings fileDbSettings() { return readDbSettings(false); }

bool dbSettingsMissing(const DbSettings &s)
{
    return s.server.trimmed().isEmpty() || s.name.trimmed().isEmpty() || s.user.trimmed().isEmpty();
}

QString serverSettingText(const DbSettings &s)
{
    QString server = s.server;
    if (server.contains(QLatin1Char(':')))
        server = QLatin1Char('[') + server + QLatin1Char(']');
    if (s.port != 3306)
        server += QLatin1Char(':') + QString::number(s.port);
    return server;
}

void parseServerSetting(const QString &text, DbSettings &s) { parseServer(text.trimmed(), s); }

void saveDbSettings(const DbSettings &s)
{
    const auto settings = openSettings();
    QSettings &ini = *settings;
    const QString path = ini.fileName();
#ifdef Q_OS_UNIX
    // Make the file private before the password goes in, whatever the umask.
    const QString folder = QFileInfo(path).absolutePath();
    const bool folderExisted = QFileInfo::exists(folder);
    QDir().mkpath(folder);
    // A folder made here is the owner's alone: one that others can write is refused.
    if (!folderExisted)
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        throw SettingsError(utf8(QStringLiteral("Ayar dosyası \"%1\" yazılamadı: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(err)))));
    }
    ::close(fd);
#endif
    ini.setValue(QLatin1String(kServer), serverSettingText(s));
    ini.setValue(QLatin1String(kName), s.name);
    ini.setValue(QLatin1String(kUser), s.user);
    ini.setValue(QLatin1String(kPassword), s.password);
    if (s.tlsRequired || ini.contains(QLatin1String(kTls)))
        ini.setValue(QLatin1String(kTls), QLatin1String(s.tlsRequired ? kTlsRequired : kTlsOff));
    if (!s.tlsCaFile.isEmpty() || ini.contains(QLatin1String(kTlsCa)))
        ini.setValue(QLatin1String(kTlsCa), s.tlsCaFile);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw SettingsError(utf8(QStringLiteral("Ayar dosyası \"%1\" yazılamadı.").arg(path)));
}

QString updatePublicKeySetting()
{
    const auto settings = openCheckedSettings();
    QSettings &ini = *settings;
    return value(ini, "VAVUR_UPDATE_PUBLIC_KEY", kUpdateKey);
}

bool titleNotificationsSetting()
{
    // Read unchecked: what it turns on shows only what plays, and a file
    // refused for the database's sake must not end the program here.
    const auto settings = openSettings();
    return value(*settings, "VAVUR_TITLE_NOTIFICATIONS", kTitleNotifications).trimmed().toLower()
           != QLatin1String(kTlsOff);
}

} // namespace store
