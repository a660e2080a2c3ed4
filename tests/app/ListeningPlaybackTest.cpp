// The listening aids of the real main window against real streams: the
// now-playing line fed by Icecast and the fault server, the keys that play
// and pause (sound at the null sink), and the reconnect after a drop (the
// fault server's station that drops and comes back, or stays down).
#include "HttpGet.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Reconnect.h"
#include "app/Texts.h"
#include "radio/Radio.h"
#include "store/Files.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }
QString nowPlaying(const QString &name) { return u8(texts::NowPlayingPrefix) + name + u8(texts::NowPlayingSuffix); }

class ListeningPlayback : public apptest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        fault = radiotest::env("VAVUR_FAULT_URL");
        faultHz = std::stod(radiotest::env("VAVUR_FAULT_TONE"));
        mp3Hz = std::stod(radiotest::env("VAVUR_TONE_MP3"));
    }

    QWidget *keyTarget() const
    {
        QWidget *f = QApplication::focusWidget();
        return f ? f : m_window.get();
    }
    static QString look(MainWindow &w) { return ui::look(w.m_playPauseButton); }
    static QString line(MainWindow &w) { return w.m_nowPlayingLabel->text(); }
    static bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
    {
        return radiotest::waitUntil(pred, timeout);
    }

    // The probe's own waits block the GUI thread, where the reconnect's
    // timers run; this one listens in short stretches and handles events
    // between them.
    static bool waitForToneLive(vavurtest::SoundProbe &probe, double hz, std::chrono::milliseconds timeout)
    {
        return waitFor(
            [&] {
                const vavurtest::Sound s = probe.listen(250ms);
                return !s.silent() && std::abs(s.frequency - hz) <= 20;
            },
            timeout);
    }

    // Requests the fault server has had whose line holds `id`.
    int requestsFor(const std::string &id) const
    {
        const auto r = vavurtest::httpGet(fault + "/_log?has=" + vavurtest::urlEncode("id=" + id));
        EXPECT_EQ(r.status, 200);
        return int(std::count(r.body.begin(), r.body.end(), '\n'));
    }
    QString dropUrl(const std::string &id, const char *rest) const
    {
        return QString::fromStdString(fault + "/drop?id=" + id + "&") + QString::fromLatin1(rest);
    }

    std::string fault;
    double faultHz = 0, mp3Hz = 0;
};

// ---------------------------------------------------------------- now playing

struct TitleCase {
    const char *what;
    const char *query;
    const char *title;
    const char *tip;
};

TEST_F(ListeningPlayback, NowPlayingLineShowsTheStationsTitleAndInfo)
{
    const TitleCase cases[] = {
        {"UTF-8 title, name and bit rate", "name=Fault%20Radio&br=128&title=Bar%C4%B1%C5%9F%20Man%C3%A7o",
         "Barış Manço", "Fault Radio · 128 kbit/s"},
        {"Windows-1254 title", "charset=cp1254&br=64&title=%C3%87a%C4%9Flar", "Çağlar", "Fault Radio · 64 kbit/s"},
        {"no title sent", "metaint=none&name=Sessiz", "", "Sessiz · 128 kbit/s"},
    };
    for (const TitleCase &c : cases) {
        SCOPED_TRACE(c.what);
        m_db.resetTables();
        m_db.addStation(u8("Hata Radyo"), QString::fromStdString(fault + "/icy?") + QString::fromLatin1(c.query));
        MainWindow &w = start();
        vavurtest::SoundProbe probe;
        doubleClick(w.m_allStations, 0);
        ASSERT_TRUE(probe.waitForTone(faultHz, 20, 8s)) << probe.describe();
        EXPECT_TRUE(waitFor([&] { return w.m_nowPlayingLabel->toolTip() == u8(c.tip); }, 5s))
            << w.m_nowPlayingLabel->toolTip().toStdString();
        EXPECT_TRUE(waitFor([&] { return line(w) == u8(c.title); }, 5s)) << line(w).toStdString();
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(w.m_nowPlayingLabel);
        ASSERT_TRUE(acc);
        EXPECT_EQ(acc->text(QAccessible::Name), u8(c.title));
        EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Hata Radyo")));
        // Paused, nothing plays: the line is empty.
        QTest::mouseClick(w.m_playPauseButton, Qt::LeftButton);
        EXPECT_TRUE(line(w).isEmpty());
        QTest::qWait(300);
        EXPECT_TRUE(line(w).isEmpty());
        m_window->close();
        m_window.reset();
    }
}

