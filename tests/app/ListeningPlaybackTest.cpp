// The listening aids of the real main window against real streams: the
// now-playing line fed by Icecast and the fault server, the keys that play
// and pause (sound at the null sink), and the reconnect after a drop (the
// fault server's station that drops and comes back, or stays down).
#include "CannedServer.h"
#include "HttpGet.h"
#include "LoopbackServer.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Reconnect.h"
#include "app/StationList.h"
#include "app/Texts.h"
#include "radio/Radio.h"
#include "store/Files.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QFile>
#include <QFont>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }
QString nowPlaying(const QString &name) { return u8(texts::NowPlayingPrefix) + name + u8(texts::NowPlayingSuffix); }
// The now-playing tooltip's line of what the headers said (name, bit rate):
// after the whole title when the line shows it elided; the stream's format
// follows on a line of its own.
QString headerLine(const QLabel *label)
{
    QStringList lines = label->toolTip().split(QLatin1Char('\n'));
    if (label->text() != label->accessibleName() && lines.size() > 1 && lines.first() == label->accessibleName())
        lines.removeFirst();
    return lines.first();
}

class ListeningPlayback : public apptest::WindowFixture {
protected:
    // The base fixture is set up first. std::stod throws on text that does not begin with a
    // number, so a bad tone setting ends the test here instead of letting it listen for 0 Hz.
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
    static QString look(MainWindow &w) { return ui::look(apptest::controlsOf(w).playPauseButton); }
    static QString line(MainWindow &w) { return apptest::controlsOf(w).nowPlayingLabel->text(); }
    // The line's whole text, as a screen reader reads it.
    static QString wholeLine(MainWindow &w) { return apptest::controlsOf(w).nowPlayingLabel->accessibleName(); }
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
                // Short enough that a pending reconnect timer is held up by a quarter of a second
                // at most per stretch.
                const vavurtest::Sound s = probe.listen(250ms);
                // Silence is ruled out first, as the frequency of a silent stretch says nothing
                // about the station.
                return !s.silent() && std::abs(s.frequency - hz) <= 20;
            },
            timeout);
    }

    // Requests the fault server has had whose line holds `id`.
    int requestsFor(const std::string &id) const
    {
        // The "=" inside the search text is encoded too, so that the server takes "id=..." as the
        // one value of has.
        const auto r = vavurtest::httpGet(fault + "/_log?has=" + vavurtest::urlEncode("id=" + id));
        EXPECT_EQ(r.status, 200);
        // Counts one request per log line. The listener's first connection is among them, so
        // callers that want only the reconnect tries subtract one.
        return int(std::count(r.body.begin(), r.body.end(), '\n'));
    }
    // The id goes into the URL itself, which is how requestsFor() finds the station's requests in
    // the log; rest holds the further query parameters, such as "play=3&down=4".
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
        doubleClick(apptest::controlsOf(w).allStations, 0);
        ASSERT_TRUE(probe.waitForTone(faultHz, 20, 8s)) << probe.describe();
        EXPECT_TRUE(waitFor([&] { return headerLine(apptest::controlsOf(w).nowPlayingLabel) == u8(c.tip); }, 5s))
            << apptest::controlsOf(w).nowPlayingLabel->toolTip().toStdString();
        EXPECT_TRUE(waitFor([&] { return line(w) == u8(c.title); }, 5s)) << line(w).toStdString();
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(apptest::controlsOf(w).nowPlayingLabel);
        ASSERT_TRUE(acc);
        EXPECT_EQ(acc->text(QAccessible::Name), u8(c.title));
        EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Hata Radyo")));
        // Paused, nothing plays: the line is empty.
        QTest::mouseClick(apptest::controlsOf(w).playPauseButton, Qt::LeftButton);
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
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_TRUE(waitFor([&] { return line(w) == u8("Sezen Aksu - Gidiyorum"); }, 15s)) << line(w).toStdString();
    vavurtest::setIcecastTitle(mp3, "Müslüm Gürses - Affet");
    EXPECT_TRUE(waitFor([&] { return line(w) == u8("Müslüm Gürses - Affet"); }, 15s)) << line(w).toStdString();
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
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
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(waitFor([&] { return !line(w).isEmpty(); }, 10s));
    // The GUI thread is busy for a while: the titles the engine's thread
    // reports meanwhile wait, posted, for it.
    std::this_thread::sleep_for(1500ms);
    apptest::controlsOf(w).allStations->selectRow(1);
    w.playSelectedStation(apptest::controlsOf(w).allStations);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Yeni Radyo")));
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Playing);
    // Whatever was still posted arrives now.
    waitFor([] { return false; }, 1500ms);
    EXPECT_TRUE(line(w).isEmpty()) << line(w).toStdString();
    EXPECT_TRUE(w.playback()->nowPlaying()->title().isEmpty());
    EXPECT_EQ(headerLine(apptest::controlsOf(w).nowPlayingLabel), u8("Yeni · 128 kbit/s"));
}

