// The radio component on the real engine: local Icecast tones, the fault
// server, a canned loopback server for exact header lines, and what sounds at
// the PulseAudio null sink.
#include "CannedServer.h"
#include "HttpGet.h"
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "radio/EngineLibrary.h"
#include "radio/EngineRadio.h"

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

// The recorder is cleared on both sides of a test. TearDown runs after the test body's locals are
// gone, so it also drops what a radio reported while it was being destroyed.
class RadioStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        radiotest::ensureApp();
        Recorder::reset();
    }
    void TearDown() override { Recorder::reset(); }

    // An unchecked cast: it relies on the radio's backend being an EngineRadio, and gives the
    // tests the stream handle and callback state that Radio itself is not asked for.
    static EngineRadio *platform(Radio *r) { return static_cast<EngineRadio *>(r->backend()); }
    static double tone(const char *var) { return std::stod(radiotest::env(var)); }
    static QString faultUrl(const std::string &pathAndQuery)
    {
        // The id joins an existing query or starts one: "/status/404" gets "?id=radio-..." and
        // "/icy?delay=2" gets "&id=radio-...". Each call makes a new id, so two requests for the
        // same path have different URLs.
        const std::string sep = pathAndQuery.find('?') == std::string::npos ? "?" : "&";
        return QString::fromStdString(radiotest::env("VAVUR_FAULT_URL") + pathAndQuery + sep + "id=radio-"
                                      + radiotest::uniqueId());
    }
};

TEST_F(RadioStream, PlaysWithLoadingReportsThenCompleted)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->play());
    EXPECT_NE(platform(r.radio)->activeStream(), 0u);

    // play() comes back after buffering has ended, so the whole sequence of reports is already
    // recorded and no wait is needed.
    const auto status = Recorder::status();
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back().text, QStringLiteral("Completed!"));
    EXPECT_EQ(status.back().progress, 100);
    // The last report, "Completed!", is left out. With progress 10, 60, 80 and then "Completed!",
    // the 10 and 60 must be at most 75 and the 80 above it.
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
    // The title playing at the start comes inside play(), on the GUI thread.
    const auto meta = Recorder::meta();
    // An ASSERT, since the next lines index the first element; an EXPECT would go on and read past
    // an empty vector.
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

// Checks the whole way from the bytes on the wire to the callback: the engine must hand on spaces
// and letter case unchanged for the parser's rules to show in the report.
TEST_F(RadioStream, StationReportFromTheResponseHeaders)
{
    const QString U = QStringLiteral("Unknown!");
    const HeaderCase cases[] = {
        {"name without space", "ICY 200 OK\r\nicy-name:Radio X\r\ncontent-type:audio/mpeg\r\n", "Radio X", U},
        {"name with space", "ICY 200 OK\r\nicy-name: Radio X\r\ncontent-type:audio/mpeg\r\n", " Radio X", U},
        {"other letter case", "ICY 200 OK\r\nIcy-Name:Radio X\r\ncontent-type:audio/mpeg\r\n", U, U},
        {"bit rate", "ICY 200 OK\r\nicy-br:128\r\ncontent-type:audio/mpeg\r\n", U, "bitrate: 128"},
        {"HTTP answer", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Radio H\r\nicy-br:64\r\n", "Radio H",
         "bitrate: 64"},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::reset();
        radiotest::CannedServer server(c.head);
        // Declared after the server, so it is destroyed first and the radio is gone before the
        // server it reads from.
        BoundRadio r;
        r.radio->setStreamUrl(QString::fromStdString(server.url()));
        ASSERT_TRUE(r.radio->play());
        const auto info = Recorder::info();
        // A start reports the station once, even when neither name nor bit rate was found and both
        // read "Unknown!".
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].name, c.name);
        EXPECT_EQ(info[0].bitRate, c.bitRate);
    }
}

