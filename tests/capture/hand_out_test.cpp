// A video device against the simulated card and the real settings stores:
// which picture each consumer gets, halving, at-most-once hand-out, the
// queries, the stop, and the picture the encoder copies staying intact.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/capture_rules.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_test_support.h"

#include <thread>

#include <algorithm>
#include <vector>

namespace {

class CHandOutTest : public CCaptureTest {
protected:
    // Brings video 0 up with the given signal and settings, until the device reports the code.
    void Start(int32_t nCode, unsigned f, unsigned o)
    {
        m_pCard->GetState().m_anSignalCode[0] = nCode;
        WriteChannelSettings(f, o);
        UseManualClock();
        m_pDevice = new CVideoCaptureDevice();
        g_pVideoCaptureDeviceVec[0] = m_pDevice;
        ASSERT_TRUE(m_pDevice->InitDevice(0));
        ASSERT_TRUE(m_pDevice->StartCapture());
        ASSERT_TRUE(m_pDevice->StartMSI());
        s_nWantedCode = nCode;
        ASSERT_TRUE(PumpVideo(m_pDevice, 2000, [](CVideoCaptureDevice *p) { return p->GetCaptureRes() == s_nWantedCode; }));
    }

    // Encoder hand-outs over nPictures new pictures.
    int CountHandOuts(int nPictures)
    {
        int nHandOuts = 0;
        for (int i = 0; i < nPictures; ++i) {
            EXPECT_TRUE(StepVideo(m_pDevice, 1));
            void *pFrame = nullptr;
            ULONG lLength = 0;
            mfxU64 lTimeStamp = 0;
            nHandOuts += m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp) ? 1 : 0;
        }
        return nHandOuts;
    }

    void ExpectOutputSize(unsigned short nExpectedWidth, unsigned short nExpectedHeight)
    {
        unsigned short nWidth = 0, nHeight = 0;
        bool bInvalid = true;
        m_pDevice->GetCaptureOutputVideoFormat(nWidth, nHeight, bInvalid);
        EXPECT_EQ(nWidth, nExpectedWidth);
        EXPECT_EQ(nHeight, nExpectedHeight);
        EXPECT_FALSE(bInvalid);
    }

    CVideoCaptureDevice *m_pDevice = nullptr;
    static int32_t s_nWantedCode;
};

int32_t CHandOutTest::s_nWantedCode = 0;

} // namespace

TEST_F(CHandOutTest, Live720p60HalvedTo30)
{
    Start(3, 1, 0);
    EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 30);
    EXPECT_EQ(m_pDevice->GetInputVideoFrameRate(), 60);
    EXPECT_TRUE(m_pDevice->IsHalveFrameRate());
    EXPECT_EQ(CountHandOuts(8), 4);
    ASSERT_TRUE(StepVideo(m_pDevice, 1));
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    if (!m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp)) {
        ASSERT_TRUE(StepVideo(m_pDevice, 1));
        ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
    }
    EXPECT_EQ(lLength, CAPTURE_PICTURE_1280_BYTES);
    EXPECT_NE(pFrame, g_pUnmatchedSignal1280);
    ExpectOutputSize(1280, 720);
}

TEST_F(CHandOutTest, Live1080i50At50WithoutHalving)
{
    Start(6, 0, 1);
    EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 50);
    EXPECT_FALSE(m_pDevice->IsHalveFrameRate());
    EXPECT_EQ(CountHandOuts(4), 4);
    ASSERT_TRUE(StepVideo(m_pDevice, 1));
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_EQ(lLength, CAPTURE_PICTURE_1920_BYTES);
    EXPECT_NE(pFrame, g_pUnmatchedSignal1920);
    EXPECT_EQ(lTimeStamp, m_pDevice->GetCurVideoTimeStampUs());
    // At most once: no new picture, no hand-out.
    EXPECT_FALSE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
}

