// The driver of one channel: starts and stops its encoding and publishing as
// one unit. At every start it re-reads the channel's settings, opens the
// transport-stream outputs (UDP or RTP, and HTTP) and runs the video and audio
// encoder threads; it hands encoded samples to the packetisers, watches the
// encoder with a repeating watchdog, reads the video bit rate once a second
// and restarts the channel when the encoder stalls or the output frame rate
// changes. With RTMP on, the channel's RTMP sender publishes the encoded
// samples. Every change of its send status table is signalled.
#pragma once

#include "foundation/channel_start_gate.h"
#include "foundation/key_frame_request.h"

#include "encode/audio/audio_encoder.h"
#include "encode/pipeline/input_params.h"
#include "stream/driver/mute_audio_clock.h"
#include "stream/driver/send_log_table.h"
#include "stream/rtmp/rtmp_publisher.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <mfxdefs.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class CEncodingPipeline;
class CTSEncapsulator;
class CVideoCaptureDevice;
class CAudioCaptureDevice;

// Monotonic microseconds; the driver's pacing clock.
typedef uint64_t (*PFN_DRIVER_CLOCK_US)();
// Every PCM block handed to the audio encoder (captured or silent).
typedef void (*PFN_AUDIO_FRAME_HOOK)(const unsigned char *pBuffer, unsigned long lLength, uint64_t llTimeStampUs,
                                     void *pUserData);
// Every encoded sample the encoders hand to the channel's outputs, video
// (bVideo) and audio, on the encoder threads.
typedef void (*PFN_SAMPLE_HOOK)(const tagSample *pSample, bool bVideo, void *pUserData);

typedef struct tagPictureLosses {
    // The running video encoder's: let go for being too late, or never got
    // from the card.
    uint64_t llLate = 0;
    uint64_t llMissed = 0;
    // Each transport-stream output's since the channel's last start: pictures
    // it was handed and left out (see CTSEncapsulator::GetLeftOutVideoFrames).
    uint64_t llUdpRtpLeftOut = 0;
    uint64_t llHttpLeftOut = 0;
} PICTURE_LOSSES;

class COneChannelProcess : public QObject, public CRtmpPublisherHost
{
    Q_OBJECT

public:
    static const int DETECT_ENCODE_ERROR_INTERVAL_MS = 10000;
    // Polls of the audio device without a new block before silence is filled in.
    static const int AUDIO_MISS_LIMIT = 400;

    explicit COneChannelProcess(QObject *pParent = nullptr);
    ~COneChannelProcess() override;
    COneChannelProcess(const COneChannelProcess &) = delete;
    COneChannelProcess &operator=(const COneChannelProcess &) = delete;

    void SetCurChannelIndex(int nCurIndex) { m_nCurChannelIndex = nCurIndex; }
    int GetCurChannelIndex() const { return m_nCurChannelIndex; }
    bool GetChannelSettingInfo(tagChannelSettingInfo *pCurChannelSettingInfo);
    void SetEncodeParams(tagEncoderParameterInfo EncoderParInfo, unsigned short WeightedPred);

    void StartEncoder();
    void StopEncoder();
    bool IsEncoderEnable() const { return m_bIsEncoderEnable.load(); }
    // When this channel's encoder last came up (milliseconds since the
    // epoch, as g_llLastCHStartEncodeTime); 0 from StartEncoder until then.
    int64_t GetEncoderStartMs() const { return m_llEncoderStartMs.load(); }

    int GetBitRate();
    double GetRealTimeRateKbps();
    void AdjustGlobalDeltaQP(int deltaQP, int nAdjustMinQPDelta);
    CTSEncapsulator *GetTSEncapsulator() { return m_pTSEncapsulator; }
    CTSEncapsulator *GetTSEncapsulatorForHttp() { return m_pTSEncapsulatorForHttp; }

    // Encoder parameters of this channel from its settings (video thread).
    void InitVideoEncoderParam(sInputParams *pParams);
    void GetResolution(unsigned short &nWidth, unsigned short &nHeight);
    void GetDstSizeFromGlobalXml(unsigned short &nDstWidth, unsigned short &nDstHeight);
    void GetEncodeParFromGlobalXml(unsigned short &nICQQuality, unsigned int &nBitrate,
                                   unsigned short &nIBRMaxBitrate, bool b265);
    bool Is5060OutputFrameRate();