// A long title is shown elided in the middle (the artist at its start and
// the piece at its end both stay), the whole of it in the tooltip and in
// what a screen reader says; the stream's format is on the tooltip's last
// line, as the engine found it, the bit rate measured.
TEST_F(ListeningPlayback, LongTitleIsElidedInTheMiddleAndWholeInTooltipAndAccessibleName)
{
    // A station of its own (the Icecast title mount is shared with tests
    // running alongside); the address must fit the catalogue.
    const QString whole = u8("Ahmet Kaya ve Istanbul Senfoni Orkestrasi - Kendine Iyi Bak Canim Sevgilim (Canli, 1994)");
    m_db.addStation(u8("Uzun Radyo"), QString::fromStdString(fault + "/icy?title=")
                                          + QString::fromLatin1(QUrl::toPercentEncoding(whole)));
    MainWindow &w = start();
    QLabel *label = apptest::controlsOf(w).nowPlayingLabel;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(label);
    ASSERT_TRUE(acc);
    EXPECT_TRUE(waitFor([&] { return acc->text(QAccessible::Name) == whole; }, 15s))
        << acc->text(QAccessible::Name).toStdString();
    const QString shown = label->text();
    EXPECT_NE(shown, whole);
    EXPECT_TRUE(shown.startsWith(u8("Ahmet Kaya"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u8("1994)"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->toolTip().section(QLatin1Char('\n'), 0, 0), whole) << label->toolTip().toStdString();

    // The format line, once the engine has measured the bit rate.
    EXPECT_TRUE(waitFor([&] { return w.playback()->nowPlaying()->streamFormat().measuredKbps > 0; }, 20s));
    const StreamFormat f = w.playback()->nowPlaying()->streamFormat();
    EXPECT_EQ(label->toolTip().section(QLatin1Char('\n'), -1),
              u8("MP3 · %1 kbit/s · 44,1 kHz · stereo").arg(f.measuredKbps))
        << label->toolTip().toStdString();
}

// Codec, bit rate, sample rate and channels of every kind of stream the
// Icecast server sends, as the engine decodes them: the bit rate measured
// from the stream (no mount sends icy-br here), within what its encoder
// was asked for.
TEST_F(ListeningPlayback, TooltipTellsTheStreamsCodecBitRateAndSampleRate)
{
    struct FormatCase {
        const char *mount;
        const char *codec;
        const char *rest; // after the bit rate
        int minKbps, maxKbps;
    };
    const FormatCase cases[] = {
        {"VAVUR_STREAM_MP3", "MP3", "44,1 kHz · stereo", 115, 145},
        {"VAVUR_STREAM_AAC", "AAC", "44,1 kHz · stereo", 40, 180},
        {"VAVUR_STREAM_OGG", "Vorbis", "44,1 kHz · stereo", 1, 200},
        // Opus here is VBR: a tone is not what 96 kbit/s were asked for.
        {"VAVUR_STREAM_OPUS", "Opus", "48 kHz · stereo", 40, 200},
        {"VAVUR_STREAM_FLAC", "FLAC", "44,1 kHz · stereo", 1, 1500},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.codec);
        m_db.resetTables();
        m_db.addStation(u8("Ton Radyo"), radiotest::qenv(c.mount));
        MainWindow &w = start();
        doubleClick(apptest::controlsOf(w).allStations, 0);
        EXPECT_TRUE(waitFor([&] { return w.playback()->nowPlaying()->streamFormat().measuredKbps > 0; }, 20s));
        const StreamFormat f = w.playback()->nowPlaying()->streamFormat();
        EXPECT_GE(f.measuredKbps, c.minKbps);
        EXPECT_LE(f.measuredKbps, c.maxKbps);
        const QString tip = apptest::controlsOf(w).nowPlayingLabel->toolTip();
        EXPECT_EQ(tip.section(QLatin1Char('\n'), -1),
                  u8(c.codec) + u8(" · %1 kbit/s · ").arg(f.measuredKbps) + u8(c.rest))
            << tip.toStdString();
        // Paused, nothing plays and nothing is told.
        QTest::mouseClick(apptest::controlsOf(w).playPauseButton, Qt::LeftButton);
        EXPECT_TRUE(apptest::controlsOf(w).nowPlayingLabel->toolTip().isEmpty());
        m_window->close();
        m_window.reset();
    }
}

// ---------------------------------------------------------------- marks in the lists

// The row of `name` in a list, as the model shows it; invalid when hidden.
QModelIndex rowOf(StationList *list, const QString &name)
{
    const QAbstractItemModel *m = list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(Qt::DisplayRole).toString() == name)
            return m->index(r, 0);
    return {};
}

// What a screen reader is told of that row: its cell's description. A
// reader sees the list of the tab shown, which is brought up first.
QString descriptionOf(StationList *list, const QString &name)
{
    for (QWidget *page = list; page; page = page->parentWidget())
        if (auto *tabs =
                qobject_cast<QTabWidget *>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr);
            tabs && tabs->indexOf(page) >= 0) {
            tabs->setCurrentWidget(page);
            break;
        }
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(list);
    if (!tree)
        return QStringLiteral("<no tree>");
    for (int i = 0; i < tree->childCount(); ++i)
        if (QAccessibleInterface *cell = tree->child(i); cell && cell->text(QAccessible::Name) == name)
            return cell->text(QAccessible::Description);
    return QStringLiteral("<no cell>");
}