TEST_F(CHandOutTest, Input1080iOnA720pChannelGetsTheUnmatchedPicture)
{
    Start(2, 1, 0);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    ASSERT_TRUE(StepVideo(m_pDevice, 1));
    ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_EQ(pFrame, g_pUnmatchedSignal1920);
    EXPECT_EQ(lLength, CAPTURE_PICTURE_1920_BYTES);
    ExpectOutputSize(1920, 1080);
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
    EXPECT_EQ(pFrame, g_pUnmatchedSignal1920);
    EXPECT_EQ(enuFormat, INPUT_1080I_50_60);
    SetInputVideoResolution(2); // every channel 720p: the preview gets the 1280 picture
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
    EXPECT_EQ(pFrame, g_pUnmatchedSignal1280);
    EXPECT_EQ(lLength, CAPTURE_PICTURE_1280_BYTES);
    EXPECT_EQ(enuFormat, INPUT_720P_50_60);
}

TEST_F(CHandOutTest, NoSignalOn720pChannelHalvesThePlaceholder)
{
    Start(0, 1, 0);
    EXPECT_TRUE(m_pDevice->IsHalveFrameRate());
    EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 25);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
    EXPECT_EQ(pFrame, g_pNoSignal1280);
    EXPECT_EQ(enuFormat, INPUT_720P_50_60);
    int nHandOuts = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(StepVideo(m_pDevice, 1));
        mfxU64 lTimeStamp = 0;
        if (m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp)) {
            ++nHandOuts;
            EXPECT_EQ(pFrame, g_pNoSignal1280);
        }
    }
    EXPECT_EQ(nHandOuts, 3);
}

TEST_F(CHandOutTest, PreviewMayShowAPictureAgainAndStopEndsEverything)
{
    Start(7, 1, 1);
    void *pFirst = nullptr, *pSecond = nullptr;
    ULONG lLength = 0;
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFirst, &lLength, &enuFormat));
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pSecond, &lLength, &enuFormat));
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(enuFormat, INPUT_720P_50_60);
    m_pDevice->StopGetFrame();
    mfxU64 lTimeStamp = 0;
    EXPECT_FALSE(m_pDevice->GetFrame());
    EXPECT_FALSE(m_pDevice->GetVideoFrame(&pFirst, &lLength, &lTimeStamp));
    EXPECT_FALSE(m_pDevice->GetVppFrame(&pFirst, &lLength, &enuFormat));
}

// The per-picture paths read the device's own copy of its settings: however
// many pictures and queries, no store is built (no file parsed); a save through
// the store reaches the next picture.
TEST_F(CHandOutTest, PerPictureQueriesReadTheKeptSettingsUntilASave)
{
    Start(7, 1, 0);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
    const uint64_t nChannelChanges = CParseChannelSettingConfig::GetChangeCount();
    const uint64_t nGlobalChanges = CParseGlobalSettingConfig::GetChangeCount();
    int nHandOuts = 0;
    for (int i = 0; i < 20; ++i) {
        nHandOuts += CountHandOuts(1);
        EXPECT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
        EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 25);
        EXPECT_TRUE(m_pDevice->IsHalveFrameRate());
        EXPECT_FALSE(m_pDevice->IsOutputFormat5060());
        ExpectOutputSize(1280, 720);
    }
    EXPECT_EQ(nHandOuts, 10);
    EXPECT_EQ(CParseChannelSettingConfig::GetChangeCount(), nChannelChanges);
    EXPECT_EQ(CParseGlobalSettingConfig::GetChangeCount(), nGlobalChanges);

    SaveChannelOutputFormat(1, OUTPUT_50_60);
    EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 50);
    EXPECT_FALSE(m_pDevice->IsHalveFrameRate());
    EXPECT_TRUE(m_pDevice->IsOutputFormat5060());
    EXPECT_EQ(CountHandOuts(4), 4);
}

