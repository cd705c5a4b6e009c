#include "foundation/channel_start_gate.h"

void CChannelStartGate::StartRun()
{
    m_bRunAnnounced = true;
    m_bStarted = false;
    m_bWaiting = false;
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

bool CChannelStartGate::AdmitAudio(ULONG lPts, ULONG lDelayMs, ULONG *plDelayMs) const
{
    if (!m_bRunAnnounced) {
        *plDelayMs = lDelayMs;
        return true;
    }
    if (!m_bStarted || lPts + AUDIO_START_SLACK_TICKS < m_lStartPts)
        return false;
    *plDelayMs = m_lDelayMs;
    return true;
}