bool marked(StationList *list, const QString &name, int role) { return rowOf(list, name).data(role).toBool(); }

// The station that plays is marked in each list it is in, bold and in its
// description, while it plays; a favourite carries the heart in the
// all-stations and search lists, from the start and as the listener adds and
// removes it.
TEST_F(ListeningPlayback, ListsMarkThePlayingStationAndTheFavourites)
{
    QFile fav(m_dir.filePath(QStringLiteral("Favlist.lst")));
    ASSERT_TRUE(fav.open(QIODevice::Append));
    fav.write("Ton Radyo\r\n");
    fav.close();
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    m_db.addStation(u8("Öteki Radyo"), radiotest::qenv("VAVUR_STREAM_OGG"));
    const QString ton = u8("Ton Radyo"), oteki = u8("Öteki Radyo");
    MainWindow &w = start();
    const apptest::WindowControls c = apptest::controlsOf(w);
    // The search list shows what a search finds.
    c.tabs->setCurrentIndex(1);
    c.searchBox->setFocus();
    QTest::keyClicks(c.searchBox, QStringLiteral("radyo"));
    ASSERT_TRUE(waitFor([&] { return c.searchResults->visibleCount() == 2; }, 5s)) << c.searchResults->visibleCount();

    const QString favouriteText = u8(texts::AccStationFavourite), playingText = u8(texts::AccStationPlaying);
    for (StationList *list : {c.allStations, c.searchResults}) {
        EXPECT_TRUE(marked(list, ton, StationList::FavouriteRole));
        EXPECT_FALSE(marked(list, oteki, StationList::FavouriteRole));
        EXPECT_EQ(descriptionOf(list, ton), favouriteText);
        EXPECT_EQ(descriptionOf(list, oteki), QString());
        EXPECT_FALSE(marked(list, ton, StationList::PlayingRole));
    }

    vavurtest::SoundProbe probe;
    c.tabs->setCurrentIndex(0);
    doubleClick(c.allStations, rowOf(c.allStations, ton).row());
    ASSERT_TRUE(probe.waitForTone(mp3Hz, 20, 10s)) << probe.describe();
    ASSERT_TRUE(waitFor([&] { return w.playback()->state() == PlaybackController::State::Playing; }, 5s));
    for (StationList *list : {c.allStations, c.searchResults, c.favouriteStations}) {
        EXPECT_TRUE(marked(list, ton, StationList::PlayingRole));
        EXPECT_TRUE(rowOf(list, ton).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_TRUE(descriptionOf(list, ton).contains(playingText)) << descriptionOf(list, ton).toStdString();
    }
    EXPECT_FALSE(marked(c.allStations, oteki, StationList::PlayingRole));
    EXPECT_FALSE(descriptionOf(c.allStations, oteki).contains(playingText));

    // Paused: nothing plays, nothing is marked so.
    QTest::mouseClick(c.playPauseButton, Qt::LeftButton);
    for (StationList *list : {c.allStations, c.searchResults, c.favouriteStations}) {
        EXPECT_FALSE(marked(list, ton, StationList::PlayingRole));
        EXPECT_FALSE(descriptionOf(list, ton).contains(playingText));
    }

    // The listener adds the other station, then removes it again.
    c.tabs->setCurrentIndex(0);
    c.allStations->selectRow(rowOf(c.allStations, oteki).row());
    QTest::mouseClick(c.favouritesButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return c.favouriteStations->count() == 2 && c.favouritesButton->isEnabled(); }, 15s));
    for (StationList *list : {c.allStations, c.searchResults}) {
        EXPECT_TRUE(marked(list, oteki, StationList::FavouriteRole));
        EXPECT_EQ(descriptionOf(list, oteki), favouriteText);
    }
    c.tabs->setCurrentIndex(2);
    c.favouriteStations->selectRow(1);
    ASSERT_EQ(c.favouriteStations->itemText(1), oteki);
    QTest::mouseClick(c.favouritesButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return c.favouriteStations->count() == 1 && c.favouritesButton->isEnabled(); }, 15s));
    for (StationList *list : {c.allStations, c.searchResults}) {
        EXPECT_FALSE(marked(list, oteki, StationList::FavouriteRole));
        EXPECT_EQ(descriptionOf(list, oteki), QString());
        EXPECT_TRUE(marked(list, ton, StationList::FavouriteRole));
    }
}

