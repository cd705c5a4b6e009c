/*
 * Drives one capture channel's encoding run. A start reads the channel's saved settings, opens the
 * enabled UDP/RTP and HTTP packetisers, resets their start gates and creates an audio worker
 * thread, then a video one. A stop quits the pipeline, joins both threads, stops the RTMP sender
 * and closes the packetisers. Start, stop, restart and the monitoring reads all hold
 * m_StartStopMutex, so none of them sees the pipeline while a stop deletes it. A Qt timer compares
 * the encoded frame count on each tick and restarts a channel whose count stopped moving, and
 * GetBitRate restarts one whose output frame rate changed.
 */
#include "stream/driver/one_channel_process.h"

#include "capture/video_capture_device.h"
#include "encode/pipeline/encoding_pipeline.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/sample_sink.h"
#include "foundation/thread_name.h"
#include "stream/driver/encoder_input_params.h"
#include "stream/ts/ts_encapsulator.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace {

// This is the default m_pfnClock. It is monotonic, so changes to the system time do not move it.
uint64_t SteadyClockUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

#if DIAG_ENABLED
// Gives the local time for the restart diagnostic lines and is compiled only when diagnostics are
// on.
QByteArray NowText()
{
    return QDateTime::currentDateTime().toString("yyyy MM-dd hh:mm:ss").toLatin1();
}
#endif

} // namespace

// The channel index starts at -1, so the device getters return null and settings are not read
// until an index is assigned. Both first-send flags start true, so the first frame sent sets the
// packetiser's video parameters.
COneChannelProcess::COneChannelProcess(QObject *pParent)
    : QObject(pParent), m_bIsEncoderEnable(false), m_nCurChannelIndex(-1), m_pVideoEncoder(nullptr),
      m_VideoEncoderThread(0), m_AudioEncoderThread(0), m_bVideoThread(false), m_bAudioThread(false),
      m_bRtmpSender(false),
      m_pTSEncapsulator(nullptr), m_bUdpRtpEnable(false), m_bFirstSendUdpRtp(true), m_lLastRestartFrameNums(0),
      m_pTSEncapsulatorForHttp(nullptr), m_bHttpEnable(false), m_bFirstSendHttp(true), m_lLastFrameNums(0),
      m_llOrigBitNums(0), m_nLastVideoFrameRate(0), m_WeightedPred(0), m_pfnClock(SteadyClockUs),
      m_pfnAudioFrameHook(nullptr), m_pAudioFrameHookData(nullptr), m_pfnSampleHook(nullptr),
      m_pSampleHookData(nullptr), m_nRestartCount(0), m_llEncoderStartMs(0)
{
    m_SendLog.Init();
    connect(&m_DetectEncodeErrorTimer, &QTimer::timeout, this, &COneChannelProcess::DetectEncodeError);
    connect(this, &COneChannelProcess::emitStartDetectEncodeErrorTimer, this,
            &COneChannelProcess::ResponseStartDetectEncodeErrorTimer);
}

// The packetisers outlive every stop and start, and this is the only place they are deleted.
COneChannelProcess::~COneChannelProcess()
{
    // The owner stops every channel first; stopping here keeps a forgotten
    // one from leaving threads behind.
    StopEncoder();
    m_DetectEncodeErrorTimer.stop();
    disconnect(&m_DetectEncodeErrorTimer, nullptr, this, nullptr);
    m_AudioEncoder.CloseAudioEnc();
    for (CTSEncapsulator **ppEncapsulator : {&m_pTSEncapsulator, &m_pTSEncapsulatorForHttp}) {
        if (*ppEncapsulator) {
            (*ppEncapsulator)->Close();
            delete *ppEncapsulator;
            *ppEncapsulator = nullptr;
        }
    }
}

// The settings store numbers channels from 1, so index 0 reads channel 1. The store instance is
// created and released on each call.
bool COneChannelProcess::GetChannelSettingInfo(tagChannelSettingInfo *pCurChannelSettingInfo)
{
    if (!pCurChannelSettingInfo || m_nCurChannelIndex < 0 || m_nCurChannelIndex >= VIDEO_DEVICE_NUM) {
        return false;
    }
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (!pStore) {
        return false;
    }
    const bool bOk =
        pStore->GetChannelSettingInfo(static_cast<unsigned>(m_nCurChannelIndex + 1), pCurChannelSettingInfo, true);
    CParseChannelSettingConfig::DestoryInstance();
    return bOk;
}

