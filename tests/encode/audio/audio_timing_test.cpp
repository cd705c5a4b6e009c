/*
 * Checks the audio encoder's timing helpers, its ADTS header writer and its PCM frame accumulator
 * in isolation, mostly through tables of inputs and expected results. The timing tests turn block
 * size and spacing into a capture rate, and an audio-to-video offset into a count of whole codec
 * frames to hold back. The accumulator tests follow one order per block: Append, then NextFrame
 * until it gives null, then Compact; the waiting-byte counts they expect depend on that order.
 */
#include "encode/audio/adts_header.h"
#include "encode/audio/audio_timing.h"
#include "encode/audio/pcm_frame_accumulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AudioTiming, ReadsSampleRateFromBlockSpacing)
{
    // Each block is 4 bytes per frame, so 4096 bytes are 1024 frames; over 21333 us that gives the
    // 48000 rate. Readings from 45001 to 50998 give 48000, from 42001 to 44999 give 44100, and
    // anything else gives 0.
    struct {
        ULONG lBytes;
        ULONG lGapUs;
        ULONG lExpected;
    } const cases[] = {
        {4096, 21333, 48000}, // 48000 frames/s
        {4096, 23220, 44100}, // 44099
        {4096, 20078, 0},     // 51000: above the 48 kHz band
        {4096, 20079, 48000}, // 50998
        {4096, 22755, 48000}, // 45001
        {4096, 22756, 44100}, // 44999
        {4096, 24380, 44100}, // 42001
        {4096, 24381, 0},     // 41999: below the 44.1 kHz band
        {4096, 10000, 0},     // 102400
        {4096, 0, 0},         // no spacing
        {2048, 10666, 48000}, // half a block in half the time
        {4096, ~ULONG(0), 0}, // a time stamp that went backwards
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.lExpected, ReadSampleRate(c.lBytes, c.lGapUs)) << c.lBytes << " bytes, " << c.lGapUs << " us";
}

TEST(AudioTiming, HoldBackFramesFollowTheGapAndTheCodecFrame)
{
    // The duration is truncated: 1024 * 1000000 / 44100 = 23219.9 gives 23219, and 1024 at 48000
    // gives 21333. A rate of 0 gives 0 instead of dividing by zero.
    const ULONG lAacFrameUs = GetFrameDurationUs(1024, 48000);
    const ULONG lMp3FrameUs = GetFrameDurationUs(1152, 48000);
    EXPECT_EQ(21333u, lAacFrameUs);
    EXPECT_EQ(24000u, lMp3FrameUs);
    EXPECT_EQ(23219u, GetFrameDurationUs(1024, 44100));
    EXPECT_EQ(0u, GetFrameDurationUs(1024, 0));

    // The gap is audio minus video, 0 when the audio is earlier, and capped at 2000000 us.
    // Hold-back rounds the gap to the nearest frame: 2000000 / 21333 = 93.75 gives 94, 2000000 /
    // 24000 = 83.3 gives 83, and 500000 / 24000 = 20.8 gives 21.
    struct {
        ULONG lAudioUs;
        ULONG lVideoUs;
        ULONG lGapUs;
        unsigned int nAacFrames;
        unsigned int nMp3Frames;
    } const cases[] = {
        {1000000, 500000, 500000, 23, 21},      // audio half a second behind the video
        {1000000, 1000000, 0, 0, 0},            // together
        {1000000, 1500000, 0, 0, 0},            // audio captured before the video: no hold-back
        {1000000, 1, 999999, 47, 42},           // rounded to the nearest frame
        {1010666, 1000000, 10666, 0, 0},        // just under half an AAC frame
        {1010667, 1000000, 10667, 1, 0},        // half an AAC frame
        {1012000, 1000000, 12000, 1, 1},        // half an MP3 frame
        {9000000, 1000000, 2000000, 94, 83},    // 8 s behind: capped at 2 s
        {2000001, 1, 2000000, 94, 83},          // just over the cap
        {~ULONG(0), 1, 2000000, 94, 83},        // no overflow at the extreme
    };
    for (const auto &c : cases) {
        const ULONG lGapUs = GetAudioVideoGapUs(c.lAudioUs, c.lVideoUs);
        EXPECT_EQ(c.lGapUs, lGapUs) << c.lAudioUs << " - " << c.lVideoUs;
        EXPECT_EQ(c.nAacFrames, GetHoldBackFrames(lGapUs, lAacFrameUs)) << c.lAudioUs << " - " << c.lVideoUs;
        EXPECT_EQ(c.nMp3Frames, GetHoldBackFrames(lGapUs, lMp3FrameUs)) << c.lAudioUs << " - " << c.lVideoUs;
    }
    // A frame duration of 0 gives no hold-back instead of dividing by zero.
    EXPECT_EQ(0u, GetHoldBackFrames(500000, 0));
    // A gap just under the frame length must round up to 1 without the rounding sum wrapping past
    // the ULONG maximum.
    EXPECT_EQ(1u, GetHoldBackFrames(~ULONG(0) - 1, ~ULONG(0))) << "no wrap when rounding up";
}

TEST(AudioTiming, SettleTimeEndsOneSecondAfterTheFirstReadingWithoutWrapping)
{
    // The settle end is one second after the reading, saturating at the ULONG maximum instead of
    // wrapping.
    EXPECT_EQ(1000000u, GetSettleEndUs(0));
    EXPECT_EQ(3500000u, GetSettleEndUs(2500000));
    EXPECT_EQ(~ULONG(0), GetSettleEndUs(~ULONG(0) - 999999));
    EXPECT_EQ(~ULONG(0), GetSettleEndUs(~ULONG(0)));
}

