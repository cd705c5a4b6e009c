/*
 * Runs a start and stop of encoding over all channels. StartEncode first sets each channel's
 * encoder parameters from the total encoding load. It then starts a start thread that brings
 * active channels up one at a time, each waiting for the previous encoder, and finally sets up the
 * HTTP server. The start thread never touches widgets itself. It posts reports through
 * PostToGuiThread, which runs them on the GUI thread only if the same run is still going. A stop
 * swaps the buttons, raises m_bEncodingStopped so the start thread ends at its next look, joins
 * it, and stops all channels in parallel. It then tears down TS sending and the HTTP server.
 */
#include "app/process_image.h"

#include "app/encode_load.h"
#include "app/global.h"
#include "app/staggered_start.h"
#include "app/ts_output_rules.h"
#include "app/window_thread.h"
#include "capture/video_capture_device.h"
#include "foundation/common_function.h"
#include "foundation/diag.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/setting_ranges.h"
#include "platform/mfx/mfx_extensions.h"
#include "stream/mux/send_ts.h"
#include "stream/rtmp/rtmp_address.h"
#include "stream/ts/http_server.h"

#include <QDateTime>
#include <QDebug>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// From the start thread's list of channels to the first channel's start.
const int FIRST_START_PAUSE_MS = 1000;
// Between one channel's start and the look at the next.
const int BETWEEN_STARTS_PAUSE_MS = 1;
// How often the staggered start looks at the previous encoder.
const int START_LOOK_US = 200;
// How often a pause of the start thread looks at the stop flags.
const int PAUSE_LOOK_US = 1000;
// The runtime label counts whole minutes, one per timeout.
const int RUN_TIME_INTERVAL_MS = 60000;
// The regulation marker's place when encoding stops.
const double QP_REGULATION_COEFF_AT_STOP = 1.35;
// The HTTP server could not even be set up: the settings are unreadable.
const int HTTP_SERVER_NO_SETTINGS = -100;
// The HTTP server is not set up: HttpServerPort holds no TCP port (a text
// that is not a number reads as 0, which would listen on a port of the
// system's choosing).
const int HTTP_SERVER_BAD_PORT = -101;

// Indexed by enuQuality. GetQuality checks the range SUPER to MOBILE before using it.
const char *const s_apszQualityName[QUALITY_NUM] = {"Super", "Ultra", "Excellent", "Good", "Fair", "Poor", "Mobile"};

bool IsChannelActive(const CHANNEL_SETTING_INFO &info)
{
    // A channel counts as active when any one of its four outputs is enabled.
    return info.bRtmpEnable1 || info.bRtmpEnable2 || info.bUdpOrRtpEnable || info.bHttpEnable;
}

bool IsChannelIndex(int nIndex)
{
    return nIndex >= 0 && nIndex < VIDEO_DEVICE_NUM;
}

// A channel without a capture device reports a frame rate of 0.
int OutputVideoFrameRate(int nChannel)
{
    CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[nChannel];
    return nullptr != pDevice ? pDevice->GetOutputVideoFrameRate() : 0;
}

// A monotonic clock, so measured waits are not disturbed by changes to the wall clock.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Any other negative result from the server's Initialize is reported as an unavailable port.
QString HttpServerErrorText(int nResult, unsigned int nPort)
{
    if (HTTP_SERVER_NO_SETTINGS == nResult)
        return "HTTP server settings unreadable! ";
    if (HTTP_SERVER_BAD_PORT == nResult)
        return HttpServerPortFaultText(nPort);
    return QString("HTTP server port %1 unavailable! ").arg(nPort);
}

} // namespace

// ---- Buttons

void CProcessImage::StartButtonClicked()
{
    // Acts only while Start is the default, that is, while stopped, so a second click cannot start
    // twice.
    if (nullptr != m_pStartButton && m_pStartButton->isDefault())
        IsStartButtonClicked(true);
}

