// The channel's audio thread gives the card's buffer back before it encodes
// the block: a thread kept off the CPU in the middle of encoding holds none
// of the buffers the card fills.
#include "driver_channel.h"
#include "ts_capture.h"

#include "capture/audio_capture_device.h"
#include "foundation/globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

typedef struct tagHeldCount {
    std::atomic<int> nBlocks{0};
    std::atomic<int> nHeld{0};
} HELD_COUNT;

// Called by the audio thread with every block it encodes.
void CountHeldBlocks(const unsigned char *pBuffer, unsigned long lLength, uint64_t, void *pUser)
{
    HELD_COUNT *pCount = static_cast<HELD_COUNT *>(pUser);
    const bool bFromCard = std::any_of(pBuffer, pBuffer + lLength, [](unsigned char c) { return c != 0; });
    CAudioCaptureDevice *pDevice = g_pAudioCaptureDeviceVec[0];
    if (!bFromCard || !pDevice) {
        return; // a mute frame: no buffer of the card's involved
    }
    ++pCount->nBlocks;
    if (pDevice->IsBlockHandedOut()) {
        ++pCount->nHeld;
    }
}

TEST(AudioBlockRelease, TheCardsBufferGoesBackBeforeTheBlockIsEncoded)
{
    CDriverChannel channel;
    ASSERT_TRUE(channel.Open(MOBILE, H264));
    ASSERT_TRUE(channel.StartAudioDevice());
    CDatagramCapture receiver;
    ASSERT_TRUE(receiver.Start());
    ASSERT_TRUE(channel.Configure([&](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = receiver.GetPort();
    }));
    HELD_COUNT count;
    COneChannelProcess *pDriver = channel.GetDriver();
    pDriver->SetAudioFrameHook(CountHeldBlocks, &count);
    pDriver->StartEncoder();
    ASSERT_TRUE(pDriver->IsEncoderEnable());
    const bool bBlocks = WaitFor([&count] { return count.nBlocks.load() >= 10; }, 20000);
    pDriver->StopEncoder();
    pDriver->SetAudioFrameHook(nullptr, nullptr);
    ASSERT_TRUE(bBlocks) << count.nBlocks.load() << " blocks from the card";
    EXPECT_EQ(count.nHeld.load(), 0) << "of " << count.nBlocks.load() << " blocks encoded";
}

} // namespace
