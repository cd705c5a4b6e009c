// A key frame asked for through the channel's request, as an output asks
// after it left late video out: the first picture the encode loop takes in
// after the request is coded as an IDR frame (not one the encoder or its
// look-ahead already holds, which would leave as late as the pictures the
// output left out), also when the encoder first answers busy for it (the
// request stands until the encoder takes the picture). One channel of the
// simulated card on its manual clock, with two B frames (H.264) or the
// look-ahead (H.265) and a GOP long enough to have no key frame of its own
// meanwhile.
#include "channel_test_support.h"

#include "foundation/key_frame_request.h"
#include "platform/mfx/mfx_fault.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <thread>

namespace {

const uint64_t PERIOD_US = 20000; // 720p50 in, every picture out
const unsigned IDR_CONTROL = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
const char *const ENCODE = "MFXVideoENCODE_EncodeFrameAsync";
const int PICTURES_BEFORE = 10;
const int PICTURES_AFTER = 40;

typedef struct tagKeyFrameCase {
    const char *pszName;
    CODEC_ID enuCodec;
    int nRateControlMethod;
    int nLADepth;
    bool bBusy; // the encoder answers busy as the request comes
} KEY_FRAME_CASE;

void PrintTo(const KEY_FRAME_CASE &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

bool IsTaken(const TRACE_CALL &call)
{
    return call.strFunction == ENCODE && call.bSurface && call.nSts != MFX_WRN_DEVICE_BUSY;
}

size_t CountTaken(const std::vector<TRACE_CALL> &vecCalls)
{
    return static_cast<size_t>(std::count_if(vecCalls.begin(), vecCalls.end(), IsTaken));
}

bool WasRefusedWithIdrControl(const std::vector<TRACE_CALL> &vecCalls)
{
    return std::any_of(vecCalls.begin(), vecCalls.end(), [](const TRACE_CALL &call) {
        return call.strFunction == ENCODE && call.nSts == MFX_WRN_DEVICE_BUSY && IDR_CONTROL == call.nCtrlFrameType;
    });
}

class CChannelKeyFrameTest : public CChannelTest, public ::testing::WithParamInterface<KEY_FRAME_CASE>
{
};

} // namespace

TEST_P(CChannelKeyFrameTest, RequestedKeyFrameIsThePictureTakenInNext)
{
    const KEY_FRAME_CASE &c = GetParam();
    RIG_OPTIONS options;
    options.enuCodec = c.enuCodec;
    options.nRateControlMethod = c.nRateControlMethod;
    options.nLADepth = c.nLADepth;
    options.nOutputFormat = OUTPUT_50_60;
    options.nGopPicSize = 100;
    options.nGopRefDist = 3;
    options.bManualClock = true;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    CKeyFrameRequest request;
    CEncodingPipeline *pPipeline = new CEncodingPipeline();
    pPipeline->SetKeyFrameRequest(&request);
    MfxTraceSetFile(m_strTrace.c_str());
    ASSERT_TRUE(rig.StartEncoder(pPipeline));
    ASSERT_TRUE(rig.StepPictures(PICTURES_BEFORE, PERIOD_US));
    // Every picture taken out of the ring; the loop moves on from the last
    // one at once and then waits for the next.
    ASSERT_TRUE(WaitFor([&] { return pPipeline->GetFramesRead() == pPipeline->GetFramesAcquired(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t nTakenBefore = pPipeline->GetFramesRead();
    if (c.bBusy) {
        // ... and the encoder took every one of them in, so that the busy
        // answer meets the picture taken in after the request, not the last
        // of these (the loop would retry that one and never read the next).
        ASSERT_TRUE(WaitFor([&] { return CountTaken(ReadTrace(m_strTrace)) == nTakenBefore; }, 20000));
        MfxFaultSetFrom(ENCODE, 1, MFX_WRN_DEVICE_BUSY);
    }
    request.Request();
    ASSERT_TRUE(rig.StepPictures(1, PERIOD_US));
    if (c.bBusy) {
        ASSERT_TRUE(WaitFor([this] { return WasRefusedWithIdrControl(ReadTrace(m_strTrace)); }, 20000));
        MfxFaultClear();
    }
    ASSERT_TRUE(rig.StepPictures(PICTURES_AFTER, PERIOD_US));
    WaitForSamples(rig, PICTURES_BEFORE + 1 + 10, 20000);
    MfxTraceSetFile(nullptr);
    rig.StopEncoder();

    // One picture only was given to the encoder with the IDR control.
    const std::vector<TRACE_CALL> vecCalls = ReadTrace(m_strTrace);
    EXPECT_EQ(1, std::count_if(vecCalls.begin(), vecCalls.end(), [](const TRACE_CALL &call) {
                  return IsTaken(call) && IDR_CONTROL == call.nCtrlFrameType;
              }));
    // It came out as an IDR frame, the only one after the stream's first,
    // and it is the picture taken in after the request (the pictures come
    // out in capture order by their stamps, none is dropped).
    const std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
    std::set<ULONG> setPts;
    std::vector<ULONG> vecIdrPts;
    for (const RIG_SAMPLE &sample : vecSamples) {
        setPts.insert(sample.lPts);
        if (IsIdr(sample.FrameType))
            vecIdrPts.push_back(sample.lPts);
    }
    ASSERT_GT(setPts.size(), nTakenBefore);
    const ULONG lRequestedPts = *std::next(setPts.begin(), static_cast<std::ptrdiff_t>(nTakenBefore));
    ASSERT_EQ(2u, vecIdrPts.size());
    EXPECT_EQ(*setPts.begin(), vecIdrPts[0]);
    EXPECT_EQ(lRequestedPts, vecIdrPts[1]);
    EXPECT_FALSE(request.Take()) << "the request was not used up";
}

const KEY_FRAME_CASE KEY_FRAME_CASES[] = {
    {"h264_encoder_idle", H264, 1, 0, false},
    {"h264_encoder_busy", H264, 1, 0, true},
    {"h265_look_ahead", H265, 12, 10, false},
};

INSTANTIATE_TEST_SUITE_P(Encoder, CChannelKeyFrameTest, ::testing::ValuesIn(KEY_FRAME_CASES),
                         [](const ::testing::TestParamInfo<KEY_FRAME_CASE> &info) { return info.param.pszName; });
