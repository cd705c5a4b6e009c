#include "capture_test_support.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/capture_poll.h"
#include "capture/capture_rules.h"
#include "capture/ts_capture_device.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_protocol.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace {

// Placeholders carry a recognisable byte each.
void AllocatePlaceholders()
{
    g_pNoSignal1280 = new uint8_t[CAPTURE_PICTURE_1280_BYTES];
    g_pNoSignal1920 = new uint8_t[CAPTURE_PICTURE_1920_BYTES];
    g_pUnmatchedSignal1280 = new uint8_t[CAPTURE_PICTURE_1280_BYTES];
    g_pUnmatchedSignal1920 = new uint8_t[CAPTURE_PICTURE_1920_BYTES];
    std::memset(g_pNoSignal1280, 1, CAPTURE_PICTURE_1280_BYTES);
    std::memset(g_pNoSignal1920, 2, CAPTURE_PICTURE_1920_BYTES);
    std::memset(g_pUnmatchedSignal1280, 3, CAPTURE_PICTURE_1280_BYTES);
    std::memset(g_pUnmatchedSignal1920, 4, CAPTURE_PICTURE_1920_BYTES);
}

void FreePlaceholders()
{
    // Each pointer is reset to null after delete, so the globals do not keep pointing at freed
    // memory between tests.
    for (uint8_t **ppBuffer : {&g_pNoSignal1280, &g_pNoSignal1920, &g_pUnmatchedSignal1280, &g_pUnmatchedSignal1920}) {
        delete[] *ppBuffer;
        *ppBuffer = nullptr;
    }
}

} // namespace

void CCaptureTest::SetUp()
{
    // mkdtemp replaces the XXXXXX in place and returns null on failure.
    char szTemplate[] = "/tmp/korvane_capture_XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    m_strDir = szTemplate;
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
    m_strOldDir = szOld;
    ASSERT_EQ(mkdir((m_strDir + "/config").c_str(), 0700), 0);
    // The settings files are written and read through the relative path "config/...", so the
    // working directory must be the temporary one; TearDown moves back.
    ASSERT_EQ(chdir(m_strDir.c_str()), 0);
    m_strTrace = m_strDir + "/card_trace.txt";
    m_pCard = new CSimCard();
    m_pPreviousCard = SetCardIO(m_pCard);
    AllocatePlaceholders();
    // The defaults are input 0 and output 0 on all eight channels with resolution 0.
    WriteChannelSettings(0, 0);
    WriteGlobalSettings(0);
}

void CCaptureTest::TearDown()
{
    // Devices are deleted first because they release their nodes through the card, which is
    // checked and then deleted below.
    CCardBringUp::DestoryCaptureDevice();
    // The stores are only destroyed when HoldSettingsStores created them.
    if (m_bHoldingStores) {
        CParseChannelSettingConfig::DestoryInstance();
        CParseGlobalSettingConfig::DestoryInstance();
        m_bHoldingStores = false;
    }
    EXPECT_EQ(m_pCard->GetOpenNodeCount(), 0);
    EXPECT_EQ(m_pCard->GetMappedBufferCount(), 0);
    // The previous card IO is restored before the simulated card is deleted, so the deleted card
    // is never left installed.
    SetCardIO(m_pPreviousCard);
    delete m_pCard;
    m_pCard = nullptr;
    FreePlaceholders();
    EXPECT_EQ(chdir(m_strOldDir.c_str()), 0);
    std::error_code error;
    // The error_code overload reports a failed removal there instead of throwing.
    std::filesystem::remove_all(m_strDir, error);
}

void CCaptureTest::WriteChannelSettings(const std::vector<TEST_CHANNEL_FORMAT> &vecFormat)
{
    // The file is rewritten each time, and channels are numbered from 1.
    std::ofstream file("config/channel_setting_config.xml");
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n";
    for (size_t i = 0; i < vecFormat.size(); ++i) {
        file << "  <channel><num>" << i + 1 << "</num><channelName>CH" << i + 1 << "</channelName>"
             << "<InputVideoFormat>" << vecFormat[i].nInput << "</InputVideoFormat>"
             << "<OutputVideoFormat>" << vecFormat[i].nOutput << "</OutputVideoFormat></channel>\n";
    }
    file << "</configs>\n";
}