// ---------------------------------------------------------------- hostile stations

// A file that a station's text names as an image: showing the text must
// never open it.
class Canary {
public:
    Canary()
    {
        m_path = m_dir.filePath(QStringLiteral("canary.png"));
        QFile f(m_path);
        if (f.open(QIODevice::WriteOnly))
            f.write("not an image");
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(m_dir.path()).constData(), IN_OPEN | IN_ACCESS);
    }
    ~Canary()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    QString path() const { return m_path; }
    bool watching() const { return m_fd >= 0; }
    bool touched() const
    {
        alignas(inotify_event) char buf[4096];
        return read(m_fd, buf, sizeof buf) > 0;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
};

// The tooltip on show, as the listener would see it.
QLabel *shownToolTip()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return static_cast<QLabel *>(w);
    return nullptr;
}

struct HostileTextCase {
    const char *what;
    QString title; // as the station sends them
    QString name;
    QString line; // as the window shows them
    QString tip;
};

// Whatever looks like markup in a title or a station name is shown as the
// characters it is: an image tag opens no file, nested tables cost nothing
// to lay out, and control characters and bidi marks are gone.
TEST_F(ListeningPlayback, StationTextShowsAsTextAndReadsNoFile)
{
    Canary canary;
    ASSERT_TRUE(canary.watching());
    const QString image = QStringLiteral("<img src=\"%1\">").arg(canary.path());
    QString tables;
    // As deep as the catalogue's 255 characters of address allow.
    for (int i = 0; i < 10; ++i)
        tables += QStringLiteral("<table><tr><td>");
    tables += QStringLiteral("x");
    const HostileTextCase cases[] = {
        {"an image in the title", u8("Şarkı ") + image, u8("Fault Radio"), u8("Şarkı ") + image,
         u8("Fault Radio · 128 kbit/s")},
        {"an image in the station name", u8("Şarkı"), u8("Radyo ") + image, u8("Şarkı"),
         u8("Radyo ") + image + u8(" · 128 kbit/s")},
        {"tables nested deep in the title", tables, u8("<table><tr><td>Radyo"), tables,
         u8("<table><tr><td>Radyo · 128 kbit/s")},
        {"terminal escapes and a bidi override", u8("A\x1b[31mB\u202Eters"), u8("Radyo\u2066\x07 X"), u8("A[31mBters"),
         u8("Radyo X · 128 kbit/s")},
    };
    for (const HostileTextCase &c : cases) {
        SCOPED_TRACE(c.what);
        m_db.resetTables();
        // Angle brackets and slashes unescaped: the address must fit the
        // catalogue.
        const auto query = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v, "<>/")); };
        const QString url = QString::fromStdString(fault) + QStringLiteral("/icy?title=") + query(c.title)
                            + QStringLiteral("&name=") + query(c.name);
        m_db.addStation(u8("Hata Radyo"), url);
        MainWindow &w = start();
        doubleClick(apptest::controlsOf(w).allStations, 0);
        // The whole title; a long one is shown elided, whole in the tooltip.
        EXPECT_TRUE(waitFor([&] { return wholeLine(w) == c.line; }, 10s)) << wholeLine(w).toStdString();
        EXPECT_TRUE(waitFor([&] { return headerLine(apptest::controlsOf(w).nowPlayingLabel) == c.tip; }, 5s))
            << apptest::controlsOf(w).nowPlayingLabel->toolTip().toStdString();
        // Painted, and the tooltip shown as a pointer resting on the line
        // shows it.
        w.grab();
        const QPoint at = apptest::controlsOf(w).nowPlayingLabel->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, apptest::controlsOf(w).nowPlayingLabel->mapToGlobal(at));
        QApplication::sendEvent(apptest::controlsOf(w).nowPlayingLabel, &hover);
        EXPECT_TRUE(waitFor([] { return shownToolTip() != nullptr; }, 5s));
        if (QLabel *tip = shownToolTip()) {
            tip->grab();
            EXPECT_FALSE(canary.touched()) << "showing the station's text opened a file it names";
            // What the tooltip shows is the station's text, character for
            // character.
            QTextDocument shown;
            shown.setHtml(tip->text());
            EXPECT_EQ(shown.toPlainText(), apptest::controlsOf(w).nowPlayingLabel->toolTip())
                << tip->text().toStdString();
        }
        EXPECT_FALSE(canary.touched()) << "showing the station's text opened a file it names";
        QToolTip::hideText();
        m_window->close();
        m_window.reset();
    }
}

