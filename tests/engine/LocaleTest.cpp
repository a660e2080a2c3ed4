// What a station sends reads the same under every locale of the listeners:
// the program sets the C library's locale from the environment, so each
// parser case runs under C and under tr_TR.UTF-8 and de_DE.UTF-8 (a decimal
// comma; Turkish maps 'I' to the dotless 'ı' and 'i' to 'İ').
#include "CaseName.h"
#include "TestLocale.h"
#include "engine/hls.h"
#include "engine/icy.h"
#include "engine/playlist.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

namespace {

using namespace engine;

struct ParserCase {
    const char *name;
    std::function<void()> check; // EXPECTs on what the parser read
};

const ParserCase parserCases[] = {
    {"HlsFractionalDurations",
     [] {
         const auto pl = parseHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                          "#EXTINF:9.984,\nseg7.aac\n#EXTINF:0.998,Title\nseg8.aac\n"
                                          "#EXTINF:10,\nseg9.aac\n",
                                          "http://127.0.0.1/live.m3u8");
         ASSERT_EQ(pl.kind, HlsPlaylist::Kind::Media) << pl.error;
         ASSERT_EQ(pl.segments.size(), 3u);
         EXPECT_DOUBLE_EQ(pl.segments[0].duration, 9.984);
         EXPECT_DOUBLE_EQ(pl.segments[1].duration, 0.998);
         EXPECT_DOUBLE_EQ(pl.segments[2].duration, 10.0);
     }},
    {"HlsFractionalTargetDuration",
     [] {
         const auto pl = parseHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2.5\n#EXTINF:2.5,\nseg0.aac\n",
                                          "http://127.0.0.1/live.m3u8");
         ASSERT_EQ(pl.kind, HlsPlaylist::Kind::Media) << pl.error;
         EXPECT_DOUBLE_EQ(pl.targetDuration, 2.5);
     }},
    // Ten segments of just under a second: the start lies four from the end
    // (three target durations), not at the oldest.
    {"HlsStartThreeTargetDurationsFromTheEnd",
     [] {
         std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
         for (int i = 0; i < 10; ++i)
             text += "#EXTINF:0.998,\nseg" + std::to_string(i) + ".aac\n";
         const auto pl = parseHlsPlaylist(text, "http://127.0.0.1/live.m3u8");
         ASSERT_EQ(pl.segments.size(), 10u);
         EXPECT_EQ(hlsStartIndex(pl), 6u);
     }},
    {"PlsInCapitals",
     [] {
         EXPECT_EQ(detectPlaylist("", "[PLAYLIST]\nFILE1=http://127.0.0.1/a\n"), PlaylistKind::Pls);
         PlaylistParser p(PlaylistKind::Pls);
         p.feed(std::string_view("[PLAYLIST]\nNUMBEROFENTRIES=1\nFILE1=http://127.0.0.1/a\nTITLE1=Istanbul\n"));
         p.finish();
         EXPECT_EQ(p.entries(), std::vector<std::string>{"http://127.0.0.1/a"});
     }},
    {"IcyHeadersInAnyCase",
     [] {
         ResponseHead h;
         h.feed(
             std::string_view("ICY 200 OK\r\nICY-METAINT: 16000\r\nIcy-Br: 128\r\nContent-Type: AUDIO/MPEG\r\n\r\n"));
         ASSERT_EQ(h.state(), ResponseHead::State::Complete);
         EXPECT_EQ(h.metaInt(), 16000);
         EXPECT_EQ(h.bitRateKbps(), 128);
         EXPECT_EQ(h.contentType(), "audio/mpeg");
     }},
};

void PrintTo(const ParserCase &c, std::ostream *os) { *os << c.name; }

const char *const locales[] = {"C", vavurtest::ListenerLocales[0], vavurtest::ListenerLocales[1]};

class EngineLocale : public testing::TestWithParam<std::tuple<const char *, ParserCase>> {};

TEST_P(EngineLocale, ReadsAsInTheCLocale)
{
    const auto &[locale, c] = GetParam();
    vavurtest::ProcessLocale in(locale);
    c.check();
}

INSTANTIATE_TEST_SUITE_P(Parsers, EngineLocale,
                         testing::Combine(testing::ValuesIn(locales), testing::ValuesIn(parserCases)),
                         [](const auto &info) {
                             return vavurtest::caseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