// A running device keeps the settings it read when the file goes away; a
// device brought up without them refuses to start and answers nothing.
TEST_F(CHandOutTest, SettingsUnavailableGiveNothing)
{
    Start(7, 1, 1);
    std::remove("config/channel_setting_config.xml");
    EXPECT_EQ(m_pDevice->GetOutputVideoFrameRate(), 50);
    EXPECT_EQ(CountHandOuts(2), 2);

    CVideoCaptureDevice device;
    EXPECT_FALSE(device.InitDevice(1));
    void *pFrame = nullptr;
    ULONG lLength = 0;
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    EXPECT_FALSE(device.GetVppFrame(&pFrame, &lLength, &enuFormat));
    EXPECT_FALSE(device.IsHalveFrameRate());
    unsigned short nWidth = 7, nHeight = 9;
    bool bInvalid = false;
    device.GetCaptureOutputVideoFormat(nWidth, nHeight, bInvalid);
    EXPECT_EQ(nWidth, 7);
    EXPECT_EQ(nHeight, 9);
}

TEST_F(CHandOutTest, CardControlsReachTheCard)
{
    m_pCard->GetState().m_nStatusWord = 0x03FFFFFF;
    m_pCard->GetState().m_nCardID = 0xbeef;
    m_pCard->GetState().m_nFPGAVersion = 8;
    Start(7, 1, 1);
    EXPECT_EQ(m_pDevice->GetHardwareStatus(), 0x03FFFFFFu);
    EXPECT_EQ(m_pDevice->GetSTM32ID(), 0xbeefu);
    EXPECT_EQ(m_pDevice->GetFPGAVersion(), 8u);
    m_pDevice->StopMSI();
    EXPECT_FALSE(m_pCard->IsInterruptOn());
}

// The encoder copies a live picture straight out of the card's buffer: while
// the copy runs, however far it falls behind, the card must not write that
// buffer. Once the encoder is done, the buffer takes pictures again.
TEST_F(CHandOutTest, PictureBeingCopiedIsNotOverwritten)
{
    Start(7, 1, 1);
    ASSERT_TRUE(StepVideo(m_pDevice, 1));
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
    ASSERT_NE(pFrame, g_pNoSignal1280);
    const uint8_t *pPicture = static_cast<const uint8_t *>(pFrame);
    const std::vector<uint8_t> vecHandedOut(pPicture, pPicture + lLength);

    // A ring and a half of picture periods (50 frames per second) while the
    // copy is still running.
    PumpVideo(m_pDevice, CARD_CAPTURE_BUFFER_NUM * 3 / 2 * 20, [](CVideoCaptureDevice *) { return false; });
    EXPECT_TRUE(std::equal(vecHandedOut.begin(), vecHandedOut.end(), pPicture))
        << "the card wrote into the picture the encoder was copying";

    // Copied: the ring runs on in full, and the buffer is filled again.
    m_pDevice->ReleaseVideoFrame();
    ASSERT_TRUE(StepVideo(m_pDevice, 2 * CARD_CAPTURE_BUFFER_NUM));
    EXPECT_FALSE(std::equal(vecHandedOut.begin(), vecHandedOut.end(), pPicture));
    mfxU64 lLaterStamp = 0;
    ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lLaterStamp));
    EXPECT_GT(lLaterStamp, lTimeStamp);
}

// The encoder's acquisition waits on the device's signal: every picture taken
// in ends its wait, and the picture is there to be handed out.
TEST_F(CHandOutTest, EachPictureTakenInWakesTheWaitingAcquisition)
{
    Start(7, 1, 1);
    CountHandOuts(1);
    for (int i = 0; i < 3; ++i) {
        const uint64_t nSeen = m_pDevice->GetFrameSignal()->Count();
        EXPECT_FALSE(m_pDevice->GetFrameSignal()->WaitChange(nSeen, 1000)) << "no picture, no wake-up";
        bool bHandedOut = false;
        std::thread reader([&] {
            // Bounded only against a hang: the step below may take long on
            // a busy machine before its picture comes.
            EXPECT_TRUE(m_pDevice->GetFrameSignal()->WaitChange(nSeen, 60000000));
            void *pFrame = nullptr;
            ULONG lLength = 0;
            mfxU64 lTimeStamp = 0;
            bHandedOut = m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp);
        });
        ASSERT_TRUE(StepVideo(m_pDevice, 1));
        reader.join();
        EXPECT_TRUE(bHandedOut);
    }
}