// A name in the shared catalogue is a station's text too: the station lists'
// tooltips show it as the characters it is.
TEST_F(ListeningPlayback, StationNameInTheListsTooltipShowsAsText)
{
    Canary canary;
    ASSERT_TRUE(canary.watching());
    const QString name = QStringLiteral("Radyo <img src=\"%1\"> <b>kalın</b>").arg(canary.path());
    m_db.addStation(name, QString::fromStdString(fault) + QStringLiteral("/icy"));
    MainWindow &w = start();
    StationList *list = apptest::controlsOf(w).allStations;
    w.grab();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    const QPoint at = row.center();
    QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &hover);
    ASSERT_TRUE(waitFor([] { return shownToolTip() != nullptr; }, 5s));
    QLabel *tip = shownToolTip();
    tip->grab();
    QTextDocument shown;
    shown.setHtml(tip->text());
    EXPECT_EQ(shown.toPlainText(), name) << tip->text().toStdString();
    EXPECT_FALSE(canary.touched()) << "showing a station's name opened a file it names";
    QToolTip::hideText();
}

// How long a call posted to the GUI thread now waits before it runs (up to
// `limit`).
std::chrono::milliseconds answerTime(std::chrono::milliseconds limit)
{
    QElapsedTimer t;
    t.start();
    bool answered = false;
    QMetaObject::invokeMethod(
        qApp, [&] { answered = true; }, Qt::QueuedConnection);
    while (!answered && t.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Whatever else waits must not run this one after it returned.
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return std::chrono::milliseconds(t.elapsed());
}

// Counts the calls posted to an object that it runs.
class PostedCalls : public QObject {
public:
    explicit PostedCalls(QObject *target) { target->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

struct FloodCase {
    const char *what;
    const char *query;
};

// A station that sends a new title as often as it can: the window keeps
// answering at once, the line changes a few times a second at most, and
// titles reported while the GUI thread is busy wait there as one call, not
// one per title.
TEST_F(ListeningPlayback, TitleFloodNeitherStallsTheWindowNorPilesUp)
{
    const FloodCase cases[] = {
        {"a title after every byte", "metaint=1&every=0.000001"},
        {"a new title in every block of the least interval", "metaint=256&every=0.000001&burst=0"},
    };
    constexpr auto Watch = 3s;
    for (const FloodCase &c : cases) {
        SCOPED_TRACE(c.what);
        m_db.resetTables();
        m_db.addStation(u8("Sel Radyo"),
                        QString::fromStdString(fault + "/icy?" + c.query + "&id=" + radiotest::uniqueId()));
        MainWindow &w = start();
        doubleClick(apptest::controlsOf(w).allStations, 0);
        int changes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(w.playback()->nowPlaying(), &NowPlaying::changed, [&] { ++changes; });
        QElapsedTimer watched;
        watched.start();
        std::chrono::milliseconds slowest{0};
        while (watched.elapsed() < std::chrono::milliseconds(Watch).count()) {
            slowest = std::max(slowest, answerTime(10s));
            QTest::qWait(100);
        }
        const qint64 took = watched.elapsed();
        // An answer is a matter of milliseconds; seconds mean the flood holds
        // the GUI thread.
        EXPECT_LT(slowest, 2s) << slowest.count() << " ms";
        // One change per interval, and the first title with the station's
        // report at the start.
        const qint64 most = took / std::chrono::milliseconds(PlaybackController::TitleInterval).count() + 3;
        EXPECT_LE(changes, most) << "the line changed " << changes << " times in " << took << " ms";
        QObject::disconnect(counting);

        // The GUI thread is held up for a second while titles keep coming.
        PostedCalls posted(w.playback());
        std::this_thread::sleep_for(1s);
        QCoreApplication::processEvents();
        EXPECT_LE(posted.count, 2) << "titles queued one call each";
        m_window->close();
        m_window.reset();
    }
}

// A station that sends a run of titles, one in each block, and then keeps
// its last one: however the interval falls, the line ends on the newest
// title, and the media controls with it.
TEST_F(ListeningPlayback, TitleFloodEndsOnTheNewestTitle)
{
    const std::string &audio = radiotest::mp3Tone(660);
    // Some three seconds of titles, two thirds of them after the start.
    constexpr int Run = 200;
    LoopbackServer station([&audio](const LoopbackServer::Conn &c) {
        if (!c.send("ICY 200 OK\r\nicy-name:Sel\r\nicy-br:128\r\nicy-metaint:256\r\ncontent-type:audio/mpeg\r\n\r\n"))
            return;
        const auto t0 = std::chrono::steady_clock::now();
        int block = 0;
        for (std::size_t pos = 0; pos + 256 <= audio.size(); pos += 256) {
            const std::string title = block < Run ? "Sel " + std::to_string(block) : "Son Parça";
            ++block;
            std::string meta = "StreamTitle='" + title + "';";
            meta.resize((meta.size() + 15) / 16 * 16, '\0');
            if (!c.send(audio.substr(pos, 256) + char(meta.size() / 16) + meta))
                return;
            // A second's worth at once, then 16000 bytes of audio a second.
            const auto due = t0 + std::chrono::milliseconds(pos / 16) - 1s;
            const auto now = std::chrono::steady_clock::now();
            if (due > now && !c.pause(std::chrono::ceil<std::chrono::milliseconds>(due - now)))
                return;
        }
    });
    m_db.addStation(u8("Sel Radyo"), QString::fromStdString(station.url("/stream")));
    MainWindow &w = start();
    int changes = 0;
    QObject::connect(w.playback()->nowPlaying(), &NowPlaying::changed, [&] { ++changes; });
    doubleClick(apptest::controlsOf(w).allStations, 0);
    EXPECT_TRUE(waitFor([&] { return line(w) == u8("Son Parça"); }, 15s)) << line(w).toStdString();
    // It stays: nothing held back comes after it.
    waitFor([] { return false; }, 2 * PlaybackController::TitleInterval + 200ms);
    EXPECT_EQ(line(w), u8("Son Parça"));
    EXPECT_LT(changes, Run / 4) << "every title of the run was shown";
}

// ---------------------------------------------------------------- keys

TEST_F(ListeningPlayback, EnterPlaysAndSpacePausesAndResumesAtTheSink)
{
    m_db.addStation(u8("Kapalı Radyo"), QString::fromStdString(fault + "/status/404"));
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    apptest::controlsOf(w).allStations->selectRow(1);
    QTest::keyClick(keyTarget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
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
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), u8(texts::StationDown));
    EXPECT_EQ(look(w), u8(ui::LookPlay));
}

struct SpaceCase {
    const char *where;
    int tab;
    // Where the keyboard is before the key: 0 where the tab put it, 1 the
    // search box (focused as the window is made, whatever the tab), 2 the
    // favourites button reached with Tab.
    int keyboard;
    bool plays; // Space plays and pauses; otherwise it is typed
};

TEST_F(ListeningPlayback, SpacePausesAndResumesOnEveryTabButInTheShownSearchBox)
{
    m_db.addStation(u8("Ton Radyo"), radiotest::qenv("VAVUR_STREAM_MP3"));
    MainWindow &w = start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QLineEdit *box = apptest::controlsOf(w).searchBox;
    apptest::controlsOf(w).allStations->selectRow(0);
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    ASSERT_EQ(look(w), u8(ui::LookPause));
    const SpaceCase cases[] = {
        {"all stations", 0, 0, true},
        {"all stations, the box focused while hidden", 0, 1, true},
        {"all stations, a button reached with Tab", 0, 2, true},
        {"favourites", 2, 0, true},
        {"favourites, the box focused while hidden", 2, 1, true},
        {"favourites, a button reached with Tab", 2, 2, true},
        {"search, in the box", 1, 0, false},
        {"search, a button reached with Tab", 1, 2, true},
    };
    for (const SpaceCase &c : cases) {
        SCOPED_TRACE(c.where);
        apptest::controlsOf(w).tabs->setCurrentIndex(c.tab);
        box->clear();
        if (c.keyboard == 1)
            box->setFocus();
        if (c.keyboard == 2) {
            for (int i = 0; i < 4 && QApplication::focusWidget() != apptest::controlsOf(w).favouritesButton; ++i)
                QTest::keyClick(keyTarget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), apptest::controlsOf(w).favouritesButton);
        }
        QTest::keyClick(keyTarget(), Qt::Key_Space);
        if (!c.plays) {
            EXPECT_EQ(box->text(), QStringLiteral(" "));
            EXPECT_EQ(look(w), u8(ui::LookPause));
            continue;
        }
        EXPECT_EQ(look(w), u8(ui::LookPlay));
        EXPECT_TRUE(w.playback()->paused());
        QTest::keyClick(keyTarget(), Qt::Key_Space);
        EXPECT_EQ(look(w), u8(ui::LookPause));
        EXPECT_TRUE(box->text().isEmpty()) << qPrintable(box->text());
        // The favourites button was not pressed: the station is no favourite.
        EXPECT_EQ(apptest::controlsOf(w).favouriteStations->count(), 0);
    }
    // Return presses the button the keyboard is at.
    apptest::controlsOf(w).tabs->setCurrentIndex(0);
    for (int i = 0; i < 4 && QApplication::focusWidget() != apptest::controlsOf(w).playPauseButton; ++i)
        QTest::keyClick(keyTarget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), apptest::controlsOf(w).playPauseButton);
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    EXPECT_TRUE(w.playback()->paused());
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    EXPECT_EQ(look(w), u8(ui::LookPause));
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
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(probe.waitForTone(faultHz, 20, 8s)) << probe.describe();
    ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
    EXPECT_EQ(look(w), u8(ui::LookPause));
    EXPECT_TRUE(waitForToneLive(probe, faultHz, 40s)) << probe.describe();
    EXPECT_TRUE(waitFor([&] { return line(w) != u8(texts::Reconnecting); }, 5s));
    EXPECT_GE(requestsFor(id), 2);
    // The status line kept the double-click's text throughout.
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Kopan Radyo")));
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
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
    ASSERT_TRUE(waitFor([&] { return !w.playback()->reconnector()->reconnecting(); }, 15s));
    // Given up: nothing plays, a click on the button tries the station again.
    EXPECT_TRUE(line(w).isEmpty());
    EXPECT_EQ(look(w), u8(ui::LookPlay));
    EXPECT_TRUE(w.playback()->paused());
    EXPECT_EQ(w.playback()->playbackStatus(), QStringLiteral("Paused"));
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Kopan Radyo")));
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
        doubleClick(apptest::controlsOf(w).allStations, 0);
        ASSERT_TRUE(waitFor([&] { return line(w) == u8(texts::Reconnecting); }, 15s)) << line(w).toStdString();
        const int before = requestsFor(id);
        switch (how) {
        case TakeOver::Pause:
            QTest::mouseClick(apptest::controlsOf(w).playPauseButton, Qt::LeftButton);
            EXPECT_EQ(look(w), u8(ui::LookPlay));
            EXPECT_TRUE(line(w).isEmpty());
            break;
        case TakeOver::OtherStation:
            doubleClick(apptest::controlsOf(w).allStations, 1);
            EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(), nowPlaying(u8("Ton Radyo")));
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