// The values are kept for the next start. A stop resets WeightedPred to 0, so it has to be set
// again before a later run.
void COneChannelProcess::SetEncodeParams(tagEncoderParameterInfo EncoderParInfo, unsigned short WeightedPred)
{
    m_EncoderParInfo = EncoderParInfo;
    m_WeightedPred = WeightedPred;
}

void COneChannelProcess::SetAudioFrameHook(PFN_AUDIO_FRAME_HOOK pfnHook, void *pUserData)
{
    m_pAudioFrameHookData = pUserData;
    m_pfnAudioFrameHook = pfnHook;
}

// The data is stored before the hook. ObserveSample loads the hook first, so once it sees the new
// hook it also reads the new data.
void COneChannelProcess::SetSampleHook(PFN_SAMPLE_HOOK pfnHook, void *pUserData)
{
    m_pSampleHookData = pUserData;
    m_pfnSampleHook = pfnHook;
}

// The index is checked against VIDEO_DEVICE_NUM, so -1 or any larger index gives null rather than
// reading outside the global table.
CVideoCaptureDevice *COneChannelProcess::GetVideoDevice() const
{
    return m_nCurChannelIndex >= 0 && m_nCurChannelIndex < VIDEO_DEVICE_NUM ? g_pVideoCaptureDeviceVec[m_nCurChannelIndex]
                                                                          : nullptr;
}

CAudioCaptureDevice *COneChannelProcess::GetAudioDevice() const
{
    return m_nCurChannelIndex >= 0 && m_nCurChannelIndex < AUDIO_DEVICE_NUM ? g_pAudioCaptureDeviceVec[m_nCurChannelIndex]
                                                                          : nullptr;
}

void COneChannelProcess::StartEncoder()
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    StartEncoderLocked();
}

// Callers must hold m_StartStopMutex, as StartEncoder and RestartEncoder do. Every early return
// leaves m_bIsEncoderEnable false, so no thread runs and a later start can try again.
void COneChannelProcess::StartEncoderLocked()
{
    // A running channel is restarted by a stop and a start, never started twice:
    // its packetisers are in use.
    if (m_bIsEncoderEnable.load()) {
        return;
    }
    // The counters that the bit-rate and stall checks compare against begin at zero for every run.
    m_lLastFrameNums = 0;
    m_llOrigBitNums = 0;
    m_lLastRestartFrameNums = 0;
    m_llEncoderStartMs = 0;
    g_llLastCHStartEncodeTime = 0;
    if (!GetChannelSettingInfo(&m_CurChannelSettingInfo)) {
        return;
    }
    const CHANNEL_SETTING_INFO &info = m_CurChannelSettingInfo;
    // With no output enabled the channel stays stopped.
    if (!info.bRtmpEnable1 && !info.bRtmpEnable2 && !info.bUdpOrRtpEnable && !info.bHttpEnable) {
        return;
    }
    // A failed open is closed right away, which clears its enable flag, and the run goes on with
    // the other outputs.
    if (info.bUdpOrRtpEnable && !OpenUdpRtpOutput()) {
        CloseTSOutput(m_pTSEncapsulator, &m_bUdpRtpEnable, &m_bFirstSendUdpRtp);
    }
    if (info.bHttpEnable && !OpenHttpOutput()) {
        CloseTSOutput(m_pTSEncapsulatorForHttp, &m_bHttpEnable, &m_bFirstSendHttp);
    }
    // The sender is handed the audio ring before the audio thread starts.
    if ((info.bRtmpEnable1 || info.bRtmpEnable2) && !m_AudioEncoder.CreateRtmpLoopListBuffer(m_nCurChannelIndex)) {
        DIAG_PRINTF("%s:%d   Error: CH%d RTMP audio buffer cannot be created\n", __FILE__, __LINE__,
                    m_nCurChannelIndex + 1);
    }
    // The channel's programs start afresh with this run.
    {
        // The gates and the cached settled reading are reset under the same lock that the sample
        // callbacks hold when they use them.
        std::lock_guard<std::mutex> lock(m_TSStartMutex);
        m_UdpRtpStart.StartRun();
        m_HttpStart.StartRun();
        m_SettledReading = SETTLED_READING();
    }
    if (m_nCurChannelIndex >= 0 && m_nCurChannelIndex < VIDEO_DEVICE_NUM) {
        g_CardMultiplexSink.Use([this](CSampleSink &sink) {
            sink.StartChannelRun(m_nCurChannelIndex);
            return true;
        });
    }
    // The flag is set before the threads exist. StopEncoderLocked clears it first, and the video
    // thread reads it.
    m_bIsEncoderEnable = true;
    StartWorkerThreads();
    // This emits a signal rather than starting the timer directly. With Qt's default connection, a
    // start on another thread has the timer started on the object's own thread.
    emit emitStartDetectEncodeErrorTimer();
}

