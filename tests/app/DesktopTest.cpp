// The real main window on a small desktop of its own (with_desktop.sh): its
// title notifications as a real notification server (dunst) received them,
// read back through the server's own history, and its icon in a real system
// tray (trayer), with the stations' titles from the fault server.
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "app/TitleNotifications.h"
#include "app/TrayIcon.h"
#include "ui/PlainText.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDunst = QStringLiteral("org.dunstproject.cmd0");

// The fault server's /icy stream with `query` (unencoded values).
QString faultStation(const QList<std::pair<QString, QString>> &query)
{
    QUrl url(radiotest::qenv("VAVUR_FAULT_URL") + QStringLiteral("/icy"));
    QUrlQuery q;
    for (const auto &[key, value] : query)
        q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QDBusMessage callDunst(const QString &interface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
}

// Notifications on the screen now.
int displayed()
{
    const QDBusMessage r = callDunst(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                     {kDunst, QStringLiteral("displayedLength")});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    return r.arguments().isEmpty() ? -1 : r.arguments().at(0).value<QDBusVariant>().variant().toInt();
}

struct Shown {
    QString summary, body;
    quint32 id = 0;
};

// The server's history, newest first.
QList<Shown> history()
{
    const QDBusMessage r = callDunst(kDunst, QStringLiteral("NotificationListHistory"));
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    QList<Shown> out;
    if (r.arguments().isEmpty())
        return out;
    const auto list = qdbus_cast<QList<QVariantMap>>(r.arguments().at(0));
    for (const QVariantMap &m : list)
        out.push_back({m.value(QStringLiteral("summary")).toString(), m.value(QStringLiteral("body")).toString(),
                       m.value(QStringLiteral("id")).toUInt()});
    return out;
}

// This server keeps its history to the end: what was in it before is
// passed over.
qsizetype g_before = 0;

// Closes what is on the screen and reads what reached the server since
// clearHistory(), newest first.
QList<Shown> closeAllAndRead()
{
    callDunst(kDunst, QStringLiteral("NotificationCloseAll"));
    QList<Shown> all = history();
    return all.mid(0, std::max<qsizetype>(0, all.size() - g_before));
}

void clearHistory()
{
    callDunst(kDunst, QStringLiteral("NotificationCloseAll"));
    g_before = history().size();
}

class Desktop : public apptest::WindowFixture {
protected:
    static void SetUpTestSuite()
    {
        WindowFixture::SetUpTestSuite();
        qDBusRegisterMetaType<QVariantMap>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        clearHistory();
    }
    void TearDown() override
    {
        m_other.reset();
        WindowFixture::TearDown();
        qunsetenv("VAVUR_TITLE_NOTIFICATIONS");
    }

    // Another window takes the focus, as another program's would.
    void activateAnother()
    {
        m_other = std::make_unique<QWidget>();
        m_other->resize(200, 100);
        m_other->show();
        m_other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_other.get()));
        ASSERT_FALSE(m_window->isActiveWindow());
    }

    void play(const QString &name)
    {
        StationList *list = apptest::controlsOf(*m_window).allStations;
        for (int row = 0; row < list->count(); ++row)
            if (list->itemText(row) == name)
                return doubleClick(list, row);
        ADD_FAILURE() << "no station " << name.toStdString();
    }

    // Waits until the now-playing line has shown `n` titles other than the
    // one it shows now; returns the last.
    QString waitForTitles(int n)
    {
        QLabel *line = apptest::controlsOf(*m_window).nowPlayingLabel;
        QString last = line->text();
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(radiotest::waitUntil([&] { return !line->text().isEmpty() && line->text() != last; }, 15s))
                << "title " << i;
            last = line->text();
        }
        return last;
    }

    // Pauses and lets answers under way arrive; returns the title the line
    // showed last.
    QString pauseAndSettle()
    {
        const QString last = apptest::controlsOf(*m_window).nowPlayingLabel->text();
        m_window->togglePlayPause();
        EXPECT_TRUE(m_window->playback()->paused());
        QTest::qWait(1000);
        return last;
    }

    std::unique_ptr<QWidget> m_other;
};

