// Start-up of the main window against the real database server: the three
// station lists and the two station lists built from the catalogue and
// "Favlist.lst", the leftover removal, caption and placement, and what each
// kind of failure leads to.
#include "AppTestSupport.h"
#include "CaseName.h"

#include "TestDb.h"
#include "WindowTestAccess.h"
#include "app/MainWindow.h"
#include "app/StartUp.h"
#include "app/Texts.h"
#include "app/WindowPlacement.h"
#include "store/Files.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

using apptest::controlsOf;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// Sets an environment variable for one scope.
class EnvOverride {
public:
    // The initialiser list reads the old value before the body overwrites it. The name is kept as
    // a bare pointer, so it has to outlive this object, as a string literal does.
    EnvOverride(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvOverride() { qputenv(m_name, m_old); }

private:
    const char *m_name;
    QByteArray m_old;
};

// Base of all the suites here. Google Test builds a new fixture object for each test, so each gets
// its own folder and database helper, and nothing written to the folder carries over to the next
// test.
class MainWindowStartup : public ::testing::Test {
protected:
    // Widgets need the application object first. This runs again for each suite derived from this
    // fixture, so app() has to bear repeated calls in one process.
    static void SetUpTestSuite() { apptest::app(); }

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, so the folder
        // override is taken back in that case too.
        ASSERT_TRUE(m_dir.isValid());
        store::files::setAppDirForTesting(m_dir.path());
        m_db.resetTables();
    }
    void TearDown() override
    {
        // The default locale belongs to the whole process. MainWindowCaption changes it, and
        // without this line the tests after it would inherit the last locale.
        QLocale::setDefault(QLocale::c());
        // TearDown runs before the members are destroyed, so the override is gone before m_dir
        // deletes the folder.
        store::files::setAppDirForTesting(QString());
    }

    // Must run before startUp(), which reads the folder. The QFile closes and flushes as it leaves
    // scope, so the bytes are on disk when the helper returns. A failed ASSERT marks the test as
    // failed but returns only from this helper.
    void writeFile(const char *name, const QByteArray &bytes)
    {
        QFile f(m_dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
    vavurtest::TestDb m_db;
};

// Goes by count(), which includes items hidden from the view: the search list is expected to give
// all its names here while its model shows no rows.
QStringList texts(const StationList &l)
{
    QStringList out;
    for (int i = 0; i < l.count(); ++i)
        out << l.itemText(i);
    return out;
}

// ------------------------------------------------------------- catalogue

struct Station {
    const char *kanal;
    const char *url;
    // Passed on to addStation() only. The expected lists take no account of it, so a row with 0
    // has to turn up just like a row with 1.
    int aktif;
};

// One start-up: the first two fields after the name are what the window finds, the last two what
// it must make of it. The two results differ because one holds matched catalogue rows and the
// other the lines of the file.
struct CatalogueCase {
    const char *name;
    std::vector<Station> catalogue;
    QByteArray favlist;        // bytes of "Favlist.lst"
    QStringList favourites;    // m_favouriteStations, in order
    QStringList favoriteLines; // the favourites list after start-up
};

// Google Test finds this by argument type, so it must stay in the same namespace as the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const CatalogueCase &c, std::ostream *os) { *os << c.name; }

// The parameter comes in through a second base, so the plain TEST_F tests can go on using
// MainWindowStartup without one.
class MainWindowCatalogue : public MainWindowStartup, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(MainWindowCatalogue, FillsTheListsInCatalogueOrder)
{
    const CatalogueCase &c = GetParam();
    std::vector<int> ids;
    QStringList names, urls;
    for (const Station &s : c.catalogue) {
        // Ids are collected in insertion order, so ids[i], names[i] and urls[i] describe the same
        // station. The checks below rely on that.
        ids.push_back(int(m_db.addStation(u8(s.kanal), u8(s.url), s.aktif)));
        names << u8(s.kanal);
        urls << u8(s.url);
    }
    // Written even when the case has no bytes, so that case starts with an existing file of length
    // zero, not with a missing one.
    writeFile(store::files::Favourites, c.favlist);

    apptest::BoxWatcher boxes;
    MainWindow w;
    // Display updates stay suspended for the whole loop: each list changes
    // its view once at the end, never row by row.
    std::vector<std::unique_ptr<QSignalSpy>> rowByRow, resets;
    for (StationList *l : {controlsOf(w).allStations, controlsOf(w).searchResults, controlsOf(w).favouriteStations}) {
        // Attached after the constructor and before startUp(), so only what start-up itself does
        // to the models is counted.
        rowByRow.push_back(std::make_unique<QSignalSpy>(l->model(), &QAbstractItemModel::rowsInserted));
        resets.push_back(std::make_unique<QSignalSpy>(l->model(), &QAbstractItemModel::modelReset));
    }
    // No value means the program goes on to run; a value is the exit status it should end with.
    const std::optional<int> status = w.startUp();
    ASSERT_FALSE(status.has_value()) << c.name;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rowByRow[i]->count(), 0) << "list " << i + 1;
        // At most one, not exactly one: a list with nothing to show may do without a reset.
        EXPECT_LE(resets[i]->count(), 1) << "list " << i + 1;
    }
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(w.isVisible()) << "start-up does not show the window itself";