// The query is the part after "/icy?". Metadata and titles are URL-encoded there because they hold
// quotes, spaces, ';' and '=', which have to reach the server as text and not as parts of the
// query.
struct TitleCase {
    const char *what;
    std::string query; // of the fault server's /icy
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
        {"Turkish title in UTF-8", "charset=utf8&title=" + vavurtest::urlEncode("Barış Manço - Dağlar Dağlar"), true,
         QStringLiteral("Barış Manço - Dağlar Dağlar")},
        {"Turkish title in Windows-1254",
         "charset=cp1254&title=" + vavurtest::urlEncode("Sezen Aksu - Şarkı Söylemek Lazım"), true,
         QStringLiteral("Sezen Aksu - Şarkı Söylemek Lazım")},
    };
    for (const TitleCase &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::reset();
        BoundRadio r;
        r.radio->setStreamUrl(faultUrl("/icy?" + c.query));
        ASSERT_TRUE(r.radio->play());
        // Metadata without the key must cause no report at all, which differs from the empty-title
        // case, where one report with an empty text is expected. The continue skips the checks
        // that read meta[0].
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

TEST_F(RadioStream, PlayBeforeBindingToAWindowReturnsFalse)
{
    // Another radio is bound, so the engine's output is ready: the unbound
    // one still must not play.
    BoundRadio bound;
    Radio unbound;
    unbound.setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    EXPECT_FALSE(unbound.play());
    EXPECT_EQ(platform(&unbound)->activeStream(), 0u);
    EXPECT_TRUE(Recorder::status().empty());
}

TEST_F(RadioStream, CallbacksSetBeforeBindingToAWindowAreCleared)
{
    // Declared before the radio, so that the window outlives the radio bound to it, the same order
    // as in BoundRadio's destructor.
    QWidget form;
    QWidget *owner = &form;
    Radio radio;
    radio.setStatusCallback(&Recorder::onStatus);
    radio.setStationInfoCallback(&Recorder::onInfo);
    radio.setTitleCallback(&Recorder::onMeta);
    // Shows that the callback really was set; without this the checks after the binding would also
    // pass if setting it had done nothing.
    EXPECT_TRUE(platform(&radio)->hasStatusCallback());
    radio.bindToWindow(owner);
    EXPECT_EQ(radio.owner(), owner);
    EXPECT_FALSE(platform(&radio)->hasStatusCallback());
    EXPECT_FALSE(platform(&radio)->hasStationInfoCallback());
    EXPECT_FALSE(platform(&radio)->hasTitleCallback());

    radio.setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    // With no callbacks left the start still succeeds, and its reports simply go nowhere.
    ASSERT_TRUE(radio.play());
    EXPECT_TRUE(Recorder::status().empty());
    EXPECT_TRUE(Recorder::info().empty());
    EXPECT_TRUE(Recorder::meta().empty());
}

TEST_F(RadioStream, EmptyCallbackLeavesTheEarlierOneInPlace)
{
    BoundRadio r;
    // A null callback is ignored and does not switch reports off; binding to a window is what
    // clears them, as the test above shows.
    r.radio->setStatusCallback(nullptr);
    r.radio->setStationInfoCallback(nullptr);
    r.radio->setTitleCallback(nullptr);
    // The recorder set by BoundRadio still hears all three.
    r.radio->setStreamUrl(faultUrl("/icy"));
    ASSERT_TRUE(r.radio->play());
    EXPECT_FALSE(Recorder::status().empty());
    EXPECT_EQ(Recorder::info().size(), 1u);
    EXPECT_FALSE(Recorder::meta().empty());
    r.radio->pause();
}

TEST_F(RadioStream, OwnerMustBeAWindow)
{
    QWidget form;
    // A widget with a parent is not a window, while a QWidget without one counts as a window even
    // if it was never shown. That is why the tests can bind to plain hidden widgets.
    auto *child = new QWidget(&form);
    Radio radio;
    EXPECT_THROW(radio.bindToWindow(child), std::invalid_argument);
    EXPECT_THROW(radio.bindToWindow(nullptr), std::invalid_argument);
    // Both refused calls must leave the radio unbound, not half set up with the rejected widget.
    EXPECT_EQ(radio.owner(), nullptr);
}

TEST_F(RadioStream, IdleRadioIgnoresPauseVolumeAndUnload)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->pause();
    // Set without a stream, so there is nothing to apply it to yet. The exact comparison below
    // holds because the value is handed back unchanged, with no conversion to another scale.
    r.radio->setVolume(0.7f);
    // Kept for the next stream.
    EXPECT_EQ(r.radio->volume(), 0.7f);
    EXPECT_EQ(platform(r.radio)->activeStream(), 0u);
    EXPECT_TRUE(probe.waitForSilence(2s)) << probe.describe();
}

