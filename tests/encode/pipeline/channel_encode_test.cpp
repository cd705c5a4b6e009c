// One channel of the simulated card through the pipeline, checked on what
// leaves it: the stream decodes cleanly at the quality's size, time stamps
// and key frames are regular, no picture is lost or repeated, constant rate
// holds, injected device faults recover, and stopping is prompt and clean.
#include "tools/channel_encode/channel_rig.h"

#include "platform/card/sim_pattern.h"
#include "platform/mfx/mfx_fault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

std::string RunCommand(const std::string &strCommand)
{
    std::string strOut;
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe) {
        return "popen failed";
    }
    char szLine[512];
    while (std::fgets(szLine, sizeof(szLine), pPipe)) {
        strOut += szLine;
    }
    pclose(pPipe);
    return strOut;
}

int CountEntries(const char *pszDir)
{
    int nCount = 0;
    if (DIR *pDir = opendir(pszDir)) {
        while (readdir(pDir)) {
            ++nCount;
        }
        closedir(pDir);
    }
    return nCount;
}

void WaitForSamples(CChannelRig &rig, size_t nCount, int nTimeoutMs)
{
    for (int i = 0; i < nTimeoutMs / 5 && rig.GetSampleCount() < nCount; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool IsIdr(WORD FrameType)
{
    return (FrameType & MFX_FRAMETYPE_IDR) != 0;
}

// Time stamps and key frames of a run: PTS steps exact, DTS never decreasing
// nor beyond PTS, the first sample IDR, IDR exactly every nGop frames.
void CheckTiming(const std::vector<RIG_SAMPLE> &vecSamples, ULONG lPtsStep, size_t nGop)
{
    ASSERT_FALSE(vecSamples.empty());
    EXPECT_TRUE(IsIdr(vecSamples[0].FrameType));
    for (size_t i = 1; i < vecSamples.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        EXPECT_EQ(vecSamples[i].lPts - vecSamples[i - 1].lPts, lPtsStep);
        EXPECT_GE(vecSamples[i].lDts, vecSamples[i - 1].lDts);
        EXPECT_LE(vecSamples[i].lDts, vecSamples[i].lPts);
        EXPECT_EQ(IsIdr(vecSamples[i].FrameType), i % nGop == 0);
    }
}

class CChannelEncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MfxFaultClear();
        m_strEs = std::string(KORVANE_BINARY_DIR) + "/pipeline_test_" + std::to_string(getpid()) + ".es";
    }
    void TearDown() override
    {
        MfxFaultClear();
        std::remove(m_strEs.c_str());
    }
    std::string m_strEs;
};

} // namespace

TEST_F(CChannelEncodeTest, EveryQualityLevelsPictureSize)
{
    for (int nQuality = SUPER; nQuality <= MOBILE; ++nQuality) {
        SCOPED_TRACE(testing::Message() << "quality " << nQuality);
        RIG_OPTIONS options;
        options.enuQuality = static_cast<QUALITY_ID>(nQuality);
        options.strEsPath = m_strEs;
        {
            CChannelRig rig;
            ASSERT_TRUE(rig.Open(options));
            ASSERT_TRUE(rig.StartEncoder());
            WaitForSamples(rig, 3, 20000);
            rig.StopEncoder();
            EXPECT_GE(rig.GetSampleCount(), 3u);
        }
        mfxU16 nWidth = 0, nHeight = 0;
        CChannelRig::GetOutputSize(options.enuQuality, &nWidth, &nHeight);
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + m_strEs),
                  std::to_string(nWidth) + "," + std::to_string(nHeight) + "\n");
    }
}

