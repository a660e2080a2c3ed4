// The desktop media controls of the real main window, driven by real
// clients on a private session bus (playerctl as the media keys and sound
// applets use it, gdbus for single properties), with the sound at the null
// sink; and the window without any session bus.
#include "app/MediaControls.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "store/Files.h"
#include "ui/Style.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Looks at the player from outside, as another process on the session bus sees it: playerctl and
// gdbus run as child processes, and what they print is compared as text. The window that has to
// answer them lives in the test's own thread, so waiting for a client must keep that thread's
// events going. A command's effect may show only after its client has ended, so the tests ask for
// status and titles repeatedly until the wanted answer comes. Where playback matters, the answer
// on the bus is checked together with the button's look and the sound.
QString u8(const char *s) { return QString::fromUtf8(s); }

// Goes by two suite names, so that the tests that need a session bus and the one that must not
// have any can be selected by name and run in different environments.
class MediaControlsFixture : public apptest::WindowFixture {
protected:
    // Runs a client to its end while the window keeps answering the bus.
    static QString client(const QString &program, const QStringList &args)
    {
        // If the client outlives the wait below, the destructor of QProcess kills it.
        QProcess p;
        p.start(program, args);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(p.waitForStarted(5000)) << program.toStdString();
        // Not waitForFinished(), which would block this thread: the client waits for a reply that
        // only this thread's event loop can give, and both would stand still until the time ran
        // out.
        EXPECT_TRUE(radiotest::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 15s))
            << program.toStdString() << ' ' << args.join(QLatin1Char(' ')).toStdString();
        // Only standard output is taken, so a client that prints nothing but an error gives an
        // empty string. Trimming removes the line end, which lets callers compare with ==.
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static QString playerctl(const QStringList &args)
    {
        // playerctl names a player by what follows "org.mpris.MediaPlayer2." in its bus name.
        // Naming it keeps other players on the bus out of the answer.
        return client(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=vavur")} + args);
    }
    // One property through gdbus, in its printed form, e.g. "(<'Korvel Vavur'>,)".
    static QString property(const char *interface, const char *name)
    {
        // Get returns the value as a variant, which gdbus prints in angle brackets within a
        // one-element tuple. Strings therefore keep their quotes and a whole double keeps its
        // point: 1.0 comes out as "(<1.0>,)".
        return client(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                       QStringLiteral("org.mpris.MediaPlayer2.vavur"), QStringLiteral("--object-path"),
                       QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
                       QStringLiteral("org.freedesktop.DBus.Properties.Get"), QString::fromLatin1(interface),
                       QString::fromLatin1(name)});
    }
    // Runs the client again until it prints want. The last answer is kept in got for the failure
    // message, which this method adds itself; the returned value only tells the caller how it
    // went.
    bool waitForPlayerctl(const QStringList &args, const QString &want, std::chrono::milliseconds timeout)
    {
        QString got;
        const bool ok = radiotest::waitUntil(
            [&] {
                got = playerctl(args);
                return got == want;
            },
            timeout);
        if (!ok)
            ADD_FAILURE() << "playerctl " << args.join(QLatin1Char(' ')).toStdString() << ": \"" << got.toStdString()
                          << "\", wanted \"" << want.toStdString() << '"';
        return ok;
    }
};

using MediaControlsOnBus = MediaControlsFixture;
using NoSessionBus = MediaControlsFixture;

struct PropertyCase {
    const char *interface;
    const char *name;
    const char *printed;
};

TEST_F(MediaControlsOnBus, PlayerIsListedWithWhatItCanDo)
{
    MainWindow &w = start();
    ASSERT_NE(w.mediaControls(), nullptr);
    EXPECT_EQ(w.mediaControls()->busName(), QStringLiteral("org.mpris.MediaPlayer2.vavur"));
    EXPECT_TRUE(client(QStringLiteral("playerctl"), {QStringLiteral("--list-all")})
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral("vavur")));
    const PropertyCase cases[] = {
        {"org.mpris.MediaPlayer2", "Identity", "(<'Korvel Vavur'>,)"},
        // The installed desktop entry's id (packaging/), by which a shell finds the name and icon.
        {"org.mpris.MediaPlayer2", "DesktopEntry", "(<'" VAVUR_APP_ID "'>,)"},
        {"org.mpris.MediaPlayer2", "CanRaise", "(<true>,)"},
        {"org.mpris.MediaPlayer2", "HasTrackList", "(<false>,)"},
        {"org.mpris.MediaPlayer2.Player", "CanGoNext", "(<false>,)"},
        {"org.mpris.MediaPlayer2.Player", "CanGoPrevious", "(<false>,)"},
        {"org.mpris.MediaPlayer2.Player", "CanSeek", "(<false>,)"},
        {"org.mpris.MediaPlayer2.Player", "CanControl", "(<true>,)"},
        {"org.mpris.MediaPlayer2.Player", "PlaybackStatus", "(<'Stopped'>,)"},
        {"org.mpris.MediaPlayer2.Player", "Volume", "(<1.0>,)"},
    };
    for (const PropertyCase &c : cases)
        EXPECT_EQ(property(c.interface, c.name), QString::fromLatin1(c.printed)) << c.name;
}

