// A key frame asked for through the channel's request, as an output asks
// after it left late video out: the next picture the encoder takes in is
// coded as an IDR frame, also when the encoder first answers busy for it (the
// request stands until the encoder takes the picture). One channel of the
// simulated card on its manual clock, with two B frames and a GOP long enough
// to have no key frame of its own meanwhile.
#include "channel_test_support.h"

#include "foundation/key_frame_request.h"
#include "platform/mfx/mfx_fault.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace {

const uint64_t PERIOD_US = 20000; // 720p50 in, every picture out
const unsigned IDR_CONTROL = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
const char *const ENCODE = "MFXVideoENCODE_EncodeFrameAsync";

typedef struct tagKeyFrameCase {
    const char *pszName;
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
    size_t nCount = 0;
    for (const TRACE_CALL &call : vecCalls)
        nCount += IsTaken(call) ? 1 : 0;
    return nCount;
}

class CChannelKeyFrameTest : public CChannelTest, public ::testing::WithParamInterface<KEY_FRAME_CASE>
{
};

} // namespace

TEST_P(CChannelKeyFrameTest, RequestedKeyFrameIsTheNextPictureTakenIn)
{
    const KEY_FRAME_CASE &c = GetParam();
    RIG_OPTIONS options;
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
    ASSERT_TRUE(rig.StepPictures(10, PERIOD_US));
    // Every picture taken in by the encoder: the loop waits for the next.
    ASSERT_TRUE(WaitFor([&] { return CountTaken(ReadTrace(m_strTrace)) == pPipeline->GetFramesAcquired(); }, 20000));
    if (c.bBusy)
        MfxFaultSetFrom(ENCODE, 1, MFX_WRN_DEVICE_BUSY);
    const size_t nCallsBefore = ReadTrace(m_strTrace).size();
    request.Request();
    ASSERT_TRUE(rig.StepPictures(1, PERIOD_US));
    if (c.bBusy) {
        // Refused with the IDR control at least once, then let in.
        ASSERT_TRUE(WaitFor(
            [this] {
                for (const TRACE_CALL &call : ReadTrace(m_strTrace)) {
                    if (call.strFunction == ENCODE && call.nSts == MFX_WRN_DEVICE_BUSY && IDR_CONTROL == call.nCtrlFrameType)
                        return true;
                }
                return false;
            },
            20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MfxFaultClear();
    }
    ASSERT_TRUE(rig.StepPictures(10, PERIOD_US));
    WaitForSamples(rig, 18, 20000);
    MfxTraceSetFile(nullptr);
    rig.StopEncoder();

    // The first picture taken in after the request carried the IDR control,
    // and no other picture did.
    const std::vector<TRACE_CALL> vecCalls = ReadTrace(m_strTrace);
    long long nRequestedPts = -1;
    int nIdrControls = 0;
    for (size_t i = 0; i < vecCalls.size(); ++i) {
        if (!IsTaken(vecCalls[i]))
            continue;
        if (i >= nCallsBefore && nRequestedPts < 0)
            nRequestedPts = vecCalls[i].nSurfacePts;
        nIdrControls += IDR_CONTROL == vecCalls[i].nCtrlFrameType ? 1 : 0;
        if (vecCalls[i].nSurfacePts == nRequestedPts) {
            EXPECT_EQ(IDR_CONTROL, vecCalls[i].nCtrlFrameType) << "the picture after the request";
        }
    }
    ASSERT_GE(nRequestedPts, 0) << "no picture after the request";
    EXPECT_EQ(1, nIdrControls);
    // It came out as an IDR frame, the only one after the stream's first.
    int nIdrFrames = 0;
    bool bRequestedIsIdr = false;
    for (const RIG_SAMPLE &sample : rig.GetSamples()) {
        nIdrFrames += IsIdr(sample.FrameType) ? 1 : 0;
        bRequestedIsIdr = bRequestedIsIdr || (IsIdr(sample.FrameType) && sample.lPts == static_cast<ULONG>(nRequestedPts));
    }
    EXPECT_TRUE(bRequestedIsIdr);
    EXPECT_EQ(2, nIdrFrames);
    EXPECT_FALSE(request.Take()) << "the request was not used up";
}

const KEY_FRAME_CASE KEY_FRAME_CASES[] = {
    {"encoder_idle", false},
    {"encoder_busy", true},
};

INSTANTIATE_TEST_SUITE_P(Encoder, CChannelKeyFrameTest, ::testing::ValuesIn(KEY_FRAME_CASES),
                         [](const ::testing::TestParamInfo<KEY_FRAME_CASE> &info) { return info.param.pszName; });