// A thread that fails to be created leaves its flag false and its handle 0, so JoinWorkerThreads
// skips it, and the other thread still starts.
void COneChannelProcess::StartWorkerThreads()
{
    // The audio thread first: the channel's audio is captured from before the
    // first picture the encoder takes, so the outputs' audio starts with
    // their first video frame.
    if (!m_bAudioThread) {
        m_bAudioThread = pthread_create(&m_AudioEncoderThread, nullptr, AudioEncoderThread, this) == 0;
        if (!m_bAudioThread) {
            m_AudioEncoderThread = 0;
            DIAG_PRINTF("%s:%d   Error: Create audio encode thread failed !!!\n", __FILE__, __LINE__);
        } else {
            NameChannelThread(m_AudioEncoderThread, "aenc", m_nCurChannelIndex + 1);
        }
    }
    if (!m_bVideoThread) {
        m_bVideoThread = pthread_create(&m_VideoEncoderThread, nullptr, VideoEncoderThread, this) == 0;
        if (!m_bVideoThread) {
            m_VideoEncoderThread = 0;
            DIAG_PRINTF("%s:%d  Error: Create video encode thread failed !!!\n", __FILE__, __LINE__);
        } else {
            NameChannelThread(m_VideoEncoderThread, "venc", m_nCurChannelIndex + 1);
        }
    }
}

void COneChannelProcess::StopEncoder()
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    StopEncoderLocked();
}

// Callers must hold m_StartStopMutex. The packetisers are closed only after the worker threads are
// joined, so the sample callbacks those threads drive no longer reach them.
void COneChannelProcess::StopEncoderLocked()
{
    if (!m_bIsEncoderEnable.load()) {
        return;
    }
    m_SendLog.Init();
    m_DetectEncodeErrorTimer.stop();
    // The flag is cleared before the pipeline is looked at: a video thread
    // that publishes its pipeline afterwards sees the flag and does not run it.
    m_bIsEncoderEnable = false;
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    if (pEncoder) {
        pEncoder->Quit();
        SleepUs(1000);
        pEncoder->ClearVideoBuffer();
    }
    m_AudioEncoder.ClearAudioBuffer();
    JoinWorkerThreads();
    // The sender reads the pipeline's ring up to its end.
    if (m_bRtmpSender.load()) {
        m_RtmpPublisher.Stop();
        m_bRtmpSender = false;
        // What the sender recorded while it was stopped belongs to the old run.
        m_SendLog.Init();
    }
    // The pointer is swapped to null before the pipeline is deleted, so a later load finds none
    // instead of a freed object.
    delete m_pVideoEncoder.exchange(nullptr);
    m_AudioEncoder.CloseAudioEnc();
    m_AudioEncoder.SetSendRtmp(false);
    if (m_bUdpRtpEnable) {
        CloseTSOutput(m_pTSEncapsulator, &m_bUdpRtpEnable, &m_bFirstSendUdpRtp);
    }
    // The first-send flag is reset even for an output that was not enabled, because CloseTSOutput
    // ran only for the enabled ones.
    m_bFirstSendUdpRtp = true;
    if (m_bHttpEnable) {
        CloseTSOutput(m_pTSEncapsulatorForHttp, &m_bHttpEnable, &m_bFirstSendHttp);
    }
    m_bFirstSendHttp = true;
    m_WeightedPred = 0;
    SleepUs(2000);
}

// The video thread is joined before the audio thread. Each handle and flag is cleared, so a second
// call does nothing.
void COneChannelProcess::JoinWorkerThreads()
{
    if (m_bVideoThread) {
        pthread_join(m_VideoEncoderThread, nullptr);
        m_VideoEncoderThread = 0;
        m_bVideoThread = false;
    }
    if (m_bAudioThread) {
        pthread_join(m_AudioEncoderThread, nullptr);
        m_AudioEncoderThread = 0;
        m_bAudioThread = false;
    }
}

