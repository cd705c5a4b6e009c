// The packetising thread, which writes the clock-driven PCRs, runs with a
// higher weight than the encoders' threads where the system allows it, so a
// burst of encoding on every core does not stretch the PCR interval.
#include "foundation/thread_nice_probe.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(TSThreadPriority, ThePacketisingThreadRunsAboveTheEncoders)
{
    CGlobalSettingsScope settings(true);
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(UDP, nPort);
    ASSERT_TRUE(pEnc);
    const int nOwnNice = getpriority(PRIO_PROCESS, 0);
    const int nExpected = MayRaiseTimingThread() ? TIMING_THREAD_NICE : nOwnNice;
    const std::vector<int> vecNice = WaitForThreadNice(CTSEncapsulator::PACKETISE_THREAD_NAME, nExpected);
    pEnc->Close();
    close(nReceiver);
    ASSERT_EQ(1u, vecNice.size()) << "one packetising thread";
    EXPECT_EQ(nExpected, vecNice[0]);
    EXPECT_EQ(nOwnNice, getpriority(PRIO_PROCESS, 0)) << "the other threads keep their weight";
}

} // namespace