TEST_F(MediaControlsOnBus, MetadataFollowsTheStationsTitle)
{
    const std::string fault = radiotest::env("VAVUR_FAULT_URL");
    m_db.addStation(u8("Hata Radyo"), QString::fromStdString(fault + "/icy?every=2&name=Fault%20Radio"));
    MainWindow &w = start();
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("status")}, QStringLiteral("Playing"), 10s));
    // The first title, then the next one the station sends.
    const QStringList title = {QStringLiteral("metadata"), QStringLiteral("xesam:title")};
    EXPECT_TRUE(waitForPlayerctl(title, u8("Barış Manço - Dağlar Dağlar (0)"), 10s));
    EXPECT_TRUE(waitForPlayerctl(title, u8("Sezen Aksu - Şarkı Söylemek Lazım (1)"), 10s));
    EXPECT_EQ(playerctl(title), apptest::controlsOf(w).nowPlayingLabel->text());
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:album")}), QStringLiteral("Fault Radio"));
    // An object path; playerctl prints it in quotes.
    QString track = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")});
    track.remove(QLatin1Char('\''));
    EXPECT_TRUE(track.startsWith(QStringLiteral("/org/korvel/vavur/track/"))) << track.toStdString();
}

TEST_F(MediaControlsOnBus, PlayPauseAndStopSilenceAndResumeAtTheSink)
{
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    const double hz = std::stod(radiotest::env("VAVUR_TONE_MP3"));
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();

    playerctl({QStringLiteral("play-pause")});
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("status")}, QStringLiteral("Paused"), 5s));
    EXPECT_EQ(ui::look(apptest::controlsOf(w).playPauseButton), u8(ui::LookPlay));
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();

    playerctl({QStringLiteral("play-pause")});
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("status")}, QStringLiteral("Playing"), 10s));
    EXPECT_EQ(ui::look(apptest::controlsOf(w).playPauseButton), u8(ui::LookPause));
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();

    playerctl({QStringLiteral("stop")});
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("status")}, QStringLiteral("Paused"), 5s));
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    playerctl({QStringLiteral("play")});
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("status")}, QStringLiteral("Playing"), 10s));
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    // The status line is the double-click's throughout.
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), u8(texts::NowPlayingPrefix) + u8("Ton Radyo") + u8(texts::NowPlayingSuffix));
}

// Counts the PropertiesChanged signals of the player that a listener of its
// own on the bus receives, as a sound applet does.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    SignalCounter() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("counter")))
    {
        m_bus.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                      SLOT(onSignal(QDBusMessage)));
    }
    ~SignalCounter() override { QDBusConnection::disconnectFromBus(QStringLiteral("counter")); }
    bool connected() const { return m_bus.isConnected(); }
    int count = 0;
    QStringList volumes; // each Volume announced, as printed

public slots:
    void onSignal(const QDBusMessage &m)
    {
        ++count;
        const QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
        if (changed.contains(QStringLiteral("Volume")))
            volumes << QString::number(changed.value(QStringLiteral("Volume")).toDouble());
    }

private:
    QDBusConnection m_bus;
};

// A station that changes its title in every block, at the least interval
// the engine takes: the applets hear of a few titles a second, the newest
// last, not of every one.
TEST_F(MediaControlsOnBus, TitleFloodReachesTheBusAFewTimesASecond)
{
    const std::string fault = radiotest::env("VAVUR_FAULT_URL");
    m_db.addStation(u8("Sel Radyo"), QString::fromStdString(fault + "/icy?metaint=256&every=0.000001&burst=0&id="
                                                            + radiotest::uniqueId()));
    MainWindow &w = start();
    SignalCounter counter;
    ASSERT_TRUE(counter.connected());
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_EQ(w.playback()->state(), PlaybackController::State::Playing);
    QTest::qWait(200);
    counter.count = 0;
    QElapsedTimer watched;
    watched.start();
    QTest::qWait(3000);
    const qint64 took = watched.elapsed();
    const qint64 most = took / std::chrono::milliseconds(PlaybackController::TitleInterval).count() + 2;
    EXPECT_LE(counter.count, most) << counter.count << " PropertiesChanged in " << took << " ms";
    // Titles still come: the one the applets have is a recent one.
    EXPECT_GT(counter.count, 0);
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")},
                                 w.playback()->nowPlaying()->title(), 5s));
}