    EXPECT_EQ(MainWindow::TestAccess::stationNames(w).lines(), names);
    EXPECT_EQ(MainWindow::TestAccess::stationUrls(w).lines(), urls);
    // The file's lines in file order, including the address in the first line and names the
    // catalogue doesn't have.
    EXPECT_EQ(MainWindow::TestAccess::favourites(w).list().lines(), c.favoriteLines);

    EXPECT_EQ(texts(*controlsOf(w).allStations), names);
    EXPECT_EQ(texts(*controlsOf(w).searchResults), names);
    // Fatal, because the loop below indexes both lists up to ids.size().
    ASSERT_EQ(controlsOf(w).allStations->count(), int(ids.size()));
    ASSERT_EQ(controlsOf(w).searchResults->count(), int(ids.size()));
    for (int i = 0; i < int(ids.size()); ++i) {
        EXPECT_EQ(controlsOf(w).allStations->itemTag(i), ids[size_t(i)]);
        EXPECT_EQ(controlsOf(w).allStations->itemImageIndex(i), 0);
        EXPECT_TRUE(controlsOf(w).allStations->isItemVisible(i));
        EXPECT_EQ(controlsOf(w).searchResults->itemTag(i), ids[size_t(i)]);
        EXPECT_EQ(controlsOf(w).searchResults->itemImageIndex(i), 0);
        EXPECT_FALSE(controlsOf(w).searchResults->isItemVisible(i)) << "the search tab starts empty";
    }
    // rowCount() sees only what the view shows, while count() sees every item. With two stations
    // the search list has a count of 2 and a rowCount of 0.
    EXPECT_EQ(controlsOf(w).allStations->model()->rowCount(), int(ids.size())) << "display updates were resumed";
    EXPECT_EQ(controlsOf(w).searchResults->model()->rowCount(), 0);

    EXPECT_EQ(texts(*controlsOf(w).favouriteStations), c.favourites);
    for (int i = 0; i < controlsOf(w).favouriteStations->count(); ++i) {
        EXPECT_EQ(controlsOf(w).favouriteStations->itemImageIndex(i), 2);
        // The tag is the Id of the catalogue row the item came from.
        const int tag = controlsOf(w).favouriteStations->itemTag(i);
        // Turns the tag back into a catalogue position. For "Rock FM" at positions 0 and 2, either
        // Id leads to the same name, so duplicates pass while a tag from another station fails.
        const auto at = std::find(ids.begin(), ids.end(), tag);
        ASSERT_NE(at, ids.end());
        EXPECT_EQ(names[int(at - ids.begin())], controlsOf(w).favouriteStations->itemText(i));
    }
    // A list left suspended would keep its view from following later changes, so each one must
    // have ended its update.
    for (StationList *l : {controlsOf(w).allStations, controlsOf(w).searchResults, controlsOf(w).favouriteStations})
        EXPECT_FALSE(l->isUpdating());
}

// "Favlist.lst" as the program writes it: Windows-1254, CR LF.
const QByteArray kMail = "dinleyici@example.com\r\n";