void CCaptureTest::WriteChannelSettings(unsigned nInput, unsigned nOutput)
{
    WriteChannelSettings(std::vector<TEST_CHANNEL_FORMAT>(8, TEST_CHANNEL_FORMAT{nInput, nOutput}));
}

void CCaptureTest::WriteGlobalSettings(int nInputVideoResolution)
{
    std::ofstream file("config/global_setting_config.xml");
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n  <InputVideoResolution>"
         << nInputVideoResolution << "</InputVideoResolution>\n</configs>\n";
}

void CCaptureTest::SaveChannelOutputFormat(unsigned nChannelNum, unsigned nOutput)
{
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pStore, nullptr);
    // Reads all channels, changes the one numbered nChannelNum (from 1), and saves them all back
    // together.
    QVector<tagChannelSettingInfo> vecInfo(VIDEO_DEVICE_NUM);
    for (unsigned n = 1; n <= static_cast<unsigned>(VIDEO_DEVICE_NUM); ++n)
        EXPECT_TRUE(pStore->GetChannelSettingInfo(n, &vecInfo[static_cast<int>(n - 1)], true));
    vecInfo[static_cast<int>(nChannelNum - 1)].nOutputVideoFormat = nOutput;
    EXPECT_TRUE(pStore->SaveChannelSettingInfo(vecInfo));
    CParseChannelSettingConfig::DestoryInstance();
}

void CCaptureTest::HoldSettingsStores()
{
    ASSERT_NE(CParseGlobalSettingConfig::NewInstance(), nullptr);
    ASSERT_NE(CParseChannelSettingConfig::NewInstance(), nullptr);
    m_bHoldingStores = true;
}

void CCaptureTest::StartTrace()
{
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_TRUE(m_pCard->SetTraceFile(m_strTrace.c_str()));
}

