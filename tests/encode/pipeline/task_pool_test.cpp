// The hand-off of a finished frame and the GOP rate measure.
#include "encode/pipeline/encoding_pipeline.h"

#include "app/global.h"
#include "foundation/key_frame_ring_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// SEEN keeps a count of calls and the last sample that a sender callback received, so a test can
// check what each output got without keeping the samples.
typedef struct tagSeen {
    int nCalls = 0;
    ULONG lLength = 0;
    ULONG lPts = 0;
    ULONG lDts = 0;
    WORD FrameType = 0;
    BYTE byFirst = 0;
} SEEN;

// Record is given as both sender callbacks, and pUserData decides whether m_Udp or m_Http is
// filled. Only the first payload byte is copied, which is enough to show that the bytes came from
// the 0x5A fill written by Encoded.
void Record(tagSample *pSample, void *pUserData)
{
    SEEN *pSeen = static_cast<SEEN *>(pUserData);
    ++pSeen->nCalls;
    pSeen->lLength = pSample->lSampleLength;
    pSeen->lPts = pSample->lTimeStamp;
    pSeen->lDts = pSample->lDecodeTimeStamp;
    pSeen->FrameType = pSample->FrameType;
    pSeen->byFirst = pSample->abySample[0];
}

class CHandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Ring = std::make_unique<CLoopListBuffer>(1 << 20);
        m_RingWriter = std::make_unique<CKeyFrameRingWriter>(m_Ring.get());
        m_vecSample.resize(VIDEO_SAMPLE_BUFFER_BYTES);
        // Record goes in twice, with &m_Udp and &m_Http as its user data. m_bSendRtmp is the flag
        // the tests flip to decide whether a frame also goes into m_Ring through the ring writer.
        TASK_OUTPUTS outputs = {3,       25,     m_RingWriter.get(), reinterpret_cast<tagSample *>(m_vecSample.data()),
                                nullptr, Record, &m_Udp,       Record,
                                &m_Http, nullptr, nullptr,     &m_bSendRtmp, nullptr};
        ASSERT_EQ(m_Task.Init(outputs, 1000), MFX_ERR_NONE);
        // Index 3 matches the first TASK_OUTPUTS value. These globals are reset so that each test
        // starts as if no frame had been encoded, because the first write is expected to set them.
        g_VFirstEncodeTimeUs[3] = 0;
        g_lLastEVideoMs[3] = 0;
    }

    // Encoded stands for the encoder's output: nLength bytes of 0x5A from offset 0, with the given
    // PTS, DTS and frame type. WriteBitstream then hands this on.
    void Encoded(mfxU32 nLength, mfxU64 lPts, mfxI64 lDts, mfxU16 nType)
    {
        ASSERT_TRUE(m_Task.mfxBS.Extend(nLength + 1));
        std::memset(m_Task.mfxBS.Data, 0x5A, nLength);
        m_Task.mfxBS.DataOffset = 0;
        m_Task.mfxBS.DataLength = nLength;
        m_Task.mfxBS.TimeStamp = lPts;
        m_Task.mfxBS.DecodeTimeStamp = lDts;
        m_Task.mfxBS.FrameType = nType;
    }

    std::unique_ptr<CLoopListBuffer> m_Ring;
    std::unique_ptr<CKeyFrameRingWriter> m_RingWriter;
    std::vector<BYTE> m_vecSample;
    SEEN m_Udp, m_Http;
    std::atomic<bool> m_bSendRtmp{false};
    sTask m_Task;
};

} // namespace

