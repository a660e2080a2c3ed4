// The main window without the database: caption and placement arithmetic,
// the flat station list, the search filter driven by real key events, the
// window's layout, its looks and what assistive technology hears, and the
// default error report of the application object.
#include "AppTestSupport.h"
#include "CaseName.h"

#include "app/MainWindow.h"
#include "app/StartUp.h"
#include "app/StationList.h"
#include "app/Texts.h"
#include "app/WindowPlacement.h"
#include "ui/MessageBox.h"
#include "ui/Style.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <functional>
#include <variant>

using apptest::controlsOf;
using apptest::WindowControls;

namespace {

// Exercises the main window from the outside: returned strings and points, model rows and signals,
// widget geometry, accessible names and the message boxes that a watcher records. The fixtures for
// widgets call apptest::app() before the first test of a suite, and the tests then build their own
// window and reach its controls through controlsOf. Search tests fill the result list by hand with
// hidden items, send key events to the box and compare what became visible. Where a test changes
// state of the whole process, the default locale or an environment variable, it is put back so
// that later tests do not see it.
QString u8(const char *s) { return QString::fromUtf8(s); }

// Base fixture for tests that create widgets. Derived fixtures inherit the suite set-up, so they
// need no set-up of their own to have an application object.
class MainWindowTest : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. Qt requires the application object to exist
    // before a QWidget is constructed, and the test bodies construct theirs straight away.
    static void SetUpTestSuite() { apptest::app(); }
};

// ---------------------------------------------------------------- caption

struct VersionCase {
    // Made the default locale while the text is produced, so a versionText that formatted by the
    // default locale would show up as a comma or foreign digits.
    const char *locale;
    double version;
    const char *text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.locale << ' ' << c.version; }

class MainWindowVersionText : public MainWindowTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MainWindowVersionText, ShortestFormWithPoint)
{
    const VersionCase &c = GetParam();
    // A default-constructed QLocale is a copy of the current default, so it has to be taken before
    // setDefault replaces it.
    const QLocale before;
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    const QString text = versionText(c.version);
    // Restored before the comparison. The text is already computed, and a failed expectation
    // cannot leave the foreign locale behind for the next test.
    QLocale::setDefault(before);
    EXPECT_EQ(text, QString::fromLatin1(c.text));
}

// The cases pair one number with several locales to show that the locale has no effect. For the
// digit limit, 0.1 + 0.2 is stored as 0.30000000000000004 and becomes 0.3 at 15 digits, while
// 2.123456789012345678 is cut after 14 decimals and rounds up to end in 35. The value 1234567 also
// shows that a large whole number is written out without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Locales, MainWindowVersionText,
    ::testing::Values(VersionCase{"de_DE", 2.0, "2"}, VersionCase{"de_DE", 2.5, "2.5"}, VersionCase{"tr_TR", 2.0, "2"},
                      VersionCase{"tr_TR", 2.5, "2.5"}, VersionCase{"en_US", 2.0, "2"},
                      VersionCase{"en_US", 2.5, "2.5"}, VersionCase{"tr_TR", 10.25, "10.25"},
                      // No digit grouping, whatever the locale groups by.
                      VersionCase{"de_DE", 1234.5, "1234.5"}, VersionCase{"en_US", 1234567.0, "1234567"},
                      // At most 15 significant digits.
                      VersionCase{"de_DE", 0.1 + 0.2, "0.3"},
                      VersionCase{"tr_TR", 2.123456789012345678, "2.12345678901235"},
                      // Locales with digits of their own still read 2.
                      VersionCase{"ar_EG", 2.0, "2"}, VersionCase{"fa_IR", 2.5, "2.5"},
                      VersionCase{"ar_SA", 1234.5, "1234.5"}, VersionCase{"mr_IN", 2.0, "2"}),
    [](const auto &info) {
        // Test names must be unique within the suite. Locales and versions each repeat in the
        // list, so the name needs both parts.
        return vavurtest::caseName(info.param.locale) + '_' + vavurtest::caseName(info.param.version);
    });

// -------------------------------------------------------------- placement

struct PlaceCase {
    // The outer size counts the window manager's frame, which is why the same screen appears with
    // 307x480 and with the larger 309x511.
    QSize screen, outer;
    QPoint place;
};

void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.screen.width() << 'x' << c.screen.height() << " / " << c.outer.width() << 'x' << c.outer.height();
}

// Derives from the plain GoogleTest base, not from MainWindowTest, because lowerRightPlace is
// called with sizes alone and no widget is made.
class MainWindowPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(MainWindowPlace, SixtyPixelsFromTheCorner)
{
    const PlaceCase &c = GetParam();
    EXPECT_EQ(lowerRightPlace(c.screen, c.outer), c.place);
}

