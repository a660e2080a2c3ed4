// The favourites command and its button's caption, driven on the real main
// window (offscreen) against the real database and a real "Favlist.lst" in a
// temporary program folder. The window is set up as start-up leaves it: the
// catalogue in the station lists, the favourites list read from the file, the
// favourites tab built from both, the connection open.
//
// The same program doubles as the child of the crash and full-disk tests: run
// with "--child <mode> <folder>" it performs one favourites command there and
// dies or reports in its exit status.
#include "FavouritesFixture.h"
#include "RecordingApplication.h"
#include "SilentServer.h"

#include "app/Texts.h"
#include "store/Catalogue.h"
#include "store/TestHooks.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace favtest;

namespace {

// --- the command, case by case ----------------------------------------------

// One click of the favourites button: the active tab (0 all, 1 search,
// 2 favourites) and the selected station, by name and occurrence in that
// tab's list; nullptr selects nothing.
struct Click {
    int tab;
    const char *select;
    int nth = 0;
};

struct CommandCase {
    const char *name;
    std::vector<const char *> fileBefore; // lines of "Favlist.lst"
    std::vector<Click> clicks;
    std::vector<const char *> linesAfter;  // the favourites list after the clicks
    std::vector<const char *> favTabAfter; // the favourites tab after them
    bool lastClickWrites;                  // the last click rewrote the file
    // FavList of every listener row afterwards, by address; "=" stands for
    // the final list's text (it was uploaded there).
    std::vector<std::pair<const char *, const char *>> rowsAfter;
};

const char *const Addr = "dinleyici@posta.com";
const char *const Old = "eski liste\r\n";

const CommandCase kCommandCases[] = {
    {"AddFromAllStations",
     {Addr, "Akustik"},
     {{0, "Kral FM"}},
     {Addr, "Akustik", "Kral FM"},
     {"Akustik", "Kral FM"},
     true,
     {{Addr, "="}, {"Akustik", Old}}},
    {"AddFromSearch",
     {Addr},
     {{1, "Radyo Şimşek"}},
     {Addr, "Radyo Şimşek"},
     {"Radyo Şimşek"},
     true,
     {{Addr, "="}, {"Akustik", Old}}},
    {"AddAgainInOtherCase",
     {Addr, "kral fm"},
     {{0, "Kral FM"}},
     {Addr, "kral fm"},
     {"Kral FM", "Kral FM"},
     false,
     {{Addr, "="}, {"Akustik", Old}}},
    {"AddAgainTurkishCase",
     {Addr, "istanbul türkü"},
     {{1, "İstanbul Türkü"}},
     {Addr, "istanbul türkü"},
     {"İstanbul Türkü"},
     false,
     {{Addr, "="}, {"Akustik", Old}}},
    {"Remove",
     {Addr, "Akustik", "Kral FM"},
     {{2, "Akustik"}},
     {Addr, "Kral FM"},
     {"Kral FM", "Kral FM"},
     true,
     {{Addr, "="}, {"Akustik", Old}}},
    {"RemoveAndAddAgainGoesToTheEnd",
     {Addr, "Akustik", "Radyo Şimşek"},
     {{2, "Akustik"}, {0, "Akustik"}},
     {Addr, "Radyo Şimşek", "Akustik"},
     {"Radyo Şimşek", "Akustik"},
     true,
     {{Addr, "="}, {"Akustik", Old}}},
    {"NothingSelectedOnAllStations",
     {Addr, "Akustik"},
     {{0, nullptr}},
     {Addr, "Akustik"},
     {"Akustik"},
     false,
     {{Addr, "="}, {"Akustik", Old}}},
    {"NothingSelectedOnSearch",
     {Addr, "Akustik"},
     {{1, nullptr}},
     {Addr, "Akustik"},
     {"Akustik"},
     false,
     {{Addr, "="}, {"Akustik", Old}}},
    {"NothingSelectedOnFavourites",
     {Addr, "Akustik"},
     {{2, nullptr}},
     {Addr, "Akustik"},
     {"Akustik"},
     false,
     {{Addr, "="}, {"Akustik", Old}}},
    // Both stations named "Kral FM" are favourites: the first removal deletes
    // the line, the second finds none but still rewrites the file.
    {"TwoStationsOfOneNameRemoved",
     {Addr, "Kral FM"},
     {{2, "Kral FM"}, {2, "Kral FM"}},
     {Addr},
     {},
     true,
     {{Addr, "="}, {"Akustik", Old}}},
    // An empty list has no key: nothing is uploaded.
    {"EmptyListNothingSelected", {}, {{0, nullptr}}, {}, {}, false, {{Addr, Old}, {"Akustik", Old}}},
    // The first station added to an empty list is line 0 and so the key.
    {"StationAddedToEmptyListBecomesKey",
     {},
     {{0, "Akustik"}, {0, "Kral FM"}},
     {"Akustik", "Kral FM"},
     {"Akustik", "Kral FM"},
     true,
     {{Addr, Old}, {"Akustik", "="}}},
    // An upload whose key has no row changes nothing and reports nothing.
    {"UploadForAddressWithoutRow",
     {"yok@posta.com", "Akustik"},
     {{0, "Kral FM"}},
     {"yok@posta.com", "Akustik", "Kral FM"},
     {"Akustik", "Kral FM"},
     true,
     {{Addr, Old}, {"Akustik", Old}}},
};

class Command : public FavouritesTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(Command, KeepsListFileTabAndDatabaseInStep)
{
    const CommandCase &c = GetParam();
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    db.addListener(QStringLiteral("İstasyon adlı"), QStringLiteral("Akustik"), u8(Old));
    writeFavourites(lines(c.fileBefore), store::TextEncoding::Cp1254);
    startWindow();

