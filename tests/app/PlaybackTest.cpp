// The playback controls of the real main window: double-clicks on station
// items and clicks on the play/pause button, against the real database, the
// local Icecast and the sound at the null sink.
#include "CannedServer.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "radio/EngineLibrary.h"
#include "radio/EngineRadio.h"
#include "store/Files.h"
#include "ui/Style.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>
#include <variant>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }
// The whole status line expected for a station, so a test compares exact text. It names the
// station while it plays and also while it is paused, since a pause leaves the line alone.
QString nowPlaying(const QString &name) { return u8(texts::NowPlayingPrefix) + name + u8(texts::NowPlayingSuffix); }

// Holds the three stream URLs and the short ways to press the button and read it back. The tests
// add their own stations to m_db before start(), and their row numbers count in the order of those
// additions.
class PlaybackControls : public apptest::WindowFixture {
protected:
    // The base fixture is set up first, since the tests rest on its database and window. The URLs
    // come from the environment because the servers are started outside the test.
    void SetUp() override
    {
        WindowFixture::SetUp();
        mp3 = radiotest::qenv("VAVUR_STREAM_MP3");
        ogg = radiotest::qenv("VAVUR_STREAM_OGG");
        // A server does answer at this address, but with an error in place of a stream, so the
        // start fails on the reply and not on a missing host.
        dead = radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/status/404");
    }

    // Sends a real mouse click to the button, so the test goes through the window's own wiring and
    // not straight to the controller.
    static void clickPlayPause(MainWindow &w) { QTest::mouseClick(apptest::controlsOf(w).playPauseButton, Qt::LeftButton); }

    static QString look(MainWindow &w) { return ui::look(apptest::controlsOf(w).playPauseButton); }
    static DWORD channel(MainWindow &w) { return static_cast<EngineRadio *>(w.radio()->backend())->activeStream(); }
    // The URL the engine itself holds, to set against the one the controller reports. The cast is
    // unchecked and radio() is null once the window has closed, so call this only while the window
    // is open and the backend is an EngineRadio.
    static QString radioUrl(MainWindow &w) { return static_cast<EngineRadio *>(w.radio()->backend())->streamUrl(); }

    QString mp3, ogg, dead;
};

TEST_F(PlaybackControls, PlayingStationShowsPauseLookAndSounds)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    // Before anything has played the button offers play and the status line is empty, not filled
    // with a failure or an empty station name.
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(apptest::controlsOf(w).statusLabel->text().isEmpty());

    vavurtest::SoundProbe probe;
    // The call returns only when the start has ended, so text, look and URL are checked without a
    // wait. Only the sound needs time to reach the sink, hence the 8 s for the tone.
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_EQ(w.playback()->stationUrl(), mp3);
    EXPECT_FALSE(w.playback()->paused());
    EXPECT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();
}

TEST_F(PlaybackControls, UnreachableStationIsReportedInTheStatusLine)
{
    m_db.addStation(u8("Kapalı Radyo"), dead);
    MainWindow &w = start();
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), u8(texts::StationDown));
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    // A failed start leaves no URL behind, so there is nothing for a later click to resume. It
    // does not count as a pause either, although the button shows the play look in both states.
    EXPECT_TRUE(w.playback()->stationUrl().isEmpty());
    EXPECT_FALSE(w.playback()->paused());
}

TEST_F(PlaybackControls, PauseSilencesAndResumePlaysAgain)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    const double hz = std::stod(radiotest::env("VAVUR_TONE_MP3"));
    doubleClick(apptest::controlsOf(w).allStations, 0);
    // An assertion that ends the test: without sound first, the silence checked after the pause
    // would prove nothing.
    ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();

    clickPlayPause(w);
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(w.playback()->paused());
    // The look and the flag could change while the stream plays on, so the pause is also checked
    // at the sink.
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();

    clickPlayPause(w);
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_FALSE(w.playback()->paused());
    EXPECT_EQ(w.playback()->stationUrl(), mp3);
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    // The status line keeps the double-click's text throughout.
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
}