// Each coordinate is screen minus window minus 60, but not below 0. For 1920x1080 and 307x480 that
// gives 1920 - 307 - 60 = 1553 and 1080 - 480 - 60 = 540. For 400x500 the axes part ways: 400 -
// 307 - 60 = 33 stays, while 500 - 480 - 60 = -20 becomes 0.
INSTANTIATE_TEST_SUITE_P(Screens, MainWindowPlace,
                         ::testing::Values(PlaceCase{{1920, 1080}, {307, 480}, {1553, 540}}, // no frame
                                           PlaceCase{
                                               {1920, 1080}, {309, 511}, {1860 - 309, 1020 - 511}}, // with a frame
                                           PlaceCase{{1280, 1024}, {307, 480}, {913, 484}},
                                           PlaceCase{{3840, 2160}, {323, 512}, {3457, 1588}},
                                           // A screen too small for the margin keeps the window's
                                           // top and left edges on it.
                                           PlaceCase{{320, 480}, {307, 480}, {0, 0}},
                                           PlaceCase{{400, 500}, {307, 480}, {33, 0}},
                                           PlaceCase{{200, 300}, {307, 480}, {0, 0}}),
                         [](const auto &info) {
                             // Gives names such as 1920x1080_screen_307x480_window. The window
                             // size has to be in there because the 1920x1080 screen occurs twice.
                             const PlaceCase &c = info.param;
                             return std::to_string(c.screen.width()) + 'x' + std::to_string(c.screen.height())
                                    + "_screen_" + std::to_string(c.outer.width()) + 'x'
                                    + std::to_string(c.outer.height()) + "_window";
                         });

// While the follow time runs, a change of the window's outer size (a window
// manager's frame arriving) places it anew; once the time is over, a move the
// listener makes stays.
class FramePlacement : public MainWindowTest {
protected:
    // Runs even when an ASSERT leaves the test early, so a follow time set here does not reach
    // windows made by later tests.
    void TearDown() override { qunsetenv("VAVUR_FRAME_FOLLOW_MS"); }

    // Takes the full geometry of the primary screen, not the part left free by panels, so the
    // expected corner is measured from the physical screen edge.
    static QSize screen() { return QGuiApplication::primaryScreen()->geometry().size(); }
    // Works out the expected place from the frame the window has at this moment. The same check
    // therefore holds with or without a window manager's frame, and turns false as soon as the
    // outer size changes without a new placement.
    static bool atTheCorner(const QWidget &w)
    {
        return w.frameGeometry().topLeft() == lowerRightPlace(screen(), w.frameGeometry().size());
    }
};

TEST_F(FramePlacement, AnOuterSizeThatChangesWhileFollowedIsPlacedAgain)
{
    // Far longer than the 10 seconds waited below, so the follow time cannot end before the check
    // does, even on a slow machine.
    qputenv("VAVUR_FRAME_FOLLOW_MS", "60000");
    QWidget w;
    w.setFixedSize(200, 100);
    auto *placement = new WindowPlacement(&w);
    placement->place();
    ASSERT_TRUE(atTheCorner(w));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Plays the part of a frame that arrives late: the outer size changes after the first
    // placement. On a 1920x1080 screen without a frame, the right place moves from 1660,920 to
    // 1610,860, so a window that was not placed again fails the check.
    w.setFixedSize(250, 160);
    // Resizing and moving a shown window may take effect only after events have been processed, so
    // the condition is polled for up to 10 seconds instead of being tested once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return atTheCorner(w); }, 10000))
        << "at " << w.frameGeometry().x() << ',' << w.frameGeometry().y();
}

