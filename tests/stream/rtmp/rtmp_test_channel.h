// A stand-in for the channel that owns an RTMP sender: two sample rings fed
// from prepared clips in real time (only while the sender has switched the
// copying on, as the encoders do), the frame rate, and the status entries the
// sender reports.
#pragma once

#include "foundation/loop_list_buffer.h"
#include "media_samples.h"
#include "stream/rtmp/rtmp_publisher.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

typedef struct tagStatusEntry {
    std::chrono::steady_clock::time_point time;
    SEND_STATUS sendStatus;
    QString strMsg;
} STATUS_ENTRY;

class CTestRtmpChannel : public CRtmpPublisherHost
{
public:
    CTestRtmpChannel(const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio,
                     int nFrameRate, double dSpeed = 1.0);
    ~CTestRtmpChannel() override;

    bool HasVideoEncoder() override { return true; }
    int GetOutputVideoFrameRate() override { return m_nFrameRate; }
    void SetSendRtmp(bool bSendRtmp) override;
    void SendLogToShow(SEND_STATUS sendStatus, const QString &strMsg) override;

    CLoopListBuffer *GetVideoRing() { return &m_VideoRing; }
    CLoopListBuffer *GetAudioRing() { return &m_AudioRing; }
    std::vector<tagStatusEntry> GetStatus();
    bool WaitForStatus(const QString &strMsg, int nCount, int nTimeoutMs);
    // Samples refused by a full ring: must stay 0.
    int GetRefusedCount() const { return m_nRefused; }
    // The feeder walks the clips once, then stops (false: loops for ever).
    void SetPlayOnce(bool bOnce) { m_bPlayOnce = bOnce; }
    bool IsFinished() const { return m_bFinished; }
    // Holds the feeding (time goes on; samples due meanwhile are skipped).
    void SetPaused(bool bPaused) { m_bPaused = bPaused; }
    // Every stamp lBase (90 kHz) later, and the audio only from clip time
    // lAudioFrom on (a channel whose audio starts after its video). Set
    // before the sender starts.
    void SetStartTimes(ULONG lBase, ULONG lAudioFrom)
    {
        m_lBase = lBase;
        m_lAudioFrom = lAudioFrom;
    }
    // The play time (90 kHz: the stamps less the start base, going on over
    // the rounds of the clip) of each video sample put into its ring, in order.
    std::vector<ULONG> GetWrittenVideoDts();
    // Samples put into the rings.
    long long GetWrittenVideoCount() const { return m_llWrittenVideo; }
    long long GetWrittenAudioCount() const { return m_llWrittenAudio; }

private:
    void Feed();
    bool WriteSample(CLoopListBuffer &ring, const tagMediaSample &source, ULONG lTimeStamp, ULONG lDecodeTimeStamp,
                     std::atomic<long long> &llWritten);

    std::vector<tagMediaSample> m_vecVideo;
    std::vector<tagMediaSample> m_vecAudio;
    int m_nFrameRate;
    double m_dSpeed;
    CLoopListBuffer m_VideoRing;
    CLoopListBuffer m_AudioRing;
    std::atomic<bool> m_bSendRtmp;
    std::atomic<bool> m_bRun;
    std::atomic<bool> m_bPlayOnce;
    std::atomic<bool> m_bFinished;
    std::atomic<int> m_nRefused;
    std::atomic<bool> m_bPaused;
    std::atomic<long long> m_llWrittenVideo;
    std::atomic<long long> m_llWrittenAudio;
    std::atomic<ULONG> m_lBase{0};
    std::atomic<ULONG> m_lAudioFrom{0};
    std::mutex m_Lock;
    std::vector<tagStatusEntry> m_vecStatus;
    std::vector<ULONG> m_vecWrittenVideoDts;
    std::thread m_Feeder;
};