// The radio keeps the engine's reason, which the window tells the listener.
TEST_F(RadioStream, StationsThatCannotBeOpenedReturnFalseWithoutReports)
{
    // Two kinds of failure are told apart. Where no usable answer comes, as with an error status,
    // a closed port, an ftp address or an empty URL, the code is FILEOPEN and the reason Refused.
    // Where the server answers but no audio format is recognised, it is FILEFORM and Format; a
    // status of 200 alone is therefore not enough.
    const struct {
        QString url;
        int code;
        OpenFailure failure;
    } cases[] = {
        {faultUrl("/status/404"), BASS_ERROR_FILEOPEN, OpenFailure::Refused},
        {faultUrl("/status/503"), BASS_ERROR_FILEOPEN, OpenFailure::Refused},
        {QStringLiteral("http://127.0.0.1:1/refused"), BASS_ERROR_FILEOPEN, OpenFailure::Refused},
        {faultUrl("/garbage?secs=5"), BASS_ERROR_FILEFORM, OpenFailure::Format},
        {faultUrl("/status/200"), BASS_ERROR_FILEFORM, OpenFailure::Format},
        {QStringLiteral("ftp://127.0.0.1/station"), BASS_ERROR_FILEOPEN, OpenFailure::Refused},
        {QString(), BASS_ERROR_FILEOPEN, OpenFailure::Refused},
    };
    // One radio serves all cases, so from the second case on each failing start follows a good one
    // and must not show anything left over from it.
    BoundRadio r;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Recorder::reset();
        r.radio->setStreamUrl(c.url);
        EXPECT_FALSE(r.radio->play());
        // The stream of the previous good start was paused, and pausing keeps its handle; a failed
        // start has to bring it back to 0.
        EXPECT_EQ(platform(r.radio)->activeStream(), 0u);
        EXPECT_EQ(r.radio->lastErrorCode(), c.code);
        // The enum values are compared as int so that a failure message prints plain numbers.
        EXPECT_EQ(int(r.radio->lastFailure()), int(c.failure));
        EXPECT_TRUE(Recorder::status().empty());
        EXPECT_TRUE(Recorder::info().empty());
        EXPECT_TRUE(Recorder::meta().empty());
        // A start that opens its stream leaves no reason behind.
        r.radio->setStreamUrl(faultUrl("/icy"));
        ASSERT_TRUE(r.radio->play());
        EXPECT_EQ(r.radio->lastErrorCode(), 0);
        EXPECT_EQ(int(r.radio->lastFailure()), int(OpenFailure::None));
        r.radio->pause();
    }
}

TEST_F(RadioStream, ConnectionEndingWhileBufferingStillPlays)
{
    BoundRadio r;
    // 6 KB of audio, then the server hangs up: the buffer (12000 bytes at
    // 128 kbit/s) never gets to 76.
    r.radio->setStreamUrl(faultUrl("/icy?metaint=none&burst=6000&cut=6000"));
    ASSERT_TRUE(r.radio->play());
    // 6000 of 12000 bytes is 50 percent, so unlike with a live stream even the last "Loading..."
    // report stays at or below 75. The start must notice that no more data will come and finish
    // with what it has, or it would wait for a level that is never reached.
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
    r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->play());
    ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
    const DWORD handle = platform(r.radio)->activeStream();
    r.radio->pause();
    // A pause stops the sound but keeps the handle, so a handle other than 0 does not mean that
    // the radio is sounding.
    EXPECT_EQ(platform(r.radio)->activeStream(), handle);
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    // The URL is not set again: play() opens the station last given, also after a pause.
    ASSERT_TRUE(r.radio->play());
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
}