TEST_F(FramePlacement, AfterTheFollowTimeTheListenersMoveStays)
{
    // Short, so that the follow time runs out soon after the window is shown and the loop below
    // needs few rounds.
    qputenv("VAVUR_FRAME_FOLLOW_MS", "100");
    QWidget w;
    w.setFixedSize(200, 100);
    auto *placement = new WindowPlacement(&w);
    placement->place();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Once the follow time is over (however late its timer comes under
    // load) a move stays: each try is given time to be undone.
    const bool stays = QTest::qWaitFor(
        [&] {
            // The move is repeated in every round. If a round still falls inside the follow time,
            // the window may be put back during the wait, the comparison fails and the next round
            // tries again, for 20 seconds at most.
            w.move(10, 20);
            QTest::qWait(200);
            return w.pos() == QPoint(10, 20);
        },
        20000);
    // The position is printed on failure because it tells a window that was put back in the corner
    // from one that never reached 10,20.
    EXPECT_TRUE(stays) << "at " << w.pos().x() << ',' << w.pos().y();
    // Makes sure that 10,20 is not itself the computed corner. If it were, the wait above would
    // also succeed for a window that is still being placed.
    EXPECT_FALSE(atTheCorner(w));
}

// ------------------------------------------------------- private members

// What the window keeps to itself: a test or another object that wants the
// connection, the catalogue, the favourites, the placement or a control goes
// through behaviour, the control's object name or MainWindow::TestAccess,
// never a member.
template <class W>
concept ReachesConnection = requires(W &w)
{
    // Because W is a template parameter, an inaccessible member makes the requirement false
    // instead of stopping compilation. A name that does not exist gives the same answer, so when a
    // member of the window is renamed, the name here has to follow or the check no longer covers
    // it.
    w.m_db;
};
template <class W>
concept ReachesCatalogue = requires(W &w)
{
    // Each name has its own requires expression, joined by ||, so a single reachable member makes
    // the concept true. Listed together in one expression, they would all have to be reachable
    // before the assertion noticed.
    w.m_stationNames;
}
|| requires(W &w) { w.m_stationUrls; };
template <class W>
concept ReachesFavourites = requires(W &w)
{
    w.m_favourites;
}
|| requires(W &w) { w.m_favouritesButton; };
template <class W>
concept ReachesBars = requires(W &w)
{
    w.m_bottomBar;
}
|| requires(W &w) { w.m_searchBar; }
|| requires(W &w) { w.m_infoButton; }
|| requires(W &w) { w.m_allStationsPage; }
|| requires(W &w) { w.m_favouritesPage; }
|| requires(W &w) { w.m_placement; };
template <class W>
concept ReachesControls = requires(W &w)
{
    w.m_tabs;
}
|| requires(W &w) { w.m_allStations; }
|| requires(W &w) { w.m_searchResults; }
|| requires(W &w) { w.m_favouriteStations; }
|| requires(W &w) { w.m_searchBox; }
|| requires(W &w) { w.m_statusLabel; }
|| requires(W &w) { w.m_nowPlayingLabel; }
|| requires(W &w) { w.m_playPauseButton; };
// Checked while compiling: making one of the listed members public breaks the build of this test
// program, not just a test run.
static_assert(!ReachesConnection<MainWindow>);
static_assert(!ReachesCatalogue<MainWindow>);
static_assert(!ReachesFavourites<MainWindow>);
static_assert(!ReachesBars<MainWindow>);
static_assert(!ReachesControls<MainWindow>);

// ----------------------------------------------------------- station list

QStringList shownTexts(const StationList &list)
{
    // Reads the model, that is, the rows the view really has. Hidden items have no row, so the
    // result can be shorter than count().
    QStringList out;
    const QAbstractItemModel *m = list.model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->data(m->index(r, 0)).toString();
    return out;
}

// Reads the items' own visibility flags, by item position. Compared with shownTexts, it reveals a
// list whose flags changed without the model following.
QStringList visibleByFlag(const StationList &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        if (list.isItemVisible(i))
            out << list.itemText(i);
    return out;
}

TEST_F(MainWindowTest, StationListKeepsItemsInOrderWithTagAndImage)
{
    StationList list;
    // addItem returns the new item's position, and hidden items count too. The last argument sets
    // the visibility and may be left out, in which case the item is shown.
    EXPECT_EQ(list.addItem("A", 10, 0), 0);
    EXPECT_EQ(list.addItem("B", 20, 2, false), 1);
    EXPECT_EQ(list.addItem("A", 30, 1), 2); // duplicates stay
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.visibleCount(), 2);
    EXPECT_EQ(list.itemTag(1), 20);
    EXPECT_EQ(list.itemImageIndex(1), 2);
    EXPECT_EQ(shownTexts(list), (QStringList{"A", "A"}));
    // Row 1 of the model is item 2, since the hidden B takes up no row. Its Qt::UserRole data is
    // that item's tag, 30.
    EXPECT_EQ(list.model()->data(list.model()->index(1, 0), Qt::UserRole).toInt(), 30);

    list.setItemVisible(1, true);
    EXPECT_EQ(shownTexts(list), (QStringList{"A", "B", "A"}));
    list.setItemVisible(0, false);
    EXPECT_EQ(shownTexts(list), (QStringList{"B", "A"}));

    // Before this call the items are A (tag 10, hidden), B (20) and A (30). Afterwards the second
    // A sits at position 1 with its tag, and the first A is still hidden: removal moves flags and
    // tags along with their items.
    list.removeItem(1); // B: later positions move up by one
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.itemTag(1), 30);
    EXPECT_EQ(shownTexts(list), (QStringList{"A"}));
    EXPECT_FALSE(list.isItemVisible(0));
    // The shown item returns to its place in front of the other A, not to the end. Both have the
    // same text, so the row order itself is not told apart here, only the number of rows.
    list.setItemVisible(0, true);
    EXPECT_EQ(shownTexts(list), (QStringList{"A", "A"}));
    EXPECT_EQ(list.itemTag(0), 10);
    list.removeItem(5); // out of range: nothing
    EXPECT_EQ(list.count(), 2);
    list.clearItems();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.model()->rowCount(), 0);
}