// One step of a scenario: a double-click on the catalogue row with that
// index (-1: with no item selected), or a click on the play/pause button.
struct DoubleClick {
    int row;
};
// Carries no data: which alternative the variant holds is all that tells a click from a
// double-click.
struct Click {};
using Step = std::variant<DoubleClick, Click>;

// The URL the controller must report after the last step; None means an empty one. The table names
// it by kind, and the loop turns the kind into an address, because the canned server's URL belongs
// to one case only.
enum class Url { None, Mp3, Ogg, Canned };

// One scenario: the steps in order, then the state expected once the last one is done. Nothing is
// compared between steps.
struct StateCase {
    const char *what;
    std::vector<Step> steps;
    QString status; // the station name for the "Şu anda" text, "!" for the failure text, "" for none
    const char *look;
    Url url;
    // Checked apart from the look because the two do not follow from each other: a station that
    // fails leaves the play look with paused false, and a resume that fails leaves the pause look
    // with paused false.
    bool paused;
    // Ends the canned server after step 0, so the double-click on row 4 finds it and the resume
    // does not. It comes last with a default, so just the cases that need it name it.
    bool stopCannedAfterFirstStep = false;
};

// Drives each case through a window of its own. Example, "after a failed resume, a click pauses":
// row 4 plays, its server goes away, the first click pauses, the second tries to restart and
// fails, which gives the failure text with the pause look, and the third brings the play look and
// paused true. A failed double-click differs from a failed resume: it shows the play look at once.
TEST_F(PlaybackControls, StateTable)
{
    // Catalogue rows: 0 Ton Radyo (MP3), 1 Kapalı Radyo (dead), 2 İkinci
    // Radyo (Ogg), 3 TON RADYO (Ogg: same name in other letter case),
    // 4 Geçici Radyo (a server the test stops).
    const StateCase cases[] = {
        {"click before anything was played", {Click{}}, "", ui::LookPlay, Url::None, true},
        {"second click before anything was played does nothing", {Click{}, Click{}}, "", ui::LookPlay, Url::None, true},
        {"double-click with nothing selected", {DoubleClick{-1}}, "", ui::LookPlay, Url::None, false},
        {"station plays", {DoubleClick{0}}, "Ton Radyo", ui::LookPause, Url::Mp3, false},
        {"pause", {DoubleClick{0}, Click{}}, "Ton Radyo", ui::LookPlay, Url::Mp3, true},
        {"pause and resume", {DoubleClick{0}, Click{}, Click{}}, "Ton Radyo", ui::LookPause, Url::Mp3, false},
        {"pause, then another station",
         {DoubleClick{0}, Click{}, DoubleClick{2}},
         u8("İkinci Radyo"),
         ui::LookPause,
         Url::Ogg,
         false},
        {"pause, another station, pause it",
         {DoubleClick{0}, Click{}, DoubleClick{2}, Click{}},
         u8("İkinci Radyo"),
         ui::LookPlay,
         Url::Ogg,
         true},
        {"station fails", {DoubleClick{1}}, "!", ui::LookPlay, Url::None, false},
        {"station fails, then a click pauses the idle radio",
         {DoubleClick{1}, Click{}},
         "!",
         ui::LookPlay,
         Url::None,
         true},
        {"station fails, further clicks do nothing",
         {DoubleClick{1}, Click{}, Click{}},
         "!",
         ui::LookPlay,
         Url::None,
         true},
        {"a failing station after a playing one",
         {DoubleClick{0}, DoubleClick{1}},
         "!",
         ui::LookPlay,
         Url::None,
         false},
        {"same name in other letter case plays the first row's URL",
         {DoubleClick{3}},
         "TON RADYO",
         ui::LookPause,
         Url::Mp3,
         false},
        {"resume whose restart fails", {DoubleClick{4}, Click{}, Click{}}, "!", ui::LookPause, Url::None, false, true},
        {"after a failed resume, a click pauses",
         {DoubleClick{4}, Click{}, Click{}, Click{}},
         "!",
         ui::LookPlay,
         Url::None,
         true,
         true},
        {"and the click after that does nothing",
         {DoubleClick{4}, Click{}, Click{}, Click{}, Click{}},
         "!",
         ui::LookPlay,
         Url::None,
         true,
         true},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, since a case may destroy it halfway. Its URL is copied
        // straight away, so it can still be compared after the server is gone.
        auto canned =
            std::make_unique<radiotest::CannedServer>("ICY 200 OK\r\nicy-name:Gecici\r\ncontent-type:audio/mpeg\r\n");
        const QString cannedUrl = QString::fromStdString(canned->url());
        // The steps name rows by index, so the table must start empty in each case; stations left
        // from the case before would shift the rows.
        m_db.resetTables();
        m_db.addStation(u8("Ton Radyo"), mp3);
        m_db.addStation(u8("Kapalı Radyo"), dead);
        m_db.addStation(u8("İkinci Radyo"), ogg);
        // Row 0's name in other letters, but with the Ogg URL. The case that double-clicks this
        // row expects Mp3, so the URL shows that the lookup by name ignores case and takes the
        // first match.
        m_db.addStation(u8("TON RADYO"), ogg);
        m_db.addStation(u8("Geçici Radyo"), cannedUrl);
        MainWindow &w = start();

        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (const auto *d = std::get_if<DoubleClick>(&c.steps[i])) {
                // With no item selected there is nothing to double-click, so the selection is
                // cleared and the window's handler is called directly.
                if (d->row < 0) {
                    apptest::controlsOf(w).allStations->selectRow(-1);
                    w.playSelectedStation(apptest::controlsOf(w).allStations);
                } else {
                    doubleClick(apptest::controlsOf(w).allStations, d->row);
                }
            } else {
                clickPlayPause(w);
            }
            // Only after step 0: the station must have started once for the later clicks to be a
            // pause and a resume.
            if (i == 0 && c.stopCannedAfterFirstStep)
                canned.reset();
        }

        // Turns the table's shorthand into the full text: "!" becomes the failure text, an empty
        // string stays empty, and "Ton Radyo" gets the prefix and suffix around it.
        const QString status = c.status == QStringLiteral("!") ? u8(texts::StationDown)
                               : c.status.isEmpty()            ? QString()
                                                               : nowPlaying(c.status);
        EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), status);
        EXPECT_EQ(look(w), u8(c.look));
        const QString url = c.url == Url::Mp3      ? mp3
                            : c.url == Url::Ogg    ? ogg
                            : c.url == Url::Canned ? cannedUrl
                                                   : QString();
        EXPECT_EQ(w.playback()->stationUrl(), url);
        EXPECT_EQ(w.playback()->paused(), c.paused);
        // The checks above do not end the test when they fail, so this is reached after a failed
        // case too and the next one starts with a new window.
        closeWindow();
    }
}

