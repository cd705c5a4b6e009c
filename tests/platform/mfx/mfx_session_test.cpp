// Sessions, core services, plug-ins, fault injection and the call trace of
// the software media runtime, through the public interface.
#include "mfx_test_support.h"
#include "platform/mfx/mfx_backend.h"
#include "platform/mfx/mfx_fault.h"

#include <mfxplugin.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Each test gets one session opened through MFXInitEx at API major 1. TearDown clears injected
// faults before closing, so one test's rule cannot hit the close or a later test.
class CMfxSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If this fails, ASSERT returns from SetUp with m_Session still null, and TearDown skips
        // the close.
        ASSERT_EQ(MfxGetBackend(), MFX_BACKEND_SOFTWARE) << "these tests need the software runtime";
        mfxInitParam init = {};
        init.Implementation = MFX_IMPL_HARDWARE_ANY;
        init.Version.Major = 1;
        ASSERT_EQ(MFXInitEx(init, &m_Session), MFX_ERR_NONE);
    }
    void TearDown() override
    {
        MfxFaultClear();
        // Tests that close the session themselves set m_Session to null so it is not closed twice.
        if (m_Session)
            MFXClose(m_Session);
    }
    mfxSession m_Session = nullptr;
};

TEST_F(CMfxSessionTest, ReportsHardwareVaapiImplementationOfApi135)
{
    mfxIMPL impl = 0;
    ASSERT_EQ(MFXQueryIMPL(m_Session, &impl), MFX_ERR_NONE);
    EXPECT_EQ(impl, MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI);
    mfxVersion version = {};
    ASSERT_EQ(MFXQueryVersion(m_Session, &version), MFX_ERR_NONE);
    EXPECT_EQ(version.Major, 1);
    EXPECT_EQ(version.Minor, 35);
    ASSERT_EQ(MFXSetPriority(m_Session, MFX_PRIORITY_LOW), MFX_ERR_NONE);
    // HIGH is set first so that reading back LOW proves the stored value.
    mfxPriority priority = MFX_PRIORITY_HIGH;
    ASSERT_EQ(MFXGetPriority(m_Session, &priority), MFX_ERR_NONE);
    EXPECT_EQ(priority, MFX_PRIORITY_LOW);
}

TEST(CMfxInitTest, RefusesWhatItCannotBe)
{
    mfxSession session = nullptr;
    // mfxVersion lists Minor before Major, so this is 1.36, one minor version above the 1.35
    // reported.
    mfxVersion newer = {{36, 1}};
    EXPECT_EQ(MFXInit(MFX_IMPL_SOFTWARE, nullptr, &session), MFX_ERR_UNSUPPORTED);
    // A refused init leaves the output session null.
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, &newer, &session), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(MFXInit(MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11, nullptr, &session), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, nullptr), MFX_ERR_NULL_PTR);
    mfxIMPL impl = 0;
    EXPECT_EQ(MFXQueryIMPL(nullptr, &impl), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(MFXClose(nullptr), MFX_ERR_INVALID_HANDLE);
}

TEST_F(CMfxSessionTest, KeepsOneVaDisplayHandle)
{
    int nDisplay = 0, nOther = 0;
    mfxHDL hdl = nullptr;
    // Before any SetHandle, GetHandle fails. The first VA display stays, a second one is refused,
    // and GetHandle returns the first pointer unchanged.
    EXPECT_EQ(MFXVideoCORE_GetHandle(m_Session, MFX_HANDLE_VA_DISPLAY, &hdl), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(MFXVideoCORE_SetHandle(m_Session, MFX_HANDLE_VA_DISPLAY, &nDisplay), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoCORE_SetHandle(m_Session, MFX_HANDLE_VA_DISPLAY, &nOther), MFX_ERR_UNDEFINED_BEHAVIOR);
    // A handle type other than the VA display is refused as an invalid handle.
    EXPECT_EQ(MFXVideoCORE_SetHandle(m_Session, MFX_HANDLE_D3D9_DEVICE_MANAGER, &nOther), MFX_ERR_INVALID_HANDLE);
    ASSERT_EQ(MFXVideoCORE_GetHandle(m_Session, MFX_HANDLE_VA_DISPLAY, &hdl), MFX_ERR_NONE);
    EXPECT_EQ(hdl, &nDisplay);
}

TEST_F(CMfxSessionTest, LoadsOnlyTheHevcEncoderAndLookAheadPlugins)
{
    const mfxPluginUID other = MFX_PLUGINID_HEVCD_HW;
    // Loading works only for the HEVC encoder and the H.264 look-ahead IDs. Loading one twice is
    // refused, and unloading one twice reports not found.
    EXPECT_EQ(MFXVideoUSER_Load(m_Session, &other, 1), MFX_ERR_NOT_FOUND);
    EXPECT_EQ(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_HEVCE_HW, 1), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_HEVCE_HW, 1), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_H264LA_HW, 1), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_UnLoad(m_Session, &MFX_PLUGINID_HEVCE_HW), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_UnLoad(m_Session, &MFX_PLUGINID_HEVCE_HW), MFX_ERR_NOT_FOUND);
    // Without its plug-in the HEVC encoder is not there.
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_HEVC, 64, 64, MFX_RATECONTROL_CBR);
    EXPECT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_INVALID_VIDEO_PARAM);
}

