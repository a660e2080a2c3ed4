// Text crossing the engine's boundary on Windows: with BASS_UNICODE every
// text-taking call reads UTF-16, as the program sends it, and a text asked
// back with BASS_UNICODE comes as UTF-16; without the flag the text is in
// the ANSI code page. Built into the Windows test programs only: elsewhere
// the engine's text is UTF-8 either way.
#include "engine/bass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

namespace {

struct TextCase {
    const char *what;
    DWORD option;
    const wchar_t *wide; // what the program passes with BASS_UNICODE
    const char *utf8;    // what the engine keeps and hands out without the flag
};

const TextCase textCases[] = {
    {"agent, ASCII", BASS_CONFIG_NET_AGENT, L"Korvel-Vavur/2.0", "Korvel-Vavur/2.0"},
    {"agent, Turkish letters", BASS_CONFIG_NET_AGENT, L"Vavur \u00e7\u011f\u0131\u0130\u015f\u00fc",
     "Vavur \xc3\xa7\xc4\x9f\xc4\xb1\xc4\xb0\xc5\x9f\xc3\xbc"},
    {"proxy with a Turkish user name", BASS_CONFIG_NET_PROXY, L"g\u00fcl:\u015fifre@127.0.0.1:3128",
     "g\xc3\xbcl:\xc5\x9f"
     "ifre@127.0.0.1:3128"},
};

class CallerText : public ::testing::TestWithParam<TextCase> {
protected:
    void TearDown() override
    {
        BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, nullptr);
        BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
    }
};

TEST_P(CallerText, Utf16InIsKeptWholeAndComesBackInEitherForm)
{
    const TextCase &c = GetParam();
    ASSERT_TRUE(BASS_SetConfigPtr(c.option | BASS_UNICODE, c.wide));
    const auto *narrow = static_cast<const char *>(BASS_GetConfigPtr(c.option));
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow), c.utf8);
    const auto *wide = static_cast<const wchar_t *>(BASS_GetConfigPtr(c.option | BASS_UNICODE));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Options, CallerText, ::testing::ValuesIn(textCases),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// The plug-in's path, the one text-taking call that names a file: a UTF-16
// name of a file that is there must be found (and refused as no plug-in),
// one that is not there reported missing.
TEST(CallerTextPlugin, Utf16FileNameIsFound)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / L"vavur-eklenti-\u011f\u0131";
    std::filesystem::create_directories(dir);
    const std::filesystem::path there = dir / L"\u00e7al\u0131c\u0131.dll";
    std::FILE *f = _wfopen(there.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library", f);
    std::fclose(f);

    EXPECT_EQ(BASS_PluginLoad(reinterpret_cast<const char *>(there.c_str()), BASS_UNICODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);

    const std::filesystem::path missing = dir / L"yok-\u015f.dll";
    EXPECT_EQ(BASS_PluginLoad(reinterpret_cast<const char *>(missing.c_str()), BASS_UNICODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    std::filesystem::remove_all(dir);
}

} // namespace
