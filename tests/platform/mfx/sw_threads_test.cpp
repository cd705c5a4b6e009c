// The software encoders share the machine's cores between the channels
// instead of each taking all of them.
#include "mfx_test_support.h"
#include "platform/mfx/mfx_extensions.h"
#include "platform/mfx/sw/sw_threads.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <vector>

namespace {

// Threads of this process now.
int CountThreads()
{
    DIR *pDir = opendir("/proc/self/task");
    if (!pDir)
        return -1;
    int nCount = 0;
    while (const dirent *pEntry = readdir(pDir))
        nCount += pEntry->d_name[0] != '.' ? 1 : 0;
    closedir(pDir);
    return nCount;
}

} // namespace

TEST(CSwThreadsTest, SharesTheCoresBetweenTheEncoders)
{
    const struct {
        int nCores;
        int nEncoders;
        int nThreads;
    } aCases[] = {
        {8, 1, 8}, {8, 2, 4}, {8, 3, 2}, {8, 4, 2}, {8, 8, 1}, {8, 9, 1}, {8, 16, 1},
        {2, 1, 2}, {2, 2, 1}, {2, 8, 1}, {1, 1, 1}, {16, 8, 2}, {0, 1, 1}, {8, 0, 8},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(SwCodecThreads(c.nCores, c.nEncoders), c.nThreads) << c.nCores << " cores, " << c.nEncoders;
}

TEST(CSwThreadsTest, X265FrameThreadsFollowTheShare)
{
    const struct {
        int nThreads;
        int nFrameThreads;
    } aCases[] = {{1, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {16, 3}};
    for (const auto &c : aCases)
        EXPECT_EQ(SwX265FrameThreads(c.nThreads), c.nFrameThreads) << c.nThreads;
}

// With as many channels as cores, open or announced by the program before
// it starts them one after another, an H.264 encoder runs on its one share:
// opening it starts no worker threads of its own.
TEST(CSwThreadsTest, EncoderAmongAsManyChannelsAsCoresTakesOneThread)
{
    const struct {
        const char *pszName;
        int nSessions;
        int nExpected;
    } aCases[] = {
        {"sessions open", SwMachineCores(), 0},
        {"channels announced", 1, SwMachineCores()},
    };
    for (const auto &c : aCases) {
        MfxSetExpectedEncoders(c.nExpected);
        std::vector<mfxSession> vecSessions(static_cast<size_t>(c.nSessions), nullptr);
        for (mfxSession &session : vecSessions)
            ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session), MFX_ERR_NONE);
        const int nOpenBefore = SwOpenEncoders();
        const int nThreadsBefore = CountThreads();
        mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 320, 180, MFX_RATECONTROL_CBR);
        ASSERT_EQ(MFXVideoENCODE_Init(vecSessions[0], &par), MFX_ERR_NONE) << c.pszName;
        EXPECT_EQ(SwOpenEncoders(), nOpenBefore + 1) << c.pszName;
        EXPECT_EQ(CountThreads(), nThreadsBefore) << c.pszName;

        CTestSurfaces surfaces(4, 320, 180);
        for (int i = 0; i < surfaces.Count(); ++i)
            surfaces.Fill(i, static_cast<mfxU8>(40 * i), 128);
        std::vector<TEST_FRAME> vecFrames;
        EXPECT_EQ(TestEncode(vecSessions[0], surfaces, 10, &vecFrames), MFX_ERR_NONE) << c.pszName;
        EXPECT_EQ(vecFrames.size(), 10u) << c.pszName;
        for (mfxSession session : vecSessions)
            MFXClose(session);
        EXPECT_EQ(SwOpenEncoders(), nOpenBefore) << c.pszName;
    }
    MfxSetExpectedEncoders(0);
}