// Control characters and bidi marks a station sends never reach a client:
// a terminal printing the title prints text, not escapes.
TEST_F(MediaControlsOnBus, StationTextReachesClientsWithoutControls)
{
    const std::string fault = radiotest::env("VAVUR_FAULT_URL");
    m_db.addStation(u8("Hata Radyo"),
                    QString::fromStdString(fault + "/icy?title=A%1B%5B2JB%E2%80%AEC%07&name=Radyo%1B%5B31m%E2%81%A6X"));
    MainWindow &w = start();
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")}, u8("A[2JBC"), 10s));
    EXPECT_TRUE(waitForPlayerctl({QStringLiteral("metadata"), QStringLiteral("xesam:album")}, u8("Radyo[31mX"), 5s));
}

struct VolumeCase {
    const char *what;
    const char *sent; // as gdbus takes it
    double kept;
};

// The volume a client sets: out of range is the nearest end (a negative
// one is silence, as MPRIS asks), no number at all changes nothing and is
// never announced.
TEST_F(MediaControlsOnBus, VolumeTakesOnlyNumbersWithinItsRange)
{
    MainWindow &w = start();
    SignalCounter counter;
    ASSERT_TRUE(counter.connected());
    const VolumeCase cases[] = {
        {"half", "0.5", 0.5},     {"no number", "nan", 0.5},    {"negative", "-0.25", 0.0},
        {"infinite", "inf", 0.0}, {"over the top", "3.0", 1.0}, {"minus infinite", "-inf", 1.0},
    };
    for (const VolumeCase &c : cases) {
        SCOPED_TRACE(c.what);
        client(QStringLiteral("gdbus"),
               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.mpris.MediaPlayer2.vavur"), QStringLiteral("--object-path"),
                QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
                QStringLiteral("Volume"), QStringLiteral("<double %1>").arg(QString::fromLatin1(c.sent))});
        EXPECT_EQ(w.playback()->volume(), c.kept);
        const double got = property("org.mpris.MediaPlayer2.Player", "Volume")
                               .remove(QStringLiteral("(<"))
                               .remove(QStringLiteral(">,)"))
                               .toDouble();
        EXPECT_EQ(got, c.kept);
    }
    QTest::qWait(300);
    for (const QString &v : counter.volumes)
        EXPECT_TRUE(std::isfinite(v.toDouble())) << v.toStdString();
}

// A client's volume is the one the listener hears and the window shows,
// and the window's is the one the client reads and is told of.
TEST_F(MediaControlsOnBus, VolumeIsTheHeardLevelBothWays)
{
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    SignalCounter counter;
    ASSERT_TRUE(counter.connected());
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    const double hz = std::stod(radiotest::env("VAVUR_TONE_MP3"));
    ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    // The louder of two stretches: a stall under load makes one quieter.
    const double full = std::max(probe.listen(500ms).rms, probe.listen(500ms).rms);

    client(QStringLiteral("gdbus"),
           {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
            QStringLiteral("org.mpris.MediaPlayer2.vavur"), QStringLiteral("--object-path"),
            QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
            QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
            QStringLiteral("Volume"), QStringLiteral("<double 0.5>")});
    auto *slider = apptest::control<QSlider>(w, layout::VolumeSlider);
    EXPECT_EQ(slider->value(), 50);
    double level = 0;
    EXPECT_TRUE(radiotest::waitUntil(
        [&] {
            level = probe.listen(500ms).rms / full;
            return std::abs(level - 0.5) <= 0.1;
        },
        8s))
        << "at " << level << " of full " << full;

    slider->setValue(30);
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "Volume"), QStringLiteral("(<0.29999999999999999>,)"));
    EXPECT_TRUE(radiotest::waitUntil([&] { return counter.volumes.contains(QStringLiteral("0.3")); }, 5s))
        << counter.volumes.join(QLatin1Char(' ')).toStdString();
}

TEST_F(NoSessionBus, PlayerRunsAsBeforeWithoutMediaControls)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected()) << "run this one without a session bus";
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    EXPECT_EQ(w.mediaControls(), nullptr);
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();
}

} // namespace

#include "MediaControlsTest.moc"