TEST_F(PlaybackControls, DoubleClickWhileAnotherStationBuffersPlaysTheLaterOne)
{
    // A station that trickles: its start is still buffering when the second
    // double-click comes in through the event pump.
    m_db.addStation(u8("Yavaş Radyo"), radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/slow?rate=4000"));
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    // Set before the double-click below, because that call does not return until its start is
    // over. The timer fires from the event pump inside it, 300 ms into the buffering.
    QTimer::singleShot(300, &w, [&] { doubleClick(apptest::controlsOf(w).allStations, 1); });
    doubleClick(apptest::controlsOf(w).allStations, 0);
    // Both starts are over here. The first, as it unwinds, must not put its own look or station
    // name over those of the later one.
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
    EXPECT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();
}

TEST_F(PlaybackControls, DoubleClickWhileAnotherBuffersThenPauseAndPlayResumesTheLaterOne)
{
    const QString slow = radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/slow?rate=4000");
    m_db.addStation(u8("Yavaş Radyo"), slow);
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    QTimer::singleShot(300, &w, [&] { doubleClick(apptest::controlsOf(w).allStations, 1); });
    doubleClick(apptest::controlsOf(w).allStations, 0);
    // The later station is the one a resume plays.
    EXPECT_EQ(w.playback()->stationUrl(), mp3);
    EXPECT_EQ(look(w), u8(ui::LookPause));
    // Pausing and resuming shows that the URL kept for a resume is really the one used, not just
    // the one reported.
    clickPlayPause(w);
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    clickPlayPause(w);
    EXPECT_EQ(w.playback()->stationUrl(), mp3);
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();
}

TEST_F(PlaybackControls, PauseWhileBufferingKeepsThePlayLook)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    // Slow enough that the start is still buffering when the click comes.
    const QString slow = radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/slow?rate=4000");
    m_db.addStation(u8("Yavaş Radyo"), slow);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    QTimer::singleShot(300, &w, [&] { clickPlayPause(w); });
    doubleClick(apptest::controlsOf(w).allStations, 1);
    // The pause came in the middle of the start, so the end of that start must not clear the flag
    // or bring the pause look back.
    EXPECT_TRUE(w.playback()->paused());
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Yavaş Radyo")));
    // A resume starts the paused station anew.
    EXPECT_EQ(w.playback()->stationUrl(), slow);
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    clickPlayPause(w);
    EXPECT_FALSE(w.playback()->paused());
    EXPECT_EQ(w.playback()->stationUrl(), slow);
    EXPECT_EQ(look(w), u8(ui::LookPause));
}