// Expected favourites follow the catalogue, not the file: with A, B, C in the catalogue and the
// lines C, A, the list is A, C. One line matching two rows gives two items. The literal with \xDE
// is split because a hex escape takes in all hex digits after it and would swallow the "a" of
// "ark". The labels contain spaces, which Google Test doesn't allow in test names, hence
// caseName().
INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowCatalogue,
    ::testing::Values(
        CatalogueCase{"empty catalogue", {}, kMail + "Rock FM\r\n", {}, {"dinleyici@example.com", "Rock FM"}},
        CatalogueCase{"inactive rows are listed",
                      {{"Açık FM", "http://a/1", 1}, {"Kapalı FM", "http://a/2", 0}},
                      kMail,
                      {},
                      {"dinleyici@example.com"}},
        CatalogueCase{"duplicate names give two items each",
                      {{"Rock FM", "http://r/1", 1}, {"Pop FM", "http://p/1", 1}, {"Rock FM", "http://r/2", 1}},
                      kMail + "Rock FM\r\n",
                      {"Rock FM", "Rock FM"},
                      {"dinleyici@example.com", "Rock FM"}},
        CatalogueCase{"a favourite in another letter case",
                      {{"Rock FM", "http://r/1", 1}, {"Pop FM", "http://p/1", 1}},
                      kMail + "rOCK fm\r\n",
                      {"Rock FM"},
                      {"dinleyici@example.com", "rOCK fm"}},
        CatalogueCase{"favourites in catalogue order",
                      {{"A FM", "http://a", 1}, {"B FM", "http://b", 1}, {"C FM", "http://c", 1}},
                      kMail + "C FM\r\nA FM\r\n",
                      {"A FM", "C FM"},
                      {"dinleyici@example.com", "C FM", "A FM"}},
        CatalogueCase{"a favourite the catalogue lacks stays in the list",
                      {{"B FM", "http://b", 1}},
                      kMail + "Yok FM\r\nB FM\r\n",
                      {"B FM"},
                      {"dinleyici@example.com", "Yok FM", "B FM"}},
        CatalogueCase{"Turkish letters through latin5 and Windows-1254",
                      {{"Şarkı FM", "http://s", 1}, {"Ölçü Radyo", "http://o", 1}},
                      kMail
                          + "\xDE"
                            "ark\xFD FM\r\n",
                      {"Şarkı FM"},
                      {"dinleyici@example.com", "Şarkı FM"}},
        CatalogueCase{"a UTF-8 file with its mark",
                      {{"Şarkı FM", "http://s", 1}, {"Ölçü Radyo", "http://o", 1}},
                      "\xEF\xBB\xBF" + kMail + "Ölçü Radyo\n",
                      {"Ölçü Radyo"},
                      {"dinleyici@example.com", "Ölçü Radyo"}},
        CatalogueCase{"the address line counts as a name too",
                      {{"dinleyici@example.com", "http://x", 1}, {"B FM", "http://b", 1}},
                      kMail,
                      {"dinleyici@example.com"},
                      {"dinleyici@example.com"}},
        CatalogueCase{"an empty favourites file", {{"B FM", "http://b", 1}}, QByteArray(), {}, {}}),
    [](const ::testing::TestParamInfo<CatalogueCase> &info) { return vavurtest::caseName(info.param.name); });

// -------------------------------------------------------------- the frame

class MainWindowCaption : public MainWindowStartup, public ::testing::WithParamInterface<const char *> {};

// The title must read "v2" with a Latin digit and no decimals, whatever digits or decimal sign the
// default locale prefers.
TEST_P(MainWindowCaption, VersionReadsTwoOnEveryLocale)
{
    // Set before the window is built, so that the constructor and startUp() both run under this
    // locale.
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    m_db.addStation(QStringLiteral("Rock FM"), QStringLiteral("http://r"));
    writeFile(store::files::Favourites, kMail);
    MainWindow w;
    ASSERT_FALSE(w.startUp().has_value());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvel - Vavur v2"));
    EXPECT_EQ(w.version(), 2.0);
}