    tagLogInfo GetSendLog(SEND_CLIENT_INDEX sendClientIndex) { return m_SendLog.Get(sendClientIndex); }
    void SendLogToShow(SEND_CLIENT_INDEX sendClientIndex, SEND_STATUS sendStatus, QString strMsg);

    // The RTMP sender's view of the channel (RTMP sender thread).
    bool HasVideoEncoder() override { return m_pVideoEncoder.load() != nullptr; }
    int GetOutputVideoFrameRate() override;
    void SetSendRtmp(bool bSendRtmp) override;
    void SendLogToShow(SEND_STATUS sendStatus, const QString &strMsg) override;

    // State for status displays and tests.
    mfxU32 GetEncodedFrameCount();
    // Pictures the channel lost: in its encoder, and in its outputs.
    PICTURE_LOSSES GetPictureLosses();
    bool IsVideoThreadRunning() const { return m_bVideoThread; }
    bool IsAudioThreadRunning() const { return m_bAudioThread; }
    bool IsRtmpSenderRunning() const { return m_bRtmpSender.load(); }
    const CRtmpPublisher &GetRtmpPublisher() const { return m_RtmpPublisher; }
    bool IsDetectTimerActive() const { return m_DetectEncodeErrorTimer.isActive(); }
    // Stops the encoder watchdog; on the thread that owns the channel, before
    // a StopEncoder run on another thread.
    void StopWatchdog() { m_DetectEncodeErrorTimer.stop(); }
    int GetRestartCount() const { return m_nRestartCount.load(); }
    // Key frames the channel's outputs asked its encoder for so far.
    uint64_t GetKeyFrameRequestCount() const { return m_KeyFrameRequest.GetRequestCount(); }

    // Test hooks: the pacing clock, an observer of the PCM handed to the
    // audio encoder and one of the encoded samples. Set while the channel is
    // stopped.
    void SetClock(PFN_DRIVER_CLOCK_US pfnClock) { m_pfnClock = pfnClock; }
    void SetAudioFrameHook(PFN_AUDIO_FRAME_HOOK pfnHook, void *pUserData);
    void SetSampleHook(PFN_SAMPLE_HOOK pfnHook, void *pUserData);

    static void *VideoEncoderThread(void *pArg);
    static void *AudioEncoderThread(void *pArg);

    static void SendUdpRtpVideo(tagSample *pSample, void *pUserData);
    static void SendHttpEncapsulatorVideo(tagSample *pSample, void *pUserData);
    static void SendUdpRtpAudio(tagSample *pSample, void *pUserData);
    static void SendHttpEncapsulatorAudio(tagSample *pSample, void *pUserData);

signals:
    void emitSendLog(int nIndex, QStringList sendStatus, QStringList strMsgList);
    void emitStartDetectEncodeErrorTimer();

public slots:
    void DetectEncodeError();
    void ResponseStartDetectEncodeErrorTimer();

private:
    void StartEncoderLocked();
    void StopEncoderLocked();
    void RestartEncoder();
    CTSEncapsulator *PrepareTSEncapsulator(CTSEncapsulator **ppEncapsulator, uint32_t nAudioDelay);
    bool InitializeTSOutput(CTSEncapsulator *pEncapsulator, SEND_CLIENT_INDEX sendClientIndex,
                            const char *pszFailedText, bool *pbEnable, bool bEnable);
    bool OpenUdpRtpOutput();
    bool OpenHttpOutput();
    void CloseTSOutput(CTSEncapsulator *pEncapsulator, bool *pbEnable, bool *pbFirstSend);
    void StartWorkerThreads();
    void JoinWorkerThreads();
    void StartRtmpSender();

