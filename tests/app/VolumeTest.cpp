// The volume of the real main window: its keys and controls heard at the
// null sink, mute, and what the next start finds again (the volume, mute,
// the last station, and the choice to play it at start), with the settings
// in a folder of the test program's own (apptest::app).
#include "RadioFixture.h"
#include "SoundProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "store/Files.h"
#include "store/ListeningSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

class Volume : public apptest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        mp3 = radiotest::qenv("VAVUR_STREAM_MP3");
        ogg = radiotest::qenv("VAVUR_STREAM_OGG");
        hz = std::stod(radiotest::env("VAVUR_TONE_MP3"));
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        QFile::remove(store::listeningSettingsFilePath());
    }

    static QWidget *keyTarget(MainWindow &w)
    {
        QWidget *f = QApplication::focusWidget();
        return f ? f : &w;
    }
    static QSlider *slider(MainWindow &w) { return apptest::control<QSlider>(w, layout::VolumeSlider); }
    static QToolButton *muteButton(MainWindow &w) { return apptest::control<QToolButton>(w, layout::MuteButton); }
    static QCheckBox *playLast(MainWindow &w) { return apptest::control<QCheckBox>(w, layout::PlayLastCheck); }

    // The tone's level once it sounds: the louder of two stretches, each
    // long enough to average the sink's periods (a stall under load makes
    // one quieter, never louder).
    double steadyLevel(vavurtest::SoundProbe &probe)
    {
        EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
        return std::max(probe.listen(500ms).rms, probe.listen(500ms).rms);
    }
    // Waits until a stretch sounds at `ratio` of `full`, give or take
    // `tolerance`. False after `timeout`, with the last level in `last`.
    static bool waitForLevel(vavurtest::SoundProbe &probe, double full, double ratio, double tolerance, double &last)
    {
        return radiotest::waitUntil(
            [&] {
                last = probe.listen(500ms).rms / full;
                return std::abs(last - ratio) <= tolerance;
            },
            8s);
    }

    QString mp3, ogg;
    double hz = 0;
};

// Ctrl+Down to half, M to mute and back, at the sink; the controls and the
// playback controller say the same.
TEST_F(Volume, KeysTurnTheLevelAtTheSinkDownAndMuteIt)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    const double full = steadyLevel(probe);
    ASSERT_GT(full, 10 * vavurtest::SoundProbe::silenceRms) << probe.describe();

    for (int i = 0; i < 10; ++i)
        QTest::keyClick(keyTarget(w), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.playback()->volume(), 0.5);
    EXPECT_EQ(slider(w)->value(), 50);
    double level = 0;
    EXPECT_TRUE(waitForLevel(probe, full, 0.5, 0.1, level)) << "at " << level << " of full " << full;

    QTest::keyClick(keyTarget(w), Qt::Key_M);
    EXPECT_TRUE(w.playback()->muted());
    EXPECT_TRUE(muteButton(w)->isChecked());
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    EXPECT_DOUBLE_EQ(w.playback()->volume(), 0.5);

    QTest::keyClick(keyTarget(w), Qt::Key_M);
    EXPECT_FALSE(w.playback()->muted());
    EXPECT_TRUE(waitForLevel(probe, full, 0.5, 0.1, level)) << "at " << level << " of full " << full;

    for (int i = 0; i < 20; ++i)
        QTest::keyClick(keyTarget(w), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.playback()->volume(), 1.0);
}

// M is heard at once, not after what the output holds queued (some 0.2 s):
// at points of a device period apart, the sink is silent within 0.1 s (the
// probe adds some 20 ms of its own; a stall under load may delay one, so
// three of four do).
TEST_F(Volume, MuteIsHeardWithinATenthOfASecond)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_GT(steadyLevel(probe), 10 * vavurtest::SoundProbe::silenceRms) << probe.describe();

    int quick = 0;
    std::string heard;
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(37 * i);
        QTest::keyClick(keyTarget(w), Qt::Key_M);
        ASSERT_TRUE(w.playback()->muted());
        const auto lasts = probe.soundLastsFor(600ms);
        quick += lasts <= 100ms;
        heard += " " + std::to_string(lasts.count());
        QTest::keyClick(keyTarget(w), Qt::Key_M);
        ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    }
    EXPECT_GE(quick, 3) << "sound went on for (ms)" << heard;
}

// The slider and the mute button of the volume button's popup do what the
// keys do.
TEST_F(Volume, SliderAndMuteButtonSetTheLevel)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    const double full = steadyLevel(probe);

    slider(w)->setValue(25);
    EXPECT_DOUBLE_EQ(w.playback()->volume(), 0.25);
    double level = 0;
    EXPECT_TRUE(waitForLevel(probe, full, 0.25, 0.08, level)) << "at " << level << " of full " << full;

    muteButton(w)->click();
    EXPECT_TRUE(w.playback()->muted());
    EXPECT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    muteButton(w)->click();
    EXPECT_FALSE(w.playback()->muted());
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
}