// The list mixes a decimal comma (de_DE, tr_TR), a decimal point (en_US) and locales that may
// write their own digits. These names have only letters and underscores, so they can serve as test
// names unchanged.
INSTANTIATE_TEST_SUITE_P(Locales, MainWindowCaption,
                         ::testing::Values("de_DE", "tr_TR", "en_US", "ar_EG", "fa_IR", "ar_SA"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(MainWindowStartup, WindowIsPlacedNearTheLowerRightCorner)
{
    writeFile(store::files::Favourites, kMail);
    MainWindow w;
    ASSERT_FALSE(w.startUp().has_value());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Compared with the program's own function first and then with the sum written out, so that a
    // change to lowerRightPlace() can't pass by agreeing with itself.
    EXPECT_EQ(w.frameGeometry().topLeft(), lowerRightPlace(screen, w.frameGeometry().size()));
    // On a 1920 x 1080 screen, a frame of 307 x 480 would have its corner at 1920 - 307 - 60 =
    // 1553 and 1080 - 480 - 60 = 540.
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(screen.width() - w.frameGeometry().width() - 60,
                                                  screen.height() - w.frameGeometry().height() - 60));
    // Shown, it stays there.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The place is worked out again from the current frame, since the window system may add a
    // title bar and borders only once the window is shown.
    EXPECT_EQ(w.frameGeometry().topLeft(), lowerRightPlace(screen, w.frameGeometry().size()));
    // size() leaves the frame out, so this holds whatever decorations the platform adds.
    EXPECT_EQ(w.size(), QSize(307, 480));
}

TEST_F(MainWindowStartup, LeftoverOfAnUpdateIsRemoved)
{
    writeFile(store::files::Favourites, kMail);
    writeFile(store::files::Parked, "the executable before the update");
    MainWindow w;
    ASSERT_FALSE(w.startUp().has_value());
    // Looked up by its full path in the test's folder, where writeFile() put it before start-up.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QString::fromLatin1(store::files::Parked))));
}

TEST_F(MainWindowStartup, CloseReleasesTheRadioComponent)
{
    writeFile(store::files::Favourites, kMail);
    MainWindow w;
    ASSERT_FALSE(w.startUp().has_value());
    w.show();
    // close() returns true only if the window accepts the close event. The object itself lives on
    // the stack, so it can still be questioned afterwards.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(w.radio(), nullptr);
    EXPECT_FALSE(w.isVisible());
}

// The running program holds no connection: start-up closes it once the
// catalogue is read, and each favourites command opens one for its upload and
// closes it afterwards, so the server's connection limit bounds the listeners
// starting or clicking at one moment, not those listening. Counted on the
// server, where an unclosed session would still be listed.
TEST_F(MainWindowStartup, HoldsNoConnectionOnceStartedNorAfterAnUpload)
{
    const QString mail = QStringLiteral("dinleyici@example.com");
    m_db.addStation(QStringLiteral("Şarkı FM"), QStringLiteral("http://s"));
    m_db.addStation(QStringLiteral("Türkü FM"), QStringLiteral("http://t"));
    // The listener's row starts with the same single line as the local file, so the uploads below
    // have a row to change and a known starting value.
    m_db.addListener(QStringLiteral("Dinleyici"), mail, QString(mail + QStringLiteral("\r\n")));
    writeFile(store::files::Favourites, kMail);
    MainWindow w;
    ASSERT_FALSE(w.startUp().has_value());
    // Asked on both sides: the client object must say it is closed, and the server must list no
    // session of the program.
    EXPECT_FALSE(MainWindow::TestAccess::db(w).connected());
    EXPECT_EQ(vavurtest::programSessions(), 0) << "after start-up";

    QString expected = mail + QStringLiteral("\r\n");
    // Two rounds, because the second shows that a command can connect again after the first one
    // closed the connection.
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // toggleFavourite() works on the selected station. Neither is a favourite yet, so each
        // call adds one.
        controlsOf(w).allStations->selectRow(row);
        ASSERT_NO_THROW(w.toggleFavourite());
        // Grows with each round: the address and "Şarkı FM" after row 0, then "Türkü FM" as well
        // after row 1. The upload carries the whole list, not just the new name.
        expected += controlsOf(w).allStations->itemText(row) + QStringLiteral("\r\n");
        EXPECT_FALSE(MainWindow::TestAccess::db(w).connected());
        EXPECT_EQ(vavurtest::programSessions(), 0) << "after the upload";
        // The keep-alive check opened the connection the upload went through.
        const auto rows = m_db.listenerRows(mail);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].favList, expected);
    }
}

// -------------------------------------------------------------- failures

