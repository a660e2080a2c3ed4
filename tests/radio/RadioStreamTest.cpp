// The radio component on the real engine: local Icecast tones, the fault
// server, a canned loopback server for exact header lines, and what sounds at
// the PulseAudio null sink.
#include "CannedServer.h"
#include "HttpGet.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "radio/FMX.Radio.Bass.h"
#include "radio/FMX.Radio.Windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using radiotest::BoundRadio;
using radiotest::Recorder;

namespace {

class RadioStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        radiotest::ensureApp();
        Recorder::reset();
    }
    void TearDown() override { Recorder::reset(); }

    static TFMXPlatformRadio *platform(TFMXRadio *r)
    {
        return static_cast<TFMXPlatformRadio *>(r->platformRadio());
    }
    static double tone(const char *var) { return std::stod(radiotest::env(var)); }
    static QString faultUrl(const std::string &pathAndQuery)
    {
        const std::string sep = pathAndQuery.find('?') == std::string::npos ? "?" : "&";
        return QString::fromStdString(radiotest::env("VAVUR_FAULT_URL") + pathAndQuery + sep +
                                      "id=radio-" + radiotest::uniqueId());
    }
};

TEST_F(RadioStream, PlaysWithLoadingReportsThenCompleted)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->Play());
    EXPECT_NE(platform(r.radio)->activeChannel(), 0u);

    const auto status = Recorder::status();
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back().text, QStringLiteral("Completed!"));
    EXPECT_EQ(status.back().progress, 100);
    for (size_t i = 0; i + 1 < status.size(); ++i) {
        EXPECT_EQ(status[i].text, QStringLiteral("Loading...")) << i;
        EXPECT_GE(status[i].progress, 0) << i;
        // The loop ends at the first report above 75, a live stream never ends.
        if (i + 2 < status.size())
            EXPECT_LE(status[i].progress, 75) << i;
        else
            EXPECT_GT(status[i].progress, 75);
    }

    const auto info = Recorder::info();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].name.contains(QStringLiteral("440 Hz"))) << info[0].name.toStdString();
    // ffmpeg's Icecast source sends no bit rate; the exact lines are the
    // canned server's test below.
    // The title playing at the start comes inside Play, on the GUI thread.
    const auto meta = Recorder::meta();
    ASSERT_FALSE(meta.empty());
    EXPECT_TRUE(meta[0].onGuiThread);
    EXPECT_FALSE(meta[0].title.isEmpty());

    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
}

struct HeaderCase {
    const char *what;
    const char *head;
    QString name;
    QString bitRate;
};

TEST_F(RadioStream, StationReportFromTheResponseHeaders)
{
    const QString U = QStringLiteral("Unknown!");
    const HeaderCase cases[] = {
        {"name without space", "ICY 200 OK\r\nicy-name:Radio X\r\ncontent-type:audio/mpeg\r\n", "Radio X", U},
        {"name with space", "ICY 200 OK\r\nicy-name: Radio X\r\ncontent-type:audio/mpeg\r\n", " Radio X", U},
        {"other letter case", "ICY 200 OK\r\nIcy-Name:Radio X\r\ncontent-type:audio/mpeg\r\n", U, U},
        {"bit rate", "ICY 200 OK\r\nicy-br:128\r\ncontent-type:audio/mpeg\r\n", U, "bitrate: 128"},
        {"HTTP answer", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Radio H\r\nicy-br:64\r\n",
         "Radio H", "bitrate: 64"},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::reset();
        radiotest::CannedServer server(c.head);
        BoundRadio r;
        r.radio->SetStreamURL(QString::fromStdString(server.url()));
        ASSERT_TRUE(r.radio->Play());
        const auto info = Recorder::info();
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].name, c.name);
        EXPECT_EQ(info[0].bitRate, c.bitRate);
    }
}

struct TitleCase {
    const char *what;
    std::string query;   // of the fault server's /icy
    bool reported;
    QString title;
};

TEST_F(RadioStream, TitleCutFromTheStreamMetadata)
{
    const TitleCase cases[] = {
        {"usual line", "rawmeta=" + vavurtest::urlEncode("StreamTitle='Artist - Song';StreamUrl='';"), true,
         "Artist - Song"},
        {"empty title", "rawmeta=" + vavurtest::urlEncode("StreamTitle='';"), true, ""},
        {"';' inside the title", "rawmeta=" + vavurtest::urlEncode("StreamTitle='Rock;Pop';"), true, "Roc"},
        {"no ';'", "rawmeta=" + vavurtest::urlEncode("StreamTitle='Artist - Song'"), true, ""},
        {"no StreamTitle", "rawmeta=" + vavurtest::urlEncode("StreamUrl='http://x/';"), false, ""},
        {"Turkish title in UTF-8", "charset=utf8&title=" + vavurtest::urlEncode("Barış Manço - Dağlar Dağlar"),
         true, QStringLiteral("Barış Manço - Dağlar Dağlar")},
        {"Turkish title in Windows-1254",
         "charset=cp1254&title=" + vavurtest::urlEncode("Sezen Aksu - Şarkı Söylemek Lazım"), true,
         QStringLiteral("Sezen Aksu - Şarkı Söylemek Lazım")},
    };
    for (const TitleCase &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::reset();
        BoundRadio r;
        r.radio->SetStreamURL(faultUrl("/icy?" + c.query));
        ASSERT_TRUE(r.radio->Play());
        if (!c.reported) {
            EXPECT_TRUE(Recorder::meta().empty());
            continue;
        }
        const auto meta = Recorder::meta();
        ASSERT_FALSE(meta.empty());
        EXPECT_TRUE(meta[0].onGuiThread);
        EXPECT_EQ(meta[0].title, c.title);
    }
}