TEST_F(CMfxSessionTest, SyncOperationKnowsItsSyncPoints)
{
    EXPECT_EQ(MFXVideoCORE_SyncOperation(m_Session, nullptr, 100), MFX_ERR_NULL_PTR);
    // A sync point the session never issued is refused rather than waited on.
    EXPECT_EQ(MFXVideoCORE_SyncOperation(m_Session, reinterpret_cast<mfxSyncPoint>(0x7777), 100),
              MFX_ERR_UNDEFINED_BEHAVIOR);
}

// A lost or failed device stays with its session; a new session works.
TEST_F(CMfxSessionTest, InjectedDeviceLossReachesTheCallerAndStays)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    CTestSurfaces surfaces(4, 64, 64);
    // The fault hits the third EncodeFrameAsync call. After that the device-lost status stays:
    // later encode and sync calls return it too, even with a made-up sync point and no wait.
    MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 3, MFX_ERR_DEVICE_LOST);
    std::vector<TEST_FRAME> frames;
    EXPECT_EQ(TestEncode(m_Session, surfaces, 10, &frames), MFX_ERR_DEVICE_LOST);
    mfxSyncPoint syncp = nullptr;
    mfxBitstream bs = {};
    EXPECT_EQ(MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, surfaces.Get(0), &bs, &syncp), MFX_ERR_DEVICE_LOST);
    EXPECT_EQ(MFXVideoCORE_SyncOperation(m_Session, reinterpret_cast<mfxSyncPoint>(1), 0), MFX_ERR_DEVICE_LOST);
    // Close still succeeds. m_Session is nulled so TearDown does not close the session again.
    ASSERT_EQ(MFXClose(m_Session), MFX_ERR_NONE);
    m_Session = nullptr;

    mfxSession session = nullptr;
    // The fault is not cleared, yet a new session with the same parameters encodes all 10 frames,
    // so the loss stayed with the old session.
    ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session), MFX_ERR_NONE);
    ASSERT_EQ(MFXVideoENCODE_Init(session, &par), MFX_ERR_NONE);
    frames.clear();
    EXPECT_EQ(TestEncode(session, surfaces, 10, &frames), MFX_ERR_NONE);
    EXPECT_EQ(frames.size(), 10u);
    MFXClose(session);
}

// A GPU hang is reported by the sync of the frame it hit; the session goes on.
TEST_F(CMfxSessionTest, InjectedGpuHangComesFromSyncOnce)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    CTestSurfaces surfaces(4, 64, 64);
    // The second SyncOperation fails. TestEncode syncs each frame right after submitting it, so
    // only the first frame is collected.
    MfxFaultSet("MFXVideoCORE_SyncOperation", 2, MFX_ERR_GPU_HANG);
    std::vector<TEST_FRAME> frames;
    EXPECT_EQ(TestEncode(m_Session, surfaces, 5, &frames), MFX_ERR_GPU_HANG);
    EXPECT_EQ(frames.size(), 1u);
    frames.clear();
    EXPECT_EQ(TestEncode(m_Session, surfaces, 5, &frames), MFX_ERR_NONE);
    EXPECT_GE(frames.size(), 5u); // with what the hang left in the encoder
}

// A busy device takes nothing: the same picture submitted again is encoded once.
TEST_F(CMfxSessionTest, InjectedBusyTakesNoPicture)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    std::vector<mfxU8> buffer;
    mfxBitstream bs = TestEncoderBitstream(m_Session, &buffer);
    CTestSurfaces surfaces(1, 64, 64);
    // Only the first call gets BUSY and returns no sync point, and the same surface sent again is
    // accepted. After draining, the statistics count one frame, so the busy call took nothing.
    MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_WRN_DEVICE_BUSY);
    mfxSyncPoint syncp = nullptr;
    EXPECT_EQ(MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, surfaces.Get(0), &bs, &syncp), MFX_WRN_DEVICE_BUSY);
    EXPECT_EQ(syncp, nullptr);
    mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, surfaces.Get(0), &bs, &syncp);
    EXPECT_TRUE(sts == MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA) << sts;
    mfxEncodeStat stat = {};
    // A null surface drains the encoder until it stops returning output; DataLength is reset so
    // each output has room.
    while (MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, nullptr, &bs, &syncp) == MFX_ERR_NONE)
        bs.DataLength = 0;
    ASSERT_EQ(MFXVideoENCODE_GetEncodeStat(m_Session, &stat), MFX_ERR_NONE);
    EXPECT_EQ(stat.NumFrame, 1u);
}