TEST_F(MainWindowTest, StationListUpdateIsOneResetHoweverManyChanges)
{
    StationList list;
    // The three spies separate one reset from row-by-row signals. A list that inserted 25000 rows
    // singly would end with the same contents but fail on the counts.
    QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(list.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(list.model(), &QAbstractItemModel::rowsRemoved);

    list.beginUpdate();
    // All 50000 items are added hidden, and the loop below shows the even ones. That leaves 25000
    // rows, and row 1 belongs to item 2, whose text is "2".
    for (int i = 0; i < 50000; ++i)
        list.addItem(QString::number(i), i, 0, false);
    list.beginUpdate(); // nesting: only the outer end applies the changes
    for (int i = 0; i < 50000; i += 2)
        list.setItemVisible(i, true);
    // Closes just the inner level. The list still reports that it is updating, painting stays off
    // and no reset has been sent.
    list.endUpdate();
    EXPECT_TRUE(list.isUpdating());
    EXPECT_FALSE(list.updatesEnabled());
    EXPECT_EQ(resets.count(), 0);
    list.endUpdate();

    EXPECT_FALSE(list.isUpdating());
    EXPECT_TRUE(list.updatesEnabled());
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    EXPECT_EQ(list.model()->rowCount(), 25000);
    EXPECT_EQ(list.model()->data(list.model()->index(1, 0)).toString(), QStringLiteral("2"));

    // An update that changes nothing costs no reset.
    list.beginUpdate();
    // Item 0 has been visible since the first update, so this sets a flag to the value it already
    // has, and the reset count stays at 1.
    list.setItemVisible(0, true);
    list.endUpdate();
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(MainWindowTest, StationListSelectionAndDoubleClickUseItemPositions)
{
    // Items 0 to 2 are hidden, so rows 0, 1 and 2 show items 3, 4 and 5. This offset of three
    // makes a mix-up of row and item position visible in the checks below.
    StationList list;
    list.resize(200, 300);
    for (int i = 0; i < 6; ++i)
        list.addItem(QStringLiteral("S%1").arg(i), 100 + i, 0, i >= 3); // S0..S2 hidden
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    EXPECT_EQ(list.selectedRow(), -1);
    list.selectRow(4);
    EXPECT_EQ(list.selectedRow(), 4);
    // The earlier selection of item 4 is dropped, not kept, when a hidden item is asked for.
    list.selectRow(1); // hidden: nothing selected
    EXPECT_EQ(list.selectedRow(), -1);

    QSignalSpy clicks(&list, &StationList::itemDoubleClicked);
    // Needs the list to be shown already, as the rectangle of a row comes from the view's layout.
    const QRect r = list.visualRect(list.model()->index(1, 0)); // second visible row: S4
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, r.center());
    // The single click and the double click together give one signal. Its argument is 4, the item
    // position, although the mouse hit row 1.
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 4);
    EXPECT_EQ(list.selectedRow(), 4);

    // Below the last row is empty space: no item, no signal.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, list.viewport()->height() - 3));
    EXPECT_EQ(clicks.count(), 1);

    // Without a focus policy a click on a station does not take the keyboard away from the widget
    // that has it. Uniform row heights let a tree view lay out a long list without measuring row
    // by row.
    EXPECT_EQ(list.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list.uniformRowHeights());
}

// ---------------------------------------------------------------- search

// One step of typing into the search box: characters, or one special key.
using Step = std::variant<const char *, Qt::Key>;

// The name becomes part of the test name, so it must stay unique once caseName has converted it.
// The expected texts are compared in order, not as a set.
struct SearchCase {
    const char *name;
    std::vector<Step> steps;
    QStringList shown;
};

// The entries are chosen so that rules can be told apart: Rococo FM matches "roc" but not "rock",
// Radyo Rock ends where Rock FM goes on with a space, and two names begin with Turkish capitals.
// Tests add the names in this order, so an index here is also the item position.
const QStringList kCatalogue = {
    "Rock FM", "Vavur Mavi", "mavi radyo", "ÇAĞ FM", "İstanbul FM", "Radyo Rock", "Classic", "Jazz Rocks", "Rococo FM",
};

// sendEvent delivers the key at once and straight to the given widget, so the outcome does not
// depend on which window has the focus. Press and release are both sent, as for a real key.
void press(QWidget *w, int key, const QString &text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &up);
}

void run(QLineEdit *box, const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        if (auto *chars = std::get_if<const char *>(&s)) {
            // Characters are sent one by one, each as a full key stroke, because the filter reacts
            // to keys and not to the final text.
            for (QChar c : QString::fromUtf8(*chars)) {
                // Qt's codes for letter keys equal the ASCII capitals, so 'r' becomes 0x52, which
                // is Qt::Key_R. A letter such as ç has no ASCII code and is sent as Key_unknown;
                // the box takes the character from the event's text.
                const int key = c.unicode() < 128 ? c.toUpper().unicode() : Qt::Key_unknown;
                press(box, key, QString(c));
            }
        } else {
            press(box, std::get<Qt::Key>(s));
        }
    }
}

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class MainWindowSearch : public MainWindowTest, public ::testing::WithParamInterface<SearchCase> {};

// The filter uses the text the box holds before the key takes effect. Typing "rock" therefore ends
// with a filter by "roc", as k is not in the box yet, and any further key, even Shift alone,
// filters by "rock".
TEST_P(MainWindowSearch, FollowsTheBoxOneKeyBehind)
{
    const SearchCase &c = GetParam();
    MainWindow w;
    controlsOf(w).tabs->setCurrentWidget(controlsOf(w).searchPage);
    // Added hidden, so whatever is visible at the end was shown by the filter. Tags start at 1 and
    // so differ from the positions.
    for (int i = 0; i < kCatalogue.size(); ++i)
        controlsOf(w).searchResults->addItem(kCatalogue[i], i + 1, 0, false);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    run(controlsOf(w).searchBox, c.steps);

    const QStringList &want = c.shown;
    EXPECT_EQ(visibleByFlag(*controlsOf(w).searchResults), want) << c.name;
    // The flags alone could be right while the view still shows old rows, for instance if an
    // update was begun and not ended.
    EXPECT_EQ(shownTexts(*controlsOf(w).searchResults), want) << c.name << ": the view shows what the flags say";
    EXPECT_FALSE(controlsOf(w).searchResults->isUpdating());
    EXPECT_EQ(controlsOf(w).allStations->count(), 0) << "the filter touches the search tab only";
}

// The two lists differ in Rococo FM alone, which shows whether the last letter has already been
// counted.
const QStringList kRoc = {"Rock FM", "Radyo Rock", "Jazz Rocks", "Rococo FM"};
const QStringList kRock = {"Rock FM", "Radyo Rock", "Jazz Rocks"};