TEST_F(CHandOffTest, EverySenderGetsTheFrameTheRingOnlyWithRtmp)
{
    // With m_bSendRtmp false, both senders get the frame and the ring stays empty. Timestamps are
    // in 90 kHz units, so a PTS of 9000 is 0.1 s, which is the 100000 µs expected as the first
    // encode time.
    Encoded(100, 9000, 5400, MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR);
    ASSERT_EQ(m_Task.WriteBitstream(), MFX_ERR_NONE);
    EXPECT_EQ(m_Udp.nCalls, 1);
    EXPECT_EQ(m_Http.nCalls, 1);
    EXPECT_EQ(m_Udp.lLength, 100u);
    EXPECT_EQ(m_Udp.lPts, 9000u);
    EXPECT_EQ(m_Udp.lDts, 5400u);
    EXPECT_EQ(m_Udp.byFirst, 0x5A);
    EXPECT_EQ(m_Ring->GetSampleCount(), 0);
    EXPECT_EQ(g_VFirstEncodeTimeUs[3].load(), 100000u);
    EXPECT_EQ(g_lLastEVideoMs[3], 5400u);
    // The write consumes the bitstream, so the next Encoded starts from an empty buffer.
    EXPECT_EQ(m_Task.mfxBS.DataLength, 0u);

    // Once RTMP sending is on, the next P frame also lands in the ring, and the first-encode time
    // keeps its first value of 100000.
    m_bSendRtmp = true;
    Encoded(50, 12600, 9000, MFX_FRAMETYPE_P);
    ASSERT_EQ(m_Task.WriteBitstream(), MFX_ERR_NONE);
    EXPECT_EQ(m_Ring->GetSampleCount(), 1);
    EXPECT_EQ(g_VFirstEncodeTimeUs[3].load(), 100000u); // the first frame's stays
}

// A zero-length frame and one byte over VIDEO_SAMPLE_MAX_PAYLOAD both return MFX_ERR_NONE but
// reach no sender and no ring, while exactly the maximum passes. The limit is therefore inclusive.
TEST_F(CHandOffTest, EmptyAndOversizeFramesAreNotHandedOn)
{
    m_bSendRtmp = true;
    Encoded(0, 9000, 5400, MFX_FRAMETYPE_P); // a task emptied after a GPU hang
    EXPECT_EQ(m_Task.WriteBitstream(), MFX_ERR_NONE);
    Encoded(static_cast<mfxU32>(VIDEO_SAMPLE_MAX_PAYLOAD) + 1, 9000, 5400, MFX_FRAMETYPE_I);
    EXPECT_EQ(m_Task.WriteBitstream(), MFX_ERR_NONE); // dropped with an error line, nothing truncated
    EXPECT_EQ(m_Udp.nCalls, 0);
    EXPECT_EQ(m_Http.nCalls, 0);
    EXPECT_EQ(m_Ring->GetSampleCount(), 0);
    Encoded(static_cast<mfxU32>(VIDEO_SAMPLE_MAX_PAYLOAD), 9000, 5400, MFX_FRAMETYPE_I);
    EXPECT_EQ(m_Task.WriteBitstream(), MFX_ERR_NONE); // the largest that fits goes on
    EXPECT_EQ(m_Udp.nCalls, 1);
    EXPECT_EQ(m_Udp.lLength, VIDEO_SAMPLE_MAX_PAYLOAD);
}

TEST(GopRateMeasure, PublishesEachGopsRate)
{
    CEncodingPipeline pipeline;
    sInputParams p;
    p.CodecId = MFX_CODEC_HEVC;
    p.nGopPicSize = 50;
    p.dFrameRate = 25;
    p.nDstWidth = 64;
    p.nDstHeight = 64;
    ASSERT_EQ(pipeline.InitMfxEncParams(&p), MFX_ERR_NONE);
    CEncodingPipeline::SetFrameBytes(20000, MFX_FRAMETYPE_I, &pipeline);
    EXPECT_EQ(pipeline.GetRealTimeRateKbps(), 0); // the first I frame publishes 0
    for (int i = 1; i < 50; ++i) {
        CEncodingPipeline::SetFrameBytes(20000, MFX_FRAMETYPE_P, &pipeline);
    }
    CEncodingPipeline::SetFrameBytes(30000, MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR, &pipeline);
    EXPECT_DOUBLE_EQ(pipeline.GetRealTimeRateKbps(), 4000); // 1,000,000 bytes over 2 s
    // A null pipeline is accepted and has no effect.
    CEncodingPipeline::SetFrameBytes(1, MFX_FRAMETYPE_P, nullptr); // no pipeline: nothing

    // With dFrameRate 0, init still succeeds, and a closed GOP publishes 0 instead of dividing by
    // a zero duration.
    CEncodingPipeline noRate; // a frame rate that cannot be had: no division by zero
    p.dFrameRate = 0;
    ASSERT_EQ(noRate.InitMfxEncParams(&p), MFX_ERR_NONE);
    CEncodingPipeline::SetFrameBytes(20000, MFX_FRAMETYPE_I, &noRate);
    CEncodingPipeline::SetFrameBytes(20000, MFX_FRAMETYPE_I, &noRate);
    EXPECT_EQ(noRate.GetRealTimeRateKbps(), 0);
}
