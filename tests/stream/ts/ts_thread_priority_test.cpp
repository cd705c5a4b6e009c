// The packetising and send threads, which write the clock-driven PCRs, run
// with a higher weight than the encoders' threads where the system allows
// it, so a burst of encoding on every core does not stretch the PCR
// interval (nor hold up one of them behind the other's lock). Where it does
// not, a thread's weight cannot show whether it asked: skipped.
#include "foundation/thread_nice_probe.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(TSThreadPriority, ThePCRWritersRunAboveTheEncoders)
{
    SKIP_UNLESS_TIMING_THREAD_RAISE_SHOWS();
    CGlobalSettingsScope settings(true);
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(UDP, nPort);
    ASSERT_TRUE(pEnc);
    const int nOwnNice = getpriority(PRIO_PROCESS, 0);
    for (const char *pszName : {CTSEncapsulator::PACKETISE_THREAD_NAME, CTSEncapsulator::SEND_THREAD_NAME})
        ExpectRaisedTimingThread(pszName);
    pEnc->Close();
    close(nReceiver);
    EXPECT_EQ(nOwnNice, getpriority(PRIO_PROCESS, 0)) << "the other threads keep their weight";
}

} // namespace