TEST_F(RadioStream, SecondPlayReplacesTheFirstStream)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    ASSERT_TRUE(r.radio->play());
    ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
    const DWORD first = platform(r.radio)->activeStream();

    r.radio->setStreamUrl(faultUrl("/icy"));
    ASSERT_TRUE(r.radio->play());
    EXPECT_NE(platform(r.radio)->activeStream(), first);
    // Entries of the binding table are null when the library lacks the name, so the pointer is
    // checked before the call.
    ASSERT_NE(bass::BASS_ChannelIsActive, nullptr);
    // The engine also gives "stopped" for a handle that no longer exists, so this holds for a
    // freed stream as well as a stopped one.
    EXPECT_EQ(bass::BASS_ChannelIsActive(first), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 8s)) << probe.describe();
    // Stopping the second leaves nothing sounding: the first is gone.
    r.radio->pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

// The later start makes every report of its stream, once: the earlier one,
// which finds its stream replaced when it gets back, reports nothing more.
TEST_F(RadioStream, PlayStartedWhileAnotherIsBufferingWins)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    // The name asked for here comes back in the station report and shows below which of the two
    // starts made it.
    const QString second = faultUrl("/icy?name=Second%20Radio");
    bool innerResult = false;
    DWORD innerHandle = 0;
    StreamId innerStream = 0;
    size_t reportsAfterInner = 0;
    // Runs inside the first play()'s event pump, like a double-click would.
    QTimer::singleShot(0, qApp, [&] {
        // This changes the URL while the first play() is still on the stack, so that play() must
        // not read the URL again and take it for its own.
        r.radio->setStreamUrl(second);
        innerResult = r.radio->play();
        innerHandle = platform(r.radio)->activeStream();
        innerStream = r.radio->currentStream();
        // Counted when the inner start is complete. The same count after the outer play() has
        // returned proves that the outer one added neither a "Loading..." nor a second
        // "Completed!".
        reportsAfterInner = Recorder::status().size();
    });
    r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
    // The outer call returns true although its own stream was replaced, because the radio is
    // playing when it returns.
    EXPECT_TRUE(r.radio->play());
    EXPECT_TRUE(innerResult);
    // Also proves that the timer fired inside play(); had it not, the handle would still be 0 and
    // the checks below would mean nothing.
    ASSERT_NE(innerHandle, 0u);
    // The first start finished on the second one's stream.
    EXPECT_EQ(platform(r.radio)->activeStream(), innerHandle);
    EXPECT_EQ(r.radio->currentStream(), innerStream);
    EXPECT_EQ(Recorder::status().size(), reportsAfterInner);
    const auto info = Recorder::info();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].name, QStringLiteral("Second Radio"));
    EXPECT_EQ(info[0].stream, innerStream);
    for (const auto &s : Recorder::status())
        EXPECT_EQ(s.stream, innerStream) << s.text.toStdString();
    for (const auto &m : Recorder::meta())
        EXPECT_EQ(m.stream, innerStream) << m.title.toStdString();
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 8s)) << probe.describe();
    r.radio->pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

