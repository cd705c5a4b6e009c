// Hundreds of starts and stops of one channel of the simulated card.
#include "channel_test_support.h"

#include "platform/mfx/mfx_fault.h"

#include <fstream>
#include <string>

#include <malloc.h>

namespace {

class CChannelCycleTest : public CChannelTest {
};

// Resident memory of the process in kB (VmRSS) once the allocator has given
// its free pages back; 0 when unknown.
long ResidentKb()
{
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string strKey;
    while (status >> strKey) {
        if (strKey == "VmRSS:") {
            long nKb = 0;
            status >> nKb;
            return nKb;
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
// Each start costs about a fifth of a second here (the sanitizer poisons the
// frame ring's 150 MB at every allocation and release); its leak check needs
// only one cycle to see a block that stays.
const int CYCLES = 100;
const bool CHECK_RESIDENT = false; // freed memory waits in the quarantine
#else
const int CYCLES = 200;
const bool CHECK_RESIDENT = true;
#endif

} // namespace

TEST_F(CChannelCycleTest, StartStopCyclesLeaveNothingBehind)
{
    // Channel starts at the smallest picture size, stopped at different
    // points: no thread, descriptor, session, memory or (in the sanitizer
    // build) heap block may stay.
    RIG_OPTIONS options;
    options.nOutputFormat = OUTPUT_50_60;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    const int nThreads = CountEntries("/proc/self/task");
    const int nFds = CountEntries("/proc/self/fd");
    long nWarmKb = 0;
    for (int i = 0; i < CYCLES; ++i) {
        SCOPED_TRACE(testing::Message() << "cycle " << i);
        ASSERT_TRUE(rig.StartEncoder());
        if (i % 20 == 0) {
            const size_t nCount = rig.GetSampleCount();
            EXPECT_TRUE(WaitFor([&rig, nCount] { return rig.GetSampleCount() > nCount; }, 20000));
        } else if (i % 2 == 0) {
            // Stop while the encode loop works on its first pictures.
            EXPECT_TRUE(WaitFor([&rig] { return rig.GetPipeline()->GetFramesRead() > 0; }, 20000));
        } // else stop right after Init, possibly before the first picture
        ASSERT_LT(rig.StopEncoder(), PROMPT_STOP_MS);
        ASSERT_EQ(MfxSessionCount(), 0);
        if (i == 19) {
            nWarmKb = ResidentKb();
        }
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), nFds);
    if (CHECK_RESIDENT) {
        // One start holds well over 100 MB; 180 more may not add 32 MB.
        EXPECT_LT(ResidentKb() - nWarmKb, 32 * 1024) << "from " << nWarmKb << " kB to " << ResidentKb() << " kB";
    }
}