    for (size_t i = 0; i < c.clicks.size(); ++i) {
        const Click &k = c.clicks[i];
        const FileStamp before = stamp();
        select(k.tab, k.select, k.nth);
        ASSERT_NO_THROW(window->toggleFavourite()) << "click " << i;
        if (i + 1 == c.clicks.size()) {
            EXPECT_EQ(stamp() != before, c.lastClickWrites) << "was the file rewritten";
        }
    }

    // Between commands the program holds no connection.
    EXPECT_FALSE(MainWindow::TestAccess::db(*window).connected());
    const QStringList expected = lines(c.linesAfter);
    EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(), expected);
    EXPECT_EQ(favTab(), lines(c.favTabAfter));
    EXPECT_FALSE(controls().favouriteStations->isUpdating());
    // Every favourites item carries its station's Id and the heart.
    for (int r = 0; r < controls().favouriteStations->count(); ++r) {
        EXPECT_TRUE(isStationId(controls().favouriteStations->itemText(r), controls().favouriteStations->itemTag(r)))
            << r;
        EXPECT_EQ(controls().favouriteStations->itemImageIndex(r), 2) << r;
    }
    // The file holds the whole list, every line followed by CR LF.
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(expected, store::TextEncoding::Cp1254));

    const std::vector<vavurtest::ListenerRow> rows = db.allListenerRows();
    ASSERT_EQ(rows.size(), c.rowsAfter.size());
    for (const auto &[mail, fav] : c.rowsAfter) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const vavurtest::ListenerRow &r) { return r.mailAdres == u8(mail); });
        ASSERT_NE(it, rows.end()) << mail;
        EXPECT_EQ(it->favList, std::string(fav) == "=" ? listText(expected) : u8(fav)) << mail;
    }
}

INSTANTIATE_TEST_SUITE_P(Favourites, Command, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase> &i) { return std::string(i.param.name); });

// --- caption -------------------------------------------------------------------

TEST_F(FavouritesTest, CaptionFollowsTheActiveTab)
{
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    const QString add = u8(texts::FavouritesAdd), remove = QStringLiteral("Favorilerimden Çıkar");
    EXPECT_EQ(controls().favouritesButton->text(), add);
    const struct {
        int tab;
        QString caption;
    } steps[] = {{2, remove}, {0, add}, {2, remove}, {1, add}, {2, remove}, {1, add}, {0, add}};
    for (const auto &s : steps) {
        // Through the tab control's own signal, as a click on a tab does.
        controls().tabs->setCurrentIndex(s.tab);
        EXPECT_EQ(controls().favouritesButton->text(), s.caption) << "tab " << s.tab;
    }
}

// --- one press, one removal -------------------------------------------------------

