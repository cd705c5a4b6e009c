/*
 * Plays a prepared video clip and audio clip into two sample rings on a feeder thread, paced by
 * the steady clock scaled by dSpeed. The thread starts in the constructor and runs until the
 * destructor. Samples go in only after SetSendRtmp(true) and while the channel is not paused. The
 * status entries and the written video decode times sit under m_Lock, so tests read copies while
 * the feeder and the sender keep adding to them.
 */
#include "rtmp_test_channel.h"

CTestRtmpChannel::CTestRtmpChannel(const std::vector<tagMediaSample> &vecVideo,
                                   const std::vector<tagMediaSample> &vecAudio, int nFrameRate, double dSpeed)
    : m_vecVideo(vecVideo), m_vecAudio(vecAudio), m_nFrameRate(nFrameRate), m_dSpeed(dSpeed),
      m_VideoRing(NLOOPBUF_SIZE), m_AudioRing(NLOOPBUF_SIZE / 10), m_bSendRtmp(false), m_bRun(true),
      m_bPlayOnce(false), m_bFinished(false), m_nRefused(0), m_bPaused(false),
      m_llWrittenVideo(0), m_llWrittenAudio(0)
{
    // Started in the body, so every member Feed reads is already built.
    m_Feeder = std::thread(&CTestRtmpChannel::Feed, this);
}

CTestRtmpChannel::~CTestRtmpChannel()
{
    // Feed checks m_bRun on each pass, so the join returns within one of its short sleeps.
    m_bRun = false;
    m_Feeder.join();
}

void CTestRtmpChannel::SetSendRtmp(bool bSendRtmp)
{
    m_bSendRtmp = bSendRtmp;
}

void CTestRtmpChannel::SendLogToShow(SEND_STATUS sendStatus, const QString &strMsg)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_vecStatus.push_back({std::chrono::steady_clock::now(), sendStatus, strMsg});
}

std::vector<tagStatusEntry> CTestRtmpChannel::GetStatus()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_vecStatus;
}

bool CTestRtmpChannel::WaitForStatus(const QString &strMsg, int nCount, int nTimeoutMs)
{
    // Polls every 10 ms for messages equal to strMsg; with nTimeoutMs 100 it checks 11 times, at 0
    // to 100 ms.
    for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 10) {
        int nSeen = 0;
        for (const tagStatusEntry &entry : GetStatus())
            nSeen += entry.strMsg == strMsg ? 1 : 0;
        if (nSeen >= nCount)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<ULONG> CTestRtmpChannel::GetWrittenVideoDts()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_vecWrittenVideoDts;
}

// Copies a sample into its ring while the sender wants samples, as the
// encoders do; true when it went in.
bool CTestRtmpChannel::WriteSample(CLoopListBuffer &ring, const tagMediaSample &source, ULONG lTimeStamp,
                                   ULONG lDecodeTimeStamp, std::atomic<long long> &llWritten)
{
    if (!m_bSendRtmp || m_bPaused)
        return false;
    // Works on a copy, so the clip keeps its own stamps for later rounds.
    tagMediaSample sample = source;
    sample.lTimeStamp = lTimeStamp;
    sample.lDecodeTimeStamp = lDecodeTimeStamp;
    std::vector<uint8_t> vecRecord = ToSampleRecord(sample);
    const bool bStored = ring.Write(reinterpret_cast<PSAMPLE>(vecRecord.data()));
    m_nRefused += bStored ? 0 : 1;
    llWritten += bStored ? 1 : 0;
    return bStored;
}

// Plays both clips against the wall clock: sample n goes into its ring when
// its time stamp is due. The clips repeat with time stamps that go on.
void CTestRtmpChannel::Feed()
{
    // The clip's length in 90 kHz ticks, added to the stamps each round: 50 frames at 25 fps give
    // 50 * 90000 / 25 = 180000.
    const ULONG lVideoSpan = m_vecVideo.size() * 90000 / static_cast<ULONG>(m_nFrameRate);
    const auto start = std::chrono::steady_clock::now();
    size_t nVideo = 0;
    size_t nAudio = 0;
    while (m_bRun) {
        const double dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Scaled wall time in 90 kHz ticks: 1 s at speed 2 gives 180000.
        const ULONG lNow = static_cast<ULONG>(dElapsed * m_dSpeed * 90000.0);
        bool bWrote = false;
        const size_t nRound = nVideo / m_vecVideo.size();
        // The continue skips the audio too, so both streams stop after the first video round.
        if (m_bPlayOnce && nRound > 0) {
            m_bFinished = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const ULONG lOffset = nRound * lVideoSpan;
        const tagMediaSample &video = m_vecVideo[nVideo % m_vecVideo.size()];
        // At most one sample per stream per pass; the loop repeats without sleeping while samples
        // are due, so it catches up.
        if (video.lDecodeTimeStamp + lOffset <= lNow) {
            if (WriteSample(m_VideoRing, video, m_lBase + video.lTimeStamp + lOffset,
                            m_lBase + video.lDecodeTimeStamp + lOffset, m_llWrittenVideo)) {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_vecWrittenVideoDts.push_back(video.lDecodeTimeStamp + lOffset);
            }
            // Advances even when nothing went in (off, paused or ring full), so samples missed are
            // dropped, not sent late.
            ++nVideo;
            bWrote = true;
        }
        // Audio runs on the same clock; its clip repeats on its own length.
        const size_t nAudioRound = nAudio / m_vecAudio.size();
        // The last sample's stamp plus the second sample's stamp: stamps 0, 1920, …, 88320 give
        // 90240.
        const ULONG lAudioSpan = m_vecAudio.back().lTimeStamp + (m_vecAudio.size() > 1 ? m_vecAudio[1].lTimeStamp : 0);
        const tagMediaSample &audio = m_vecAudio[nAudio % m_vecAudio.size()];
        if (audio.lTimeStamp + nAudioRound * lAudioSpan <= lNow) {
            const ULONG lTimeStamp = audio.lTimeStamp + nAudioRound * lAudioSpan;
            // The round offset counts here, so this only holds back early clip time.
            if (lTimeStamp >= m_lAudioFrom)
                WriteSample(m_AudioRing, audio, m_lBase + lTimeStamp, m_lBase + lTimeStamp, m_llWrittenAudio);
            ++nAudio;
            bWrote = true;
        }
        // Sleeps only when neither stream had a sample due.
        if (!bWrote)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
