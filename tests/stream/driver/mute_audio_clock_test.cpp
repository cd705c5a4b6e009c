#include "stream/driver/mute_audio_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(MuteAudioClock, FramesFollowTheSeedAtTheWallClockPace)
{
    CMuteAudioClock clock;
    uint64_t llTs = 0;
    EXPECT_FALSE(clock.TakeDueFrame(1000, &llTs)); // no spell
    clock.BeginSpell(1000, 500000);
    ASSERT_TRUE(clock.TakeDueFrame(1000, &llTs));
    EXPECT_EQ(llTs, 500000 + MUTE_FRAME_PERIOD_US);
    EXPECT_FALSE(clock.TakeDueFrame(1000 + MUTE_FRAME_PERIOD_US - 1, &llTs));
    EXPECT_EQ(clock.GetWaitUs(1000 + MUTE_FRAME_PERIOD_US - 1), 1u);
    ASSERT_TRUE(clock.TakeDueFrame(1000 + MUTE_FRAME_PERIOD_US, &llTs));
    EXPECT_EQ(llTs, 500000 + 2 * MUTE_FRAME_PERIOD_US);
    // A late thread catches up frame by frame, time stamps stay regular.
    uint64_t llPrev = llTs;
    int nCaught = 0;
    while (clock.TakeDueFrame(1000 + 5 * MUTE_FRAME_PERIOD_US, &llTs)) {
        EXPECT_EQ(llTs - llPrev, MUTE_FRAME_PERIOD_US);
        llPrev = llTs;
        ++nCaught;
    }
    EXPECT_EQ(nCaught, 4);
}

// A later silent spell whose seed lies behind the last silent frame continues
// from that frame instead of going back; a seed ahead of it is taken.
TEST(MuteAudioClock, ReseedsWithoutGoingBackwards)
{
    CMuteAudioClock clock;
    uint64_t llTs = 0;
    clock.BeginSpell(0, 1000000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock.TakeDueFrame(static_cast<uint64_t>(i) * MUTE_FRAME_PERIOD_US, &llTs));
    }
    const uint64_t llLast = llTs;
    clock.EndSpell();
    clock.BeginSpell(200000, 900000); // stale seed
    ASSERT_TRUE(clock.TakeDueFrame(200000, &llTs));
    EXPECT_EQ(llTs, llLast + MUTE_FRAME_PERIOD_US);
    clock.EndSpell();
    clock.BeginSpell(300000, 5000000); // fresh seed
    ASSERT_TRUE(clock.TakeDueFrame(300000, &llTs));
    EXPECT_EQ(llTs, 5000000 + MUTE_FRAME_PERIOD_US);
    // Without any seed the wall clock stands in.
    clock.Reset();
    clock.BeginSpell(42, 0);
    ASSERT_TRUE(clock.TakeDueFrame(42, &llTs));
    EXPECT_EQ(llTs, 42 + MUTE_FRAME_PERIOD_US);
}

} // namespace