TEST_F(FavouritesTest, APressRemovesTheSelectedStationAndLeavesNothingSelected)
{
    const char *const favs[] = {"Radyo Şimşek", "İstanbul Türkü", "Akustik"};
    for (int pick = 0; pick < 3; ++pick) {
        SCOPED_TRACE(favs[pick]);
        db.resetTables();
        for (const char *name : {"Radyo Şimşek", "Kral FM", "İstanbul Türkü", "Akustik"})
            db.addStation(u8(name), QStringLiteral("http://127.0.0.1:9/x"));
        db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
        writeFavourites({u8(Addr), u8(favs[0]), u8(favs[1]), u8(favs[2])}, store::TextEncoding::Cp1254);
        startWindow();
        ASSERT_EQ(favTab(), (QStringList{u8(favs[0]), u8(favs[1]), u8(favs[2])}));

        select(2, favs[pick]);
        ASSERT_NO_THROW(window->toggleFavourite());
        QStringList left = {u8(favs[0]), u8(favs[1]), u8(favs[2])};
        left.removeAt(pick);
        EXPECT_EQ(favTab(), left);
        EXPECT_EQ(controls().favouriteStations->selectedRow(), -1);

        // A second press with nothing picked removes nothing more.
        const QByteArray file = readFile(favouritesPath());
        ASSERT_NO_THROW(window->toggleFavourite());
        EXPECT_EQ(favTab(), left);
        EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(), QStringList{u8(Addr)} + left);
        EXPECT_EQ(readFile(favouritesPath()), file);
        const std::vector<vavurtest::ListenerRow> rows = db.listenerRows(u8(Addr));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].favList, listText(QStringList{u8(Addr)} + left));
        window.reset();
    }
}

// --- names with line breaks ---------------------------------------------------------

// A catalogue name holding a line break is one favourite: one line of the
// file, found again at the next start.
TEST_F(FavouritesTest, AStationNameWithALineBreakIsOneEntry)
{
    struct Case {
        const char *stored;
        const char *shown;
    };
    const Case cases[] = {
        {"Gece\r\nYarısı", "Gece Yarısı"},  {"Sabah\nFM", "Sabah FM"}, {"Akşam\rRadyo", "Akşam Radyo"},
        {"İki\r\n\r\nSatır", "İki  Satır"}, {"Sonda\n", "Sonda "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        db.resetTables();
        db.addStation(QStringLiteral("Önce FM"), QStringLiteral("http://127.0.0.1:9/a"));
        db.addStation(u8(c.stored), QStringLiteral("http://127.0.0.1:9/b"));
        writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);

        // The catalogue as start-up reads it.
        store::Connection conn;
        conn.setSettings(vavurtest::appDbSettings());
        conn.open();
        std::vector<Station> catalogue;
        for (const store::Station &st : store::readCatalogue(conn))
            catalogue.push_back({st.name, st.id});
        ASSERT_EQ(catalogue.size(), 2u);
        EXPECT_EQ(catalogue[1].name, u8(c.shown));

        for (int start = 0; start < 2; ++start) {
            window = std::make_unique<MainWindow>();
            setUpLikeStartUp(*window, catalogue);
            MainWindow::TestAccess::db(*window).setSettings(vavurtest::appDbSettings());
            MainWindow::TestAccess::db(*window).open();
            if (start == 0) {
                controls().tabs->setCurrentIndex(0);
                controls().allStations->selectRow(1);
                ASSERT_NO_THROW(window->toggleFavourite());
                EXPECT_EQ(readFile(favouritesPath()),
                          expectedBytes({u8(Addr), u8(c.shown)}, store::TextEncoding::Cp1254));
            }
            // This start and the next: the one station is the one favourite.
            EXPECT_EQ(favTab(), QStringList{u8(c.shown)});
            EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(), (QStringList{u8(Addr), u8(c.shown)}));
            window.reset();
        }
    }
}

// --- encodings -------------------------------------------------------------------

std::string encodingName(store::TextEncoding e)
{
    switch (e) {
    case store::TextEncoding::Cp1254:
        return "NoMark";
    case store::TextEncoding::Utf8Bom:
        return "Utf8Mark";
    case store::TextEncoding::Utf16LE:
        return "Utf16LEMark";
    case store::TextEncoding::Utf16BE:
        return "Utf16BEMark";
    }
    return "?";
}

class KeepsEncoding : public FavouritesTest, public testing::WithParamInterface<store::TextEncoding> {};