// A station started while quiet starts quiet: the volume reaches every new
// stream, not only the one that played when it was set.
TEST_F(Volume, NextStationKeepsTheVolume)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    m_db.addStation(u8("İkinci Radyo"), mp3);
    MainWindow &w = start();
    vavurtest::SoundProbe probe;
    doubleClick(apptest::controlsOf(w).allStations, 0);
    const double full = steadyLevel(probe);
    QTest::keyClick(keyTarget(w), Qt::Key_M);
    ASSERT_TRUE(probe.waitForSilence(3s)) << probe.describe();
    doubleClick(apptest::controlsOf(w).allStations, 1);
    ASSERT_EQ(w.playback()->state(), PlaybackController::State::Playing);
    EXPECT_EQ(probe.soundLastsFor(1500ms), 0ms) << probe.describe();

    QTest::keyClick(keyTarget(w), Qt::Key_M);
    slider(w)->setValue(50);
    doubleClick(apptest::controlsOf(w).allStations, 0);
    ASSERT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
    double level = 0;
    EXPECT_TRUE(waitForLevel(probe, full, 0.5, 0.1, level)) << "at " << level << " of full " << full;
}

// M is a letter in the search box: it types there and mutes nothing.
TEST_F(Volume, MTypesInTheSearchBox)
{
    m_db.addStation(u8("Mavi Radyo"), mp3);
    MainWindow &w = start();
    apptest::controlsOf(w).tabs->setCurrentIndex(1);
    QLineEdit *box = apptest::controlsOf(w).searchBox;
    box->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(radiotest::waitUntil([&] { return box->hasFocus(); }, 5s));
    QTest::keyClick(box, Qt::Key_M);
    EXPECT_EQ(box->text(), QStringLiteral("m"));
    EXPECT_FALSE(w.playback()->muted());
    EXPECT_FALSE(muteButton(w)->isChecked());
}

// What the listener set is there at the next start, in the listening
// settings file beside the database settings; the favourites file stays
// as it was.
TEST_F(Volume, NextStartFindsVolumeMuteAndLastStation)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    m_db.addStation(u8("İkinci Radyo"), ogg);
    const QString favPath = store::files::besideProgram("Favlist.lst");
    QFile fav(favPath);
    ASSERT_TRUE(fav.open(QIODevice::ReadOnly));
    const QByteArray favBefore = fav.readAll();
    fav.close();
    {
        MainWindow &w = start();
        doubleClick(apptest::controlsOf(w).allStations, 1);
        ASSERT_EQ(w.playback()->state(), PlaybackController::State::Playing);
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(keyTarget(w), Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(keyTarget(w), Qt::Key_M);
        closeWindow();
    }
    ASSERT_TRUE(QFile::exists(store::listeningSettingsFilePath()));
    ASSERT_TRUE(fav.open(QIODevice::ReadOnly));
    EXPECT_EQ(fav.readAll(), favBefore);
    fav.close();

    MainWindow &w = start();
    EXPECT_DOUBLE_EQ(w.playback()->volume(), 0.7);
    EXPECT_TRUE(w.playback()->muted());
    EXPECT_EQ(slider(w)->value(), 70);
    EXPECT_TRUE(muteButton(w)->isChecked());
    // Selected, not played: playing at start is off unless turned on.
    EXPECT_EQ(apptest::controlsOf(w).allStations->selectedRow(), 1);
    EXPECT_FALSE(playLast(w)->isChecked());
    QTest::qWait(500);
    EXPECT_EQ(w.playback()->state(), PlaybackController::State::Stopped);
    EXPECT_TRUE(apptest::controlsOf(w).statusLabel->text().isEmpty());
}

// Turned on, the last station plays at the next start, as loud as it was.
TEST_F(Volume, LastStationPlaysAtStartWhenChosen)
{
    m_db.addStation(u8("Ton Radyo"), mp3);
    m_db.addStation(u8("Sessiz Radyo"), ogg);
    {
        MainWindow &w = start();
        doubleClick(apptest::controlsOf(w).allStations, 0);
        ASSERT_EQ(w.playback()->state(), PlaybackController::State::Playing);
        playLast(w)->click();
        closeWindow();
    }
    vavurtest::SoundProbe probe;
    MainWindow &w = start();
    EXPECT_TRUE(playLast(w)->isChecked());
    EXPECT_TRUE(radiotest::waitUntil([&] { return w.playback()->state() == PlaybackController::State::Playing; }, 15s));
    EXPECT_EQ(w.playback()->stationUrl(), mp3);
    EXPECT_EQ(apptest::controlsOf(w).statusLabel->text(),
              u8(texts::NowPlayingPrefix) + u8("Ton Radyo") + u8(texts::NowPlayingSuffix));
    EXPECT_TRUE(probe.waitForTone(hz, 10, 8s)) << probe.describe();
}

} // namespace
