// A stream of little more than its PCRs and audio (an encoder that delivers
// no pictures), about 150 kbit/s: its datagrams are short and completed with
// null packets, and they still leave at the pace of what they carry, so the
// receiver gets a PCR at least every 40 ms and no queue builds up behind.
// On an injected clock that moves slower than the real one, so a send thread
// that wakes late still finds its datagram due on time.
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> g_llPaceClockUs{1000000};

int64_t PaceClockUs()
{
    return g_llPaceClockUs.load();
}

const int64_t STEP_US = 1000;
const int64_t RUN_US = 1500000;
// Audio frames of one packet each, 48 kHz AAC's 1920 ticks apart.
const int64_t AUDIO_FRAME_TICKS = 1920;
// PCRs are written 20 ms apart and a datagram leaves at most 20 ms after its
// first packet: a PCR reaches the receiver at least every 40 ms, here as seen
// on a clock that moves in steps (a PCR written and a datagram received
// within one).
const int64_t LARGEST_PCR_GAP_US = 40000 + 2 * STEP_US;
// What was written this long before the end has arrived.
const int64_t QUEUE_BOUND_US = 40000;

typedef struct {
    const char *pszName;
    PROTOCOL_TYPE enuType;
} PACE_CASE;

const PACE_CASE PACE_CASES[] = {
    {"udp", UDP},
    {"rtp", RTP},
};

class TSDatagramPace : public ::testing::TestWithParam<PACE_CASE>
{
};

} // namespace

TEST_P(TSDatagramPace, ALowRateStreamLeavesAtItsPace)
{
    const PACE_CASE &c = GetParam();
    const size_t nHeader = RTP == c.enuType ? TS_RTP_HEADER_SIZE : 0;
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(c.enuType, nPort, PaceClockUs);
    ASSERT_TRUE(pEnc);

    // One key frame starts the clock; then audio alone, written when its
    // time comes, and the PCR-only packets the threads add.
    const int64_t llStartUs = g_llPaceClockUs.load();
    const int64_t llFirstStamp = 900000;
    const std::vector<BYTE> vecVideo = Payload(1500, 3);
    const std::vector<BYTE> vecAudio = Payload(150, 4);
    pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llFirstStamp, llFirstStamp,
                        true);
    int nAudio = 0;
    // Clock time at which each datagram carrying a PCR was received (within a
    // step), the packets received, and the packets written by each step.
    std::vector<int64_t> vecPCRArrivalUs;
    size_t nReceived = 0;
    uint64_t ullWrittenBeforeLastSteps = 0;
    BYTE abyDatagram[2048];
    while (g_llPaceClockUs.load() - llStartUs < RUN_US) {
        const int64_t llElapsedUs = g_llPaceClockUs.fetch_add(STEP_US) + STEP_US - llStartUs;
        while ((nAudio + 1) * AUDIO_FRAME_TICKS * 1000 / 90 <= llElapsedUs) {
            ++nAudio;
            const int64_t llStamp = llFirstStamp + nAudio * AUDIO_FRAME_TICKS;
            pEnc->PacketiseUnit(AUDIO_TAG, vecAudio.data(), static_cast<int>(vecAudio.size()), llStamp, llStamp,
                                false);
        }
        // Three times the step in real time: the send thread's waits (in the
        // clock's microseconds) end before the clock has moved as far.
        std::this_thread::sleep_for(std::chrono::microseconds(3 * STEP_US));
        ssize_t nRead = 0;
        while ((nRead = recv(nReceiver, abyDatagram, sizeof(abyDatagram), MSG_DONTWAIT)) > 0) {
            const std::vector<BYTE> vecPackets = NonNullPackets(abyDatagram, static_cast<size_t>(nRead), nHeader);
            nReceived += vecPackets.size() / TS_PACKET_SIZE;
            bool bPCR = false;
            for (size_t n = 0; n < vecPackets.size(); n += TS_PACKET_SIZE)
                bPCR = bPCR || HasVideoPCR(&vecPackets[n]);
            if (bPCR)
                vecPCRArrivalUs.push_back(g_llPaceClockUs.load() - llStartUs);
        }
        if (RUN_US - llElapsedUs == QUEUE_BOUND_US)
            ullWrittenBeforeLastSteps = pEnc->GetWrittenPacketCount();
    }
    const uint64_t ullWritten = pEnc->GetWrittenPacketCount();
    pEnc->Close();
    close(nReceiver);

    // The stream was about 150 kbit/s: some 25 packets every 250 ms.
    const double dRateBps = static_cast<double>(ullWritten) * TS_PACKET_SIZE * 8.0 * 1e6 / RUN_US;
    EXPECT_GT(dRateBps, 100000.0);
    EXPECT_LT(dRateBps, 250000.0);
    ASSERT_GE(vecPCRArrivalUs.size(), 2u);
    int64_t llLargestGapUs = vecPCRArrivalUs.front();
    for (size_t i = 1; i < vecPCRArrivalUs.size(); ++i)
        llLargestGapUs = std::max(llLargestGapUs, vecPCRArrivalUs[i] - vecPCRArrivalUs[i - 1]);
    llLargestGapUs = std::max(llLargestGapUs, RUN_US - vecPCRArrivalUs.back());
    EXPECT_LE(llLargestGapUs, LARGEST_PCR_GAP_US) << vecPCRArrivalUs.size() << " datagrams with a PCR, rate "
                                                   << dRateBps << " bit/s";
    // No queue stands behind: what was written up to the last 40 ms arrived.
    EXPECT_GE(nReceived, ullWrittenBeforeLastSteps) << ullWritten << " packets written";
}

INSTANTIATE_TEST_SUITE_P(Outputs, TSDatagramPace, ::testing::ValuesIn(PACE_CASES),
                         [](const ::testing::TestParamInfo<PACE_CASE> &info) { return info.param.pszName; });