// Called by the video thread after the first initialisation of its pipeline:
// from then on both RTMP rings exist. A stop joins the video thread before it
// stops the sender, so the two never overlap.
void COneChannelProcess::StartRtmpSender()
{
    // This returns when a sender is already running, no RTMP output is enabled or there is no
    // pipeline yet. The sender's picture size comes from the quality table, not from the capture
    // size.
    const CHANNEL_SETTING_INFO &info = m_CurChannelSettingInfo;
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    if (m_bRtmpSender.load() || !(info.bRtmpEnable1 || info.bRtmpEnable2) || !pEncoder) {
        return;
    }
    tagRtmpPublishSetting setting;
    setting.nChannelIndex = m_nCurChannelIndex;
    setting.strRtmpAddr = info.strRtmpAddr1;
    setting.nRtmpAudioDelay = info.nRtmpAudioDelay1;
    setting.enuCodec = info.enuCodec;
    setting.bAAC = m_AudioEncoder.IsAACEnc();
    unsigned short nWidth = 0;
    unsigned short nHeight = 0;
    GetQualityOutputSize(info.enuQuality, nWidth, nHeight);
    setting.nVideoWidth = nWidth;
    setting.nVideoHeight = nHeight;
    m_bRtmpSender = m_RtmpPublisher.Start(this, setting, pEncoder->GetRtmpLoopListBuffer(),
                                          m_AudioEncoder.GetRtmpLoopListBuffer());
    if (!m_bRtmpSender.load()) {
        DIAG_PRINTF("%s:%d   Error: Create send thread failed !!!\n", __FILE__, __LINE__);
    }
}

int COneChannelProcess::GetOutputVideoFrameRate()
{
    CVideoCaptureDevice *pDevice = GetVideoDevice();
    return pDevice ? pDevice->GetOutputVideoFrameRate() : 0;
}

// Both encoders take the flag, and a missing pipeline only skips the video side.
void COneChannelProcess::SetSendRtmp(bool bSendRtmp)
{
    // The pipeline is deleted only after the sender has been joined.
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    if (pEncoder) {
        pEncoder->SetSendRtmp(bSendRtmp);
    }
    m_AudioEncoder.SetSendRtmp(bSendRtmp);
}

// Messages without a client are shown under RTMP1.
void COneChannelProcess::SendLogToShow(SEND_STATUS sendStatus, const QString &strMsg)
{
    SendLogToShow(RTMP1, sendStatus, strMsg);
}

// Stop and start run under one hold of the mutex, so no other start or stop can slip between them,
// and the settings are read afresh. Because std::mutex is not recursive, DetectEncodeError and
// GetBitRate release it before they call here.
void COneChannelProcess::RestartEncoder()
{
    ++m_nRestartCount;
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    StopEncoderLocked();
    StartEncoderLocked();
}

// For example, 2500 us gives 0 s and 2500000 ns.
void COneChannelProcess::SleepUs(uint64_t llUs)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(llUs / 1000000);
    ts.tv_nsec = static_cast<long>((llUs % 1000000) * 1000);
    nanosleep(&ts, nullptr);
}

// The signal fires only once Set has filled a status entry for every client, that is
// SEND_CLIENT_NUM of them.
void COneChannelProcess::SendLogToShow(SEND_CLIENT_INDEX sendClientIndex, SEND_STATUS sendStatus, QString strMsg)
{
    QStringList statusList;
    QStringList msgList;
    m_SendLog.Set(sendClientIndex, sendStatus, strMsg, &statusList, &msgList);
    if (statusList.size() == SEND_CLIENT_NUM) {
        emit emitSendLog(m_nCurChannelIndex, statusList, msgList);
    }
}

void COneChannelProcess::ResponseStartDetectEncodeErrorTimer()
{
    m_DetectEncodeErrorTimer.start(DETECT_ENCODE_ERROR_INTERVAL_MS);
}

// The lock keeps StopEncoderLocked from deleting the pipeline between the load and the read.
mfxU32 COneChannelProcess::GetEncodedFrameCount()
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    return pEncoder ? pEncoder->GetFrameNum() : 0;
}

// The packetiser counts are read even while the channel is stopped, because those objects persist
// from the first start.
PICTURE_LOSSES COneChannelProcess::GetPictureLosses()
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    PICTURE_LOSSES losses;
    if (CEncodingPipeline *pEncoder = m_pVideoEncoder.load()) {
        losses.llLate = pEncoder->GetFramesLate();
        losses.llMissed = pEncoder->GetFramesMissed();
    }
    // The packetisers live from the first start on; their counts start
    // afresh with every start.
    if (m_pTSEncapsulator) {
        losses.llUdpRtpLeftOut = m_pTSEncapsulator->GetLeftOutVideoFrames();
    }
    if (m_pTSEncapsulatorForHttp) {
        losses.llHttpLeftOut = m_pTSEncapsulatorForHttp->GetLeftOutVideoFrames();
    }
    return losses;
}

