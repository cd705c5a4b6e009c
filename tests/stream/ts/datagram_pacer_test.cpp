// The UDP/RTP datagram schedule, on simulated time: an 8 Mbit/s stream with
// a large key frame every second leaves evenly, also around its key frames
// and after the sender woke up late, and its backlog stays bounded.
#include "stream/ts/datagram_pacer.h"
#include "tools/tscheck/datagram_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const int DATAGRAM_BYTES = 1316;
const int64_t FRAME_US = 40000;

typedef struct tagPacerCase {
    const char *pszName;
    int nKeyFrameBytes;
    int nFrameBytes;
    // Once, after 2 s: the sender does not run for this long (0: never).
    int64_t llSenderStallUs;
    // Whether the frames fill datagrams steadily (else the stream is mostly
    // its key frames, which must leave within the drain time).
    bool bSteady;
} PACER_CASE;

typedef struct tagPacerRun {
    std::vector<int64_t> vecSentUs;
    uint64_t ullMaxBacklogBytes = 0;
} PACER_RUN;

// Frames written every 40 ms (a key frame every 25) for nSeconds; a sender
// that sleeps exactly as long as the pacer says, or until the next write.
PACER_RUN Simulate(const PACER_CASE &c, int nSeconds)
{
    CDatagramPacer pacer;
    PACER_RUN run;
    uint64_t ullWritten = 0;
    uint64_t ullSent = 0;
    int nFrame = 0;
    int64_t llNowUs = 0;
    const int64_t llEndUs = nSeconds * 1000000LL;
    const int64_t llStallAtUs = 2000000;
    bool bStalled = false;
    while (llNowUs < llEndUs) {
        while (nFrame * FRAME_US <= llNowUs) {
            ullWritten += static_cast<uint64_t>(0 == nFrame % 25 ? c.nKeyFrameBytes : c.nFrameBytes);
            ++nFrame;
        }
        if (c.llSenderStallUs > 0 && !bStalled && llNowUs >= llStallAtUs) {
            bStalled = true;
            llNowUs += c.llSenderStallUs;
            continue;
        }
        pacer.NoteWritten(ullWritten, llNowUs);
        const uint64_t ullBacklog = ullWritten - ullSent;
        run.ullMaxBacklogBytes = std::max(run.ullMaxBacklogBytes, ullBacklog);
        int64_t llWaitUs = nFrame * FRAME_US - llNowUs;
        if (ullBacklog >= static_cast<uint64_t>(DATAGRAM_BYTES)) {
            const int64_t llPacerUs = pacer.WaitUs(ullBacklog, llNowUs);
            if (0 == llPacerUs) {
                pacer.NoteSent(DATAGRAM_BYTES, ullBacklog, llNowUs);
                ullSent += DATAGRAM_BYTES;
                run.vecSentUs.push_back(llNowUs);
                continue;
            }
            llWaitUs = std::min(llWaitUs, llPacerUs);
        }
        llNowUs += std::max<int64_t>(llWaitUs, 1);
    }
    return run;
}

const PACER_CASE PACER_CASES[] = {
    // About 8 Mbit/s: a 150 kB key frame and 35 kB frames.
    {"key_frames_8_mbit", 150000, 35000, 0, true},
    {"sender_late_50_ms", 150000, 35000, 50000, true},
    // A stream of little more than its key frames, PCRs and audio.
    {"starved_encoder", 20000, 600, 0, false},
};

class DatagramPacer : public ::testing::TestWithParam<PACER_CASE>
{
};

} // namespace

TEST_P(DatagramPacer, LeavesEvenlyAtTheStreamsRate)
{
    const PACER_CASE &c = GetParam();
    const PACER_RUN run = Simulate(c, 10);
    std::vector<uint8_t> vecDatagram(DATAGRAM_BYTES, 0);
    std::vector<ARRIVED_DATAGRAM> vecArrived;
    for (int64_t llUs : run.vecSentUs)
        vecArrived.push_back({llUs, vecDatagram.data(), vecDatagram.size()});
    const DATAGRAM_TIMING timing = AnalyseDatagramTiming(vecArrived, 0, 0x100);
    const std::string strTiming = FormatDatagramTiming(timing);
    const double dStreamBps = (c.nKeyFrameBytes + 24.0 * c.nFrameBytes) * 8.0;
    // Everything written leaves (less than a frame's worth behind at the end).
    EXPECT_GE(static_cast<double>(run.vecSentUs.size()) * DATAGRAM_BYTES * 8.0, dStreamBps * 10 - c.nKeyFrameBytes * 8.0)
        << strTiming;
    // Never more than the catch-up after a late wake-up back to back: 2 ms
    // of the schedule, which while a backlog drains at up to twice the rate
    // is four datagrams, and one more.
    size_t nRun = 1;
    size_t nLongestRun = 1;
    for (size_t i = 1; i < run.vecSentUs.size(); ++i) {
        nRun = run.vecSentUs[i] - run.vecSentUs[i - 1] < 500 ? nRun + 1 : 1;
        nLongestRun = std::max(nLongestRun, nRun);
    }
    EXPECT_LE(nLongestRun, 5u) << strTiming;
    if (c.bSteady) {
        // The spacing follows the bytes: bursts of at most 2 ms of the rate
        // and three datagrams, nine in ten gaps at least a third of the
        // mean, and no silence beyond a frame's time and a half (the key
        // frames spread over the frames after them).
        EXPECT_LE(timing.dLargestBurstMs,
                  CDatagramPacer::BURST_ALLOWANCE_US / 1000.0 + 3 * DATAGRAM_BYTES * 8000.0 / dStreamBps)
            << strTiming;
        EXPECT_GE(timing.dGapP10Us, timing.dMeanGapUs / 3) << strTiming;
        if (0 == c.llSenderStallUs) {
            EXPECT_LE(timing.dMaxGapUs, 1.5 * FRAME_US) << strTiming;
        }
    }
    // The backlog stays within what 100 ms at the raised rate drains, plus
    // one key frame.
    EXPECT_LE(run.ullMaxBacklogBytes, static_cast<uint64_t>(c.nKeyFrameBytes + dStreamBps / 8 * 0.15 +
                                                            dStreamBps / 8 * c.llSenderStallUs / 1e6))
        << strTiming;
}

INSTANTIATE_TEST_SUITE_P(Streams, DatagramPacer, ::testing::ValuesIn(PACER_CASES),
                         [](const ::testing::TestParamInfo<PACER_CASE> &info) { return info.param.pszName; });