void CProcessImage::StopButtonClicked()
{
    // A stop refused while a pop-up is open resets nothing either.
    if (nullptr == m_pStopButton || !m_pStopButton->isDefault() || IsOtherChildMenuShow())
        return;
    // The marker is set and the send errors are cleared only for a stop the user made with this
    // button.
    ResponseQPRegulationCoeff(QP_REGULATION_COEFF_AT_STOP);
    IsStartButtonClicked(false);
    InitVecChannelSendError();
}

void CProcessImage::IsStartButtonClicked(bool bStart)
{
    if (IsOtherChildMenuShow())
        return;
    // The runtime counter restarts from 0 on both start and stop, and the label shows it at once.
    m_nTimeMin = 0;
    m_RefreshTime.stop();
    RefreshTime();
    const bool bButtons = nullptr != m_pStartButton && nullptr != m_pStopButton;
    if (bStart) {
        if (bButtons) {
            // Cleared before StartEncode so the start thread, checking IsEncodingWanted, sees
            // encoding as wanted.
            m_pStopButton->setDefault(true);
            m_pStartButton->setDefault(false);
            m_bEncodingStopped = false;
        }
        StartEncode();
        SetStateShowText();
        return;
    }

    // Swapped before the join: the start thread ends by itself at its next look.
    if (bButtons) {
        m_pStartButton->setDefault(true);
        m_pStopButton->setDefault(false);
    }
    m_bEncodingStopped = true;
    // The start thread sees m_bEncodingStopped, so the join ends without waiting for all channels
    // to start.
    JoinWindowThread(&m_nEncodeStartThread);
    StopEveryChannel();
    if (g_bIsSupportTSOutput) {
        if (nullptr != m_pSendTS)
            m_pSendTS->DestorySendTSThread();
        // The rate label goes back to its idle text only if it is visible.
        if (nullptr != m_pQPLabel && !m_pQPLabel->isHidden())
            m_pQPLabel->setText(TSOutputRateIdleText());
        if (nullptr != m_pSetTSPlaySpeedButton && m_pSetTSPlaySpeedButton->isHidden()) {
            m_pSetTSPlaySpeedButton->setObjectName(QString::number(IsTSOutputEnable() ? HILIGHT : DARK));
            m_pSetTSPlaySpeedButton->show();
        }
    }
    // StartEncode sets this flag afresh on the next start from the channels' settings.
    m_bIsHttpEnable = false;
    if (nullptr != m_pHttpServer) {
        m_pHttpServer->Close();
        delete m_pHttpServer;
        m_pHttpServer = nullptr;
    }
    // Earlier start reports would otherwise stay in the state text after the stop.
    ClearStartReports();
    SetStateShowText();
}

// ---- Start

void CProcessImage::StartEncode()
{
    // Parameters are set for every channel before anything starts, so each channel's target usage
    // reflects the total load.
    ComputationalCodingComplexity();
    bool bAnyActive = false;
    for (COneChannelProcess &channelProcess : m_ChannelProcessVec) {
        CHANNEL_SETTING_INFO info;
        if (!channelProcess.GetChannelSettingInfo(&info))
            continue;
        if (info.bHttpEnable)
            m_bIsHttpEnable = true;
        bAnyActive = bAnyActive || IsChannelActive(info);
    }
    // With no active channel, no start thread and no runtime timer run; only the send errors and
    // state text are reset.
    if (!bAnyActive) {
        InitVecChannelSendError();
        SetStateShowText();
        return;
    }

    // Raising the run id after clearing makes PostToGuiThread drop reports still queued from an
    // earlier run.
    ClearStartReports();
    ++m_nEncodeRunId;
    // A new start thread is created only when the handle is 0. A failed creation is only logged;
    // the runtime timer still starts.
    if (0 == m_nEncodeStartThread && !CreateWindowThread(&m_nEncodeStartThread, EncodeStartThread, this))
        DIAG_PRINTF("%s:%d Error: Create start encode thread failed!!!\n", "StartEncode", __LINE__);
    // The fault text is stored for the state line and, when visible, replaces the rate label.
    if (g_bIsSupportTSOutput && IsTSOutputEnable() && nullptr != m_pSendTS && !m_pSendTS->StartSendTSThread()) {
        // The rate label and the state line name the bad setting; no rate
        // is shown for an output that does not run.
        m_strTSOutputFault = m_pSendTS->GetStartFaultText();
        if (!m_strTSOutputFault.isEmpty() && nullptr != m_pQPLabel && !m_pQPLabel->isHidden())
            m_pQPLabel->setText(m_strTSOutputFault);
    }
    m_RefreshTime.start(RUN_TIME_INTERVAL_MS);
}

