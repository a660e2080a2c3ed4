// The main window's listening aids without a stream: the keys that play a
// station and open the search, the now-playing line and its tooltip, and
// the back-off of the reconnect. What the line takes from a real radio, on
// the engine's thread too, is ListeningPlaybackTest's.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Reconnect.h"
#include "app/StationList.h"
#include "app/Texts.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }
QString nowPlayingStatus(const QString &name)
{
    return u8(texts::NowPlayingPrefix) + name + u8(texts::NowPlayingSuffix);
}

class Listening : public ::testing::Test {
protected:
    static void SetUpTestSuite() { apptest::app(); }

    // A shown window whose three lists hold the same two stations.
    void SetUp() override
    {
        w = std::make_unique<MainWindow>();
        for (StationList *l : {apptest::controlsOf(*w).allStations, apptest::controlsOf(*w).searchResults, apptest::controlsOf(*w).favouriteStations}) {
            l->addItem(QStringLiteral("Rock FM"), 1, 0);
            l->addItem(QStringLiteral("Mavi Radyo"), 2, 0);
        }
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        // Keys go where the X server's input focus is.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }

    // Where a key goes as the listener presses it: to the focused control,
    // or to the window when none has the focus.
    QWidget *keyTarget() const
    {
        QWidget *f = QApplication::focusWidget();
        return f ? f : w.get();
    }

    std::unique_ptr<MainWindow> w;
};

// ---------------------------------------------------------------- keys

struct EnterCase {
    const char *what;
    int tab;
    int row; // selected row, -1 none
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *station; // status expected afterwards, "" for none
};

TEST_F(Listening, EnterPlaysTheSelectedStationOfTheShownList)
{
    const EnterCase cases[] = {
        {"Return on all stations", 0, 1, Qt::Key_Return, Qt::NoModifier, "Mavi Radyo"},
        {"keypad Enter on all stations", 0, 0, Qt::Key_Enter, Qt::KeypadModifier, "Rock FM"},
        {"Return in the search box", 1, 0, Qt::Key_Return, Qt::NoModifier, "Rock FM"},
        {"keypad Enter in the search box", 1, 1, Qt::Key_Enter, Qt::KeypadModifier, "Mavi Radyo"},
        {"Return on favourites", 2, 1, Qt::Key_Return, Qt::NoModifier, "Mavi Radyo"},
        {"nothing selected", 0, -1, Qt::Key_Return, Qt::NoModifier, ""},
        {"Ctrl+Return is not a play key", 0, 0, Qt::Key_Return, Qt::ControlModifier, ""},
    };
    StationList *lists[] = {apptest::controlsOf(*w).allStations, apptest::controlsOf(*w).searchResults, apptest::controlsOf(*w).favouriteStations};
    for (const EnterCase &c : cases) {
        SCOPED_TRACE(c.what);
        w->setStatus(QString());
        apptest::controlsOf(*w).tabs->setCurrentIndex(c.tab);
        // On the search tab the keys go to the box; with "o" searched for
        // both stations are among the results.
        if (c.tab == 1) {
            apptest::controlsOf(*w).searchBox->setText(QStringLiteral("o"));
            w->filterSearchResults(0, QStringLiteral("o"));
        }
        for (StationList *l : lists)
            l->selectRow(-1);
        lists[c.tab]->selectRow(c.row);
        QTest::keyClick(keyTarget(), c.key, c.modifiers);
        EXPECT_EQ(apptest::controlsOf(*w).statusLabel->text(), *c.station ? nowPlayingStatus(QString::fromUtf8(c.station)) : QString());
    }
}

TEST_F(Listening, EnterInTheSearchPlaysTheResultTheListenerSelected)
{
    // "rock" typed: the list shows what matches "roc" (the search is one
    // key behind); the listener picks a result and presses Enter, which
    // also brings the search up to "rock" and renews the list.
    apptest::controlsOf(*w).searchResults->clearItems();
    apptest::controlsOf(*w).searchResults->addItem(QStringLiteral("Rococo FM"), 1, 0);
    apptest::controlsOf(*w).searchResults->addItem(QStringLiteral("Rock FM"), 2, 0);
    apptest::controlsOf(*w).tabs->setCurrentIndex(1);
    apptest::controlsOf(*w).searchBox->setFocus();
    QTest::keyClicks(apptest::controlsOf(*w).searchBox, QStringLiteral("rock"));
    ASSERT_EQ(apptest::controlsOf(*w).searchResults->visibleCount(), 2);
    apptest::controlsOf(*w).searchResults->selectRow(1);
    QTest::keyClick(apptest::controlsOf(*w).searchBox, Qt::Key_Return);
    EXPECT_EQ(apptest::controlsOf(*w).statusLabel->text(), nowPlayingStatus(QStringLiteral("Rock FM")));
    EXPECT_EQ(apptest::controlsOf(*w).searchResults->visibleCount(), 1);
}

TEST_F(Listening, ArrowsMoveTheSelectionOfTheShownList)
{
    for (int tab : {0, 1, 2}) {
        SCOPED_TRACE(tab);
        apptest::controlsOf(*w).tabs->setCurrentIndex(tab);
        StationList *list = tab == 0 ? apptest::controlsOf(*w).allStations : tab == 1 ? apptest::controlsOf(*w).searchResults : apptest::controlsOf(*w).favouriteStations;
        // The search filters one key behind: with "o" typed, the next key
        // shows both stations (a new result list, nothing selected), and
        // Down then selects the first.
        if (tab == 1) {
            QTest::keyClicks(apptest::controlsOf(*w).searchBox, QStringLiteral("o"));
            QTest::keyClick(keyTarget(), Qt::Key_Down);
            ASSERT_EQ(list->visibleCount(), 2);
        } else {
            list->selectRow(0);
        }
        ASSERT_EQ(list->selectedRow(), 0);
        QTest::keyClick(keyTarget(), Qt::Key_Down);
        EXPECT_EQ(list->selectedRow(), 1);
        QTest::keyClick(keyTarget(), Qt::Key_Up);
        EXPECT_EQ(list->selectedRow(), 0);
    }
}

TEST_F(Listening, SpaceTypesInTheSearchBoxAndIsNoPlayKeyThere)
{
    apptest::controlsOf(*w).tabs->setCurrentIndex(1);
    apptest::controlsOf(*w).searchBox->setFocus();
    QTest::keyClicks(apptest::controlsOf(*w).searchBox, QStringLiteral("a b"));
    EXPECT_EQ(apptest::controlsOf(*w).searchBox->text(), QStringLiteral("a b"));
}

TEST_F(Listening, NothingTypedOnAnotherTabReachesTheHiddenSearchBox)
{
    // The listener searched, then went to another tab: what is typed there
    // is not searched for, and the next search starts from an empty box.
    // The box may have the keyboard when its tab goes (the listener clicked
    // into it) or while its tab is hidden (it is focused as the window is
    // made); either way the keys are the window's.
    for (const bool focusedWhileHidden : {false, true})
    for (int to : {0, 2}) {
        SCOPED_TRACE(to);
        SCOPED_TRACE(focusedWhileHidden ? "focused while hidden" : "clicked into, then its tab left");
        apptest::controlsOf(*w).tabs->setCurrentIndex(1);
        QTest::mouseClick(apptest::controlsOf(*w).searchBox, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), apptest::controlsOf(*w).searchBox);
        apptest::controlsOf(*w).searchBox->clear();
        apptest::controlsOf(*w).tabs->setCurrentIndex(to);
        if (focusedWhileHidden)
            apptest::controlsOf(*w).searchBox->setFocus();
        QTest::keyClick(keyTarget(), Qt::Key_Space);
        QTest::keyClicks(keyTarget(), QStringLiteral("rock"));
        EXPECT_TRUE(apptest::controlsOf(*w).searchBox->text().isEmpty())
            << qPrintable(apptest::controlsOf(*w).searchBox->text());
        EXPECT_NE(QApplication::focusWidget(), apptest::controlsOf(*w).searchBox);
        apptest::controlsOf(*w).tabs->setCurrentIndex(1);
        EXPECT_EQ(QApplication::focusWidget(), apptest::controlsOf(*w).searchBox);
    }
}