TEST_F(CChannelEncodeTest, H264AndH265DecodeCleanlyWithRegularTiming)
{
    // The card runs on the test's clock, one picture at a time, so that a
    // loaded machine cannot make pictures late.
    typedef struct {
        CODEC_ID enuCodec;
        int nSignalCode;
        unsigned nInput;
        unsigned nOutput;
        uint64_t nPeriodUs;
        ULONG lPtsStep;
        size_t nGop;
    } ROW;
    const ROW rows[] = {
        {H264, RES_720_P_50, INPUT_720P_50_60, OUTPUT_50_60, 20000, 1800, 12},
        {H265, RES_720_P_50, INPUT_720P_50_60, OUTPUT_50_60, 20000, 1800, 12},
        {H264, RES_1080_I_50, INPUT_1080I_50_60, OUTPUT_25_30, 40000, 3600, 6},
        {H265, RES_1080_I_50, INPUT_1080I_50_60, OUTPUT_25_30, 40000, 3600, 6},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << "codec " << row.enuCodec << " signal " << row.nSignalCode);
        RIG_OPTIONS options;
        options.enuCodec = row.enuCodec;
        options.nRateControlMethod = row.enuCodec == H265 ? 12 : 1;
        options.nSignalCode = row.nSignalCode;
        options.nInputFormat = row.nInput;
        options.nOutputFormat = row.nOutput;
        options.nGopPicSize = 6; // doubled for the 50 frames per second output
        options.bManualClock = true;
        options.strEsPath = m_strEs;
        std::vector<RIG_SAMPLE> vecSamples;
        {
            CChannelRig rig;
            ASSERT_TRUE(rig.Open(options));
            ASSERT_TRUE(rig.StartEncoder());
            // H.265: 40 pictures of look-ahead and the encoder's own delay first.
            EXPECT_TRUE(rig.StepPictures(row.enuCodec == H265 ? 100 : 50, row.nPeriodUs));
            rig.StopEncoder();
            vecSamples = rig.GetSamples();
        }
        ASSERT_GE(vecSamples.size(), 25u);
        CheckTiming(vecSamples, row.lPtsStep, row.nGop);
        EXPECT_EQ(RunCommand("ffmpeg -v error -i " + m_strEs + " -f null -"), "");
    }
}

TEST_F(CChannelEncodeTest, NoPictureLostOrRepeated)
{
    RIG_OPTIONS options;
    options.nOutputFormat = OUTPUT_50_60; // 720p50 in, every picture out
    options.nGopPicSize = 6;
    options.bManualClock = true;
    options.strEsPath = m_strEs;
    std::vector<RIG_SAMPLE> vecSamples;
    {
        CChannelRig rig;
        ASSERT_TRUE(rig.Open(options));
        ASSERT_TRUE(rig.StartEncoder());
        EXPECT_TRUE(rig.StepPictures(60, 20000));
        rig.StopEncoder();
        vecSamples = rig.GetSamples();
    }
    const std::string strGray = m_strEs + ".gray";
    ASSERT_EQ(RunCommand("ffmpeg -v error -i " + m_strEs + " -f rawvideo -pix_fmt gray -y " + strGray), "");
    std::ifstream file(strGray, std::ios::binary);
    const size_t nFrameBytes = 480 * 272;
    std::vector<uint8_t> vecFrame(nFrameBytes);
    std::vector<uint32_t> vecCounters;
    while (file.read(reinterpret_cast<char *>(vecFrame.data()), nFrameBytes)) {
        int nChannel = -1;
        uint32_t nFrame = 0;
        ASSERT_TRUE(ReadSimPatternStamp(vecFrame.data(), 480, 272, 480, &nChannel, &nFrame));
        EXPECT_EQ(nChannel, 0);
        vecCounters.push_back(nFrame);
    }
    std::remove(strGray.c_str());
    ASSERT_GE(vecCounters.size(), 40u); // frames still inside the encoder at the stop are not drained
    for (size_t i = 2; i < vecCounters.size(); ++i) { // steady state: after the first pictures
        EXPECT_EQ(vecCounters[i] - vecCounters[i - 1], 1u) << "frame " << i;
    }
    // Each picture's capture time stamp comes with it: one period per picture.
    ASSERT_EQ(vecSamples.size(), vecCounters.size());
    for (size_t i = 2; i < vecSamples.size(); ++i) {
        EXPECT_EQ(vecSamples[i].lPts - vecSamples[i - 1].lPts, 1800u)
            << "frame " << i << " counters " << vecCounters[i - 1] << " " << vecCounters[i];
    }
}

