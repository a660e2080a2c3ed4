// The engine binding: loaded from the program's folder at start, every name
// of the table looked up, a missing library or name left unset and never
// called.
#include "RadioFixture.h"
#include "radio/EngineLibrary.h"
#include "radio/EngineRadio.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

QString programFolder()
{
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return QFileInfo(QString::fromWCharArray(buf, int(n))).absolutePath() + QLatin1Char('/');
#else
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath() + QLatin1Char('/');
#endif
}

// What the loaded library itself exports under a name.
void *exported(const char *name)
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(bass::libraryHandle), name));
#else
    return dlsym(bass::libraryHandle, name);
#endif
}

// The entry points the player calls.
const char *const PlayerCalls[] = {
    "BASS_SetConfig",       "BASS_Init",        "BASS_PluginLoad",
    "BASS_StreamCreateURL", "BASS_StreamFree",  "BASS_StreamGetFilePosition",
    "BASS_ChannelGetTags",  "BASS_ChannelPlay", "BASS_ChannelStop",
    "BASS_ChannelSetSync",
};

void *slotOf(const char *name)
{
    for (const bass::EntryPoint &e : bass::entryPoints)
        if (std::string(e.name) == name)
            return *e.slot;
    ADD_FAILURE() << name << " is not in the table";
    return nullptr;
}

TEST(RadioBinding, TableHoldsTheNinetySixNamesOnce)
{
    std::set<std::string> names;
    for (const bass::EntryPoint &e : bass::entryPoints) {
        EXPECT_EQ(std::string(e.name).rfind("BASS_", 0), 0u) << e.name;
        names.insert(e.name);
    }
    EXPECT_EQ(names.size(), 96u);
    EXPECT_STREQ(bass::entryPoints[0].name, "BASS_SetConfig");
    EXPECT_STREQ(bass::entryPoints[95].name, "BASS_FXReset");
}

TEST(RadioBinding, LoadedAtStartFromTheProgramFolder)
{
    EXPECT_EQ(bass::libraryFolder, programFolder());
    ASSERT_NE(bass::libraryHandle, nullptr)
        << "libbass.so beside the test program was not loaded: " << programFolder().toStdString();
    int unset = 0;
    for (const bass::EntryPoint &e : bass::entryPoints) {
        // Exactly what the library exports under that name, nothing else.
        EXPECT_EQ(*e.slot, exported(e.name)) << e.name;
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
    const QString saved = bass::libraryFolder;
    bass::libraryFolder = empty.path() + QLatin1Char('/');
    bass::loadEngineLibrary();
    EXPECT_EQ(bass::libraryHandle, nullptr);
    for (const bass::EntryPoint &e : bass::entryPoints)
        EXPECT_EQ(*e.slot, nullptr) << e.name;

    {
        // Without the library: initialisation counts as failed, no stream opens,
        // the rest is skipped; nothing crashes.
        radiotest::BoundRadio r;
        r.radio->setStreamUrl(QStringLiteral("http://127.0.0.1:1/none"));
        EXPECT_FALSE(r.radio->play());
        r.radio->pause();
        EXPECT_EQ(static_cast<EngineRadio *>(r.radio->backend())->activeStream(), 0u);
        EXPECT_TRUE(radiotest::Recorder::status().empty());
    }

    bass::libraryFolder = saved;
    bass::loadEngineLibrary();
    EXPECT_NE(bass::libraryHandle, nullptr);
}

TEST(RadioBinding, FreeEmptiesEveryEntryAndLoadRestoresThem)
{
    bass::unloadEngineLibrary();
    EXPECT_EQ(bass::libraryHandle, nullptr);
    EXPECT_EQ(slotOf("BASS_Init"), nullptr);
    bass::loadEngineLibrary();
    ASSERT_NE(bass::libraryHandle, nullptr);
    EXPECT_EQ(slotOf("BASS_Init"), exported("BASS_Init"));
}

} // namespace