void CProcessImage::ComputationalCodingComplexity()
{
    // The store is indexed from 1, so channel i is read as i + 1.
    CParseEncoderParConfig encoderParConfig;
    CParseChannelSettingConfig *pChannelStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pChannelStore)
        return;
    bool abActive[VIDEO_DEVICE_NUM] = {};
    double dTotalWeight = 0.0;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        CHANNEL_SETTING_INFO info;
        // One unreadable channel stops the whole pass before any parameters are set.
        if (!pChannelStore->GetChannelSettingInfo(static_cast<unsigned int>(i + 1), &info, true)) {
            DIAG_PRINTF("%s:%d Error: GetChannelSettingInfo failed !!!\n", "ComputationalCodingComplexity", __LINE__);
            CParseChannelSettingConfig::DestoryInstance();
            return;
        }
        abActive[i] = IsChannelActive(info);
        // Channels without a capture device add no weight. With two active channels of weights 2.0
        // and 1.5, both get a target usage from the total of 3.5.
        if (abActive[i] && nullptr != g_pVideoCaptureDeviceVec[i])
            dTotalWeight += QualityLoadWeight(info.enuQuality, OutputVideoFrameRate(i));
    }
    CParseChannelSettingConfig::DestoryInstance();

    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        ENCODER_PAR_INFO row;
        // An unreadable row stops here; channels before it keep the parameters already set in this
        // pass.
        if (!encoderParConfig.GetEncoderParInfo(i + 1, &row)) {
            DIAG_PRINTF("%s:%d Error: GetEncoderParInfo failed !!!\n", "ComputationalCodingComplexity", __LINE__);
            return;
        }
        if (!abActive[i])
            continue;
        // Only load-driven rate control gets its target usage from the total load and the
        // channel's frame rate. Other methods keep the row's own value.
        if (IsLoadDrivenRateControl(row.nRateControlMethod)) {
            DIAG_PRINTF("CH%d                                      TotalResolution = %f, nTargetUsage = %d "
                        "WeightedPred = %d \n",
                        i + 1, dTotalWeight, TargetUsageForLoad(dTotalWeight), 0);
            row.nTargetUsage = LoadDrivenTargetUsage(dTotalWeight, OutputVideoFrameRate(i));
        }
        m_ChannelProcessVec[i].SetEncodeParams(row, 0);
    }
}

bool CProcessImage::IsEncodingWanted() const
{
    // False once the user stops or the application exits, which ends the start thread's waits and
    // loops.
    return !m_bEncodingStopped && !m_bExitApplication;
}

bool CProcessImage::SleepWhileEncodingWanted(int nMs)
{
    // Sleeps up to nMs, looking every PAUSE_LOOK_US. RunEncodeStart gives up when it returns
    // false.
    return SleepWhile([this] { return IsEncodingWanted(); }, nMs, PAUSE_LOOK_US);
}

// Static entry point for the thread API. pArg is the CProcessImage that started it.
void *CProcessImage::EncodeStartThread(void *pArg)
{
    if (nullptr != pArg)
        static_cast<CProcessImage *>(pArg)->RunEncodeStart();
    return nullptr;
}