// Playing one station, the listener double-clicks another and, while that
// one is still opening, pauses and resumes: the status line names the new
// station, and the new station is the one that plays.
TEST_F(PlaybackControls, ResumeInsideAnUnfinishedStartPlaysTheStationTheStatusLineNames)
{
    // The fault server's station answers after 1.5 s, with its own tone.
    const QString late = radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/icy?delay=1.5");
    m_db.addStation(u8("Ton Radyo"), mp3);
    m_db.addStation(u8("Geç Radyo"), late);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    // The first station has to be heard, so that there is an earlier station which a resume could
    // wrongly go back to.
    ASSERT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();

    // Noted inside the callback, because the second click has already undone the pause when the
    // double-click returns.
    bool pausedInside = false;
    // 300 ms lies well within the server's delay of 1.5 s, so both clicks arrive before the new
    // station has answered.
    QTimer::singleShot(300, &w, [&] {
        clickPlayPause(w);
        pausedInside = w.playback()->paused();
        clickPlayPause(w);
    });
    doubleClick(apptest::controlsOf(w).allStations, 1);
    EXPECT_TRUE(pausedInside);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Geç Radyo")));
    // The engine's URL is checked beside the controller's two: the controller could name the new
    // station while the engine still played the old one.
    EXPECT_EQ(radioUrl(w), late);
    EXPECT_EQ(w.playback()->stationUrl(), late);
    EXPECT_EQ(w.playback()->playingUrl(), late);
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Playing);
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_FAULT_TONE")), 20, 8s)) << probe.describe();
}

