// The release time of the audio output as VAVUR_ENGINE_RELEASE_AFTER_MS sets
// it: a test may shorten it, and nothing but a plain number in range moves it
// from the default.
#include "engine/output.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(OutputSetting, ReleaseAfterTakesWholeMillisecondsInRange)
{
    EXPECT_EQ(engine::output::releaseAfter("1"), 1ms);
    EXPECT_EQ(engine::output::releaseAfter("1500"), 1500ms);
    EXPECT_EQ(engine::output::releaseAfter("3600000"), 3600000ms);
}

TEST(OutputSetting, AnythingElseKeepsFiveSeconds)
{
    for (const char *bad :
         {"", "0", "-1", "+5", " 5", "5 ", "5ms", "1.5", "0x10", "abc", "3600001", "99999999999999999999999"})
        EXPECT_EQ(engine::output::releaseAfter(bad), 5s) << '"' << bad << '"';
    EXPECT_EQ(engine::output::releaseAfter(nullptr), 5s);
}

} // namespace
