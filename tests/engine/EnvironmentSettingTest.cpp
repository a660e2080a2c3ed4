// The engine's times that the environment may set (the audio output's
// release, the network time-outs): a test may shorten them, and nothing but a
// plain number in range moves them from their defaults.
#include "engine/output.h"
#include "engine/settings.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(EnvironmentSetting, WholeMillisecondsInRangeAreTaken)
{
    EXPECT_EQ(engine::millisecondsSetting("100", 100, 3600000, 5000), 100);
    EXPECT_EQ(engine::millisecondsSetting("1500", 100, 3600000, 5000), 1500);
    EXPECT_EQ(engine::millisecondsSetting("3600000", 100, 3600000, 5000), 3600000);
    EXPECT_EQ(engine::millisecondsSetting("007", 1, 10, 5), 7);
}

TEST(EnvironmentSetting, AnythingElseKeepsTheDefault)
{
    for (const char *bad : {"", "99", "0", "-1", "+500", " 500", "500 ", "500ms", "1.5", "0x100", "abc", "3600001",
                            "99999999999999999999999"})
        EXPECT_EQ(engine::millisecondsSetting(bad, 100, 3600000, 5000), 5000) << '"' << bad << '"';
    EXPECT_EQ(engine::millisecondsSetting(nullptr, 100, 3600000, 5000), 5000);
}

TEST(EnvironmentSetting, ReleaseAfterTakesWholeMillisecondsInRange)
{
    EXPECT_EQ(engine::output::releaseAfter("1"), 1ms);
    EXPECT_EQ(engine::output::releaseAfter("1500"), 1500ms);
    EXPECT_EQ(engine::output::releaseAfter("3600000"), 3600000ms);
}

TEST(EnvironmentSetting, ReleaseAfterKeepsFiveSecondsOtherwise)
{
    for (const char *bad :
         {"", "0", "-1", "+5", " 5", "5 ", "5ms", "1.5", "0x10", "abc", "3600001", "99999999999999999999999"})
        EXPECT_EQ(engine::output::releaseAfter(bad), 5s) << '"' << bad << '"';
    EXPECT_EQ(engine::output::releaseAfter(nullptr), 5s);
}

} // namespace