TEST_P(KeepsEncoding, ThroughEveryRewrite)
{
    const store::TextEncoding enc = GetParam();
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    const QStringList before{u8(Addr), QStringLiteral("İstanbul Türkü")};
    writeFavourites(before, enc);
    startWindow();

    select(0, "Radyo Şimşek");
    window->toggleFavourite();
    const QStringList added{u8(Addr), QStringLiteral("İstanbul Türkü"), QStringLiteral("Radyo Şimşek")};
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(added, enc));

    select(2, "İstanbul Türkü");
    window->toggleFavourite();
    const QStringList removed{u8(Addr), QStringLiteral("Radyo Şimşek")};
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(removed, enc));
    // The upload is the list's text whatever the file's encoding.
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, listText(removed));
}

INSTANTIATE_TEST_SUITE_P(Favourites, KeepsEncoding,
                         testing::Values(store::TextEncoding::Cp1254, store::TextEncoding::Utf8Bom,
                                         store::TextEncoding::Utf16LE, store::TextEncoding::Utf16BE),
                         [](const testing::TestParamInfo<store::TextEncoding> &i) { return encodingName(i.param); });

// --- failures ----------------------------------------------------------------------

TEST_F(FavouritesTest, UnwritableFileStopsTheCommandBeforeTheTabAndTheUpload)
{
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    // A folder where the file should be: the rewrite can't replace it.
    ASSERT_TRUE(QFile::remove(favouritesPath()));
    ASSERT_TRUE(QDir().mkdir(favouritesPath()));

    select(0, "Akustik");
    EXPECT_THROW(window->toggleFavourite(), store::FileError);
    // The name stays appended in memory; no item, no upload, the tab not frozen.
    EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(),
              (QStringList{u8(Addr), QStringLiteral("Akustik")}));
    EXPECT_EQ(favTab(), QStringList());
    EXPECT_FALSE(controls().favouriteStations->isUpdating());
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, u8(Old));
}

TEST_F(FavouritesTest, UnreachableDatabaseFailsAfterTheFileWasWritten)
{
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    // The server stays where it is; the window now knows a port nobody
    // listens on, so every reconnect fails at once.
    MainWindow::TestAccess::db(*window).close();
    store::DbSettings s = vavurtest::appDbSettings();
    s.port = closedPort();
    MainWindow::TestAccess::db(*window).setSettings(s);

    select(0, "Akustik");
    EXPECT_THROW(window->toggleFavourite(), store::DbError);
    const QStringList expected{u8(Addr), QStringLiteral("Akustik")};
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(expected, store::TextEncoding::Cp1254));
    EXPECT_EQ(favTab(), QStringList{QStringLiteral("Akustik")});
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, u8(Old));

    // With the server back the next command uploads the new list.
    MainWindow::TestAccess::db(*window).setSettings(vavurtest::appDbSettings());
    select(0, nullptr);
    window->toggleFavourite();
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, listText(expected));
}

// A click whose command fails: the failure reaches the application's report
// with its own message and the window goes on taking clicks.
TEST_F(FavouritesTest, FailedClickIsReportedAndTheWindowGoesOn)
{
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    window->show();
    RecordingApplication::instance()->reported.clear();
    ASSERT_TRUE(QFile::remove(favouritesPath()));
    ASSERT_TRUE(QDir().mkdir(favouritesPath()));

    select(0, "Akustik");
    QTest::mouseClick(controls().favouritesButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(RecordingApplication::instance()->reported.size(), 1);
    EXPECT_TRUE(RecordingApplication::instance()->reported.at(0).contains(QStringLiteral("Favlist.lst")))
        << RecordingApplication::instance()->reported.at(0).toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(controls().favouritesButton->isDown());

    ASSERT_TRUE(QDir().rmdir(favouritesPath()));
    select(0, "Kral FM");
    QTest::mouseClick(controls().favouritesButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(RecordingApplication::instance()->reported.size(), 1);
    // The name appended before the failed write is written with the next one.
    const QStringList expected{u8(Addr), QStringLiteral("Akustik"), QStringLiteral("Kral FM")};
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(expected, store::TextEncoding::Cp1254));
    EXPECT_EQ(favTab(), QStringList{QStringLiteral("Kral FM")});
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, listText(expected));
}

// --- a database server that accepts and never answers ------------------------------

// The window's connection as a reconnect finds it: closed, and the server's
// address that of `server`.
void pointAtSilentServer(MainWindow &w, const SilentServer &server)
{
    store::Connection &c = MainWindow::TestAccess::db(w);
    c.close();
    store::DbSettings s = vavurtest::appDbSettings();
    s.server = QStringLiteral("127.0.0.1");
    s.port = server.port();
    c.setSettings(s);
}