// With "c" and two Backspaces, the first Backspace finds "c" in the box and filters by it, then
// empties the box; the second finds it empty and clears the list. Letter case is ignored for ASCII
// only: MAVI finds mavi, but ç does not find Ç and a plain i does not find İ. Cases about matching
// end with an arrow key or End so that the whole text counts.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainWindowSearch,
    ::testing::Values(
        SearchCase{"nothing typed", {}, {}}, SearchCase{"the first character leaves the list empty", {Step{"r"}}, {}},
        SearchCase{"four letters filter by three", {Step{"rock"}}, kRoc},
        SearchCase{"an arrow key catches up", {Step{"rock"}, Step{Qt::Key_Right}}, kRock},
        SearchCase{"Enter catches up", {Step{"rock"}, Step{Qt::Key_Return}}, kRock},
        SearchCase{"Shift alone catches up", {Step{"rock"}, Step{Qt::Key_Shift}}, kRock},
        SearchCase{"Backspace filters by the text before it", {Step{"rock"}, Step{Qt::Key_Backspace}}, kRock},
        SearchCase{"deleting the only character filters by it",
                   {Step{"c"}, Step{Qt::Key_Backspace}},
                   {"Rock FM", "Radyo Rock", "Classic", "Jazz Rocks", "Rococo FM"}},
        SearchCase{"a key on the emptied box empties the list",
                   {Step{"c"}, Step{Qt::Key_Backspace}, Step{Qt::Key_Backspace}},
                   {}},
        SearchCase{
            "ASCII capitals match small letters", {Step{"MAVI"}, Step{Qt::Key_Left}}, {"Vavur Mavi", "mavi radyo"}},
        SearchCase{"small ç does not find capital Ç", {Step{"ç"}, Step{Qt::Key_Left}}, {}},
        SearchCase{"capital Ç finds itself", {Step{"Ç"}, Step{Qt::Key_Left}}, {"ÇAĞ FM"}},
        SearchCase{"istanbul does not find İstanbul", {Step{"istanbul"}, Step{Qt::Key_Left}}, {}},
        SearchCase{"stanbul finds İstanbul", {Step{"stanbul"}, Step{Qt::Key_Left}}, {"İstanbul FM"}},
        SearchCase{"a space matches a space", {Step{"k f"}, Step{Qt::Key_Left}}, {"Rock FM"}},
        SearchCase{"no space, no match across one", {Step{"kf"}, Step{Qt::Key_Left}}, {}},
        SearchCase{
            "a match at the first character counts", {Step{"v"}, Step{Qt::Key_End}}, {"Vavur Mavi", "mavi radyo"}},
        SearchCase{"results keep the catalogue order",
                   {Step{"fm"}, Step{Qt::Key_End}},
                   {"Rock FM", "ÇAĞ FM", "İstanbul FM", "Rococo FM"}}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return vavurtest::caseName(info.param.name); });

// The selected search result stays selected while it stays in the list.
struct SearchSelectionCase {
    const char *name;
    std::vector<Step> before; // typed before the selection
    // Has to be a catalogue name that is visible after the first steps, otherwise the test stops
    // before it selects anything.
    const char *selected;
    std::vector<Step> after;
    const char *stillSelected; // nullptr: nothing selected
};

// In "widened again" Backspace still filters by "rock" and Left then by "roc", so Rococo FM
// returns while the selection stays. In "filtered out" the Right key filters by "rock" plus a
// space, which Rock FM contains but Radyo Rock does not, since nothing follows its last letter.
const SearchSelectionCase kSearchSelectionCases[] = {
    {"narrowed, still shown",
     {Step{"roc"}, Step{Qt::Key_Right}},
     "Radyo Rock",
     {Step{"k"}, Step{Qt::Key_Right}},
     "Radyo Rock"},
    {"a key that changes nothing",
     {Step{"rock"}, Step{Qt::Key_Right}},
     "Jazz Rocks",
     {Step{Qt::Key_Left}},
     "Jazz Rocks"},
    {"widened again",
     {Step{"rock"}, Step{Qt::Key_Right}},
     "Rock FM",
     {Step{Qt::Key_Backspace}, Step{Qt::Key_Left}},
     "Rock FM"},
    {"filtered out", {Step{"rock"}, Step{Qt::Key_Right}}, "Radyo Rock", {Step{" "}, Step{Qt::Key_Right}}, nullptr},
};

TEST_F(MainWindowTest, SearchKeepsTheSelectedStationWhileItIsShown)
{
    for (const SearchSelectionCase &c : kSearchSelectionCases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so neither box text nor selection carries over from the one
        // before.
        MainWindow w;
        // Typed on the search tab: a space in a hidden box would be a play key.
        controlsOf(w).tabs->setCurrentIndex(1);
        for (int i = 0; i < kCatalogue.size(); ++i)
            controlsOf(w).searchResults->addItem(kCatalogue[i], i + 1, 0, false);
        run(controlsOf(w).searchBox, c.before);
        // Positions in the catalogue and in the list agree because the loop above adds the names
        // in order.
        const int pick = int(kCatalogue.indexOf(u8(c.selected)));
        ASSERT_TRUE(controlsOf(w).searchResults->isItemVisible(pick));
        controlsOf(w).searchResults->selectRow(pick);
        ASSERT_EQ(controlsOf(w).searchResults->selectedRow(), pick);
        run(controlsOf(w).searchBox, c.after);
        // -1 is what selectedRow() returns when nothing is selected.
        const int want = c.stillSelected ? int(kCatalogue.indexOf(u8(c.stillSelected))) : -1;
        EXPECT_EQ(controlsOf(w).searchResults->selectedRow(), want);
        if (want >= 0) {
            EXPECT_TRUE(controlsOf(w).searchResults->isItemVisible(want));
        }
    }
}