std::string CCaptureTest::ReadTrace()
{
    std::ifstream file(m_strTrace);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void CCaptureTest::UseManualClock()
{
    m_pCard->SetManualClock(1000000000);
    m_bManualClock = true;
}

// With the manual clock the card's clock advances by 1000 instead of the thread sleeping.
void CCaptureTest::Wait1Ms()
{
    if (m_bManualClock) {
        m_pCard->AdvanceClock(1000);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CCaptureTest::PumpVideo(CVideoCaptureDevice *pDevice, int nTimeoutMs, bool (*pPredicate)(CVideoCaptureDevice *))
{
    // Makes at most nTimeoutMs attempts with one GetFrame each; the predicate alone decides
    // success, whatever GetFrame returned.
    for (int i = 0; i < nTimeoutMs; ++i) {
        pDevice->GetFrame();
        if (pPredicate(pDevice)) {
            return true;
        }
        Wait1Ms();
    }
    return false;
}

bool CCaptureTest::StepVideo(CVideoCaptureDevice *pDevice, int nSteps)
{
    // Only successful GetFrame calls count and a wait follows only a failure; for example,
    // StepVideo(&device, 3) is true after three successes, within 5000 attempts.
    for (int i = 0; i < 5000 && nSteps > 0; ++i) {
        if (pDevice->GetFrame()) {
            --nSteps;
        } else {
            Wait1Ms();
        }
    }
    return nSteps == 0;
}

CCardBringUp::CCardBringUp() : m_bExitApplication(false), m_aGetDataThread(), m_abThreadCreated()
{
    for (int n = 0; n < 16; ++n) {
        // Each argument carries this pointer and the poller index so that the static thread entry
        // can reach the member function.
        m_aPollArg[n] = {this, n};
        m_abGetFrameSuc[n] = false;
    }
}

CCardBringUp::~CCardBringUp()
{
    // Going out of scope runs QuitProcess, which tears down the global devices even when a test
    // did not.
    QuitProcess();
}

bool CCardBringUp::StartCapture()
{
    // The first failure returns at once and leaves the devices already created and opened in
    // place; callers release them with DestoryCaptureDevice.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        if (g_pVideoCaptureDeviceVec[i] == nullptr) {
            g_pVideoCaptureDeviceVec[i] = new CVideoCaptureDevice();
        }
        if (!g_pVideoCaptureDeviceVec[i]->InitDevice(i) || !g_pVideoCaptureDeviceVec[i]->StartCapture()) {
            return false;
        }
        if (g_pAudioCaptureDeviceVec[i] == nullptr) {
            g_pAudioCaptureDeviceVec[i] = new CAudioCaptureDevice();
        }
        if (!g_pAudioCaptureDeviceVec[i]->InitDevice(i) || !g_pAudioCaptureDeviceVec[i]->StartCapture()) {
            return false;
        }
    }
    // The output device is only initialised when it is created here; an existing one is left as it
    // is.
    if (g_pTSCaptureDevice == nullptr) {
        g_pTSCaptureDevice = new CTSCaptureDevice();
        if (!g_pTSCaptureDevice->InitDevice(CARD_TS_NODE) || !g_pTSCaptureDevice->StartCapture()) {
            return false;
        }
    }
    // Interrupts are switched on last, through the first video device.
    return g_pVideoCaptureDeviceVec[0]->StartMSI();
}

bool CCardBringUp::CreateGetDataThread()
{
    bool bAllCreated = true;
    // Only pollers not yet running are created, so a retry starts just the missing ones; false
    // means that a creation failed in this call.
    for (int n = 0; n < 16; ++n) {
        if (!m_abThreadCreated[n]) {
            m_abThreadCreated[n] = pthread_create(&m_aGetDataThread[n], nullptr, GetDataThread, &m_aPollArg[n]) == 0;
            bAllCreated = bAllCreated && m_abThreadCreated[n];
        }
    }
    return bAllCreated;
}

void *CCardBringUp::GetDataThread(void *pArg)
{
    if (pArg != nullptr) {
        POLL_ARG *pPollArg = static_cast<POLL_ARG *>(pArg);
        pPollArg->pOwner->RunGetData(pPollArg->nThread);
    }
    return nullptr;
}

void CCardBringUp::RunGetData(int nThread)
{
    // Each pass counts one turn. RunCaptureTurn is given the wake descriptor, so the wake sent by
    // QuitProcess can end its wait.
    while (!m_bExitApplication.load()) {
        m_nPollingTurns.fetch_add(1);
        if (RunCaptureTurn(nThread, m_Wake.GetFd())) {
            // The flag is only ever set, so it records that this poller has had at least one
            // successful turn.
            m_abGetFrameSuc[nThread] = true;
        }
    }
}

void CCardBringUp::QuitProcess()
{
    // Frame taking is stopped before the exit flag and the wake, then every created poller is
    // joined before interrupts stop and the devices are deleted.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        if (g_pVideoCaptureDeviceVec[i] != nullptr) {
            g_pVideoCaptureDeviceVec[i]->StopGetFrame();
        }
    }
    m_bExitApplication = true;
    m_Wake.Wake();
    for (int n = 0; n < 16; ++n) {
        if (m_abThreadCreated[n]) {
            pthread_join(m_aGetDataThread[n], nullptr);
            // Clearing the flag makes a later QuitProcess, such as the destructor's, skip the
            // join.
            m_abThreadCreated[n] = false;
        }
    }
    if (g_pVideoCaptureDeviceVec[0] != nullptr) {
        g_pVideoCaptureDeviceVec[0]->StopMSI();
    }
    usleep(2000);
    DestoryCaptureDevice();
}

void CCardBringUp::DestoryCaptureDevice()
{
    // Deleting null does nothing, so this can run after a partial bring-up or more than once.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        delete g_pVideoCaptureDeviceVec[i];
        g_pVideoCaptureDeviceVec[i] = nullptr;
        delete g_pAudioCaptureDeviceVec[i];
        g_pAudioCaptureDeviceVec[i] = nullptr;
    }
    delete g_pTSCaptureDevice;
    g_pTSCaptureDevice = nullptr;
}
