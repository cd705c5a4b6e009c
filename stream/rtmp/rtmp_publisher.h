// One channel's RTMP sender: connects to the operator's address, reconnects
// after failures, merges the encoded video and audio samples from the
// channel's RTMP rings by time stamp and publishes them through a fresh
// CRtmpClient per connection. Runs one POSIX thread between Start and Stop.
#pragma once

#include "foundation/values.h"
#include "foundation/wake_signal.h"
#include "stream/rtmp/rtmp_socket_guard.h"

#include <QString>

#include <pthread.h>

#include <atomic>

class CLoopListBuffer;
class CRtmpClient;

// What the sender needs from the channel that owns it.
class CRtmpPublisherHost
{
public:
    virtual ~CRtmpPublisherHost() = default;
    // The channel's encoding pipeline exists.
    virtual bool HasVideoEncoder() = 0;
    // The channel's output frame rate; 0 while unknown.
    virtual int GetOutputVideoFrameRate() = 0;
    // Switches the encoders' copying into the RTMP rings on or off.
    virtual void SetSendRtmp(bool bSendRtmp) = 0;
    // One change of the channel's RTMP1 entry of the send status table.
    virtual void SendLogToShow(SEND_STATUS sendStatus, const QString &strMsg) = 0;
};

typedef struct tagRtmpPublishSetting {
    int nChannelIndex = 0; // 0-based
    QString strRtmpAddr;   // host[:port]/application/stream, optionally user:password@ in front
    unsigned int nRtmpAudioDelay = 0; // ms
    CODEC_ID enuCodec = H264;
    bool bAAC = true;
    int nVideoWidth = 0; // output picture size of the channel's quality
    int nVideoHeight = 0;
} RTMP_PUBLISH_SETTING, *PRTMP_PUBLISH_SETTING;

class CRtmpPublisher
{
public:
    // Largest held samples, header included: video 4 MiB + 10, audio 40970.
    static const ULONG VIDEO_SAMPLE_BUFFER_SIZE = 4194314;
    static const ULONG AUDIO_SAMPLE_BUFFER_SIZE = 40970;
    // Connection attempts are at least this far apart.
    static const int RECONNECT_INTERVAL_MS = 5000;
    // A stream without a send attempt for longer than this ends the connection.
    static const int SILENCE_LIMIT_MS = 60000;

    CRtmpPublisher();
    ~CRtmpPublisher();

    // Starts the sender thread; false when it runs already or cannot be created.
    bool Start(CRtmpPublisherHost *pHost, const tagRtmpPublishSetting &setting, CLoopListBuffer *pVideoRing,
               CLoopListBuffer *pAudioRing);
    // Aborts any socket call in progress, joins the thread and closes the
    // connection. Returns within the socket time-outs at worst.
    void Stop();

    bool IsPublishing() const { return m_bRtmpEnable1; }
    // Counters since Start, for status and tests.
    long long GetSentVideoCount() const { return m_llSentVideo; }
    long long GetSentAudioCount() const { return m_llSentAudio; }
    // Samples left out on purpose: video before a connection's first key
    // frame and the audio older than it.
    long long GetSkippedCount() const { return m_llSkipped; }
    int GetConnectCount() const { return m_nConnects; }
    int GetConnectAttemptCount() const { return m_nConnectAttempts; }

    static void *SendRtmpThread(void *pParam);

private:
    CRtmpPublisher(const CRtmpPublisher &) = delete;
    CRtmpPublisher &operator=(const CRtmpPublisher &) = delete;

    void RunSendRtmp();
    bool InitRtmpClient1();
    void Rtmp1SendFailed();
    void DeleteClient();
    bool TakeSample(CLoopListBuffer *pRing, PSAMPLE pSample, ULONG lCapacity);
    void SendHeldAudio(bool &bNeedAudio, bool bFirstVideo, long long &llLastSendA);
    bool SendHeldVideo(bool &bNeedVideo, bool &bFirstVideo, bool bAudioHeld, long long &llLastSendV);
    // Whether the key frame held would start the connection before its audio
    // does (the audio held begins later than the frame's picture shows).
    bool IsBeforeTheAudio(const tagSample &video);
    void PauseMs(int nMs);
    void LogLine(const char *pszFormat);

    CRtmpPublisherHost *m_pHost;
    tagRtmpPublishSetting m_Setting;
    CLoopListBuffer *m_pVideoRing;
    CLoopListBuffer *m_pAudioRing;
    CRtmpClient *m_pRtmpClient1;
    std::atomic<bool> m_bRtmpEnable1;
    std::atomic<bool> m_bRun;
    pthread_t m_SendRtmpThread;
    bool m_bThreadStarted;
    PSAMPLE m_pVideoSample;
    PSAMPLE m_pAudioSample;
    // Decoding time (90 kHz) of the connection's first key frame, where its
    // RTMP time stamps start.
    int64_t m_llConnectionBase = 0;
    // Presentation time (90 kHz) of that key frame: the audio starts there.
    int64_t m_llConnectionStartPts = 0;
    // Presentation time of the first key frame passed over for want of audio,
    // -1 when none; the connection starts anyway once the audio has been
    // waited for that long.
    int64_t m_llFirstPassedPts = -1;
    CRtmpSocketGuard m_SocketGuard;
    std::atomic<long long> m_llSentVideo;
    std::atomic<long long> m_llSentAudio;
    std::atomic<long long> m_llSkipped;
    std::atomic<int> m_nConnects;
    std::atomic<int> m_nConnectAttempts;
    // Notified by both rings' writes while the sending thread runs.
    CWakeSignal m_RingSignal;
};