// A station that cannot be opened: the status line says so in its one text,
// and the now-playing line's tooltip says why, as the engine found it.
TEST_F(PlaybackControls, FailedStartSaysWhyInTheNowPlayingTooltip)
{
    const QString fault = radiotest::qenv("VAVUR_FAULT_URL");
    // A case's index is also its row in the list, since the stations are added in this order.
    const struct {
        const char *what;
        QString url;
        const char *reason;
    } cases[] = {
        {"not found", fault + QStringLiteral("/status/404"), texts::FailureRefused},
        {"nobody listening", QStringLiteral("http://127.0.0.1:1/kanal"), texts::FailureRefused},
        {"head, then silence", fault + QStringLiteral("/silent-body?secs=30"), texts::FailureTimedOut},
        {"no audio in the body", fault + QStringLiteral("/status/200"), texts::FailureFormat},
    };
    for (const auto &c : cases)
        m_db.addStation(QString::fromUtf8(c.what), c.url);
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    // Short engine time-outs, so the silent station fails within seconds.
    ASSERT_TRUE(bass::BASS_SetConfig && bass::BASS_GetConfig);
    // These settings belong to the engine library, not to this window, so the old values are kept
    // and put back at the end; otherwise later tests in the same process would run with the short
    // ones.
    const DWORD connectBefore = bass::BASS_GetConfig(BASS_CONFIG_NET_TIMEOUT);
    const DWORD readBefore = bass::BASS_GetConfig(BASS_CONFIG_NET_READTIMEOUT);
    bass::BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1500);
    // In milliseconds. The silent station holds its connection for 30 s, so it is this read
    // time-out that ends its start and gives the timed-out reason.
    bass::BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 1500);
    // The row of the station that plays, added after the failing ones: with four cases it is row
    // 4.
    const int playing = int(std::size(cases));
    for (int row = 0; row < playing; ++row) {
        SCOPED_TRACE(cases[row].what);
        doubleClick(apptest::controlsOf(w).allStations, row);
        EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), u8(texts::StationDown));
        EXPECT_EQ(apptest::controlsOf(w).nowPlayingLabel->toolTip(), u8(cases[row].reason));
        EXPECT_TRUE(apptest::controlsOf(w).nowPlayingLabel->text().isEmpty());
        // A station that plays afterwards takes the reason away.
        doubleClick(apptest::controlsOf(w).allStations, playing);
        EXPECT_EQ(w.playback()->state(), PlaybackController::State::Playing);
        // Asks only that the reason is gone, not that the tooltip is empty.
        EXPECT_NE(apptest::controlsOf(w).nowPlayingLabel->toolTip(), u8(cases[row].reason));
    }
    // Reached even when a check in the loop fails, since those checks do not end the test.
    bass::BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, connectBefore);
    bass::BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, readBefore);
}

TEST_F(PlaybackControls, CloseWhileBufferingWaitsForTheStartThenCloses)
{
    m_db.addStation(u8("Yavaş Radyo"), radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/slow?rate=8000"));
    MainWindow &w = start();
    bool stillOpenAfterRequest = false;
    bool radioAliveAfterRequest = false;
    // The close comes while the start is still running further down the stack. Destroying the
    // radio at this point would take it away from the call that is using it, so the window and the
    // radio must both outlast the request.
    QTimer::singleShot(300, &w, [&] {
        w.close();
        stillOpenAfterRequest = w.isVisible();
        radioAliveAfterRequest = w.radio() != nullptr;
    });
    doubleClick(apptest::controlsOf(w).allStations, 0);
    // The close request was held back while the start ran...
    EXPECT_TRUE(stillOpenAfterRequest);
    EXPECT_TRUE(radioAliveAfterRequest);
    // ...and carried out once it had returned.
    EXPECT_FALSE(w.isVisible());
    // Read after the double-click has returned, which is when the held-back close must have run,
    // without a second request.
    EXPECT_EQ(w.radio(), nullptr);
}

TEST_F(PlaybackControls, CloseDestroysTheRadioOnceAndSilences)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(probe.waitForTone(std::stod(radiotest::env("VAVUR_TONE_MP3")), 10, 8s)) << probe.describe();
    w.close();
    EXPECT_EQ(w.radio(), nullptr);
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    w.releaseRadio(); // a second close finds no radio and does nothing
    EXPECT_EQ(w.radio(), nullptr);
    // With the radio gone, the button does nothing.
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Stopped);
    // The button still exists after the close, so its click has to cope with a null radio and
    // leave the state at Stopped.
    clickPlayPause(w);
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Stopped);
}

} // namespace
