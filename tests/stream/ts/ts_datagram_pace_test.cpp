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

// What the receiver saw of one run: the clock time at which each datagram
// carrying a PCR arrived (within a step), the packets received, those
// written in all and those written up to QUEUE_BOUND_US before the end.
typedef struct {
    std::vector<int64_t> vecPCRArrivalUs;
    size_t nReceived = 0;
    uint64_t ullWritten = 0;
    uint64_t ullWrittenBeforeLastSteps = 0;
} PACE_RUN;

void RunLowRateStream(PROTOCOL_TYPE enuType, PACE_RUN *pRun)
{
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    std::unique_ptr<CTSEncapsulator> pEnc =
        nReceiver < 0 ? nullptr : StartLoopbackOutput(enuType, nPort, PaceClockUs);
    if (!pEnc && nReceiver >= 0)
        close(nReceiver);
    ASSERT_TRUE(pEnc) << "receiver " << nReceiver;
    const size_t nHeader = RTP == enuType ? TS_RTP_HEADER_SIZE : 0;

    // One key frame starts the clock; then audio alone, written when its
    // time comes, and the PCR-only packets the threads add.
    const int64_t llStartUs = g_llPaceClockUs.load();
    const int64_t llFirstStamp = 900000;
    const std::vector<BYTE> vecVideo = Payload(1500, 3);
    const std::vector<BYTE> vecAudio = Payload(150, 4);
    pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llFirstStamp, llFirstStamp,
                        true);
    int nAudio = 0;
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
            pRun->nReceived += vecPackets.size() / TS_PACKET_SIZE;
            bool bPCR = false;
            for (size_t n = 0; n < vecPackets.size(); n += TS_PACKET_SIZE)
                bPCR = bPCR || HasVideoPCR(&vecPackets[n]);
            if (bPCR)
                pRun->vecPCRArrivalUs.push_back(g_llPaceClockUs.load() - llStartUs);
        }
        if (RUN_US - llElapsedUs == QUEUE_BOUND_US)
            pRun->ullWrittenBeforeLastSteps = pEnc->GetWrittenPacketCount();
    }
    pRun->ullWritten = pEnc->GetWrittenPacketCount();
    pEnc->Close();
    close(nReceiver);
}

void ExpectPCRsOnTime(const PACE_RUN &run)
{
    // The stream was about 150 kbit/s: some 25 packets every 250 ms.
    const double dRateBps = static_cast<double>(run.ullWritten) * TS_PACKET_SIZE * 8.0 * 1e6 / RUN_US;
    EXPECT_GT(dRateBps, 100000.0);
    EXPECT_LT(dRateBps, 250000.0);
    ASSERT_GE(run.vecPCRArrivalUs.size(), 2u);
    int64_t llLargestGapUs = run.vecPCRArrivalUs.front();
    for (size_t i = 1; i < run.vecPCRArrivalUs.size(); ++i)
        llLargestGapUs = std::max(llLargestGapUs, run.vecPCRArrivalUs[i] - run.vecPCRArrivalUs[i - 1]);
    llLargestGapUs = std::max(llLargestGapUs, RUN_US - run.vecPCRArrivalUs.back());
    EXPECT_LE(llLargestGapUs, LARGEST_PCR_GAP_US) << run.vecPCRArrivalUs.size() << " datagrams with a PCR, rate "
                                                   << dRateBps << " bit/s";
    // No queue stands behind: what was written up to the last 40 ms arrived.
    EXPECT_GE(run.nReceived, run.ullWrittenBeforeLastSteps) << run.ullWritten << " packets written";
}

} // namespace

TEST(TSDatagramPace, ALowRateStreamLeavesAtItsPace)
{
    for (const PROTOCOL_TYPE enuType : {UDP, RTP}) {
        SCOPED_TRACE(UDP == enuType ? "UDP" : "RTP");
        PACE_RUN run;
        RunLowRateStream(enuType, &run);
        ExpectPCRsOnTime(run);
    }
}