TEST(TitleNotificationBody, IsTheTitleWithMarkupEscaped)
{
    const struct {
        const char *title, *body;
    } cases[] = {
        {"Barış Manço - Dağlar Dağlar", "Barış Manço - Dağlar Dağlar"},
        {"<b>Aşk</b> & Gurur", "&lt;b&gt;Aşk&lt;/b&gt; &amp; Gurur"},
        {"&amp; <img src=\"/etc/passwd\">", "&amp;amp; &lt;img src=\"/etc/passwd\"&gt;"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TitleNotifications::bodyOf(u8(c.title)), u8(c.body)) << c.title;
}

TEST_F(Desktop, ANewTitleIsNotifiedAsTextInPlaceOfTheLast)
{
    m_db.addStation(u8("İşaret Radyo"), faultStation({{QStringLiteral("title"), u8("<b>Aşk & Gurur</b>")},
                                                      {QStringLiteral("name"), u8("R&B <Radyo>")}}));
    m_db.addStation(u8("Hata Radyo"), faultStation({{QStringLiteral("every"), QStringLiteral("1")}}));
    start();
    activateAnother();

    // The station's name and title arrive as they were sent.
    play(u8("İşaret Radyo"));
    ASSERT_TRUE(radiotest::waitUntil([] { return displayed() == 1; }, 20s));
    QList<Shown> shown = closeAllAndRead();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].summary, u8("R&B <Radyo>"));
    EXPECT_EQ(shown[0].body, u8("&lt;b&gt;Aşk &amp; Gurur&lt;/b&gt;"));
    clearHistory();

    // Titles one after another: one notification on the screen, the last.
    play(u8("Hata Radyo"));
    waitForTitles(3);
    const QString last = pauseAndSettle();
    EXPECT_EQ(displayed(), 1);
    shown = closeAllAndRead();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Fault Radio"));
    EXPECT_EQ(shown[0].body, last);
}

