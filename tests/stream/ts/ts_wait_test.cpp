// The send and video threads of a packetiser wait for work instead of
// turning every millisecond: counted over an idle half second, idle and with
// the program clock running (PCR-only packets due every 20 ms).
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Half a second; a thread that polled every millisecond turns 500 times in
// it, one that waits a few times per 20 ms of the PCR-only packets (the send
// thread wakes for a due PCR, for the packet the packetising thread wrote
// first, and for a short datagram's flush), and a busy machine may split a
// wait in two (61 turns were seen under ThreadSanitizer with a busy loop on
// every CPU, where 60 was the bound).
const int IDLE_MS = 500;
const uint64_t IDLE_TURNS_MAX = 150;

struct tagIdleCase {
    const char *pszName;
    PROTOCOL_TYPE enuType;
    bool bClockRunning; // a key frame has set the program clock
};

const tagIdleCase IDLE_CASES[] = {
    {"udp, nothing fed", UDP, false},
    {"http, nothing fed", HTTP, false},
    {"udp, clock running", UDP, true},
    {"rtp, clock running", RTP, true},
};

} // namespace

TEST(TSThreadsWait, IdleThreadsWaitInsteadOfTurning)
{
    CGlobalSettingsScope settings(true);
    for (const tagIdleCase &idle : IDLE_CASES) {
        SCOPED_TRACE(idle.pszName);
        unsigned int nPort = 0;
        const int nReceiver = OpenUdpReceiver(&nPort);
        ASSERT_GE(nReceiver, 0);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetServerIP("127.0.0.1");
        pEnc->SetServerPort(nPort);
        pEnc->SetOutType(idle.enuType);
        ASSERT_EQ(0, pEnc->Initialize());
        pEnc->SetVideoParam(320, 240, 12, 25);
        if (idle.bClockRunning) {
            const ACCESS_UNIT &key = VideoUnits(H264).front();
            ASSERT_TRUE(key.bKeyFrame);
            pEnc->OnVideoESReady(const_cast<BYTE *>(key.vecData.data()), static_cast<int>(key.vecData.size()),
                                 key.llPTS, key.llDTS, true);
            // Bounded: the queued frame wakes the video thread.
            for (int i = 0; i < 2000 && pEnc->GetQueuedVideoFrames() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(0, pEnc->GetQueuedVideoFrames());
        }
        const uint64_t ullWritten = pEnc->GetWrittenPacketCount();
        const uint64_t ullSend = pEnc->GetSendPassCount();
        const uint64_t ullVideo = pEnc->GetVideoPassCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));
        EXPECT_LE(pEnc->GetSendPassCount() - ullSend, IDLE_TURNS_MAX);
        EXPECT_LE(pEnc->GetVideoPassCount() - ullVideo, IDLE_TURNS_MAX);
        // Waiting does not stop the PCR-only packets of a running clock.
        if (idle.bClockRunning)
            EXPECT_GT(pEnc->GetWrittenPacketCount(), ullWritten);
        else
            EXPECT_EQ(ullWritten, pEnc->GetWrittenPacketCount());
        pEnc->Close();
        close(nReceiver);
    }
}