// The first tick only records the count. A later tick that finds the same non-zero count restarts
// the channel; for example, 500 and then 500 again restarts it. A count that stays 0 is stored as
// 0 and never matches the non-zero test, and a start resets the stored count, so the tick after a
// restart only records.
void COneChannelProcess::DetectEncodeError()
{
    bool bRestart = false;
    {
        std::lock_guard<std::mutex> lock(m_StartStopMutex);
        CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
        if (!pEncoder || !m_bIsEncoderEnable.load()) {
            return;
        }
        const mfxU32 nFrames = pEncoder->GetFrameNum();
        if (m_lLastRestartFrameNums != 0 && m_lLastRestartFrameNums == nFrames) {
            DIAG_PRINTF("***************************channel %d restart encoder **************************** %s\n",
                        m_nCurChannelIndex + 1, NowText().constData());
            bRestart = true;
        } else {
            m_lLastRestartFrameNums = nFrames;
        }
    }
    if (bRestart) {
        RestartEncoder();
    }
}

// The rate is bits moved divided by frames moved, times fps, divided by 1000, in integer steps.
// For example, 2000000 bits over 50 frames at 25 fps gives 40000 per frame, then 1000 kbps. When
// bits moved but frames did not, the bit baseline still advances and 0 is returned.
int COneChannelProcess::ReadH264BitRate(CEncodingPipeline *pEncoder, int nFrameRate)
{
    const mfxU64 llBits = pEncoder->GetBitNums();
    const mfxU32 nFrames = pEncoder->GetFrameNum();
    if (llBits == m_llOrigBitNums || nFrameRate == 0) {
        return 0;
    }
    const mfxU64 llBitsMoved = llBits - m_llOrigBitNums;
    m_llOrigBitNums = llBits;
    if (nFrames == m_lLastFrameNums) {
        return 0;
    }
    const mfxU64 llFramesMoved = nFrames - m_lLastFrameNums;
    m_lLastFrameNums = nFrames;
    return static_cast<int>(llBitsMoved / llFramesMoved * static_cast<mfxU64>(nFrameRate) / 1000);
}

// A frame rate of 0 returns the rate without updating the last frame rate. A change is acted on
// only after a non-zero rate was seen before, and the restart runs after the lock is released.
int COneChannelProcess::GetBitRate()
{
    int nRate = 0;
    bool bRestart = false;
    {
        std::lock_guard<std::mutex> lock(m_StartStopMutex);
        CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
        CVideoCaptureDevice *pDevice = GetVideoDevice();
        if (!pEncoder || !m_bIsEncoderEnable.load() || !pDevice) {
            return 0;
        }
        const int nFrameRate = pDevice->GetOutputVideoFrameRate();
        if (m_CurChannelSettingInfo.enuCodec == H265) {
            nRate = static_cast<int>(pEncoder->GetRealTimeRateKbps());
        } else {
            nRate = ReadH264BitRate(pEncoder, nFrameRate);
        }
        if (nFrameRate == 0) {
            return nRate;
        }
        if (nFrameRate != m_nLastVideoFrameRate && m_nLastVideoFrameRate != 0) {
            DIAG_PRINTF("*********channel %d video framerate changed from %d to %d,restart encoder *********** %s\n",
                        m_nCurChannelIndex + 1, m_nLastVideoFrameRate, nFrameRate, NowText().constData());
            bRestart = true;
        }
        m_nLastVideoFrameRate = nFrameRate;
    }
    if (bRestart) {
        RestartEncoder();
    }
    return nRate;
}

double COneChannelProcess::GetRealTimeRateKbps()
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    return pEncoder ? pEncoder->GetRealTimeRateKbps() : 0;
}

// With no pipeline running, the adjustment is dropped.
void COneChannelProcess::AdjustGlobalDeltaQP(int deltaQP, int nAdjustMinQPDelta)
{
    std::lock_guard<std::mutex> lock(m_StartStopMutex);
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    if (pEncoder) {
        pEncoder->AdjustGlobalDeltaQP(deltaQP, nAdjustMinQPDelta);
    }
}