using Clock = std::chrono::steady_clock;

// The keep-alive's three attempts against a server that never greets fail the
// command within seconds, not the start-up's 500 s each; the failure reaches
// the default report once; the window handles its events meanwhile; the file
// and the tab hold the change, the database the old list.
TEST_F(FavouritesTest, ASilentServerFailsTheClickWithinSecondsAndTheWindowAnswersMeanwhile)
{
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    window->show();

    // Each connection is held for a minute: without a bound of its own the
    // command would take three of them.
    SilentServer server(std::chrono::seconds(60));
    pointAtSilentServer(*window, server);
    RecordingApplication::instance()->reported.clear();

    // Timer events handled before the click has returned: the GUI thread's
    // round trip while the command waits.
    bool returned = false;
    int ticksWhileWaiting = 0;
    bool buttonDisabledWhileWaiting = true;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (returned)
            return;
        ++ticksWhileWaiting;
        buttonDisabledWhileWaiting = buttonDisabledWhileWaiting && !controls().favouritesButton->isEnabled();
    });
    timer.start(50);

    select(0, "Akustik");
    const auto start = Clock::now();
    QTest::mouseClick(controls().favouritesButton, Qt::LeftButton);
    returned = true;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    timer.stop();
    QCoreApplication::processEvents();
    std::printf("silent server: the click returned after %lld ms, %d timer events meanwhile\n",
                static_cast<long long>(waited.count()), ticksWhileWaiting);

    // Three attempts of 4 s; a minute would be one attempt held by the server.
    EXPECT_LT(waited.count(), 40000) << "waited " << waited.count() << " ms";
    EXPECT_EQ(server.connections(), 3);
    EXPECT_GT(ticksWhileWaiting, 0);
    EXPECT_TRUE(buttonDisabledWhileWaiting);
    EXPECT_TRUE(controls().favouritesButton->isEnabled());
    ASSERT_EQ(RecordingApplication::instance()->reported.size(), 1);
    EXPECT_FALSE(RecordingApplication::instance()->reported.at(0).isEmpty());

    const QStringList expected{u8(Addr), QStringLiteral("Akustik")};
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(expected, store::TextEncoding::Cp1254));
    EXPECT_EQ(favTab(), QStringList{QStringLiteral("Akustik")});
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, u8(Old));

    // With the server back the next click uploads the list through a
    // connection of its own, closed again afterwards.
    MainWindow::TestAccess::db(*window).setSettings(vavurtest::appDbSettings());
    select(0, nullptr);
    QTest::mouseClick(controls().favouritesButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(RecordingApplication::instance()->reported.size(), 1);
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, listText(expected));
    EXPECT_FALSE(MainWindow::TestAccess::db(*window).connected());
}

// What the listener may do while a click waits for a silent server, and what
// the window does about it. The action runs from a timer once the server has
// a connection of the command's; then the server goes away, so the rest of
// the keep-alive fails at once.
struct DuringWaitCase {
    const char *name;
    // Runs while the command waits (row 0 of the all-stations tab is not a
    // favourite yet).
    std::function<void(MainWindow &w, const apptest::WindowControls &c)> action;
    bool visibleAfter;
};

const std::vector<DuringWaitCase> &duringWaitCases()
{
    static const std::vector<DuringWaitCase> cases{
        // The button is disabled: a second click goes nowhere.
        {"SecondClick",
         [](MainWindow &, const apptest::WindowControls &c) {
             EXPECT_FALSE(c.favouritesButton->isEnabled());
             c.allStations->selectRow(0);
             QTest::mouseClick(c.favouritesButton, Qt::LeftButton);
         },
         true},
        // A command from elsewhere is refused while one waits.
        {"CommandFromElsewhere",
         [](MainWindow &w, const apptest::WindowControls &c) {
             c.allStations->selectRow(0);
             w.toggleFavourite();
         },
         true},
        // The caption follows the tab at once; the command keeps its list.
        {"TabChange",
         [](MainWindow &, const apptest::WindowControls &c) {
             c.tabs->setCurrentIndex(2);
             EXPECT_EQ(c.favouritesButton->text(), QString::fromUtf8(texts::FavouritesRemove));
         },
         true},
        // The window closes; the command ends as it would have.
        {"WindowClose", [](MainWindow &w, const apptest::WindowControls &) { EXPECT_TRUE(w.close()); }, false},
    };
    return cases;
}