TEST_F(Listening, TabReachesEveryButtonAndMarksIt)
{
    for (int tab : {0, 1, 2}) {
        SCOPED_TRACE(tab);
        apptest::controlsOf(*w).tabs->setCurrentIndex(tab);
        QToolButton *buttons[] = {apptest::controlsOf(*w).infoButton, apptest::controlsOf(*w).favouritesButton,
                                  apptest::controlsOf(*w).playPauseButton};
        // Each button as it looks without the keyboard.
        std::map<QToolButton *, QImage> unmarked;
        for (QToolButton *b : buttons)
            unmarked[b] = b->grab().toImage();
        std::set<QWidget *> reached;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(keyTarget(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
            if (auto *b = qobject_cast<QToolButton *>(QApplication::focusWidget()); b && unmarked.count(b))
                EXPECT_NE(b->grab().toImage(), unmarked[b]) << qPrintable(b->objectName()) << " shows no focus";
        }
        for (QToolButton *b : buttons)
            EXPECT_TRUE(reached.count(b)) << qPrintable(b->objectName()) << " is not reached with Tab";
        EXPECT_FALSE(reached.count(apptest::controlsOf(*w).searchBox) && tab != 1) << "Tab reached the hidden box";
    }
}

TEST_F(Listening, CtrlFOpensTheSearchWithTheBoxFocused)
{
    for (int from : {0, 2, 1}) {
        SCOPED_TRACE(from);
        apptest::controlsOf(*w).tabs->setCurrentIndex(from);
        QTest::keyClick(keyTarget(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(apptest::controlsOf(*w).tabs->currentWidget(), apptest::controlsOf(*w).searchPage);
        EXPECT_EQ(QApplication::focusWidget(), apptest::controlsOf(*w).searchBox);
    }
    // What is typed next is searched for.
    apptest::controlsOf(*w).searchBox->clear();
    QTest::keyClicks(keyTarget(), QStringLiteral("rock"));
    EXPECT_EQ(apptest::controlsOf(*w).searchBox->text(), QStringLiteral("rock"));
}

// ---------------------------------------------------------------- now playing

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(widget);
    return i ? i->text(QAccessible::Name) : QStringLiteral("<none>");
}

struct InfoCase {
    const char *name;
    const char *bitRate;
    const char *tip;
};

TEST_F(Listening, NowPlayingLineShowsTitleNoticeAndStationInfo)
{
    NowPlaying &now = *w->playback()->nowPlaying();
    QLabel *line = apptest::controlsOf(*w).nowPlayingLabel;
    EXPECT_TRUE(line->text().isEmpty());
    now.clear();
    now.setTitle(QStringLiteral("Barış Manço - Dağlar Dağlar"));
    EXPECT_EQ(line->text(), QStringLiteral("Barış Manço - Dağlar Dağlar"));
    EXPECT_EQ(accessibleName(line), line->text());
    now.setReconnecting(true);
    EXPECT_EQ(line->text(), u8(texts::Reconnecting));
    EXPECT_EQ(accessibleName(line), u8(texts::Reconnecting));
    now.setReconnecting(false);
    EXPECT_EQ(line->text(), QStringLiteral("Barış Manço - Dağlar Dağlar"));

    const InfoCase infos[] = {
        {"Fault Radio", "bitrate: 128", "Fault Radio · 128 kbit/s"},
        {"Unknown!", "bitrate: 64", "64 kbit/s"},
        {"Kral FM", "Unknown!", "Kral FM"},
        {"Unknown!", "Unknown!", ""},
    };
    for (const InfoCase &c : infos) {
        SCOPED_TRACE(c.name);
        now.setStationInfo(QString::fromUtf8(c.name), QString::fromUtf8(c.bitRate));
        EXPECT_EQ(line->toolTip(), QString::fromUtf8(c.tip));
    }
    // The status line is not touched by any of it.
    EXPECT_TRUE(apptest::controlsOf(*w).statusLabel->text().isEmpty());
    now.clear();
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_TRUE(line->toolTip().isEmpty());
}

// The tooltip's format line says what of the stream is known, in order;
// clearing forgets it.
TEST_F(Listening, NowPlayingTooltipTellsTheStreamsFormat)
{
    NowPlaying &now = *w->playback()->nowPlaying();
    QLabel *line = apptest::controlsOf(*w).nowPlayingLabel;
    struct FormatCase {
        StreamFormat format;
        const char *tip;
    };
    const FormatCase cases[] = {
        {{QStringLiteral("MP3"), 44100, 2, 128}, "Kral FM · 128 kbit/s\nMP3 · 128 kbit/s · 44,1 kHz · stereo"},
        {{QStringLiteral("Opus"), 48000, 1, 0}, "Kral FM · 128 kbit/s\nOpus · 48 kHz · mono"},
        {{QStringLiteral("AAC"), 22050, 6, 0}, "Kral FM · 128 kbit/s\nAAC · 22,1 kHz · 6 kanal"},
        {{QString(), 8000, 0, 0}, "Kral FM · 128 kbit/s\n8 kHz"},
        {{}, "Kral FM · 128 kbit/s"},
    };
    now.clear();
    // A title that fits the line is not repeated in the tooltip.
    now.setTitle(QStringLiteral("Sezen Aksu - Gidiyorum"));
    now.setStationInfo(QStringLiteral("Kral FM"), QStringLiteral("bitrate: 128"));
    EXPECT_EQ(line->text(), QStringLiteral("Sezen Aksu - Gidiyorum"));
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.tip);
        now.setStreamFormat(c.format);
        EXPECT_EQ(line->toolTip(), QString::fromUtf8(c.tip));
    }
    now.setStreamFormat(cases[0].format);
    now.clear();
    EXPECT_EQ(now.streamFormat(), StreamFormat{});
    EXPECT_TRUE(line->toolTip().isEmpty());
}