    void RunVideoEncoder();
    int InitVideoEncoder(int nOutputFrameRate);
    void RunAudioEncoder();
    void EncodeAudioFrame(const unsigned char *pBuffer, unsigned long lLength, uint64_t llTimeStampUs);
    void SleepUs(uint64_t llUs);
    // The H.264 rate from the pipeline's counters; 0 without movement.
    int ReadH264BitRate(CEncodingPipeline *pEncoder, int nFrameRate);

    // Each transport-stream output starts at a key frame once the channel's
    // audio hold-back has settled (see CChannelStartGate), its audio from
    // that frame's time on.
    void SendVideo(tagSample *pSample, CTSEncapsulator *pEncapsulator, bool bEnable, bool *pbFirstSend,
                   CChannelStartGate *pStart);
    void SendAudio(tagSample *pSample, CTSEncapsulator *pEncapsulator, bool bEnable, CChannelStartGate *pStart);
    // Whether the channel's audio hold-back has settled, as the outputs judge
    // this video sample: read once, by the first output handed the sample,
    // and kept for the others (the encoder hands it to them one after the
    // other), so that they start at the same key frame. Under m_TSStartMutex.
    bool ReadSettledLocked(const tagSample *pSample);
    void ObserveSample(const tagSample *pSample, bool bVideo);

    CVideoCaptureDevice *GetVideoDevice() const;
    CAudioCaptureDevice *GetAudioDevice() const;
    uint64_t NowUs() const { return m_pfnClock(); }

    std::atomic<bool> m_bIsEncoderEnable;
    int m_nCurChannelIndex;
    CHANNEL_SETTING_INFO m_CurChannelSettingInfo;
    // Created by the video thread while other threads read it.
    std::atomic<CEncodingPipeline *> m_pVideoEncoder;
    CAudioEncoder m_AudioEncoder;
    pthread_t m_VideoEncoderThread;
    pthread_t m_AudioEncoderThread;
    bool m_bVideoThread;
    bool m_bAudioThread;
    // Started by the video thread once the pipeline's RTMP ring exists;
    // stopped after the video and audio threads are joined.
    CRtmpPublisher m_RtmpPublisher;
    std::atomic<bool> m_bRtmpSender;
    CTSEncapsulator *m_pTSEncapsulator;
    bool m_bUdpRtpEnable;
    bool m_bFirstSendUdpRtp;
    CSendLogTable m_SendLog;
    ENCODER_PAR_INFO m_EncoderParInfo;
    QTimer m_DetectEncodeErrorTimer;
    mfxU32 m_lLastRestartFrameNums;
    CTSEncapsulator *m_pTSEncapsulatorForHttp;
    bool m_bHttpEnable;
    bool m_bFirstSendHttp;
    mfxU32 m_lLastFrameNums;
    mfxU64 m_llOrigBitNums;
    int m_nLastVideoFrameRate;
    mfxU16 m_WeightedPred;

    std::mutex m_StartStopMutex;
    // Where the UDP/RTP and the HTTP output start; under m_TSStartMutex (the
    // video and the audio thread both ask).
    CChannelStartGate m_UdpRtpStart;
    CChannelStartGate m_HttpStart;
    // The reading of the audio state for the video sample with these time
    // stamps (see ReadSettledLocked); under m_TSStartMutex.
    typedef struct tagSettledReading {
        bool bTaken = false;
        ULONG lPts = 0;
        ULONG lDts = 0;
        bool bSettled = false;
    } SETTLED_READING;
    SETTLED_READING m_SettledReading;
    std::mutex m_TSStartMutex;
    CMuteAudioClock m_MuteClock;
    // Where the channel's outputs ask its encoder for a key frame after
    // they left late video out; outlives the pipelines and packetisers.
    CKeyFrameRequest m_KeyFrameRequest;
    PFN_DRIVER_CLOCK_US m_pfnClock;
    std::atomic<PFN_AUDIO_FRAME_HOOK> m_pfnAudioFrameHook;
    std::atomic<void *> m_pAudioFrameHookData;
    std::atomic<PFN_SAMPLE_HOOK> m_pfnSampleHook;
    std::atomic<void *> m_pSampleHookData;
    std::atomic<int> m_nRestartCount;
    std::atomic<int64_t> m_llEncoderStartMs;
};