void CProcessImage::RunEncodeStart()
{
    QVector<int> vecActive;
    // Inactive or unreadable channels are marked as send-disabled on the GUI thread right away.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        CHANNEL_SETTING_INFO info;
        if (m_ChannelProcessVec[i].GetChannelSettingInfo(&info) && IsChannelActive(info))
            vecActive.append(i);
        else
            PostChannelSendDisable(i);
    }
    if (vecActive.isEmpty() || !SleepWhileEncodingWanted(FIRST_START_PAUSE_MS))
        return;
    // The channels start one after another: the first ones must not take
    // the threads of those that follow.
    MfxSetExpectedEncoders(vecActive.size());

    // With active channels {0, 2, 3}, channel 0 starts at once, channel 2 waits for 0, and channel
    // 3 waits for 2.
    for (int j = 0; j < vecActive.size(); ++j) {
        const int nChannel = vecActive[j];
        if (!IsEncodingWanted())
            return;
        if (j > 0) {
            // The row is read once per wait: it does not change while encoding runs.
            ENCODER_PAR_INFO row;
            // The wait uses the GOP size of the channel about to start, or 0 if its row cannot be
            // read.
            const int nGopPicSize =
                CParseEncoderParConfig().GetEncoderParInfo(nChannel + 1, &row) ? row.nGopPicSize : 0;
            bool bStarted = false;
            // False means encoding is no longer wanted, so the thread ends. A previous encoder
            // that never came up is only reported, and the next channel starts anyway.
            if (!WaitForEncoderStart(vecActive[j - 1], nGopPicSize, &bStarted))
                return;
            if (!bStarted)
                PostEncoderNotStarted(vecActive[j - 1]);
        }
        m_ChannelProcessVec[nChannel].StartEncoder();
        if (j + 1 < vecActive.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(BETWEEN_STARTS_PAUSE_MS));
    }
    if (!IsEncodingWanted())
        return;
    // The HTTP server is set up only after all channels started, so each channel's TS encapsulator
    // exists to hand over.
    InitHttpServer();

    // The last channel has no successor to hold back; it is still reported
    // when its encoder does not come up.
    bool bStarted = false;
    // GOP size 0 is passed since no later channel depends on this wait.
    if (WaitForEncoderStart(vecActive.last(), 0, &bStarted) && !bStarted)
        PostEncoderNotStarted(vecActive.last());
}

// Returns false only when encoding stops being wanted, leaving *pbStarted untouched. It returns
// true once NextStartStep decides: *pbStarted is true for GO and false for any give-up step.
bool CProcessImage::WaitForEncoderStart(int nPrevChannel, int nGopPicSize, bool *pbStarted)
{
    const int64_t llWaitBeganMs = SteadyMs();
    while (IsEncodingWanted()) {
        // The previous channel's own start time, not the process-wide last
        // one: an encoder that came up late (after the wait for it was given
        // up) or a channel restarted meanwhile must not release the next
        // channel while the previous one is still initialising.
        const START_STEP step =
            NextStartStep(QDateTime::currentMSecsSinceEpoch(), m_ChannelProcessVec[nPrevChannel].GetEncoderStartMs(),
                          nGopPicSize, SteadyMs() - llWaitBeganMs);
        if (START_STEP_WAIT != step) {
            *pbStarted = START_STEP_GO == step;
            // Reset after every decision so the process-wide start time does not carry over to the
            // next wait.
            g_llLastCHStartEncodeTime = 0;
            return true;
        }
        // Polls every 200 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(START_LOOK_US));
    }
    return false;
}

void CProcessImage::InitHttpServer()
{
    // Runs on the start thread. The server object stays in m_pHttpServer even when setup fails
    // below, so a repeated call does nothing until a stop deletes it.
    if (!m_bIsHttpEnable || nullptr != m_pHttpServer)
        return;
    m_pHttpServer = new CHttpServer;
    GLOBAL_SETTING_INFO globalSettingInfo;
    CParseChannelSettingConfig *pChannelStore =
        GetGlobalSettingCopy(&globalSettingInfo) ? CParseChannelSettingConfig::NewInstance() : nullptr;
    if (nullptr == pChannelStore) {
        PostHttpServerResult(HTTP_SERVER_NO_SETTINGS, 0);
        return;
    }
    if (!IsHttpServerPort(globalSettingInfo.dwHttpServerPort)) {
        // The store is destroyed on every path after it was opened.
        CParseChannelSettingConfig::DestoryInstance();
        PostHttpServerResult(HTTP_SERVER_BAD_PORT, globalSettingInfo.dwHttpServerPort);
        return;
    }
    m_pHttpServer->SetServerPort(globalSettingInfo.dwHttpServerPort);
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        CHANNEL_SETTING_INFO info;
        // Only HTTP-enabled channels are registered, under their 0-based index.
        if (!pChannelStore->GetChannelSettingInfo(static_cast<unsigned int>(i + 1), &info, true) || !info.bHttpEnable)
            continue;
        m_pHttpServer->SetUrlChannelName(info.strUrlChannelName, i);
        m_pHttpServer->SetTSEncapsulator(m_ChannelProcessVec[i].GetTSEncapsulatorForHttp(), i);
    }
    CParseChannelSettingConfig::DestoryInstance();
    const int nResult = m_pHttpServer->Initialize();
    if (nResult < 0)
        PostHttpServerResult(nResult, globalSettingInfo.dwHttpServerPort);
}