TEST_F(RadioStream, PlayBeforeSetOwnerReturnsFalse)
{
    // Another radio is bound, so the engine's output is ready: the unbound
    // one still must not play.
    BoundRadio bound;
    TFMXRadio unbound;
    unbound.SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    EXPECT_FALSE(unbound.Play());
    EXPECT_EQ(platform(&unbound)->activeChannel(), 0u);
    EXPECT_TRUE(Recorder::status().empty());
}

TEST_F(RadioStream, CallbacksSetBeforeSetOwnerAreCleared)
{
    QWidget form;
    QWidget *owner = &form;
    TFMXRadio radio;
    radio.SetStatusProc(&Recorder::onStatus);
    radio.SetBroadcastInfoProc(&Recorder::onInfo);
    radio.SetBroadcastMetaProc(&Recorder::onMeta);
    EXPECT_EQ(platform(&radio)->statusProc(), &Recorder::onStatus);
    radio.SetOwner(owner);
    EXPECT_EQ(radio.owner(), owner);
    EXPECT_EQ(platform(&radio)->statusProc(), nullptr);
    EXPECT_EQ(platform(&radio)->broadcastInfoProc(), nullptr);
    EXPECT_EQ(platform(&radio)->broadcastMetaProc(), nullptr);
    EXPECT_EQ(CurrentPlatformRadio.load(), platform(&radio));

    radio.SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(radio.Play());
    EXPECT_TRUE(Recorder::status().empty());
    EXPECT_TRUE(Recorder::info().empty());
    EXPECT_TRUE(Recorder::meta().empty());
}

TEST_F(RadioStream, EmptyCallbackLeavesTheEarlierOneInPlace)
{
    BoundRadio r;
    r.radio->SetStatusProc(nullptr);
    r.radio->SetBroadcastInfoProc(nullptr);
    r.radio->SetBroadcastMetaProc(nullptr);
    EXPECT_EQ(platform(r.radio)->statusProc(), &Recorder::onStatus);
    EXPECT_EQ(platform(r.radio)->broadcastInfoProc(), &Recorder::onInfo);
    EXPECT_EQ(platform(r.radio)->broadcastMetaProc(), &Recorder::onMeta);
}

TEST_F(RadioStream, OwnerMustBeAWindow)
{
    QWidget form;
    auto *child = new QWidget(&form);
    TFMXRadio radio;
    EXPECT_THROW(radio.SetOwner(child), std::invalid_argument);
    EXPECT_THROW(radio.SetOwner(nullptr), std::invalid_argument);
    EXPECT_EQ(radio.owner(), nullptr);
}

TEST_F(RadioStream, IdleRadioIgnoresPauseVolumeAndUnload)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->Pause();
    r.radio->SetVolume(0.7f);
    EXPECT_EQ(r.radio->GetVolume(), 0.0f);
    EXPECT_EQ(platform(r.radio)->activeChannel(), 0u);
    EXPECT_TRUE(probe.waitForSilence(2s)) << probe.describe();
}

TEST_F(RadioStream, StationsThatCannotBeOpenedReturnFalseWithoutReports)
{
    const QString cases[] = {
        faultUrl("/status/404"),
        faultUrl("/status/503"),
        QStringLiteral("http://127.0.0.1:1/refused"),
        QString(),
    };
    BoundRadio r;
    for (const QString &url : cases) {
        SCOPED_TRACE(url.toStdString());
        Recorder::reset();
        r.radio->SetStreamURL(url);
        EXPECT_FALSE(r.radio->Play());
        EXPECT_EQ(platform(r.radio)->activeChannel(), 0u);
        EXPECT_TRUE(Recorder::status().empty());
        EXPECT_TRUE(Recorder::info().empty());
        EXPECT_TRUE(Recorder::meta().empty());
    }
}