// A rule from a call on answers that call and every later one until cleared.
TEST_F(CMfxSessionTest, InjectedFaultFromACallOnRepeatsUntilCleared)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    std::vector<mfxU8> buffer;
    mfxBitstream bs = TestEncoderBitstream(m_Session, &buffer);
    CTestSurfaces surfaces(1, 64, 64);
    mfxSyncPoint syncp = nullptr;
    // DataLength is reset before every call, so the buffer never fills up, and a NOT_ENOUGH_BUFFER
    // status can only come from the injected rule.
    const auto Encode = [&] {
        bs.DataLength = 0;
        return MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, surfaces.Get(0), &bs, &syncp);
    };
    // Calls 1 and 2 pass, and call 3 and every call after it fail (here 50 in a row) until
    // MfxFaultClear.
    MfxFaultSetFrom("MFXVideoENCODE_EncodeFrameAsync", 3, MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_NE(Encode(), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_NE(Encode(), MFX_ERR_NOT_ENOUGH_BUFFER);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Encode(), MFX_ERR_NOT_ENOUGH_BUFFER) << "call " << i + 3;
    }
    MfxFaultClear();
    EXPECT_NE(Encode(), MFX_ERR_NOT_ENOUGH_BUFFER);
}

// Every MFXInit opens one session and every MFXClose ends it; a refused
// initialisation opens none.
TEST(CMfxSessionCountTest, CountsOpenSessions)
{
    // The check measures against the count at the start, not against zero.
    const int nBefore = MfxSessionCount();
    mfxSession aSessions[3] = {};
    for (mfxSession &session : aSessions) {
        ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session), MFX_ERR_NONE);
    }
    EXPECT_EQ(MfxSessionCount(), nBefore + 3);
    mfxSession refused = nullptr;
    EXPECT_EQ(MFXInit(MFX_IMPL_SOFTWARE, nullptr, &refused), MFX_ERR_UNSUPPORTED);
    // The fault on MFXInitEx makes MFXInit fail, so MFXInit goes through MFXInitEx, and the failed
    // init adds no session.
    MfxFaultSet("MFXInitEx", 1, MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &refused), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MfxSessionCount(), nBefore + 3);
    for (mfxSession session : aSessions) {
        EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
    }
    EXPECT_EQ(MfxSessionCount(), nBefore);
}

TEST_F(CMfxSessionTest, TraceWritesOneLinePerCallWithItsParameters)
{
    CScratchDir dir;
    std::string strTrace = dir.Path("trace.txt");
    // Calls made between the two MfxTraceSetFile calls go to the file. Passing nullptr stops
    // tracing before the file is read.
    MfxTraceSetFile(strTrace.c_str());
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    CTestSurfaces surfaces(2, 64, 64);
    std::vector<TEST_FRAME> frames;
    ASSERT_EQ(TestEncode(m_Session, surfaces, 3, &frames), MFX_ERR_NONE);
    MfxTraceSetFile(nullptr);
    std::ifstream file(strTrace);
    std::stringstream text;
    text << file.rdbuf();
    const std::string &strText = text.str();
    EXPECT_NE(strText.find("MFXVideoENCODE_Init session="), std::string::npos) << strText;
    // These are the values TestEncodeParams sets: 64x64, 500 kbit/s, GOP 10, refdist 1 and target
    // usage 7.
    EXPECT_NE(strText.find("codec=20435641 64x64 rc=1 kbps=500 gop=10 refdist=1 tu=7"), std::string::npos);
    EXPECT_NE(strText.find("MFXVideoENCODE_EncodeFrameAsync session="), std::string::npos);
    // 7200 is the third picture's time stamp, 2 * 3600 from TestEncode's default step.
    EXPECT_NE(strText.find("64x64 pts=7200"), std::string::npos);
    EXPECT_NE(strText.find("MFXVideoCORE_SyncOperation session="), std::string::npos);
    EXPECT_NE(strText.find("MFXVideoENCODE_GetVideoParam session="), std::string::npos);
    // One line per call: every line names a function and ends with its status.
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // rfind from position 0 matches MFX only at the very start of the line.
        EXPECT_EQ(strLine.rfind("MFX", 0), 0u) << strLine;
        EXPECT_NE(strLine.find(" sts="), std::string::npos) << strLine;
    }
}

} // namespace