// ---- The start thread's reports, handed to the GUI thread

void CProcessImage::PostToGuiThread(const std::function<void()> &fnReport)
{
    // The run id is taken when the report is posted. A report made in run 5 and delivered after a
    // stop and a new start in run 6 is dropped.
    const int nRunId = m_nEncodeRunId;
    // Queued, so fnReport runs on the thread that owns this widget, not the start thread. It may
    // touch widgets.
    QMetaObject::invokeMethod(
        this,
        [this, nRunId, fnReport] {
            if (nRunId == m_nEncodeRunId && !m_bEncodingStopped)
                fnReport();
        },
        Qt::QueuedConnection);
}

void CProcessImage::PostChannelSendDisable(int nChannel)
{
    PostToGuiThread([this, nChannel] {
        // Every one of the SEND_CLIENT_NUM send slots of the channel is marked disabled.
        ONE_CHANNEL_LOG_INFO sendInfo(SEND_CLIENT_NUM);
        for (tagLogInfo &info : sendInfo) {
            info.sendStatus = SEND_DISABLE;
            info.strMsg = "send disable";
        }
        m_vecChannelSendInfo[nChannel] = sendInfo;
        SetStateShowText();
    });
}

void CProcessImage::PostEncoderNotStarted(int nChannel)
{
    PostToGuiThread([this, nChannel] {
        m_vecEncoderNotStarted[nChannel] = true;
        SetStateShowText();
    });
}

void CProcessImage::PostHttpServerResult(int nResult, unsigned int nPort)
{
    // The log has it whatever happens to the report.
    std::fprintf(stderr, "HTTP server on port %u failed to start (%d)\n", nPort, nResult);
    PostToGuiThread([this, nResult, nPort] {
        m_strHttpServerError = HttpServerErrorText(nResult, nPort);
        SetStateShowText();
    });
}

void CProcessImage::ClearStartReports()
{
    // Resets the three reports that only a start produces.
    m_vecEncoderNotStarted.fill(false);
    m_strHttpServerError.clear();
    m_strTSOutputFault.clear();
}

// ---- Every second

void CProcessImage::GetBitRate()
{
    // Rebuilt each time in channel order, one rate per channel.
    m_vecBitRate.clear();
    for (COneChannelProcess &channelProcess : m_ChannelProcessVec)
        m_vecBitRate.append(channelProcess.GetBitRate());
    // A channel reported as not started whose encoder has come up since.
    bool bCameUp = false;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        // A counted frame proves the encoder came up after the wait gave up, so its report is
        // withdrawn.
        if (m_vecEncoderNotStarted[i] && m_ChannelProcessVec[i].GetEncodedFrameCount() > 0) {
            m_vecEncoderNotStarted[i] = false;
            bCameUp = true;
        }
    }
    // The state text is redrawn only when a report was withdrawn.
    if (bCameUp)
        SetStateShowText();
    if (m_bIsHttpEnable)
        GetLocalIP();
    SetHardwareInfo();
}