// After a start nested in another one the stream has one title sync: each
// change of title is reported once.
TEST_F(RadioStream, TitleChangeAfterANestedStartArrivesOnce)
{
    BoundRadio r;
    const std::string mount = radiotest::env("VAVUR_STREAM_TITLES_MP3");
    // Runs while the play() below handles events, so the stream under test is opened by the inner
    // start and the outer one finishes on it. If both set a title sync, each later change would be
    // recorded twice.
    QTimer::singleShot(0, qApp, [&] {
        r.radio->setStreamUrl(QString::fromStdString(mount));
        EXPECT_TRUE(r.radio->play());
    });
    r.radio->setStreamUrl(faultUrl("/icy"));
    ASSERT_TRUE(r.radio->play());
    // The unique ids keep these titles apart from whatever an earlier test or run left on the
    // mount.
    const QStringList titles = {QStringLiteral("Bir ") + QString::fromStdString(radiotest::uniqueId()),
                                QStringLiteral("Iki ") + QString::fromStdString(radiotest::uniqueId())};
    const auto count = [](const QString &title) {
        int n = 0;
        for (const auto &m : Recorder::meta())
            n += m.title == title;
        return n;
    };
    // Each title is awaited before the next is sent, so the second cannot replace the first on the
    // server before the stream has carried it.
    for (const QString &title : titles) {
        vavurtest::setIcecastTitle(mount, title.toStdString());
        ASSERT_TRUE(radiotest::waitUntil([&] { return count(title) > 0; }, 15s)) << title.toStdString();
    }
    // A second report of a change would come with the first; give it time.
    radiotest::waitUntil([] { return false; }, 1500ms);
    for (const QString &title : titles)
        EXPECT_EQ(count(title), 1) << title.toStdString();
    r.radio->pause();
}

// Stations that keep the engine waiting after their head: the start ends at
// the engine's time-outs, and the GUI thread handles its events throughout.
TEST_F(RadioStream, EventsAreHandledWhileAStationKeepsTheStartWaiting)
{
    // In these cases the connection succeeds and too little or nothing follows, so it is the
    // time-outs that end the start. The 60 seconds are far longer than the test allows, so the
    // server does not end it first.
    struct {
        const char *name;
        std::string path;
        OpenFailure failure;
    } cases[] = {
        {"trickle after a text head", "/slow?ctype=text/html&rate=2&secs=60", OpenFailure::TimedOut},
        {"trickle after an audio head", "/slow?rate=2&secs=60", OpenFailure::TimedOut},
        {"head, then silence", "/silent-body?secs=60", OpenFailure::TimedOut},
    };
    constexpr DWORD timeoutMs = 1500;
    ASSERT_TRUE(bass::BASS_SetConfig && bass::BASS_GetConfig);
    // The time-outs belong to the engine and not to one radio, so the old values are kept and put
    // back at the end for the tests that follow.
    const DWORD connectBefore = bass::BASS_GetConfig(BASS_CONFIG_NET_TIMEOUT);
    const DWORD readBefore = bass::BASS_GetConfig(BASS_CONFIG_NET_READTIMEOUT);
    BoundRadio r;
    // Set after the radio is bound, so that nothing done while binding can replace the short
    // values.
    bass::BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, timeoutMs);
    bass::BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, timeoutMs);
    for (const auto &c : cases) {
        // The timer lives on this thread and can tick during play() just when play() handles
        // events, so the count measures how responsive the window would stay.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        r.radio->setStreamUrl(faultUrl(c.path));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.radio->play()) << c.name;
        EXPECT_EQ(int(r.radio->lastFailure()), int(c.failure)) << c.name << ": code " << r.radio->lastErrorCode();
        // The limit below is 2 * 1500 ms plus 2 s, that is 5 s.
        const auto took = std::chrono::steady_clock::now() - t0;
        ticker.stop();
        // Connect plus read time-out, and a generous margin.
        EXPECT_LT(took, std::chrono::milliseconds(2 * timeoutMs) + 2s)
            << c.name << ": the start took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms";
        // Some 60 ticks are due in 3 s; a thread that waited inside the
        // engine would see none.
        EXPECT_GE(ticks, 10) << c.name << ": the GUI thread handled " << ticks << " timer events";
    }
    // The loop above uses EXPECT throughout, so a failing case still gets here. An ASSERT there
    // would leave the test early and keep the short time-outs for later tests.
    bass::BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, connectBefore);
    bass::BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, readBefore);
}

