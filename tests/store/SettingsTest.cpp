#include "store/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const char *const kEnv[] = {
    "VAVUR_DB_SERVER", "VAVUR_DB_NAME",   "VAVUR_DB_USER",           "VAVUR_DB_PASSWORD",
    "VAVUR_DB_TLS",    "VAVUR_DB_TLS_CA", "VAVUR_UPDATE_PUBLIC_KEY", "VAVUR_TITLE_NOTIFICATIONS"};

// Each case gets its own configuration folder and a clean environment.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *e : kEnv)
            qunsetenv(e);
        ASSERT_TRUE(dir.isValid());
        // The path is process-wide and affects only QSettings objects created after the call, so
        // it has to be set before a case loads anything.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        path = dir.path() + QStringLiteral("/Korvel/Vavur.ini");
    }
    void TearDown() override
    {
        for (const char *e : kEnv)
            qunsetenv(e);
    }
    // Truncating an existing file keeps its old mode and creating one applies the umask, so the
    // explicit chmod at the end is what gives the exact bits. A failed assertion here leaves only
    // this helper; the calling test carries on.
    void writeIni(const QByteArray &text, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Korvel")));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    mode_t modeOf() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Drops the file type bits that stat puts in the same field, leaving the permission bits
        // to compare with values such as 0600.
        return st.st_mode & 07777;
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(Settings, FileIsInTheUsersConfigurationFolder) { EXPECT_EQ(store::settingsFilePath(), path); }

TEST_F(Settings, EnvironmentOverridesTheFile)
{
    // Each key has its own value, so a mix-up between two keys shows. The mode is 0600 because a
    // file holding a password is refused when group or others have access.
    writeIni("[General]\nDatabaseServer=ini.example.com\nDatabaseName=inidb\n"
             "DatabaseUser=iniuser\nDatabasePassword=inipw\nUpdatePublicKey=inikey\n",
             0600);
    struct Case {
        const char *env;
        const char *value;
    };
    // A row sets at most one variable, which shows that the other values still come from the file.
    // The first row sets none.
    const Case cases[] = {
        {nullptr, nullptr},
        {"VAVUR_DB_SERVER", "env.example.com"},
        {"VAVUR_DB_NAME", "envdb"},
        {"VAVUR_DB_USER", "envuser"},
        {"VAVUR_DB_PASSWORD", "envpw"},
        {"VAVUR_DB_PASSWORD", ""}, // set but empty: no password
        {"VAVUR_UPDATE_PUBLIC_KEY", "envkey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(none)");
        for (const char *e : kEnv)
            qunsetenv(e);
        if (c.env)
            qputenv(c.env, c.value);
        // Gives the expected value: the row's own if it sets the variable asked about, otherwise
        // the file's. In the VAVUR_DB_NAME row the name is expected to be "envdb" while the user
        // stays "iniuser". With an empty password in the environment the result is empty, not
        // "inipw".
        auto pick = [&](const char *env, const char *ini) {
            return QString::fromUtf8(c.env && qstrcmp(c.env, env) == 0 ? c.value : ini);
        };
        const store::DbSettings s = store::loadDbSettings();
        EXPECT_EQ(s.server, pick("VAVUR_DB_SERVER", "ini.example.com"));
        // Neither server value carries a port, so the default applies in every row.
        EXPECT_EQ(s.port, 3306u);
        EXPECT_EQ(s.name, pick("VAVUR_DB_NAME", "inidb"));
        EXPECT_EQ(s.user, pick("VAVUR_DB_USER", "iniuser"));
        EXPECT_EQ(s.password, pick("VAVUR_DB_PASSWORD", "inipw"));
        EXPECT_EQ(store::updatePublicKeySetting(), pick("VAVUR_UPDATE_PUBLIC_KEY", "inikey"));
    }
}

TEST_F(Settings, NoFileAndNoEnvironmentGiveNothing)
{
    // SetUp creates only the temporary folder, so the INI file does not exist here. That must give
    // empty values, not an exception.
    const store::DbSettings s = store::loadDbSettings();
    EXPECT_TRUE(s.server.isEmpty());
    EXPECT_TRUE(s.name.isEmpty());
    EXPECT_TRUE(s.user.isEmpty());
    EXPECT_TRUE(s.password.isEmpty());
    EXPECT_TRUE(store::updatePublicKeySetting().isEmpty());
}

TEST_F(Settings, ServerAndPort)
{
    struct Case {
        const char *text;
        const char *host;
        unsigned port;
        bool ok;
    };
    // A port is accepted from 1 to 65535, and 3306 stands in when there is none. Blanks around the
    // value are dropped. An IPv6 address needs brackets to carry a port: "[::1]:3308" splits into
    // "::1" and 3308, while the bare "fe80::1" is taken whole as a host. A colon with nothing
    // after it is an error, not the default port.
    const Case cases[] = {
        {"db.example.com", "db.example.com", 3306, true},
        {"db.example.com:3307", "db.example.com", 3307, true},
        {"10.1.2.3:65535", "10.1.2.3", 65535, true},
        {" 10.1.2.3:1 ", "10.1.2.3", 1, true},
        {"[::1]:3308", "::1", 3308, true},
        {"[fe80::1]", "fe80::1", 3306, true},
        {"fe80::1", "fe80::1", 3306, true},
        {"localhost", "localhost", 3306, true},
        {"db.example.com:0", "", 0, false},
        {"db.example.com:65536", "", 0, false},
        {"db.example.com:abc", "", 0, false},
        {"db.example.com:", "", 0, false},
        {"db.example.com:-1", "", 0, false},
        {"[::1", "", 0, false},
        {"[::1]x", "", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No INI file is written in this test, so the variable is the only source; each row
        // overwrites the one before.
        qputenv("VAVUR_DB_SERVER", c.text);
        if (!c.ok) {
            EXPECT_THROW(store::loadDbSettings(), store::SettingsError);
            continue;
        }
        const store::DbSettings s = store::loadDbSettings();
        EXPECT_EQ(s.server, QString::fromUtf8(c.host));
        EXPECT_EQ(s.port, c.port);
    }
}

TEST_F(Settings, AFileWithThePasswordMustBePrivate)
{
    struct Case {
        mode_t mode;
        bool password;
        bool accepted;
    };
    // With a password in the file, a single read or write bit for group or others is enough to
    // refuse it: 0640 adds group read, 0602 adds write for others. The last row shows that being
    // readable is fine without the password.
    const Case cases[] = {
        {0600, true, true},  {0400, true, true},  {0644, true, false}, {0640, true, false},
        {0620, true, false}, {0604, true, false}, {0602, true, false}, {0644, false, true}, // nothing secret in it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.mode << " password " << c.password);
        QByteArray ini = "[General]\nDatabaseServer=db.example.com\nDatabaseUser=u\n";
        if (c.password)
            ini += "DatabasePassword=S3cr3t-Parola\n";
        writeIni(ini, c.mode);
        if (c.accepted) {
            EXPECT_EQ(store::loadDbSettings().server, QStringLiteral("db.example.com"));
            continue;
        }
        try {
            store::loadDbSettings();
            // Reached only if loading did not throw. The failure is not fatal, so the remaining
            // modes are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const store::SettingsError &e) {
            // The message has to name the file and the command that helps, but must not repeat the
            // password, since such text may end up on screen or in a log.
            const QString m = QString::fromUtf8(e.what());
            EXPECT_TRUE(m.contains(path)) << e.what();
            EXPECT_TRUE(m.contains(QStringLiteral("chmod 600"))) << e.what();
            EXPECT_FALSE(m.contains(QStringLiteral("S3cr3t"))) << e.what();
        }
    }
}

// A file or folder that someone else can change could point the program at
// another server or update key, whatever the file holds.
TEST_F(Settings, AFileOrFolderOthersCanChangeIsRefused)
{
    struct Case {
        const char *what;
        mode_t fileMode;
        mode_t folderMode;
        const char *ini;
        const char *mentions; // the path the message names; nullptr: accepted
    };
    const char *const serverOnly = "[General]\nDatabaseServer=db.example.com\n";
    const char *const keyOnly = "[General]\nDatabaseServer=db.example.com\nUpdatePublicKey=RWQkey\n";
    // Reading by others is allowed here, writing is not: folder mode 0755 passes and 0770 fails.
    // The rows that blame the folder keep the file at 0600, so the file's mode cannot be the
    // cause.
    const Case cases[] = {
        {"private file, private folder", 0600, 0700, serverOnly, nullptr},
        {"readable file, open folder", 0644, 0755, serverOnly, nullptr},
        {"group-writable file", 0620, 0700, serverOnly, "file"},
        {"world-writable file", 0606, 0700, serverOnly, "file"},
        {"world-writable file with the key", 0666, 0700, keyOnly, "file"},
        {"group-writable folder", 0600, 0770, serverOnly, "folder"},
        {"world-writable folder", 0600, 0777, keyOnly, "folder"},
    };
    const QString folder = dir.path() + QStringLiteral("/Korvel");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(c.ini, c.fileMode);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        // Both ways into the file are tried, because each must refuse it without relying on the
        // other having been called first.
        for (int reader = 0; reader < 2; ++reader) {
            SCOPED_TRACE(reader == 0 ? "database settings" : "update key");
            const auto read = [&] {
                if (reader == 0)
                    return store::loadDbSettings().server;
                return store::updatePublicKeySetting();
            };
            if (!c.mentions) {
                EXPECT_NO_THROW(read());
                continue;
            }
            try {
                read();
                ADD_FAILURE() << "accepted";
            } catch (const store::SettingsError &e) {
                const QString m = QString::fromUtf8(e.what());
                // The folder's path is also the start of the file's path, so finding it alone
                // would accept a message about the file. The closing quote after it ties the match
                // to the folder itself.
                EXPECT_TRUE(m.contains(qstrcmp(c.mentions, "file") == 0 ? path : folder + QLatin1Char('"')))
                    << e.what();
                EXPECT_TRUE(m.contains(QStringLiteral("chmod"))) << e.what();
            }
        }
        // The continue above belongs to the inner loop, so this also runs after accepted rows and
        // no open folder mode outlives its row.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
}

TEST_F(Settings, TlsSettings)
{
    struct Case {
        const char *ini; // lines after [General]
        const char *env; // VAVUR_DB_TLS, nullptr: unset
        bool ok;
        bool required;
        const char *ca;
    };
    // The word is matched without regard to case and the environment wins over the file, even to
    // switch TLS off. Unknown words such as "preferred" are errors, so a typing mistake cannot
    // quietly mean no TLS.
    const Case cases[] = {
        {"", nullptr, true, false, ""}, // absent: as before, no TLS
        {"DatabaseTls=off\n", nullptr, true, false, ""},
        {"DatabaseTls=required\nDatabaseTlsCa=/etc/vavur/ca.pem\n", nullptr, true, true, "/etc/vavur/ca.pem"},
        {"DatabaseTls=Required\n", nullptr, true, true, ""},
        {"DatabaseTls=required\n", "off", true, false, ""},
        {"", "required", true, true, ""},
        {"DatabaseTls=yes\n", nullptr, false, false, ""},
        {"DatabaseTls=preferred\n", nullptr, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ini << " env " << (c.env ? c.env : "(unset)"));
        // Without this, "required" from the sixth row would still be set in the seventh and hide
        // the file's "yes".
        qunsetenv("VAVUR_DB_TLS");
        if (c.env)
            qputenv("VAVUR_DB_TLS", c.env);
        writeIni(QByteArray("[General]\nDatabaseServer=db.example.com\n") + c.ini, 0600);
        if (!c.ok) {
            EXPECT_THROW(store::loadDbSettings(), store::SettingsError);
            continue;
        }
        const store::DbSettings s = store::loadDbSettings();
        EXPECT_EQ(s.tlsRequired, c.required);
        EXPECT_EQ(s.tlsCaFile, QString::fromUtf8(c.ca));
    }
}

TEST_F(Settings, SaveMakesAPrivateFileWhateverTheUmask)
{
    struct Case {
        bool existing;
        mode_t umaskValue;
    };
    // With umask 0 a plainly created file could come out as 0666, so the private mode has to be
    // set by the save itself. The last row starts from an existing 0666 file, which must be
    // tightened too.
    const Case cases[] = {{false, 0}, {false, 022}, {true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "existing " << c.existing << " umask " << std::oct << c.umaskValue);
        QFile::remove(path);
        if (c.existing)
            writeIni("[General]\nDatabaseServer=old\n", 0666);
        // The umask belongs to the whole process, so it is changed only around the save and put
        // back before the checks.
        const mode_t old = ::umask(c.umaskValue);
        store::DbSettings s;
        // An IPv6 host with a port other than the default, and a password with a space and a
        // non-ASCII letter: values that come back unchanged only if writing and parsing agree on
        // brackets and escaping.
        s.server = QStringLiteral("::1");
        s.port = 3310;
        s.name = QStringLiteral("vavur");
        s.user = QStringLiteral("dinleyici");
        s.password = QStringLiteral("p@ss wörd");
        s.tlsRequired = true;
        s.tlsCaFile = QStringLiteral("/etc/vavur/ca.pem");
        store::saveDbSettings(s);
        ::umask(old);
        EXPECT_EQ(modeOf(), mode_t(0600));
        // Loading applies the permission checks as well, so this also shows that a saved file is
        // accepted by the reader.
        const store::DbSettings back = store::loadDbSettings();
        EXPECT_EQ(back.server, s.server);
        EXPECT_EQ(back.port, s.port);
        EXPECT_EQ(back.name, s.name);
        EXPECT_EQ(back.user, s.user);
        EXPECT_EQ(back.password, s.password);
        EXPECT_EQ(back.tlsRequired, s.tlsRequired);
        EXPECT_EQ(back.tlsCaFile, s.tlsCaFile);
    }
}

// Title notifications are on unless turned off; the environment wins over
// the file, and a file others could change turns nothing into an error here.
TEST_F(Settings, TitleNotificationsAreOnUnlessTurnedOff)
{
    const struct {
        const char *name;
        const char *file; // the INI's TitleNotifications line, or null: no file
        mode_t mode;
        const char *env; // VAVUR_TITLE_NOTIFICATIONS, or null
        bool on;
    } cases[] = {
        {"no file", nullptr, 0600, nullptr, true},
        {"absent from the file", "DatabaseName=x", 0600, nullptr, true},
        {"off in the file", "TitleNotifications=off", 0600, nullptr, false},
        {"Off in the file", "TitleNotifications= Off", 0600, nullptr, false},
        {"on in the file", "TitleNotifications=on", 0600, nullptr, true},
        {"off, file others can change", "TitleNotifications=off", 0666, nullptr, false},
        {"environment on over file off", "TitleNotifications=off", 0600, "on", true},
        {"environment off over file on", "TitleNotifications=on", 0600, "OFF", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.file)
            writeIni(QByteArray("[General]\n") + c.file + "\n", c.mode);
        if (c.env)
            qputenv("VAVUR_TITLE_NOTIFICATIONS", c.env);
        else
            qunsetenv("VAVUR_TITLE_NOTIFICATIONS");
        bool on = !c.on;
        EXPECT_NO_THROW(on = store::titleNotificationsSetting());
        EXPECT_EQ(on, c.on);
    }
}

} // namespace
