// The software runtime counts the CPU time its encoders and picture
// processing spend on the calling thread, so that a benchmark can tell the
// runtime's share of a process from the program's own.
#include "mfx_test_support.h"
#include "platform/mfx/mfx_extensions.h"
#include "platform/mfx/sw/sw_cpu_time.h"
#include "platform/mfx/sw/sw_threads.h"

#include <gtest/gtest.h>

namespace {

// The runtime's count and this thread's CPU time over a stretch of calls.
class CCpuWindow
{
public:
    void Start()
    {
        m_llRuntimeNs = SwRuntimeCpuNs();
        m_llThreadNs = SwThreadCpuNs();
    }
    void Stop()
    {
        m_llRuntimeNs = SwRuntimeCpuNs() - m_llRuntimeNs;
        m_llThreadNs = SwThreadCpuNs() - m_llThreadNs;
    }
    unsigned long long RuntimeNs() const { return m_llRuntimeNs; }
    unsigned long long ThreadNs() const { return m_llThreadNs; }

private:
    unsigned long long m_llRuntimeNs = 0;
    unsigned long long m_llThreadNs = 0;
};

// Pictures are drawn before the window opens: only the runtime's calls and
// the loop around them run inside it.
void EncodePictures(mfxSession session, CCpuWindow *pWindow)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 640, 360, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(session, &par), MFX_ERR_NONE);
    CTestSurfaces surfaces(4, 640, 360);
    for (int i = 0; i < surfaces.Count(); ++i)
        surfaces.FillFields(i, static_cast<mfxU8>(50 * i), static_cast<mfxU8>(255 - 50 * i));
    std::vector<mfxU8> vecBuffer;
    mfxBitstream bs = TestEncoderBitstream(session, &vecBuffer);
    int nFrames = 0;
    pWindow->Start();
    for (int i = 0; i < 40; ++i) {
        // 30 pictures, then the drain.
        mfxFrameSurface1 *pSurface = nullptr;
        if (i < 30) {
            pSurface = surfaces.Free();
            ASSERT_NE(pSurface, nullptr);
            pSurface->Data.TimeStamp = static_cast<mfxU64>(i) * 3600;
        }
        mfxSyncPoint syncp = nullptr;
        const mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(session, nullptr, pSurface, &bs, &syncp);
        if (sts == MFX_ERR_MORE_DATA)
            continue;
        ASSERT_EQ(sts, MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoCORE_SyncOperation(session, syncp, 1000), MFX_ERR_NONE);
        bs.DataOffset = 0;
        bs.DataLength = 0;
        ++nFrames;
    }
    pWindow->Stop();
    EXPECT_EQ(nFrames, 30);
}

void ScalePictures(mfxSession session, CCpuWindow *pWindow)
{
    mfxVideoParam par = {};
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    par.vpp.In = TestFrameInfo(1920, 1080);
    par.vpp.Out = TestFrameInfo(1280, 720);
    ASSERT_EQ(MFXVideoVPP_Init(session, &par), MFX_ERR_NONE);
    CTestSurfaces in(1, 1920, 1080), out(1, 1280, 720);
    in.Fill(0, 90, 128);
    pWindow->Start();
    for (int i = 0; i < 20; ++i) {
        mfxSyncPoint syncp = nullptr;
        ASSERT_EQ(MFXVideoVPP_RunFrameVPPAsync(session, in.Get(0), out.Get(0), nullptr, &syncp), MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoCORE_SyncOperation(session, syncp, 1000), MFX_ERR_NONE);
    }
    pWindow->Stop();
}

} // namespace

// Encoding (on one thread, as among as many channels as cores) and scaling
// each add what they cost this thread: most of its CPU time over a stretch
// of calls, never more than all of it.
TEST(CSwCpuTimeTest, CountsTheCallersCpuTimeInEncodingAndProcessing)
{
    const struct {
        const char *pszName;
        void (*pfnWork)(mfxSession, CCpuWindow *);
    } aCases[] = {{"encode", EncodePictures}, {"scale", ScalePictures}};
    MfxSetExpectedEncoders(SwMachineCores());
    for (const auto &c : aCases) {
        mfxSession session = nullptr;
        ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session), MFX_ERR_NONE);
        CCpuWindow window;
        c.pfnWork(session, &window);
        MFXClose(session);
        const unsigned long long llRuntimeNs = window.RuntimeNs(), llThreadNs = window.ThreadNs();
        EXPECT_GT(llRuntimeNs, llThreadNs / 2) << c.pszName << ": " << llRuntimeNs << " of " << llThreadNs << " ns";
        EXPECT_LE(llRuntimeNs, llThreadNs) << c.pszName;
    }
    MfxSetExpectedEncoders(0);
}
