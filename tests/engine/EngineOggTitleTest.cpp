// Titles of an Ogg station against the local Icecast's chained Ogg Vorbis
// mount: each new logical stream with new comments is a title change, seen
// as the metadata tag and sync of a Shoutcast station, with the logical
// stream's comments as the Ogg tag.
#include "StreamTestSupport.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace streamtest;
using vavurtest::requireEnv;

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// A title as the engine puts it in the metadata: ';' would end it early in
// a player, so it comes as U+037E, which looks the same.
std::string asMetaTitle(std::string t)
{
    for (std::size_t at; (at = t.find(';')) != std::string::npos;)
        t.replace(at, 1, "\xCD\xBE");
    return t;
}

struct Seen {
    std::string meta;
    std::vector<std::string> ogg;
};

struct Recorder {
    std::mutex m;
    std::vector<Seen> seen;

    static void BASSCALL onMeta(HSYNC, DWORD channel, DWORD, void *user)
    {
        auto *self = static_cast<Recorder *>(user);
        const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
        const char *ogg = BASS_ChannelGetTags(channel, BASS_TAG_OGG);
        std::lock_guard lk(self->m);
        self->seen.push_back({meta ? meta : "", ogg ? tagLines(ogg) : std::vector<std::string>{}});
    }
    std::size_t count()
    {
        std::lock_guard lk(m);
        return seen.size();
    }
};

bool hasLine(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EngineOggTitles, EachNewLogicalStreamIsATitleChangeInOrder)
{
    const std::vector<std::string> titles = split(requireEnv("VAVUR_STREAM_OGG_CHAIN_TITLES"), '|');
    ASSERT_EQ(titles.size(), 3u);
    const auto piece = std::chrono::seconds(std::stoi(requireEnv("VAVUR_STREAM_OGG_CHAIN_SECONDS")));
    HSTREAM h = open(requireEnv("VAVUR_STREAM_OGG_CHAIN"));
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();

    // The title of the logical stream the listener joined is there at once.
    const char *first = BASS_ChannelGetTags(h, BASS_TAG_META);
    ASSERT_NE(first, nullptr) << "no title at open";
    std::size_t at = titles.size();
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (std::string(first) == "StreamTitle='" + asMetaTitle(titles[i]) + "';")
            at = i;
    ASSERT_LT(at, titles.size()) << "title at open: " << first;
    const char *ogg = BASS_ChannelGetTags(h, BASS_TAG_OGG);
    ASSERT_NE(ogg, nullptr);
    EXPECT_TRUE(hasLine(tagLines(ogg), "TITLE=" + titles[at].substr(titles[at].find(" - ") + 3)));

    Recorder rec;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &Recorder::onMeta, &rec), 0u) << BASS_ErrorGetCode();
    prebuffer(h);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));

    // Four changes: the whole loop and back to the start.
    const auto until = std::chrono::steady_clock::now() + piece * 5 + 10s;
    while (rec.count() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    std::lock_guard lk(rec.m);
    ASSERT_GE(rec.seen.size(), 4u) << "title changes seen: " << rec.seen.size();
    for (const Seen &s : rec.seen) {
        at = (at + 1) % titles.size();
        const std::string &t = titles[at];
        EXPECT_EQ(s.meta, "StreamTitle='" + asMetaTitle(t) + "';");
        // the Ogg tag holds that logical stream's own comments
        const std::size_t dash = t.find(" - ");
        EXPECT_TRUE(hasLine(s.ogg, "ARTIST=" + t.substr(0, dash))) << t;
        EXPECT_TRUE(hasLine(s.ogg, "TITLE=" + t.substr(dash + 3))) << t;
    }
    BASS_StreamFree(h);
}

} // namespace