TEST_F(Listening, NowPlayingTooltipSaysWhyAStartFailed)
{
    NowPlaying &now = *w->playback()->nowPlaying();
    QLabel *line = apptest::controlsOf(*w).nowPlayingLabel;
    const std::pair<OpenFailure, const char *> cases[] = {
        {OpenFailure::NoConnection, texts::FailureNoConnection},
        {OpenFailure::TimedOut, texts::FailureTimedOut},
        {OpenFailure::Refused, texts::FailureRefused},
        {OpenFailure::Certificate, texts::FailureCertificate},
        {OpenFailure::Format, texts::FailureFormat},
        {OpenFailure::Other, texts::FailureOther},
    };
    for (const auto &[reason, text] : cases) {
        SCOPED_TRACE(text);
        now.setStationInfo(QStringLiteral("Kral FM"), QStringLiteral("bitrate: 128"));
        now.setTitle(QStringLiteral("Eski parça"));
        now.setFailure(PlaybackController::failureText(reason));
        EXPECT_EQ(line->toolTip(), u8(text));
        EXPECT_TRUE(line->text().isEmpty());
        // The next start clears it.
        now.clear();
        EXPECT_TRUE(line->toolTip().isEmpty());
    }
}

// ---------------------------------------------------------------- reconnect

TEST(ReconnectPolicyTest, WaitsDoubleFromOneSecondUpToThirty)
{
    const std::pair<int, int> waits[] = {{0, 1000},  {1, 2000},  {2, 4000},  {3, 8000},
                                         {4, 16000}, {5, 30000}, {6, 30000}, {1000, 30000}};
    const ReconnectPolicy p;
    for (const auto &[n, ms] : waits)
        EXPECT_EQ(p.delayMs(n), ms) << n;
    EXPECT_EQ(p.budgetMs, 600000);
}