TEST_F(Desktop, NoNotificationWhileTheWindowIsActiveOrTheyAreTurnedOff)
{
    const struct {
        const char *name;
        bool windowActive;
        const char *setting; // VAVUR_TITLE_NOTIFICATIONS, or null
    } cases[] = {
        {"window active", true, nullptr},
        {"turned off", false, "off"},
        {"turned off, capitals", false, "OFF"},
    };
    m_db.addStation(u8("Hata Radyo"), faultStation({{QStringLiteral("every"), QStringLiteral("1")}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting)
            qputenv("VAVUR_TITLE_NOTIFICATIONS", c.setting);
        else
            qunsetenv("VAVUR_TITLE_NOTIFICATIONS");
        start();
        if (c.windowActive)
            ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        else
            activateAnother();
        play(u8("Hata Radyo"));
        waitForTitles(2);
        pauseAndSettle();
        EXPECT_EQ(displayed(), 0);
        EXPECT_TRUE(closeAllAndRead().isEmpty());
        m_other.reset();
        closeWindow();
    }
}

TEST_F(Desktop, TrayIconFollowsPlaybackAndCommandsTheWindow)
{
    m_db.addStation(u8("Hata Radyo"), faultStation({{QStringLiteral("every"), QStringLiteral("1")},
                                                    {QStringLiteral("name"), QStringLiteral("<i>Fault</i> Radio")}}));
    MainWindow &w = start();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon *tray = w.findChild<TrayIcon *>();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->icon()->isVisible());
    auto action = [&](const char *name) { return tray->menu()->findChild<QAction *>(QString::fromLatin1(name)); };
    QAction *playPause = action(layout::TrayPlayPause);
    QAction *showHide = action(layout::TrayShowHide);
    ASSERT_NE(playPause, nullptr);
    ASSERT_NE(showHide, nullptr);
    ASSERT_NE(action(layout::TrayQuit), nullptr);
    EXPECT_EQ(action(layout::TrayQuit)->text(), u8(texts::TrayQuit));
    EXPECT_FALSE(playPause->isEnabled());

    // The tooltip: the station's name and its title, as text.
    play(u8("Hata Radyo"));
    const QString title = waitForTitles(1);
    QLabel *line = apptest::controlsOf(w).nowPlayingLabel;
    EXPECT_TRUE(radiotest::waitUntil(
        [&] {
            return tray->icon()->toolTip()
                   == ui::plainToolTip(u8(texts::AppTitle) + QStringLiteral("\n<i>Fault</i> Radio\n") + line->text());
        },
        5s))
        << tray->icon()->toolTip().toStdString() << " / " << title.toStdString();

    // Play/pause, as the window's button.
    QToolButton *button = apptest::controlsOf(w).playPauseButton;
    EXPECT_EQ(playPause->text(), u8(texts::TrayPause));
    playPause->trigger();
    EXPECT_TRUE(w.playback()->paused());
    EXPECT_EQ(ui::look(button), u8(ui::LookPlay));
    EXPECT_EQ(playPause->text(), u8(texts::TrayPlay));
    playPause->trigger();
    EXPECT_TRUE(radiotest::waitUntil([&] { return w.playback()->state() == PlaybackController::State::Playing; }, 10s));
    EXPECT_EQ(ui::look(button), u8(ui::LookPause));
    EXPECT_EQ(playPause->text(), u8(texts::TrayPause));

    // Mute, heard at the sink, as the window's mute button; and the menu's
    // mark follows a mute from the window.
    QAction *mute = action(layout::TrayMute);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->text(), u8(texts::MuteText));
    EXPECT_FALSE(mute->isChecked());
    vavurtest::SoundProbe probe;
    ASSERT_TRUE(radiotest::waitUntil([&] { return !probe.listen(250ms).silent(); }, 10s)) << probe.describe();
    mute->trigger();
    EXPECT_TRUE(w.playback()->muted());
    auto *muteButton = apptest::control<QToolButton>(w, layout::MuteButton);
    EXPECT_TRUE(muteButton->isChecked());
    EXPECT_TRUE(probe.waitForSilence(5s)) << probe.describe();
    muteButton->click();
    EXPECT_FALSE(w.playback()->muted());
    EXPECT_FALSE(mute->isChecked());
    EXPECT_TRUE(radiotest::waitUntil([&] { return !probe.listen(250ms).silent(); }, 10s)) << probe.describe();
    muteButton->click();
    EXPECT_TRUE(mute->isChecked());
    mute->trigger();
    EXPECT_FALSE(w.playback()->muted());

    // Show/hide from the menu, then by a click on the icon in the tray.
    EXPECT_EQ(showHide->text(), u8(texts::TrayHide));
    showHide->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(showHide->text(), u8(texts::TrayShow));
    showHide->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(showHide->text(), u8(texts::TrayHide));

    QWidget *inTray = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QSystemTrayIconSys"))
            inTray = top;
    ASSERT_NE(inTray, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inTray));
    QTest::mouseClick(inTray, Qt::LeftButton);
    EXPECT_TRUE(radiotest::waitUntil([&] { return !w.isVisible(); }, 5s));
    QTest::mouseClick(inTray, Qt::LeftButton);
    EXPECT_TRUE(radiotest::waitUntil([&] { return w.isVisible(); }, 5s));
}

// The program's event loop ends when the window is closed, and when Quit is
// chosen in the tray's menu with the window hidden: the icon keeps nothing
// alive.
TEST_F(Desktop, ClosingTheWindowOrQuittingFromTheTrayEndsTheProgram)
{
    const struct {
        const char *name;
        bool viaTray;
    } cases[] = {{"window closed", false}, {"quit from the tray, window hidden", true}};
    m_db.addStation(u8("Hata Radyo"), faultStation({{QStringLiteral("every"), QStringLiteral("1")}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow &w = start();
        TrayIcon *tray = w.findChild<TrayIcon *>();
        ASSERT_NE(tray, nullptr);
        play(u8("Hata Radyo"));
        waitForTitles(1);
        if (c.viaTray) {
            tray->toggleWindow();
            ASSERT_FALSE(w.isVisible());
        }
        QTimer::singleShot(0, &w, [&] {
            if (c.viaTray)
                tray->menu()->findChild<QAction *>(QString::fromLatin1(layout::TrayQuit))->trigger();
            else
                w.close();
        });
        // A loop that does not end is ended with another status.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(30000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.radio(), nullptr);
        closeWindow();
    }
}

} // namespace
