// The samples every decoder but MP3's hands to its PcmConverter: a piece
// may be empty (a WAV body that has so far sent less than one frame), and
// an empty piece is taken as nothing, before and between real ones, in any
// channel layout.
#include "engine/pcm.h"

#include <gtest/gtest.h>

#include <vector>

using namespace engine;

namespace {

TEST(PcmConverter, TakesAnEmptyPieceAsNothing)
{
    // Stereo is copied as it is, other layouts are mixed down.
    for (const int channels : {2, 1, 6}) {
        SCOPED_TRACE(channels);
        PcmConverter conv(44100);
        ASSERT_TRUE(conv.setFormat(44100, channels, ChannelOrder::Wave));
        // What a decoder holds before its first frame: an empty buffer.
        std::vector<float> none;
        EXPECT_TRUE(conv.put(none.data(), 0));
        std::vector<float> out;
        EXPECT_EQ(conv.take(out), 0);

        const std::size_t frames = 4410;
        std::vector<float> tone(frames * std::size_t(channels), 0.25f);
        EXPECT_TRUE(conv.put(tone.data(), frames));
        EXPECT_TRUE(conv.put(none.data(), 0));
        const long taken = conv.take(out);
        const long drained = conv.drain(out);
        ASSERT_GE(taken, 0);
        ASSERT_GE(drained, 0);
        // The tenth of a second put in, at the same rate.
        EXPECT_NEAR(double(taken + drained), 4410.0, 16.0);
        EXPECT_EQ(out.size(), std::size_t(taken + drained) * 2);
    }
}

} // namespace