TEST_F(MainWindowTest, SearchOnAnEmptyCatalogueChangesNothing)
{
    MainWindow w;
    controlsOf(w).tabs->setCurrentWidget(controlsOf(w).searchPage);
    QSignalSpy resets(controlsOf(w).searchResults->model(), &QAbstractItemModel::modelReset);
    // The Right key makes sure that a filter by the full "abc" is asked for. With no items there
    // is nothing to change, so not even an empty reset may be sent, yet the letters must still
    // arrive in the box.
    run(controlsOf(w).searchBox, {Step{"abc"}, Step{Qt::Key_Right}});
    EXPECT_EQ(controlsOf(w).searchResults->model()->rowCount(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(controlsOf(w).searchBox->text(), QStringLiteral("abc"));
}

TEST_F(MainWindowTest, SearchLeavesTheKeyToTheBox)
{
    MainWindow w;
    controlsOf(w).tabs->setCurrentWidget(controlsOf(w).searchPage);
    controlsOf(w).searchResults->addItem("Rock FM", 1, 0, false);
    // The Backspace filters by "rox", which hides Rock FM, and leaves "ro" in the box. Then c
    // filters by "ro" and k by "roc", which shows it again, while the box ends with "rock": the
    // filter looks at each key without swallowing it.
    run(controlsOf(w).searchBox, {Step{"rox"}, Step{Qt::Key_Backspace}, Step{"ck"}});
    EXPECT_EQ(controlsOf(w).searchBox->text(), QStringLiteral("rock"));
    EXPECT_EQ(visibleByFlag(*controlsOf(w).searchResults), (QStringList{"Rock FM"})); // filtered by "roc"
}

// ---------------------------------------------------------------- layout

TEST_F(MainWindowTest, WindowFrameIsFixedWithoutMaximize)
{
    MainWindow w;
    // Equal minimum and maximum sizes are what keep the window from being resized, so all three
    // have to agree.
    EXPECT_EQ(w.size(), QSize(307, 480));
    EXPECT_EQ(w.minimumSize(), QSize(307, 480));
    EXPECT_EQ(w.maximumSize(), QSize(307, 480));
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
}

struct PlaceOf {
    const char *name;
    // In the window's own coordinates, not the parent's, so the table stays valid if a control
    // moves to another parent at the same spot.
    QRect inWindow;
};

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The three rows and the bottom bar fill the height exactly: 16 + 16 + 407 + 41 = 480. The
    // middle button is centred, (307 - 165) / 2 = 71, and at 438 with a height of 44 it reaches
    // one pixel above the bar and two below the window's edge.
    const PlaceOf places[] = {
        {"radyolabel", {0, 0, 307, 16}},      {"nowplaying", {0, 16, 307, 16}},   {"TabControl1", {0, 32, 307, 407}},
        {"ListBox1", {0, 439, 307, 41}},      {"SpeedButton2", {0, 439, 42, 41}}, {"SpeedButton3", {71, 438, 165, 44}},
        {"SpeedButton9", {264, 439, 43, 41}},
    };
    for (const PlaceOf &p : places) {
        // Controls are looked up by object name, so these names are relied upon and a change to
        // one has to be made here as well.
        auto *c = w.findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_TRUE(c) << p.name;
        EXPECT_EQ(QRect(c->mapTo(&w, QPoint(0, 0)), c->size()), p.inWindow) << p.name;
    }
    EXPECT_EQ(controlsOf(w).statusLabel->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(controlsOf(w).statusLabel->text().isEmpty());
    EXPECT_EQ(controlsOf(w).nowPlayingLabel->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(controlsOf(w).nowPlayingLabel->text().isEmpty());
    EXPECT_EQ(controlsOf(w).searchBar->height(), 41);
    EXPECT_EQ(controlsOf(w).searchBar->parentWidget(), controlsOf(w).searchPage);
    EXPECT_EQ(controlsOf(w).searchBox->parentWidget(), controlsOf(w).searchBar);
    EXPECT_EQ(controlsOf(w).searchBox->placeholderText(), u8(texts::SearchPrompt));
    EXPECT_EQ(controlsOf(w).favouritesButton->text(), u8(texts::FavouritesAdd));
    EXPECT_FALSE(controlsOf(w).favouritesButton->icon().isNull());
    // The search box has the keyboard while its tab is shown, the window
    // itself while the list of all stations is; the lists never take it, the
    // buttons only from Tab.
    EXPECT_EQ(w.focusWidget(), &w);
    // Switching the tab alone must move the keyboard; the test does not set the focus itself.
    controlsOf(w).tabs->setCurrentWidget(controlsOf(w).searchPage);
    EXPECT_EQ(w.focusWidget(), controlsOf(w).searchBox);
    for (QWidget *c : std::initializer_list<QWidget *>{controlsOf(w).allStations, controlsOf(w).searchResults,
                                                       controlsOf(w).favouriteStations})
        EXPECT_EQ(c->focusPolicy(), Qt::NoFocus) << qPrintable(c->objectName());
    for (QWidget *c : std::initializer_list<QWidget *>{controlsOf(w).infoButton, controlsOf(w).favouritesButton,
                                                       controlsOf(w).playPauseButton})
        EXPECT_EQ(c->focusPolicy(), Qt::TabFocus) << qPrintable(c->objectName());
}

struct TabCase {
    const char *text;
    // Pointers to members let the table name a page and its list without holding a particular
    // window's controls. They are applied to the result of controlsOf(w) in the loop.
    QWidget *WindowControls::*page;
    StationList *WindowControls::*list;
    QSize size;
};

TEST_F(MainWindowTest, TabsCarryIconTextAndTheirList)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const TabCase tabs[] = {
        {texts::TabAll, &WindowControls::allStationsPage, &WindowControls::allStations, {105, 50}},
        {texts::TabSearch, &WindowControls::searchPage, &WindowControls::searchResults, {70, 50}},
        {texts::TabFavourites, &WindowControls::favouritesPage, &WindowControls::favouriteStations, {82, 50}},
    };
    ASSERT_EQ(controlsOf(w).tabs->count(), 3);
    EXPECT_EQ(controlsOf(w).tabs->currentIndex(), 0);
    EXPECT_EQ(controlsOf(w).tabs->tabPosition(), QTabWidget::North);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(controlsOf(w).tabs->tabText(i), u8(tabs[i].text));
        EXPECT_EQ(controlsOf(w).tabs->widget(i), controlsOf(w).*tabs[i].page);
        EXPECT_FALSE(controlsOf(w).tabs->tabIcon(i).isNull()) << i;
        EXPECT_EQ(controlsOf(w).tabs->tabBar()->tabRect(i).size(), tabs[i].size) << tabs[i].text;
        // Asks for an ancestor, not the direct parent, so a page may put containers between itself
        // and its list.
        EXPECT_TRUE((controlsOf(w).*tabs[i].page)->isAncestorOf(controlsOf(w).*tabs[i].list)) << i;
    }
    // A selected tab is no taller than the others.
    controlsOf(w).tabs->setCurrentIndex(2);
    EXPECT_EQ(controlsOf(w).tabs->tabBar()->tabRect(2).size(), QSize(82, 50));
    EXPECT_EQ(controlsOf(w).tabs->tabBar()->tabRect(0).size(), QSize(105, 50));
}

QString accessibleName(QWidget *w)
{
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
    return i ? i->text(QAccessible::Name) : QStringLiteral("<none>");
}

TEST_F(MainWindowTest, EveryControlHasATurkishAccessibleName)
{
    MainWindow w;
    // The names are those of a window that has just been built: the play button offers to play and
    // the favourites button offers to add.
    const std::pair<QWidget *, const char *> names[] = {
        {controlsOf(w).tabs, texts::AccTabs},
        {controlsOf(w).allStations, texts::AccAllList},
        {controlsOf(w).searchResults, texts::AccSearchList},
        {controlsOf(w).favouriteStations, texts::AccFavouritesList},
        {controlsOf(w).searchBox, texts::AccSearchBox},
        {controlsOf(w).searchBar, texts::AccSearchFrame},
        {controlsOf(w).bottomBar, texts::AccBottomBar},
        {controlsOf(w).infoButton, ui::AccInfo},
        {controlsOf(w).favouritesButton, texts::FavouritesAdd},
        {controlsOf(w).playPauseButton, ui::AccPlay},
    };
    for (const auto &[widget, name] : names)
        EXPECT_EQ(accessibleName(widget), u8(name)) << qPrintable(widget->objectName());
    // The favourites button is read by its text, which follows the tab.
    controlsOf(w).favouritesButton->setText(QStringLiteral("Başka"));
    EXPECT_EQ(accessibleName(controlsOf(w).favouritesButton), QStringLiteral("Başka"));
}

TEST_F(MainWindowTest, StatusLineIsReadAsItsText)
{
    MainWindow w;
    // Two different lines in a row show that the spoken name follows the label and does not stay
    // at the first text.
    const QString lines[] = {QStringLiteral("Şu anda Rock FM dinlemektesiniz..."), u8(texts::StationDown)};
    for (const QString &t : lines) {
        w.setStatus(t);
        EXPECT_EQ(controlsOf(w).statusLabel->text(), t);
        EXPECT_EQ(accessibleName(controlsOf(w).statusLabel), t);
    }
}

struct LookCase {
    const char *look;
    const char *spoken;
};

TEST_F(MainWindowTest, PlayPauseLookSwitchesIconAndSpokenName)
{
    MainWindow w;
    // Shown first so that the style sheet has been applied and the first icon key recorded below
    // belongs to a styled button.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(ui::look(controlsOf(w).playPauseButton), QString::fromLatin1(ui::LookPlay));
    EXPECT_EQ(ui::look(controlsOf(w).infoButton), QString::fromLatin1(ui::LookInfo));
    EXPECT_EQ(ui::look(controlsOf(w).bottomBar), QString::fromLatin1(ui::LookTransparentList));
    EXPECT_EQ(ui::look(controlsOf(w).searchBar), QString::fromLatin1(ui::LookTransparentList));

    // The button starts with the play look, so each entry differs from the state before it and
    // every step is a real switch.
    const LookCase looks[] = {
        {ui::LookPause, ui::AccPause}, {ui::LookPlay, ui::AccPlay}, {ui::LookPause, ui::AccPause}};
    // Starts with the icon from before the first switch, so the loop at the end also covers that
    // one. Neighbours are compared, not all pairs, so the two pause icons may share a key.
    QList<qint64> iconKeys{controlsOf(w).playPauseButton->icon().cacheKey()};
    for (const LookCase &c : looks) {
        ui::setLook(controlsOf(w).playPauseButton, c.look);
        EXPECT_EQ(ui::look(controlsOf(w).playPauseButton), QString::fromLatin1(c.look));
        EXPECT_EQ(accessibleName(controlsOf(w).playPauseButton), u8(c.spoken));
        EXPECT_FALSE(controlsOf(w).playPauseButton->icon().isNull());
        iconKeys << controlsOf(w).playPauseButton->icon().cacheKey();
    }
    // The style sheet gave the button a new icon at every switch.
    for (int i = 1; i < iconKeys.size(); ++i)
        EXPECT_NE(iconKeys[i], iconKeys[i - 1]) << i;
}

// -------------------------------------------------------- error report

class Thrower : public QObject {
public:
    // Raised before the throw, since nothing after the throw would run. The waiting loop relies on
    // it to count the failed event as well.
    int handled = 0;
    // The first event type fails with an exception, and the second is handled normally. Posting
    // both shows whether event delivery goes on after a failure.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            throw std::runtime_error("Disk dolu: Favlist.lst yazılamadı");
        }
        if (e->type() == QEvent::Type(QEvent::User + 1)) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(MainWindowTest, FailureInAHandlerIsShownPlainlyAndTheProgramGoesOn)
{
    // Created before any event is delivered, so it is already watching when the error box opens.
    apptest::BoxWatcher boxes;
    Thrower t;
    // postEvent takes ownership, so the events must be allocated on the heap. Events of equal
    // priority arrive in posting order, so the failing one comes first.
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
    // Ends the loop after five seconds if an event is not delivered, so the test then fails on the
    // count instead of hanging.
    QDeadlineTimer deadline(5000);
    while (t.handled < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(t.handled, 2);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Disk dolu: Favlist.lst yazılamadı"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes.seen[0].buttonCount, 1);
}

// ------------------------------------------------------------- plain text

// Texts from the database, the network or an error as they may look: markup,
// links and entities are shown as the characters they are.
const char *const kMarkupLike[] = {
    "<b>Kral</b> FM",    "<a href=\"http://127.0.0.1:9/x\">Buraya tıklayın</a>",
    "Radyo &amp; Müzik", "<html><body><img src=\"http://127.0.0.1:9/i.png\"></body></html>",
    "<h1>Şölen</h1>",
};

bool drawnAsMarkup(const QLabel &l)
{
    // A label draws markup if it is set to rich text, or if it is left on automatic and Qt's
    // heuristic takes the text for markup. The text of the label alone would not tell, as it is
    // the same in each mode.
    return l.textFormat() == Qt::RichText || (l.textFormat() == Qt::AutoText && Qt::mightBeRichText(l.text()));
}

TEST_F(MainWindowTest, StatusLineShowsStationNamesAsPlainText)
{
    MainWindow w;
    for (const char *text : kMarkupLike) {
        SCOPED_TRACE(text);
        w.setStatus(u8(text));
        // The text must come back unchanged. Escaping it would also stop the markup, but the user
        // would then see the escapes.
        EXPECT_EQ(controlsOf(w).statusLabel->text(), u8(text));
        EXPECT_FALSE(drawnAsMarkup(*controlsOf(w).statusLabel));
    }
}

TEST_F(MainWindowTest, MessageBoxesShowTheirTextAsPlainText)
{
    struct Case {
        const char *what;
        // Must have opened its box, and let the watcher record it, by the time it returns, because
        // the recorded boxes are counted right after the call.
        std::function<void(const QString &)> show;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {"the default error report",
         [](const QString &text) {
             // Carries the text through an exception thrown in an event handler, which is the way
             // to the application object's own report. The flag is set before the throw so that
             // the loop below can end.
             struct Throw : QObject {
                 QString text;
                 bool done = false;
                 bool event(QEvent *e) override
                 {
                     if (e->type() != QEvent::User)
                         return QObject::event(e);
                     done = true;
                     throw std::runtime_error(text.toStdString());
                 }
             } t;
             t.text = text;
             QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
             QDeadlineTimer deadline(5000);
             // The object lives on the stack of this function, so the event is delivered here,
             // before the function returns.
             while (!t.done && !deadline.hasExpired())
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
         },
         QMessageBox::NoIcon},
        {"a plain message", [](const QString &text) { ui::plainMessage(text); }, QMessageBox::NoIcon},
        {"the error of a failed start-up", [](const QString &text) { ui::errorMessage(u8(texts::ErrorTitle), text); },
         QMessageBox::Critical},
    };
    for (const Case &c : cases) {
        for (const char *text : kMarkupLike) {
            SCOPED_TRACE(::testing::Message() << c.what << ": " << text);
            // A new watcher for each text, so that a count of 1 refers to this box alone and not
            // to those of earlier rounds.
            apptest::BoxWatcher boxes;
            c.show(u8(text));
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].text, u8(text));
            EXPECT_EQ(boxes.seen[0].icon, c.icon);
            EXPECT_FALSE(boxes.seen[0].rich);
        }
    }
}

} // namespace