TEST(ReconnectPolicyTest, TriesStopOnceTheBudgetIsSpent)
{
    apptest::app();
    Reconnector r;
    ReconnectPolicy p;
    p.firstMs = 20;
    p.maxMs = 80;
    p.budgetMs = 400;
    p.watchMs = 10;
    r.setPolicy(p);
    QSignalSpy dropped(&r, &Reconnector::dropped);
    QSignalSpy due(&r, &Reconnector::retryDue);
    EXPECT_FALSE(r.scheduleRetry()); // no drop, no episode
    bool ended = false;
    r.watch([&] { return ended; });
    QTest::qWait(50);
    EXPECT_EQ(dropped.count(), 0);
    ended = true;
    ASSERT_TRUE(dropped.wait(1000));
    EXPECT_TRUE(r.reconnecting());
    // Every try fails at once: the waits are 20, 40, 80, 80, ... until the
    // next one would start after 400 ms.
    int made = 0;
    while (r.scheduleRetry()) {
        ASSERT_TRUE(due.wait(1000));
        ++made;
        ASSERT_LT(made, 50) << "tries never stop";
    }
    EXPECT_GE(made, 4);
    EXPECT_LE(made, 7);
    EXPECT_FALSE(r.retryPending());
    r.cancel();
    EXPECT_FALSE(r.reconnecting());
}

TEST(ReconnectPolicyTest, CancelStopsWatchAndPendingTry)
{
    apptest::app();
    Reconnector r;
    ReconnectPolicy p;
    p.firstMs = 30;
    p.watchMs = 10;
    r.setPolicy(p);
    QSignalSpy dropped(&r, &Reconnector::dropped);
    QSignalSpy due(&r, &Reconnector::retryDue);
    r.watch([] { return true; });
    ASSERT_TRUE(dropped.wait(1000));
    ASSERT_TRUE(r.scheduleRetry());
    r.cancel();
    QTest::qWait(150);
    EXPECT_EQ(due.count(), 0);
    // A watch cancelled before its stream ends reports nothing.
    r.watch([] { return true; });
    r.cancel();
    QTest::qWait(50);
    EXPECT_EQ(dropped.count(), 1);
}

TEST(ReconnectPolicyTest, ADropRightAfterAReconnectKeepsBackingOff)
{
    apptest::app();
    Reconnector r;
    ReconnectPolicy p;
    p.firstMs = 10;
    p.maxMs = 1000;
    p.stableMs = 5000;
    p.watchMs = 10;
    r.setPolicy(p);
    QSignalSpy dropped(&r, &Reconnector::dropped);
    for (int i = 0; i < 3; ++i) {
        r.watch([] { return true; });
        ASSERT_TRUE(dropped.wait(1000));
        ASSERT_TRUE(r.scheduleRetry());
    }
    EXPECT_EQ(r.tries(), 3);
    EXPECT_EQ(r.policy().delayMs(r.tries()), 80);
    // A stream that stays up past stableMs ends the episode.
    p.stableMs = 30;
    r.setPolicy(p);
    bool ended = false;
    r.watch([&] { return ended; });
    QTest::qWait(100);
    EXPECT_FALSE(r.reconnecting());
    EXPECT_EQ(r.tries(), 0);
    r.cancel();
}

} // namespace
