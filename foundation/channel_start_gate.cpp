/*
 * Gates one channel's samples at the start of a run. Until a run is announced, every sample passes
 * with the caller's delay. Once StartRun is called, video waits for a key frame that is either
 * settled or has waited long enough, and audio is held, capped at the newest records. After the
 * start, audio earlier than the start time, beyond a slack, is dropped. The delay of the first
 * start is kept for every later sample and run.
 */
#include "foundation/channel_start_gate.h"

void CChannelStartGate::StartRun()
{
    // m_bHaveDelay is not reset, so a new run keeps the delay chosen at the first start.
    m_bRunAnnounced = true;
    m_bStarted = false;
    m_bWaiting = false;
    m_dqHeldAudio.clear();
}

bool CChannelStartGate::AdmitVideo(ULONG lPts, bool bKeyFrame, bool bSettled, ULONG lDelayMs, ULONG *plDelayMs)
{
    if (!m_bRunAnnounced) {
        *plDelayMs = lDelayMs;
        return true;
    }
    if (!m_bStarted) {
        if (!m_bWaiting) {
            m_bWaiting = true;
            m_lFirstWaitPts = lPts;
        }
        // The first comparison keeps the unsigned subtraction from wrapping when timestamps go
        // back. A key frame arriving MAX_SETTLE_WAIT_TICKS after the first waiting frame starts
        // the run even if it is unsettled.
        const bool bWaitedEnough = lPts >= m_lFirstWaitPts && lPts - m_lFirstWaitPts >= MAX_SETTLE_WAIT_TICKS;
        if (!bKeyFrame || !(bSettled || bWaitedEnough))
            return false;
        m_bStarted = true;
        m_lStartPts = lPts;
        if (!m_bHaveDelay) {
            m_bHaveDelay = true;
            m_lDelayMs = lDelayMs;
        }
    }
    *plDelayMs = m_lDelayMs;
    return true;
}

bool CChannelStartGate::AdmitAudio(const tagSample *pSample, ULONG lDelayMs, ULONG *plDelayMs)
{
    if (!m_bRunAnnounced) {
        *plDelayMs = lDelayMs;
        return true;
    }
    if (!m_bStarted) {
        const BYTE *pbyRecord = reinterpret_cast<const BYTE *>(pSample);
        // The header and the payload are copied together, so the held record can later be read
        // again as a tagSample.
        m_dqHeldAudio.emplace_back(pbyRecord, pbyRecord + SAMPLE_HEADER_SIZE + pSample->lSampleLength);
        // Past HELD_AUDIO_MAX records the oldest one is dropped, so the newest audio survives the
        // wait.
        if (m_dqHeldAudio.size() > HELD_AUDIO_MAX)
            m_dqHeldAudio.pop_front();
        return false;
    }
    // The slack lets audio slightly earlier than the first video frame through.
    if (pSample->lTimeStamp + AUDIO_START_SLACK_TICKS < m_lStartPts)
        return false;
    *plDelayMs = m_lDelayMs;
    return true;
}

std::vector<std::vector<BYTE>> CChannelStartGate::TakeHeldAudio()
{
    std::vector<std::vector<BYTE>> vecTaken;
    for (std::vector<BYTE> &vecRecord : m_dqHeldAudio) {
        const tagSample *pSample = reinterpret_cast<const tagSample *>(vecRecord.data());
        if (m_bStarted && pSample->lTimeStamp + AUDIO_START_SLACK_TICKS >= m_lStartPts)
            vecTaken.push_back(std::move(vecRecord));
    }
    m_dqHeldAudio.clear();
    return vecTaken;
}