void CProcessImage::StopEveryChannel()
{
    // The watchdogs belong to this thread: stopped here, before the channels'
    // own stops (which then find them stopped).
    for (COneChannelProcess &channelProcess : m_ChannelProcessVec)
        channelProcess.StopWatchdog();
    // Each enabled encoder is stopped on its own thread, so the total wait is about the slowest
    // channel rather than the sum. The threads capture channels by reference and are all joined
    // before return.
    std::vector<std::thread> vecStops;
    for (COneChannelProcess &channelProcess : m_ChannelProcessVec) {
        if (channelProcess.IsEncoderEnable())
            vecStops.emplace_back([&channelProcess] { channelProcess.StopEncoder(); });
    }
    for (std::thread &stop : vecStops)
        stop.join();
}

void CProcessImage::InitChannelProcess()
{
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        // UniqueConnection keeps repeated calls from connecting the log signal twice.
        connect(&m_ChannelProcessVec[i], &COneChannelProcess::emitSendLog, this, &CProcessImage::ResponseShowSendLog,
                Qt::UniqueConnection);
        m_ChannelProcessVec[i].SetCurChannelIndex(i);
        CHANNEL_SETTING_INFO info;
        // A channel whose settings cannot be read gets INVALID_INPUT.
        m_vecInputVideoFormat[i] =
            m_ChannelProcessVec[i].GetChannelSettingInfo(&info) ? static_cast<int>(info.nInputVideoFormat) : INVALID_INPUT;
    }
}

// ---- Questions about a channel (0-based index)

QString CProcessImage::GetQuality(int nVideoIndex)
{
    CHANNEL_SETTING_INFO info;
    if (!IsChannelIndex(nVideoIndex) || !m_ChannelProcessVec[nVideoIndex].GetChannelSettingInfo(&info)) {
        qDebug() << "GetQuality" << __LINE__ << "Get Channel settting info failed!!!";
        return QString();
    }
    // An out-of-range quality yields an empty name rather than reading past the table.
    if (info.enuQuality < SUPER || info.enuQuality > MOBILE)
        return QString();
    return s_apszQualityName[info.enuQuality];
}

bool CProcessImage::GetRtmpAddr(int nVideoIndex, QString &strRtmpAddr, int &nAudioDelay, bool bRtmp1)
{
    CHANNEL_SETTING_INFO info;
    if (!IsChannelIndex(nVideoIndex) || !m_ChannelProcessVec[nVideoIndex].GetChannelSettingInfo(&info)) {
        qDebug() << "GetRtmpAddr" << __LINE__ << "Get Channel settting info failed!!!";
        return false;
    }
    // The address and delay are written only when the chosen RTMP output is enabled; otherwise the
    // caller's values stay as they were.
    const bool bEnable = bRtmp1 ? info.bRtmpEnable1 : info.bRtmpEnable2;
    if (bEnable) {
        // Shown on the screen: never with its credentials.
        strRtmpAddr = RtmpAddressForDisplay(bRtmp1 ? info.strRtmpAddr1 : info.strRtmpAddr2);
        nAudioDelay = static_cast<int>(bRtmp1 ? info.nRtmpAudioDelay1 : info.nRtmpAudioDelay2);
    }
    return bEnable;
}

bool CProcessImage::GetUdpAddr(int nVideoIndex, QString &strUdpAddr, int &nAudioDelay)
{
    CHANNEL_SETTING_INFO info;
    if (!IsChannelIndex(nVideoIndex) || !m_ChannelProcessVec[nVideoIndex].GetChannelSettingInfo(&info)) {
        qDebug() << "GetUdpAddr" << __LINE__ << "Get Channel settting info failed!!!";
        return false;
    }
    if (info.bUdpOrRtpEnable) {
        strUdpAddr = QString(info.bUdpOrRtpAddr ? "udp://" : "rtp://") + info.strUdpOrRtpIp + ":" +
                     QString::number(info.nUdpOrRtpPort);
        nAudioDelay = static_cast<int>(info.nUdpOrRtpAudioDelay);
    }
    return info.bUdpOrRtpEnable;
}

int CProcessImage::EncodeMode()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    // Returns 0 when the global settings cannot be read.
    return GetGlobalSettingCopy(&globalSettingInfo) ? globalSettingInfo.nEncodeMode : 0;
}