TEST_F(RadioStream, ConnectionEndingWhileBufferingStillPlays)
{
    BoundRadio r;
    // 20 KB of audio, then the server hangs up: the buffer never gets to 76.
    r.radio->SetStreamURL(faultUrl("/icy?metaint=none&burst=20000&cut=20000"));
    ASSERT_TRUE(r.radio->Play());
    const auto status = Recorder::status();
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back().text, QStringLiteral("Completed!"));
    for (size_t i = 0; i + 1 < status.size(); ++i)
        EXPECT_LE(status[i].progress, 75) << i;
}

TEST_F(RadioStream, PauseSilencesAndPlayStartsAnew)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->Play());
    ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
    const DWORD handle = platform(r.radio)->activeChannel();
    r.radio->Pause();
    EXPECT_EQ(platform(r.radio)->activeChannel(), handle);
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    ASSERT_TRUE(r.radio->Play());
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
}

TEST_F(RadioStream, SecondPlayReplacesTheFirstStream)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->Play());
    ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
    const DWORD first = platform(r.radio)->activeChannel();

    r.radio->SetStreamURL(faultUrl("/icy"));
    ASSERT_TRUE(r.radio->Play());
    EXPECT_NE(platform(r.radio)->activeChannel(), first);
    ASSERT_NE(bass::BASS_ChannelIsActive, nullptr);
    EXPECT_EQ(bass::BASS_ChannelIsActive(first), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 8s)) << probe.describe();
    // Stopping the second leaves nothing sounding: the first is gone.
    r.radio->Pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

TEST_F(RadioStream, PlayStartedWhileAnotherIsBufferingWins)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    const QString second = faultUrl("/icy");
    bool innerResult = false;
    DWORD innerHandle = 0;
    // Runs inside the first Play's event pump, like a double-click would.
    QTimer::singleShot(0, qApp, [&] {
        r.radio->SetStreamURL(second);
        innerResult = r.radio->Play();
        innerHandle = platform(r.radio)->activeChannel();
    });
    r.radio->SetStreamURL(radiotest::qenv("VAVUR_STREAM_MP3"));
    EXPECT_TRUE(r.radio->Play());
    EXPECT_TRUE(innerResult);
    ASSERT_NE(innerHandle, 0u);
    // The first start finished on the second one's stream.
    EXPECT_EQ(platform(r.radio)->activeChannel(), innerHandle);
    const auto info = Recorder::info();
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].name, info[1].name);
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 8s)) << probe.describe();
    r.radio->Pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

TEST_F(RadioStream, TitleChangeArrivesThroughTheSync)
{
    BoundRadio r;
    const std::string mount = radiotest::env("VAVUR_STREAM_MP3");
    r.radio->SetStreamURL(QString::fromStdString(mount));
    ASSERT_TRUE(r.radio->Play());
    // ASCII: Icecast writes other letters into ICY metadata as "&#NNN;".
    const QString title = QStringLiteral("Yeni Sarki ") + QString::fromStdString(radiotest::uniqueId());
    vavurtest::setIcecastTitle(mount, title.toStdString());
    const auto arrived = [&] {
        for (const auto &m : Recorder::meta())
            if (m.title == title)
                return true;
        return false;
    };
    ASSERT_TRUE(radiotest::waitUntil(arrived, 15s)) << [] {
        std::string seen;
        for (const auto &m : Recorder::meta())
            seen += "\n  \"" + m.title.toStdString() + (m.onGuiThread ? "\" (GUI thread)" : "\"");
        return "titles reported:" + seen;
    }();
    for (const auto &m : Recorder::meta()) {
        if (m.title == title)
            EXPECT_FALSE(m.onGuiThread);
    }
}

TEST_F(RadioStream, DestroyReleasesTheStreamAndItsSync)
{
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played ? "after playing" : "idle");
        Recorder::reset();
        vavurtest::SoundProbe probe;
        const std::string mount = radiotest::env("VAVUR_STREAM_MP3");
        auto *r = new BoundRadio;
        if (played) {
            r->radio->SetStreamURL(QString::fromStdString(mount));
            ASSERT_TRUE(r->radio->Play());
            ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
        }
        delete r;
        EXPECT_EQ(CurrentPlatformRadio.load(), nullptr);
        EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
        if (played) {
            // A title sent now must reach no radio.
            Recorder::reset();
            const std::string title = "Gone " + radiotest::uniqueId();
            vavurtest::setIcecastTitle(mount, title);
            radiotest::waitUntil([] { return false; }, 3s);
            EXPECT_TRUE(Recorder::meta().empty());
        }
    }
}

TEST_F(RadioStream, PauseOnIncomingCallsShowsItsNotice)
{
    BoundRadio r;
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool parentless = false;
    QTimer::singleShot(0, qApp, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        parentless = box->parentWidget() == nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    r.radio->PauseRadioOnIncomingCalls(true);
    EXPECT_EQ(text, QStringLiteral("This Method Doesnt Working On Windows OS"));
    EXPECT_EQ(caption, QStringLiteral("Error!"));
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_TRUE(parentless);
    EXPECT_TRUE(platform(r.radio)->pauseOnIncomingCalls());
}

} // namespace
