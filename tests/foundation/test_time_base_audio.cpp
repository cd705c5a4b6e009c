// The rule for audio still held when an output sets its program clock anew:
// of the new base when the new clock has not passed it, else in the old base
// where the old clock carries it (not passed, within the lead), else too late.
#include "foundation/time_base_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace {

const int64_t MS = 27000; // 27 MHz ticks
const int64_t OLD_CLOCK = 1000 * MS;
const int64_t MAX_LEAD = 900 * MS;

typedef struct tagTimeBaseAudioCase {
    const char *pszName;
    int64_t llAudio;
    int64_t llNewClock;
    TIME_BASE_AUDIO enuExpected;
} TIME_BASE_AUDIO_CASE;

const TIME_BASE_AUDIO_CASE CASES[] = {
    // A clock set 700 ms later.
    {"later_base_not_passed", 1700 * MS, 1700 * MS, AUDIO_OF_NEW_BASE},
    {"later_base_passed_old_base_carries", 1699 * MS, 1700 * MS, AUDIO_LEAVES_IN_OLD_BASE},
    {"later_base_passed_old_clock_exactly", OLD_CLOCK, 1700 * MS, AUDIO_LEAVES_IN_OLD_BASE},
    {"passed_by_both", OLD_CLOCK - 1, 1700 * MS, AUDIO_TOO_LATE},
    // A clock set 3 s later: audio more than a lead ahead of the old clock
    // can be on time in neither base.
    {"old_base_at_its_lead", OLD_CLOCK + MAX_LEAD, 4000 * MS, AUDIO_LEAVES_IN_OLD_BASE},
    {"old_base_beyond_its_lead", OLD_CLOCK + MAX_LEAD + 1, 4000 * MS, AUDIO_TOO_LATE},
    // A clock set back: held audio waits for the new one.
    {"earlier_base", 1100 * MS, 500 * MS, AUDIO_OF_NEW_BASE},
};

} // namespace

TEST(TimeBaseAudio, EachFrameGoesWithTheBaseThatCarriesItOrIsTooLate)
{
    for (const TIME_BASE_AUDIO_CASE &c : CASES) {
        EXPECT_EQ(c.enuExpected, JudgeAudioAtNewTimeBase(c.llAudio, OLD_CLOCK, c.llNewClock, MAX_LEAD)) << c.pszName;
    }
}

// A hold, oldest first: the frames too late for either base at its front are
// dropped and counted; the front then tells which base takes it.
TEST(TimeBaseAudio, FrontOfAHoldDropsWhatIsTooLate)
{
    std::deque<int64_t> dqFrames = {900 * MS, 950 * MS, 1200 * MS, 1800 * MS};
    std::atomic<uint64_t> nLeftOut{0};
    const auto fnClock = [](int64_t llFrame) { return llFrame; };
    ASSERT_TRUE(FrontLeavesInOldBase(dqFrames, fnClock, OLD_CLOCK, 1700 * MS, MAX_LEAD, &nLeftOut));
    EXPECT_EQ(2u, nLeftOut.load());
    EXPECT_EQ(1200 * MS, dqFrames.front());
    dqFrames.pop_front();
    EXPECT_FALSE(FrontLeavesInOldBase(dqFrames, fnClock, OLD_CLOCK, 1700 * MS, MAX_LEAD, &nLeftOut));
    EXPECT_EQ(1u, dqFrames.size());
    dqFrames.clear();
    EXPECT_FALSE(FrontLeavesInOldBase(dqFrames, fnClock, OLD_CLOCK, 1700 * MS, MAX_LEAD, &nLeftOut));
    EXPECT_EQ(2u, nLeftOut.load());
}
