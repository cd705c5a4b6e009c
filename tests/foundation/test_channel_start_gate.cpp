// Where a channel's program starts: the audio kept while the run waits for
// its first key frame joins from that frame's time on, also when the frame
// leaves its encoder many seconds after its audio (H.265 on a busy machine).
#include "foundation/channel_start_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const ULONG AAC_FRAME_TICKS = 1920;

std::vector<BYTE> AudioRecord(ULONG lPts)
{
    std::vector<BYTE> vecRecord(SAMPLE_HEADER_SIZE + 8, 0);
    tagSample *pSample = reinterpret_cast<tagSample *>(vecRecord.data());
    pSample->lSampleLength = 8;
    pSample->lTimeStamp = lPts;
    pSample->lDecodeTimeStamp = lPts;
    return vecRecord;
}

} // namespace

TEST(ChannelStartGate, HeldAudioJoinsAtTheStartFramesTimeAfterLongEncoderDelays)
{
    typedef struct {
        const char *pszName;
        int nDelayMs; // how long after its audio the start frame comes
    } DELAY_CASE;
    const DELAY_CASE cases[] = {{"B frames", 120}, {"look-ahead", 2500}, {"busy H.265", 14000}, {"worst seen", 23000}};
    for (const DELAY_CASE &c : cases) {
        SCOPED_TRACE(c.pszName);
        CChannelStartGate gate;
        gate.StartRun();
        const ULONG lStartPts = 900000;
        // Audio from half a second before the start frame's time until the
        // frame comes.
        const ULONG lFirstAudio = lStartPts - 45000;
        const ULONG lLastAudio = lStartPts + static_cast<ULONG>(c.nDelayMs) * 90;
        for (ULONG lPts = lFirstAudio; lPts <= lLastAudio; lPts += AAC_FRAME_TICKS) {
            std::vector<BYTE> vecRecord = AudioRecord(lPts);
            ULONG lDelayMs = 0;
            EXPECT_FALSE(gate.AdmitAudio(reinterpret_cast<tagSample *>(vecRecord.data()), 0, &lDelayMs));
        }
        ULONG lDelayMs = 0;
        ASSERT_TRUE(gate.AdmitVideo(lStartPts, true, true, 0, &lDelayMs));
        const std::vector<std::vector<BYTE>> vecHeld = gate.TakeHeldAudio();
        ASSERT_FALSE(vecHeld.empty());
        const ULONG lFirstHeld = reinterpret_cast<const tagSample *>(vecHeld.front().data())->lTimeStamp;
        // The program's audio begins within one frame of its video.
        EXPECT_LE(lFirstHeld, lStartPts + AAC_FRAME_TICKS);
        EXPECT_GE(lFirstHeld + CChannelStartGate::AUDIO_START_SLACK_TICKS, lStartPts);
    }
}