TEST_F(ListeningPlayback, NowPlayingFollowsATitleChangeAtIcecast)
{
    const std::string mp3 = radiotest::env("VAVUR_STREAM_TITLES_MP3");
    vavurtest::setIcecastTitle(mp3, "Sezen Aksu - Gidiyorum");
    m_db.addStation(u8("Ton Radyo"), QString::fromStdString(mp3));
    MainWindow &w = start();
    // The change comes on the engine's thread; the line changes on the GUI
    // thread only.
    std::atomic<int> offGuiThread{0};
    QObject::connect(w.playback()->nowPlaying(), &NowPlaying::changed, [&] {
        if (QThread::currentThread() != qApp->thread())
            ++offGuiThread;
    });
    doubleClick(w.m_allStations, 0);
    EXPECT_TRUE(waitFor([&] { return line(w) == u8("Sezen Aksu - Gidiyorum"); }, 15s)) << line(w).toStdString();
    vavurtest::setIcecastTitle(mp3, "Müslüm Gürses - Affet");
    EXPECT_TRUE(waitFor([&] { return line(w) == u8("Müslüm Gürses - Affet"); }, 15s)) << line(w).toStdString();
    EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Ton Radyo")));
    EXPECT_EQ(offGuiThread.load(), 0);
}

// Titles the previous station sent just before the listener changed station
// are still on their way to the GUI thread when the new station starts; they
// are for a stream that no longer plays and never show, on the line or over
// the media controls, even when the new station sends no title of its own.
TEST_F(ListeningPlayback, TitleOfThePreviousStationNeverShowsUnderTheNextOne)
{
    // A title block every 2000 bytes, a new title every 0.2 s.
    m_db.addStation(u8("Eski Radyo"),
                    QString::fromStdString(fault + "/icy?every=0.2&metaint=2000&id=" + radiotest::uniqueId()));
    m_db.addStation(u8("Yeni Radyo"),
                    QString::fromStdString(fault + "/icy?metaint=none&name=Yeni&id=" + radiotest::uniqueId()));
    MainWindow &w = start();
    doubleClick(w.m_allStations, 0);
    ASSERT_TRUE(waitFor([&] { return !line(w).isEmpty(); }, 10s));
    // The GUI thread is busy for a while: the titles the engine's thread
    // reports meanwhile wait, posted, for it.
    std::this_thread::sleep_for(1500ms);
    w.m_allStations->selectRow(1);
    w.playSelectedStation(w.m_allStations);
    EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Yeni Radyo")));
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Playing);
    // Whatever was still posted arrives now.
    waitFor([] { return false; }, 1500ms);
    EXPECT_TRUE(line(w).isEmpty()) << line(w).toStdString();
    EXPECT_TRUE(w.playback()->nowPlaying()->title().isEmpty());
    EXPECT_EQ(w.m_nowPlayingLabel->toolTip(), u8("Yeni · 128 kbit/s"));
}

// ---------------------------------------------------------------- keys