struct FailureCase {
    const char *name;
    // Breaks the database or the folder; returns what undoes it.
    std::function<std::function<void()>(vavurtest::TestDb &, const QString &dir)> breakIt;
    bool beforeGuardedBlock; // error escapes (exit 1) rather than the message (exit 0)
    // Read only when the error escapes; the other cases leave it empty.
    const char *messagePart; // in the escaping error's message
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class MainWindowStartupFailure : public MainWindowStartup, public ::testing::WithParamInterface<FailureCase> {};

// Two endings are possible. An error from before the guarded block leaves startUp() as an
// exception with no message box; one from inside it becomes a single message box and the status 0.
TEST_P(MainWindowStartupFailure, EndsTheWayStartUpPrescribes)
{
    const FailureCase &c = GetParam();
    m_db.addStation(QStringLiteral("Rock FM"), QStringLiteral("http://r"));
    writeFile(store::files::Favourites, kMail);
    // Breaks things after the station and the file are in place and before the window exists, so
    // the fault is the only difference from a start that works.
    std::function<void()> undo = c.breakIt(m_db, m_dir.path());
    // Restores in a destructor, so it also happens when an ASSERT returns early or an unexpected
    // exception passes through. Declared before the window, it runs after the window is gone, and
    // in time for the next test to find the table whole.
    struct Undo {
        std::function<void()> &f;
        ~Undo()
        {
            // Calling an empty std::function throws, and a throw out of a destructor would end the
            // whole test program.
            if (f)
                f();
        }
    } undoAtEnd{undo};

    apptest::BoxWatcher boxes;
    MainWindow w;
    if (c.beforeGuardedBlock) {
        try {
            w.startUp();
            ADD_FAILURE() << c.name << ": start-up went on";
        } catch (const std::exception &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLatin1(c.messagePart)))
                << c.name << ": " << e.what();
        }
        EXPECT_TRUE(boxes.seen.empty()) << "no message of the guarded block";
    } else {
        const std::optional<int> status = w.startUp();
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, 0);
        // Fatal, since the checks below read seen[0].
        ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
        EXPECT_EQ(boxes.seen[0].text, u8(texts::CheckConnectionMsg));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(boxes.seen[0].buttonCount, 1);
        // The failed start must leave no radio component behind.
        EXPECT_EQ(w.radio(), nullptr);
    }
    // Holds for both endings.
    EXPECT_FALSE(w.isVisible());
}

// Sets the variable at once and returns the function that restores it. std::function copies what
// it holds, and each copy of a bare EnvOverride would restore the variable when destroyed, so the
// copies share one through a pointer. The lambda is mutable because reset() changes its captured
// pointer.
std::function<void()> envFor(const char *name, const QByteArray &value)
{
    auto guard = std::make_shared<EnvOverride>(name, value);
    return [guard]() mutable { guard.reset(); };
}

// The two connection failures escape as errors. The other three connect first and then fail on the
// catalogue or the favourites file, which must end in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowStartupFailure,
    ::testing::Values(
        FailureCase{"server unreachable",
                    [](vavurtest::TestDb &, const QString &) { return envFor("VAVUR_DB_SERVER", "127.0.0.1:1"); }, true,
                    "127.0.0.1"},
        FailureCase{
            "login refused",
            [](vavurtest::TestDb &, const QString &) { return envFor("VAVUR_DB_PASSWORD", "not-the-password"); }, true,
            "Access denied"},
        FailureCase{"catalogue table missing",
                    [](vavurtest::TestDb &db, const QString &) -> std::function<void()> {
                        // Renaming keeps the rows and makes the table simply absent. The undo
                        // refers to the fixture's database helper, which outlives the test body.
                        db.exec(QStringLiteral("RENAME TABLE radiolist TO radiolist_away"));
                        return [&db] { db.exec(QStringLiteral("RENAME TABLE radiolist_away TO radiolist")); };
                    },
                    false, ""},
        FailureCase{"catalogue lacks a column",
                    [](vavurtest::TestDb &db, const QString &) -> std::function<void()> {
                        // The undo brings back the column but not its values: it is added again as
                        // the last column, with the default 1 in each row.
                        db.exec(QStringLiteral("ALTER TABLE radiolist DROP COLUMN aktif"));
                        return [&db] {
                            db.exec(
                                QStringLiteral("ALTER TABLE radiolist ADD COLUMN aktif smallint NOT NULL DEFAULT 1"));
                        };
                    },
                    false, ""},
        FailureCase{"favourites file unreadable",
                    [](vavurtest::TestDb &, const QString &dir) -> std::function<void()> {
                        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(store::files::Favourites);
                        // The test has already written this file, and a folder can't be made under
                        // a name that is taken.
                        QFile::remove(path);
                        QDir().mkdir(path); // exists, yet can't be read as a file
                        // The path is captured by value, because dir refers to a temporary that is
                        // gone by the time the undo runs.
                        return [path] { QDir().rmdir(path); };
                    },
                    false, ""}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return vavurtest::caseName(info.param.name); });

} // namespace