void PrintTo(const DuringWaitCase &k, std::ostream *os) { *os << k.name; }

class DuringWait : public FavouritesTest, public testing::WithParamInterface<DuringWaitCase> {};

TEST_P(DuringWait, TheWindowHandlesItSafely)
{
    const DuringWaitCase &k = GetParam();
    db.addListener(QStringLiteral("Dinleyici"), u8(Addr), u8(Old));
    writeFavourites({u8(Addr)}, store::TextEncoding::Cp1254);
    startWindow();
    window->show();
    auto server = std::make_unique<SilentServer>(std::chrono::seconds(20));
    pointAtSilentServer(*window, *server);
    RecordingApplication::instance()->reported.clear();

    bool returned = false;
    bool actedWhileWaiting = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!server || server->connections() == 0)
            return;
        actedWhileWaiting = !returned;
        k.action(*window, controls());
        server.reset();
    });
    timer.start(20);

    select(0, "Akustik");
    QTest::mouseClick(controls().favouritesButton, Qt::LeftButton);
    returned = true;
    QCoreApplication::processEvents();
    timer.stop();

    EXPECT_TRUE(actedWhileWaiting);
    EXPECT_TRUE(controls().favouritesButton->isEnabled());
    EXPECT_EQ(window->isVisible(), k.visibleAfter);
    ASSERT_EQ(RecordingApplication::instance()->reported.size(), 1);
    // The click's change and nothing else.
    const QStringList expected{u8(Addr), QStringLiteral("Akustik")};
    EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(), expected);
    EXPECT_EQ(readFile(favouritesPath()), expectedBytes(expected, store::TextEncoding::Cp1254));
    EXPECT_EQ(favTab(), QStringList{QStringLiteral("Akustik")});
    EXPECT_EQ(db.listenerRows(u8(Addr)).at(0).favList, u8(Old));
}

INSTANTIATE_TEST_SUITE_P(Favourites, DuringWait, testing::ValuesIn(duringWaitCases()),
                         [](const testing::TestParamInfo<DuringWaitCase> &i) { return std::string(i.param.name); });

// --- a rewrite that does not finish --------------------------------------------------

// The old list as the child finds it; large enough that a part of a rewrite
// would be easy to tell from the whole.
QStringList bigList()
{
    QStringList l{u8(Addr)};
    for (int i = 0; i < 400; ++i)
        l << QStringLiteral("Şarkı Radyosu %1 İçin Uzun Bir Ad").arg(i);
    return l;
}

int runChild(const QString &mode, const QString &dir, QProcess::ExitStatus *status)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, dir});
    EXPECT_TRUE(p.waitForFinished(60000));
    *status = p.exitStatus();
    return p.exitCode();
}

TEST_F(FavouritesTest, ProcessKilledBeforeTheRenameLeavesTheOldListWhole)
{
    const QStringList old = bigList();
    writeFavourites(old, store::TextEncoding::Utf8Bom);
    const QByteArray oldBytes = readFile(favouritesPath());

    QProcess::ExitStatus status;
    runChild(QStringLiteral("kill-before-rename"), tempDir(), &status);
    EXPECT_EQ(status, QProcess::CrashExit) << "the child was to die in the middle of the rewrite";

    EXPECT_EQ(readFile(favouritesPath()), oldBytes);
    // Beside it lies the whole new list, never renamed into place.
    QStringList others = QDir(tempDir()).entryList(QDir::Files | QDir::Hidden);
    others.removeAll(QString::fromUtf8(store::files::Favourites));
    ASSERT_EQ(others.size(), 1) << others.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(readFile(tempDir() + QLatin1Char('/') + others.at(0)),
              expectedBytes(old + QStringList{QStringLiteral("Akustik")}, store::TextEncoding::Utf8Bom));
}

TEST_F(FavouritesTest, FullDiskLeavesTheOldListWholeAndNoLeftover)
{
    const QStringList old = bigList();
    writeFavourites(old, store::TextEncoding::Cp1254);
    const QByteArray oldBytes = readFile(favouritesPath());

    QProcess::ExitStatus status;
    const int code = runChild(QStringLiteral("full-disk"), tempDir(), &status);
    EXPECT_EQ(status, QProcess::NormalExit);
    EXPECT_EQ(code, 0) << "1: the rewrite reported success; 2: another failure";

    EXPECT_EQ(readFile(favouritesPath()), oldBytes);
    EXPECT_EQ(QDir(tempDir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString::fromUtf8(store::files::Favourites)});
}

