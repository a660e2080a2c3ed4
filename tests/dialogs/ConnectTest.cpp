// The start-up's connection as a listener meets it, against real servers:
// the Turkish text for each real cause of a failed connect (a refused port, a
// wrong password, a server that never answers, a certificate from another
// authority), with the server's own message kept below it; and the wait
// that shows the connecting window after two seconds and can be cancelled.
#include "ListFiles.h"
#include "SilentServer.h"
#include "TestDb.h"
#include "dialogs/ConnectErrors.h"
#include "dialogs/ConnectingWindow.h"
#include "store/Database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// One way for a connect to fail. `change` edits a copy of settings that work, so the failure comes
// from what the row alters and from nothing else.
struct CauseCase {
    const char *name;
    std::function<void(store::DbSettings &)> change; // from the program's working settings
    unsigned connectTimeoutSeconds;
    const char *headline;
    const char *check;
};

// Null until main creates it, before the tests run. The lambdas in kCauses read it when a test
// calls them, not when the table is built, so the table may name it this early.
std::unique_ptr<SilentServer> silent;

// Each `change` runs inside its test, so the closed port is looked up just before the connect.
// SilentServer has a 2 second limit because its test has to sit out the whole time-out; the other
// rows are refused by an answer and allow 10.
const CauseCase kCauses[] = {
    {"RefusedPort",
     [](store::DbSettings &s) {
         s.server = QStringLiteral("127.0.0.1");
         s.port = favtest::closedPort();
     },
     10, connect_texts::NotReached, connect_texts::NotReachedCheck},
    {"WrongPassword", [](store::DbSettings &s) { s.password = QStringLiteral("yanlis-parola"); }, 10,
     connect_texts::LoginRefused, connect_texts::LoginRefusedCheck},
    {"UnknownDatabase", [](store::DbSettings &s) { s.name = QStringLiteral("boyle_bir_veritabani_yok"); }, 10,
     connect_texts::LoginRefused, connect_texts::LoginRefusedCheck},
    {"SilentServer",
     [](store::DbSettings &s) {
         s.server = QStringLiteral("127.0.0.1");
         s.port = silent->port();
     },
     2, connect_texts::NoAnswer, connect_texts::NoAnswerCheck},
    {"CertificateFromAnotherAuthority",
     [](store::DbSettings &s) {
         s.tlsRequired = true;
         s.tlsCaFile = vavurtest::dbEnv("VAVUR_TEST_DB_OTHER_CA");
     },
     10, connect_texts::TlsRefused, connect_texts::TlsRefusedCheck},
};

class ConnectFailure : public testing::TestWithParam<CauseCase> {};

TEST_P(ConnectFailure, SaysWhatHappenedAndKeepsTheServersMessage)
{
    const CauseCase &c = GetParam();
    store::DbSettings s = vavurtest::appDbSettings();
    c.change(s);
    store::Connection conn;
    conn.setSettings(s);
    try {
        conn.open(c.connectTimeoutSeconds);
        // Reached when open() returned without throwing; FAIL records the failure and leaves the
        // test.
        FAIL() << "connected";
    } catch (const store::DbError &e) {
        const QString text = connecterrors::describe(e);
        const QStringList lines = text.split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 4) << text.toStdString();
        EXPECT_EQ(lines.at(0), u8(c.headline)) << e.code() << " " << e.what();
        EXPECT_EQ(lines.at(1), u8(c.check));
        EXPECT_EQ(lines.at(2), QString());
        EXPECT_EQ(lines.mid(3).join(QLatin1Char('\n')), u8(connect_texts::ServerSays) + QString::fromUtf8(e.what()));
        // The password is never part of what is shown.
        EXPECT_FALSE(text.contains(s.password)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, ConnectFailure, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase> &i) { return std::string(i.param.name); });

// --- the wait ---------------------------------------------------------------------

ConnectingWindow *shownConnectingWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *c = qobject_cast<ConnectingWindow *>(w); c && c->isVisible())
            return c;
    return nullptr;
}