TEST_F(ListeningPlayback, EnterPlaysAndSpacePausesAndResumesAtTheSink)
{
    m_db.addStation(u8("Kapalı Radyo"), QString::fromStdString(fault + "/status/404"));
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    w.m_allStations->selectRow(1);
    QTest::keyClick(keyTarget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Ton Radyo")));
    EXPECT_EQ(look(w), u8(ui::LookPause));
    ASSERT_TRUE(probe.waitForTone(mp3Hz, 10, 8s)) << probe.describe();

    QTest::keyClick(keyTarget(), Qt::Key_Space);
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(w.playback()->paused());
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();

    QTest::keyClick(keyTarget(), Qt::Key_Space);
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_TRUE(probe.waitForTone(mp3Hz, 10, 8s)) << probe.describe();

    // Up moves to the dead station; Return tries it as a double-click does.
    QTest::keyClick(keyTarget(), Qt::Key_Up);
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    EXPECT_EQ(w.m_statusLabel->text(), u8(texts::StationDown));
    EXPECT_EQ(look(w), u8(ui::LookPlay));
}

// ---------------------------------------------------------------- reconnect

TEST_F(ListeningPlayback, DroppedStationIsReconnectedAndSoundsAgain)
{
    const std::string id = radiotest::uniqueId();
    m_db.addStation(u8("Kopan Radyo"), dropUrl(id, "play=3&down=4"));
    MainWindow &w = start();
    // Tries every half second instead of after 1, 2, 4 s: the test waits for
    // the server to come back, not for the back-off.
    ReconnectPolicy p;
    p.firstMs = 250;
    p.maxMs = 500;
    w.playback()->reconnector()->setPolicy(p);
    vavurtest::SoundProbe probe;
    doubleClick(w.m_allStations, 0);
    ASSERT_TRUE(probe.waitForTone(faultHz, 20, 8s)) << probe.describe();
    ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_TRUE(waitForToneLive(probe, faultHz, 40s)) << probe.describe();
    EXPECT_TRUE(waitFor([&] { return line(w) != u8(texts::Reconnecting); }, 5s));
    EXPECT_GE(requestsFor(id), 2);
    // The status line kept the double-click's text throughout.
    EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Kopan Radyo")));
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_FALSE(w.playback()->paused());
}

TEST_F(ListeningPlayback, StationThatStaysDownIsTriedUntilTheLimitThenLeftAlone)
{
    const std::string id = radiotest::uniqueId();
    m_db.addStation(u8("Kopan Radyo"), dropUrl(id, "play=2&down=-1"));
    MainWindow &w = start();
    ReconnectPolicy p;
    p.firstMs = 200;
    p.maxMs = 400;
    p.budgetMs = 3000;
    w.playback()->reconnector()->setPolicy(p);
    doubleClick(w.m_allStations, 0);
    ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
    ASSERT_TRUE(waitFor([&] { return !w.playback()->reconnector()->reconnecting(); }, 15s));
    // Given up: nothing plays, a click on the button tries the station again.
    EXPECT_TRUE(line(w).isEmpty());
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(w.playback()->paused());
    EXPECT_EQ(w.playback()->playbackStatus(), QStringLiteral("Paused"));
    EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Kopan Radyo")));
    const int tries = requestsFor(id) - 1;
    // Waits of 200, 400, 400, ... within 3 s: at least 5, at most 9 tries.
    EXPECT_GE(tries, 5);
    EXPECT_LE(tries, 9);
    QTest::qWait(2000);
    EXPECT_EQ(requestsFor(id) - 1, tries) << "still trying after giving up";
}

enum class TakeOver { Pause, OtherStation, Close };

TEST_F(ListeningPlayback, ListenerTakingOverCancelsTheReconnectAtOnce)
{
    const std::pair<const char *, TakeOver> cases[] = {
        {"pause", TakeOver::Pause}, {"another station", TakeOver::OtherStation}, {"close", TakeOver::Close}};
    for (const auto &[what, how] : cases) {
        SCOPED_TRACE(what);
        const std::string id = radiotest::uniqueId();
        m_db.resetTables();
        m_db.addStation(u8("Kopan Radyo"), dropUrl(id, "play=2&down=-1"));
        m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
        MainWindow &w = start();
        // Tries due every 0.6 s instead of after 1 and 3 s, so the wait for
        // none to come is short; the first is still well after the listener
        // takes over.
        ReconnectPolicy p;
        p.firstMs = 600;
        p.maxMs = 600;
        w.playback()->reconnector()->setPolicy(p);
        vavurtest::SoundProbe probe;
        doubleClick(w.m_allStations, 0);
        ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
        const int before = requestsFor(id);
        switch (how) {
        case TakeOver::Pause:
            QTest::mouseClick(w.m_playPauseButton, Qt::LeftButton);
            EXPECT_EQ(look(w), u8(ui::LookPlay));
            EXPECT_TRUE(line(w).isEmpty());
            break;
        case TakeOver::OtherStation:
            doubleClick(w.m_allStations, 1);
            EXPECT_EQ(w.m_statusLabel->text(), nowPlaying(u8("Ton Radyo")));
            EXPECT_TRUE(probe.waitForTone(mp3Hz, 10, 8s)) << probe.describe();
            break;
        case TakeOver::Close:
            w.close();
            EXPECT_EQ(w.radio(), nullptr);
            break;
        }
        EXPECT_FALSE(w.playback()->reconnector()->reconnecting());
        EXPECT_FALSE(w.playback()->reconnector()->retryPending());
        // Three tries were due within 2 s of the drop; none comes.
        QTest::qWait(2000);
        EXPECT_EQ(requestsFor(id), before);
        EXPECT_NE(line(w), u8(texts::Reconnecting));
        m_window->close();
        m_window.reset();
    }
}

} // namespace
