/*
 * Runs one simulated-card channel for tests. Open starts the rig and creates a stopped
 * COneChannelProcess for channel 0 with a fixed encoder row. Configure and SetAAC rewrite the
 * stored channel and global settings. StartAudioDevice runs a capture device on its own polling
 * thread and publishes it in slot 0 of g_pAudioCaptureDeviceVec. Close, which the destructor also
 * runs, tears down the driver, then the audio device, then the rig.
 */
#include "driver_channel.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"

#include <QCoreApplication>

#include <chrono>

bool WaitFor(const std::function<bool()> &fnReady, int nTimeoutMs, int nPollMs)
{
    // Checks once per nPollMs step, so nTimeoutMs 10 with nPollMs 1 makes up to ten checks. The
    // check after the loop still counts a condition that turned true during the last sleep.
    for (int i = 0; i < nTimeoutMs; i += nPollMs) {
        if (fnReady()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(nPollMs));
    }
    return fnReady();
}

uint64_t WallUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void EnsureCoreApplication()
{
    if (!QCoreApplication::instance()) {
        // These are statics because QCoreApplication keeps using argc and argv. The object is
        // built on the first call that finds no instance and lives until program exit.
        static int s_nArgc = 1;
        static char s_szName[] = "korvane_driver_test";
        static char *s_apArgv[] = {s_szName, nullptr};
        static QCoreApplication s_App(s_nArgc, s_apArgv);
    }
}

CDriverChannel::~CDriverChannel()
{
    Close();
}

bool CDriverChannel::Open(QUALITY_ID enuQuality, CODEC_ID enuCodec, unsigned nInputFormat)
{
    EnsureCoreApplication();
    m_enuQuality = enuQuality;
    m_enuCodec = enuCodec;
    RIG_OPTIONS options;
    options.enuQuality = enuQuality;
    options.enuCodec = enuCodec;
    options.nInputFormat = nInputFormat;
    // On a rig failure this returns before the driver exists, so GetDriver stays null and
    // WaitForFrames gives false.
    if (!m_Rig.Open(options)) {
        return false;
    }
    m_pDriver.reset(new COneChannelProcess());
    m_pDriver->SetCurChannelIndex(0);
    // Constant bit rate, a key frame twice a second, no B frames, the fastest
    // speed setting.
    ENCODER_PAR_INFO row;
    row.nChannelNum = 1;
    row.nRateControlMethod = 1;
    row.nGopPicSize = 12;
    row.nGopRefDist = 1;
    row.nTargetUsage = 7;
    row.nAsyncDepth = 2;
    row.nNumRefFrame = 1;
    row.nNumSlice = 1;
    m_pDriver->SetEncodeParams(row, 0);
    return true;
}

void CDriverChannel::Close()
{
    // The driver goes first so the channel stops before the audio device and rig go away.
    m_pDriver.reset();
    StopAudioDevice();
    m_Rig.Close();
}

bool CDriverChannel::Configure(const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit)
{
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (!pStore) {
        return false;
    }
    bool bOk = true;
    QVector<tagChannelSettingInfo> vecInfo;
    // The store is saved as one vector, so all eight channels are read and only channel 1 is
    // edited. A failed read ends the loop and skips the save.
    for (unsigned n = 1; n <= 8 && bOk; ++n) {
        CHANNEL_SETTING_INFO info;
        bOk = pStore->GetChannelSettingInfo(n, &info, true);
        if (n == 1) {
            info.enuQuality = m_enuQuality;
            info.enuCodec = m_enuCodec;
            fnEdit(info);
        }
        vecInfo.append(info);
    }
    bOk = bOk && pStore->SaveChannelSettingInfo(vecInfo);
    CParseChannelSettingConfig::DestoryInstance();
    return bOk;
}

bool CDriverChannel::SetAAC(bool bAAC)
{
    CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
    if (!pStore) {
        return false;
    }
    GLOBAL_SETTING_INFO info;
    bool bOk = pStore->GetGlobalSettingInfo(&info);
    info.bAAC = bAAC;
    // This is a read-modify-write, so a failed read skips the save rather than writing an unread
    // record over the stored one.
    bOk = bOk && pStore->SaveGlobalSettingInfo(info);
    CParseGlobalSettingConfig::DestoryInstance();
    return bOk;
}

bool CDriverChannel::StartAudioDevice(bool bPresent)
{
    if (m_pAudioDevice || !m_Rig.GetCard()) {
        return false;
    }
    m_Rig.GetCard()->GetState().m_abAudioPresent[0] = bPresent;
    m_pAudioDevice = new CAudioCaptureDevice();
    if (!m_pAudioDevice->InitDevice(0) || !m_pAudioDevice->StartCapture()) {
        delete m_pAudioDevice;
        m_pAudioDevice = nullptr;
        return false;
    }
    // Cleared before the thread starts, so a flag left set by an earlier StopAudioDevice doesn't
    // end the new loop at once.
    m_bStopAudioPoll = false;
    m_AudioPoll = std::thread([this] {
        while (!m_bStopAudioPoll.load()) {
            if (!m_pAudioDevice->GetFrame()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    g_pAudioCaptureDeviceVec[0] = m_pAudioDevice;
    return true;
}

void CDriverChannel::StopAudioDevice()
{
    if (!m_pAudioDevice) {
        return;
    }
    // The thread is joined before the pointer is unpublished and deleted, so it never calls
    // GetFrame on a freed device.
    m_bStopAudioPoll = true;
    m_AudioPoll.join();
    g_pAudioCaptureDeviceVec[0] = nullptr;
    delete m_pAudioDevice;
    m_pAudioDevice = nullptr;
}

bool CDriverChannel::WaitForFrames(mfxU32 nFrames, int nTimeoutMs)
{
    return WaitFor([&] { return m_pDriver && m_pDriver->GetEncodedFrameCount() >= nFrames; }, nTimeoutMs);
}
