// The engine binding: loaded from the program's folder at start, every name
// of the table looked up, a missing library or name left unset and never
// called.
#include "RadioFixture.h"
#include "radio/FMX.Radio.Bass.h"
#include "radio/FMX.Radio.Windows.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

QString programFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath() + QLatin1Char('/');
}

// The entry points the player calls.
const char *const PlayerCalls[] = {
    "BASS_SetConfig", "BASS_Init", "BASS_PluginLoad", "BASS_StreamCreateURL", "BASS_StreamFree",
    "BASS_StreamGetFilePosition", "BASS_ChannelGetTags", "BASS_ChannelPlay", "BASS_ChannelStop",
    "BASS_ChannelSetSync",
};

void *slotOf(const char *name)
{
    for (const bass::BassEntryPoint &e : bass::BassEntryPoints)
        if (std::string(e.name) == name)
            return *e.slot;
    ADD_FAILURE() << name << " is not in the table";
    return nullptr;
}

TEST(RadioBinding, TableHoldsTheNinetySixNamesOnce)
{
    std::set<std::string> names;
    for (const bass::BassEntryPoint &e : bass::BassEntryPoints) {
        EXPECT_EQ(std::string(e.name).rfind("BASS_", 0), 0u) << e.name;
        names.insert(e.name);
    }
    EXPECT_EQ(names.size(), 96u);
    EXPECT_STREQ(bass::BassEntryPoints[0].name, "BASS_SetConfig");
    EXPECT_STREQ(bass::BassEntryPoints[95].name, "BASS_FXReset");
}

TEST(RadioBinding, LoadedAtStartFromTheProgramFolder)
{
    EXPECT_EQ(bass::BassLibraryPath, programFolder());
    ASSERT_NE(bass::BassLibraryHandle, nullptr)
        << "libbass.so beside the test program was not loaded: " << programFolder().toStdString();
    int unset = 0;
    for (const bass::BassEntryPoint &e : bass::BassEntryPoints) {
        // Exactly what the library exports under that name, nothing else.
        EXPECT_EQ(*e.slot, dlsym(bass::BassLibraryHandle, e.name)) << e.name;
        unset += *e.slot == nullptr;
    }
    for (const char *name : PlayerCalls)
        EXPECT_NE(slotOf(name), nullptr) << name;
    // Our engine does not export the whole table: those names stay unset.
    EXPECT_GT(unset, 0);
    EXPECT_EQ(slotOf("BASS_Set3DFactors"), nullptr);
}

TEST(RadioBinding, MissingLibraryLeavesEveryEntryUnsetAndNothingIsCalled)
{
    radiotest::ensureApp();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QString saved = bass::BassLibraryPath;
    bass::BassLibraryPath = empty.path() + QLatin1Char('/');
    bass::LoadBassLibrary();
    EXPECT_EQ(bass::BassLibraryHandle, nullptr);
    for (const bass::BassEntryPoint &e : bass::BassEntryPoints)
        EXPECT_EQ(*e.slot, nullptr) << e.name;

    {
        // Without the library: initialisation counts as failed, no stream opens,
        // the rest is skipped; nothing crashes.
        radiotest::BoundRadio r;
        r.radio->SetStreamURL(QStringLiteral("http://127.0.0.1:1/none"));
        EXPECT_FALSE(r.radio->Play());
        r.radio->Pause();
        EXPECT_EQ(static_cast<TFMXPlatformRadio *>(r.radio->platformRadio())->activeChannel(), 0u);
        EXPECT_TRUE(radiotest::Recorder::status().empty());
    }

    bass::BassLibraryPath = saved;
    bass::LoadBassLibrary();
    EXPECT_NE(bass::BassLibraryHandle, nullptr);
}

TEST(RadioBinding, FreeEmptiesEveryEntryAndLoadRestoresThem)
{
    bass::FreeBassLibrary();
    EXPECT_EQ(bass::BassLibraryHandle, nullptr);
    EXPECT_EQ(slotOf("BASS_Init"), nullptr);
    bass::LoadBassLibrary();
    ASSERT_NE(bass::BassLibraryHandle, nullptr);
    EXPECT_EQ(slotOf("BASS_Init"), dlsym(bass::BassLibraryHandle, "BASS_Init"));
}

} // namespace