TEST_F(CChannelEncodeTest, ConstantRateHoldsItsTarget)
{
    RIG_OPTIONS options;
    options.nGopPicSize = 25;
    options.nBitrate = 800;
    std::vector<RIG_SAMPLE> vecSamples;
    {
        CChannelRig rig;
        ASSERT_TRUE(rig.Open(options));
        ASSERT_TRUE(rig.StartEncoder());
        WaitForSamples(rig, 251, 30000);
        rig.StopEncoder();
        vecSamples = rig.GetSamples();
    }
    ASSERT_GE(vecSamples.size(), 251u);
    double dBytes = 0;
    for (size_t i = 1; i <= 250; ++i) {
        dBytes += vecSamples[i].lLength;
    }
    const double dKbps = dBytes * 8 / 10.0 / 1000; // 250 frames at 25 frames per second
    EXPECT_NEAR(dKbps, 800, 800 * 0.05);
}

TEST_F(CChannelEncodeTest, DeviceLossAndGpuHangRecoverWithAnIdr)
{
    RIG_OPTIONS options;
    options.nGopPicSize = 100;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 10, 20000);
    const int nThreads = CountEntries("/proc/self/task");

    // GPU hang: the task pool recovers inside the loop; the next frame is an IDR.
    size_t nBefore = rig.GetSampleCount();
    MfxFaultSet("MFXVideoCORE_SyncOperation", 1, MFX_ERR_GPU_HANG);
    WaitForSamples(rig, nBefore + 30, 20000);
    std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
    ASSERT_GE(vecSamples.size(), nBefore + 30);
    // Frames the encoder held before the hang may still come first; the GOP of
    // 100 frames would bring no key frame this soon by itself.
    bool bIdrAfterHang = false;
    for (size_t i = nBefore; i < nBefore + 30; ++i) {
        bIdrAfterHang = bIdrAfterHang || IsIdr(vecSamples[i].FrameType);
    }
    EXPECT_TRUE(bIdrAfterHang);
    EXPECT_EQ(rig.GetInitCount(), 1);

    // Device loss: the encoder thread resets and initialises the same pipeline.
    nBefore = rig.GetSampleCount();
    MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_DEVICE_LOST);
    WaitForSamples(rig, nBefore + 10, 20000);
    vecSamples = rig.GetSamples();
    ASSERT_GE(vecSamples.size(), nBefore + 10);
    EXPECT_EQ(rig.GetInitCount(), 2);
    EXPECT_EQ(rig.GetLastRunStatus(), MFX_ERR_DEVICE_LOST);
    EXPECT_TRUE(IsIdr(vecSamples[nBefore].FrameType));
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads); // still one acquisition thread
    EXPECT_LT(rig.StopEncoder(), 200);
}

TEST_F(CChannelEncodeTest, StopIsPromptDuringLongWaits)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 5, 20000);
    // The processing component answers "busy" for a long time.
    for (unsigned n = 1; n <= 3000; ++n) {
        MfxFaultSet("MFXVideoVPP_RunFrameVPPAsync", n, MFX_WRN_DEVICE_BUSY);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t nStalled = rig.GetSampleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(rig.GetSampleCount(), nStalled + 4); // only frames already in flight
    EXPECT_LT(rig.StopEncoder(), 200);
}

TEST_F(CChannelEncodeTest, StartStopCyclesLeaveNothingBehind)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    const int nThreads = CountEntries("/proc/self/task");
    const int nFds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(rig.StartEncoder());
        if (i % 2 == 0) {
            WaitForSamples(rig, rig.GetSampleCount() + 2, 20000); // stop while running
        } // else stop right after Init, possibly before the first picture
        EXPECT_LT(rig.StopEncoder(), 200);
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), nFds);
}