TEST_F(RadioStream, PauseWhileTheStreamOpensLeavesItSilent)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    // The station answers after 1.5 s; the pause comes before that.
    QTimer::singleShot(300, qApp, [&] { r.radio->pause(); });
    r.radio->setStreamUrl(faultUrl("/icy?delay=1.5"));
    // The start counts as successful, since the stream did open; the pause made meanwhile is
    // remembered and keeps it from sounding.
    EXPECT_TRUE(r.radio->play());
    EXPECT_FALSE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 4s)) << "sounding after a pause: " << probe.describe();
    // A play after the pause starts the station again.
    EXPECT_TRUE(r.radio->play());
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 8s)) << probe.describe();
    r.radio->pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

// Unlike the nested start during buffering, this one comes 300 ms into a wait of 2 s, when the
// first station has not answered yet. The first start therefore has a stream of its own to give up
// when the answer arrives.
TEST_F(RadioStream, LaterStartSupersedesOneStillOpening)
{
    vavurtest::SoundProbe probe;
    BoundRadio r;
    bool innerResult = false;
    DWORD innerHandle = 0;
    // A double-click on another station while the first is still connecting.
    QTimer::singleShot(300, qApp, [&] {
        r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_MP3"));
        innerResult = r.radio->play();
        innerHandle = platform(r.radio)->activeStream();
    });
    r.radio->setStreamUrl(faultUrl("/icy?delay=2"));
    // True again for the superseded call, which must leave the later stream in place, as the
    // handle check below confirms.
    EXPECT_TRUE(r.radio->play());
    EXPECT_TRUE(innerResult);
    ASSERT_NE(innerHandle, 0u);
    EXPECT_EQ(platform(r.radio)->activeStream(), innerHandle);
    // The two stations send different tones, so the probe can tell which one is heard. The second
    // probe below runs on past the moment when the first station's answer could have started to
    // sound.
    EXPECT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
    // The first station's stream was released unheard.
    EXPECT_FALSE(probe.waitForTone(tone("VAVUR_FAULT_TONE"), 15, 3s)) << probe.describe();
    r.radio->pause();
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
}

TEST_F(RadioStream, TitleChangeArrivesThroughTheSync)
{
    BoundRadio r;
    const std::string mount = radiotest::env("VAVUR_STREAM_TITLES_MP3");
    r.radio->setStreamUrl(QString::fromStdString(mount));
    ASSERT_TRUE(r.radio->play());
    // ASCII: Icecast writes other letters into ICY metadata as "&#NNN;".
    const QString title = QStringLiteral("Yeni Sarki ") + QString::fromStdString(radiotest::uniqueId());
    vavurtest::setIcecastTitle(mount, title.toStdString());
    // Searches all reports and not just the last one, because the title playing at the start is
    // recorded too and others may follow.
    const auto arrived = [&] {
        for (const auto &m : Recorder::meta())
            if (m.title == title)
                return true;
        return false;
    };
    // The lambda runs just when the assertion fails. It lists the titles that did arrive and their
    // threads, which separates a title that came changed from one that never came.
    ASSERT_TRUE(radiotest::waitUntil(arrived, 15s)) << [] {
        std::string seen;
        for (const auto &m : Recorder::meta())
            seen += "\n  \"" + m.title.toStdString() + (m.onGuiThread ? "\" (GUI thread)" : "\"");
        return "titles reported:" + seen;
    }();
    for (const auto &m : Recorder::meta()) {
        if (m.title == title) {
            // A change during play is reported straight from the engine's thread, while the title
            // at the start comes on the GUI thread. A callback that touches widgets must therefore
            // pass the title over to the GUI thread itself.
            EXPECT_FALSE(m.onGuiThread);
        }
    }
}