// --- where the file lives ------------------------------------------------------

// A portable copy keeps "Favlist.lst" beside the program; an installed one
// (its folder marked as the package manager's) in the listener's data folder,
// with the same format, and writes nothing beside the program.
struct PlaceCase {
    const char *name;
    bool installed;
};

class FavouritesPlace : public FavouritesTest, public testing::WithParamInterface<PlaceCase> {
protected:
    void SetUp() override
    {
        FavouritesTest::SetUp();
        ASSERT_TRUE(m_data.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_savedDataHome);
        FavouritesTest::TearDown();
    }
    QTemporaryDir m_data;
    QByteArray m_savedDataHome;
};

TEST_P(FavouritesPlace, TheCommandReadsAndWritesTheListWhereTheCopyKeepsIt)
{
    const PlaceCase &c = GetParam();
    const QString dataDir = m_data.path() + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
                            + QCoreApplication::applicationName();
    if (c.installed) {
        QFile marker(tempDir() + QStringLiteral("/installed.txt"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    const QString expectedDir = c.installed ? dataDir : tempDir();
    const QString file = expectedDir + QStringLiteral("/Favlist.lst");
    ASSERT_TRUE(QDir().mkpath(expectedDir));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(expectedBytes({u8(Addr), QStringLiteral("Akustik")}, store::TextEncoding::Cp1254));
    }
    const QStringList programFolder =
        QDir(tempDir()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);

    startWindow();
    EXPECT_EQ(MainWindow::TestAccess::favourites(*window).list().lines(),
              (QStringList{u8(Addr), QStringLiteral("Akustik")}));
    select(0, "Kral FM");
    ASSERT_NO_THROW(window->toggleFavourite());

    const QStringList expected = {u8(Addr), QStringLiteral("Akustik"), QStringLiteral("Kral FM")};
    EXPECT_EQ(readFile(file), expectedBytes(expected, store::TextEncoding::Cp1254));
    EXPECT_EQ(QDir(tempDir()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot), programFolder)
        << "the program's folder changed";
    if (!c.installed)
        EXPECT_FALSE(QFileInfo::exists(dataDir)) << "a portable copy wrote into the data folder";
}

INSTANTIATE_TEST_SUITE_P(Copies, FavouritesPlace,
                         testing::Values(PlaceCase{"portable", false}, PlaceCase{"installed", true}),
                         [](const testing::TestParamInfo<PlaceCase> &i) { return std::string(i.param.name); });

// The child: one "add Akustik" command in `dir`, whose file was prepared by
// the parent. Returns the exit status described at the parent's checks.
int childRun(int argc, char **argv)
{
    if (argc < 4)
        return 3;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    QApplication app(argc, argv);
    store::files::setAppDirForTesting(QString::fromLocal8Bit(argv[3]));
    MainWindow w;
    setUpLikeStartUp(w, {{QStringLiteral("Akustik"), 1}, {QStringLiteral("Kral FM"), 2}});
    apptest::controlsOf(w).tabs->setCurrentIndex(0);
    apptest::controlsOf(w).allStations->selectRow(0);

    if (mode == QLatin1String("kill-before-rename")) {
        store::testing::setBeforeRenameHook([](const QString &) { ::kill(::getpid(), SIGKILL); });
        try {
            w.toggleFavourite();
        } catch (...) {
        }
        return 4; // not killed: the parent sees a normal exit and fails
    }
    if (mode == QLatin1String("full-disk")) {
        // The disk takes a few bytes more than the old list, not the new one.
        const rlimit lim{rlim_t(QFileInfo(store::files::besideProgram(store::files::Favourites)).size() + 8),
                         RLIM_INFINITY};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 5;
        try {
            w.toggleFavourite();
        } catch (const store::FileError &e) {
            std::fprintf(stderr, "expected failure: %s\n", e.what());
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "other failure: %s\n", e.what());
            return 2;
        }
        return 1;
    }
    return 3;
}

// The status goes straight to the parent: what the process leaves behind at
// exit is the in-process tests' business.
[[noreturn]] void childMain(int argc, char **argv)
{
    const int status = childRun(argc, argv);
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lists compare under the listener's locale; these tests are Turkish.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    if (argc > 1 && std::string(argv[1]) == "--child")
        childMain(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // Listing the cases (at build time) needs no windows.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    RecordingApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