TEST(AdtsHeader, DescribesAnLcStereoFrame)
{
    struct {
        ULONG lSampleRate;
        int nPayloadBytes;
        BYTE abyExpected[ADTS_HEADER_SIZE];
    } const cases[] = {
        // 48 kHz (index 3), 2 channels, 7 + 371 = 378 bytes
        {48000, 371, {0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}},
        // 44.1 kHz (index 4), 7 + 0 bytes
        {44100, 0, {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}},
        // the longest frame the header can describe: 8191 bytes
        {48000, 8184, {0xFF, 0xF1, 0x4C, 0x83, 0xFF, 0xFF, 0xFC}},
    };
    for (const auto &c : cases) {
        BYTE abyHeader[ADTS_HEADER_SIZE] = {};
        ASSERT_TRUE(WriteAdtsHeader(abyHeader, c.lSampleRate, 2, c.nPayloadBytes));
        for (int i = 0; i < ADTS_HEADER_SIZE; ++i)
            EXPECT_EQ(c.abyExpected[i], abyHeader[i]) << c.lSampleRate << " Hz, byte " << i;
        // Read the fields back the way a demultiplexer does.
        EXPECT_EQ(c.lSampleRate, GetAdtsSampleRate((abyHeader[2] >> 2) & 0x0F));
        // The 13-bit frame length is put back together from the low two bits of byte 3, all of
        // byte 4 and the top three bits of byte 5. It counts the 7 header bytes, so 8184 payload
        // bytes give the longest length, 8191.
        const int nFrameBytes = ((abyHeader[3] & 0x03) << 11) | (abyHeader[4] << 3) | (abyHeader[5] >> 5);
        EXPECT_EQ(c.nPayloadBytes + ADTS_HEADER_SIZE, nFrameBytes);
    }

    BYTE abyHeader[ADTS_HEADER_SIZE] = {};
    EXPECT_FALSE(WriteAdtsHeader(abyHeader, 48000, 2, 8185)); // frame length would overflow 13 bits
    EXPECT_FALSE(WriteAdtsHeader(abyHeader, 47999, 2, 100));  // no sampling-frequency index
    // A header with zero channels and a null output buffer are both refused.
    EXPECT_FALSE(WriteAdtsHeader(abyHeader, 48000, 0, 100));
    EXPECT_FALSE(WriteAdtsHeader(nullptr, 48000, 2, 100));
}

TEST(PcmFrameAccumulator, CaptureBlocksGiveZeroThenOneMp3FramePerBlock)
{
    CPcmFrameAccumulator accumulator;
    ASSERT_TRUE(accumulator.SetFrameBytes(1152 * 4));
    const std::vector<BYTE> vecBlock(4096, 0x11);
    // A frame is 4608 bytes. The first 4096-byte block leaves too little for a frame. From then
    // on, each block completes one frame and the leftover shrinks by 512 bytes. The ninth call
    // ends on exactly 4608 bytes, leaving 0, so the tenth block again gives no frame.
    const int anFrames[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    const int anWaiting[] = {4096, 3584, 3072, 2560, 2048, 1536, 1024, 512, 0, 4096};
    for (int nCall = 0; nCall < 10; ++nCall) {
        ASSERT_EQ(4096u, accumulator.Append(vecBlock.data(), vecBlock.size()));
        int nFrames = 0;
        while (nullptr != accumulator.NextFrame())
            ++nFrames;
        accumulator.Compact();
        EXPECT_EQ(anFrames[nCall], nFrames) << "call " << nCall + 1;
        EXPECT_EQ(anWaiting[nCall], accumulator.GetWaitingBytes()) << "call " << nCall + 1;
    }
}

TEST(PcmFrameAccumulator, BlockLargerThanItsRoomIsTakenInPiecesWithNothingLost)
{
    CPcmFrameAccumulator accumulator;
    ASSERT_TRUE(accumulator.SetFrameBytes(4608));
    std::vector<BYTE> vecBlock(20000);
    for (size_t i = 0; i < vecBlock.size(); ++i)
        vecBlock[i] = BYTE(i * 7);

    std::vector<BYTE> vecOut;
    ULONG lDone = 0;
    while (lDone < vecBlock.size()) {
        // Append may take only part of what it is offered, limited by the buffer size, so the loop
        // goes on from the bytes it took. Draining and compacting after each Append makes room for
        // the next piece.
        const ULONG lTaken = accumulator.Append(vecBlock.data() + lDone, vecBlock.size() - lDone);
        ASSERT_GT(lTaken, 0u);
        ASSERT_LE(lTaken, ULONG(CPcmFrameAccumulator::PCM_BUFFER_SIZE));
        lDone += lTaken;
        for (const BYTE *pFrame = accumulator.NextFrame(); pFrame; pFrame = accumulator.NextFrame())
            vecOut.insert(vecOut.end(), pFrame, pFrame + 4608);
        accumulator.Compact();
    }
    // 20000 bytes hold four whole frames (18432 bytes), in their original order. The other 1568
    // bytes wait.
    ASSERT_EQ(4u * 4608, vecOut.size());
    EXPECT_TRUE(std::equal(vecOut.begin(), vecOut.end(), vecBlock.begin()));
    EXPECT_EQ(20000 - 4 * 4608, accumulator.GetWaitingBytes());

    accumulator.Clear();
    EXPECT_EQ(0, accumulator.GetWaitingBytes());
    EXPECT_FALSE(accumulator.SetFrameBytes(CPcmFrameAccumulator::PCM_BUFFER_SIZE + 1));
    EXPECT_EQ(0u, accumulator.Append(vecBlock.data(), 4096)); // no frame size: nothing taken
}

} // namespace