// Runs `during` every 50 ms on the GUI thread while openShowingProgress waits;
// returns what the wait threw (empty when it connected).
template <typename During>
std::optional<std::string> waitWith(store::Connection &conn, unsigned timeoutSeconds, During during)
{
    // The ticks arrive only while openShowingProgress runs an event loop. The timer is local, so
    // `during` is not called after this function returns. `during` is copied, but the tests'
    // lambdas capture by reference and so write to the test's own variables.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, during);
    tick.start(50);
    try {
        openShowingProgress(conn, timeoutSeconds);
    } catch (const ConnectCancelled &e) {
        // The two prefixes let a caller tell a cancelled wait from a failed connect by the text
        // alone.
        return std::string("cancelled: ") + e.what();
    } catch (const store::DbError &e) {
        return std::string("failed: ") + e.what();
    }
    return std::nullopt;
}

TEST(ConnectingWindowWait, ShowsAfterTwoSecondsAndItsCancelEndsTheWait)
{
    store::Connection conn;
    store::DbSettings s = vavurtest::appDbSettings();
    s.server = QStringLiteral("127.0.0.1");
    s.port = silent->port();
    conn.setSettings(s);
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = -1;
    bool shownEarly = false;
    // The 120 second limit is far beyond the two seconds after which the window is due, so the
    // time-out cannot be what ends the wait here.
    const auto outcome = waitWith(conn, 120, [&] {
        ConnectingWindow *w = shownConnectingWindow();
        if (!w)
            return;
        // Later ticks may still find the window, so -1 marks the first sighting: the time is taken
        // and Cancel clicked once.
        if (shownAt < 0) {
            shownAt = clock.elapsed();
            // 100 ms of slack below the two seconds allows for timer inaccuracy: 1950 ms passes,
            // 1850 ms counts as early.
            shownEarly = shownAt < 1900;
            EXPECT_EQ(w->windowTitle(), u8(connecting_texts::Title));
            EXPECT_EQ(w->m_message->text(), u8(connecting_texts::Message));
            QTest::mouseClick(w->m_cancelButton, Qt::LeftButton);
        }
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::string("cancelled: ") + connecting_texts::Cancelled);
    EXPECT_GE(shownAt, 0) << "the window never showed";
    EXPECT_FALSE(shownEarly) << "shown after " << shownAt << " ms";
    // The cancel ends the wait, not the 120 s time-out.
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_FALSE(conn.connected());
    EXPECT_EQ(shownConnectingWindow(), nullptr);
}

TEST(ConnectingWindowWait, AQuickConnectHandsTheConnectionOverWithoutTheWindow)
{
    store::Connection conn;
    conn.setSettings(vavurtest::appDbSettings());
    bool shown = false;
    // `shown` stays true once a tick has seen the window, even if it is gone by the end.
    const auto outcome = waitWith(conn, 60, [&] { shown = shown || shownConnectingWindow(); });
    // The streamed part is evaluated only when the expectation fails, so *outcome is not read
    // while it is empty.
    EXPECT_FALSE(outcome.has_value()) << *outcome;
    EXPECT_TRUE(conn.connected());
    EXPECT_NO_THROW(store::ping(conn));
    EXPECT_FALSE(shown);
}

TEST(ConnectingWindowWait, AFailedConnectIsTheConnectionsOwnFailure)
{
    store::Connection conn;
    store::DbSettings s = vavurtest::appDbSettings();
    s.password = QStringLiteral("yanlis-parola");
    conn.setSettings(s);
    const auto outcome = waitWith(conn, 60, [] {});
    ASSERT_TRUE(outcome.has_value());
    // A search by rfind from position 0 can match only at the very start, which makes this a test
    // for the prefix.
    EXPECT_EQ(outcome->rfind("failed: ", 0), 0u) << *outcome;
    EXPECT_FALSE(conn.connected());
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which chooses its platform plugin when constructed. A
    // value set from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    // Listing needs the names in kCauses but calls none of its lambdas, so `silent` may stay null
    // and no application is needed.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QApplication a(argc, argv);
    // Holds each connection for longer than any wait here.
    silent = std::make_unique<SilentServer>(180s);
    const int status = RUN_ALL_TESTS();
    // Ends the server while the QApplication still exists; as a namespace-scope object it would
    // otherwise outlive `a`.
    silent.reset();
    return status;
}