// An Ogg station names its songs in the comments of each new logical
// stream: the listener sees the playing one at the start, then each next one
// in order, Turkish letters whole and a quote or a ';' in a title kept (the
// ';' shows as U+037E, which looks the same).
TEST_F(RadioStream, OggStationTitlesShowInOrder)
{
    // The variable holds the titles in playing order, separated by '|'. The checks below count on
    // three, hence the assertion.
    QStringList titles = radiotest::qenv("VAVUR_STREAM_OGG_CHAIN_TITLES").split(QLatin1Char('|'));
    ASSERT_EQ(titles.size(), 3);
    for (QString &t : titles)
        t.replace(QLatin1Char(';'), QChar(0x037E));
    const auto piece = std::chrono::seconds(std::stoi(radiotest::env("VAVUR_STREAM_OGG_CHAIN_SECONDS")));
    BoundRadio r;
    r.radio->setStreamUrl(radiotest::qenv("VAVUR_STREAM_OGG_CHAIN"));
    ASSERT_TRUE(r.radio->play());
    auto meta = Recorder::meta();
    ASSERT_FALSE(meta.empty()) << "no title at the start";
    EXPECT_TRUE(meta[0].onGuiThread);
    // The chain repeats and the radio can join it at any song, so the first reported title fixes
    // the place from which the order is checked.
    const qsizetype first = titles.indexOf(meta[0].title);
    ASSERT_GE(first, 0) << meta[0].title.toStdString();
    // Four reports are the title at the start and three changes, which take at most about three
    // pieces; five pieces plus 10 s leave room for buffering.
    ASSERT_TRUE(radiotest::waitUntil([] { return Recorder::meta().size() >= 4; }, piece * 5 + 10s))
        << Recorder::meta().size() << " titles";
    meta = Recorder::meta();
    // The index wraps round the three titles: if the start fell on the last one, first is 2 and
    // the next reports must be titles 0, 1 and 2. The fourth report thus shows the first title
    // again.
    for (qsizetype i = 1; i < 4; ++i)
        EXPECT_EQ(meta[i].title, titles[(first + i) % 3]) << i;
    r.radio->pause();
}

TEST_F(RadioStream, DestroyReleasesTheStreamAndItsSync)
{
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played ? "after playing" : "idle");
        Recorder::reset();
        vavurtest::SoundProbe probe;
        const std::string mount = radiotest::env("VAVUR_STREAM_TITLES_MP3");
        // Made with new so that it can be destroyed in the middle of the test while the probe goes
        // on listening.
        auto *r = new BoundRadio;
        if (played) {
            r->radio->setStreamUrl(QString::fromStdString(mount));
            ASSERT_TRUE(r->radio->play());
            ASSERT_TRUE(probe.waitForTone(tone("VAVUR_TONE_MP3"), 10, 8s)) << probe.describe();
        }
        // Destroyed without a pause first, so after playing, the destructor itself has to silence
        // the stream.
        delete r;
        EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
        if (played) {
            // A title sent now must reach no radio.
            Recorder::reset();
            // The recorder's functions are static and still there after the radio is gone, so a
            // sync left behind would show up as a recorded title and not go unnoticed.
            const std::string title = "Gone " + radiotest::uniqueId();
            vavurtest::setIcecastTitle(mount, title);
            // The condition never holds, so this waits the full 3 s while events are handled,
            // giving a late title time to arrive by either thread.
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
    // Queued before the call because the call shows a modal box and does not return until it is
    // closed. The timer fires in the box's own event loop, reads the box and clicks Ok; without
    // that click the test would hang.
    QTimer::singleShot(0, qApp, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Inside the lambda a failed ASSERT leaves just the lambda, so the null pointer is not
        // used but the test itself goes on.
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        parentless = box->parentWidget() == nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    r.radio->setPauseOnIncomingCalls(true);
    EXPECT_EQ(text, QStringLiteral("This Method Doesnt Working On Windows OS"));
    EXPECT_EQ(caption, QStringLiteral("Error!"));
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_TRUE(parentless);
    // The setting is stored all the same, although the notice says that it has no effect here.
    EXPECT_TRUE(platform(r.radio)->pauseOnIncomingCalls());
}

} // namespace
