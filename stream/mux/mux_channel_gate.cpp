/*
 * Decides, for each run of a channel, whether its video and audio enter the multiplex. Before
 * StartRun everything passes with its own delay. After it, video waits for a key frame that comes
 * once audio has settled or the wait has run long enough, and audio waits for that start.
 */
#include "stream/mux/mux_channel_gate.h"

void CMuxChannelGate::StartRun()
{
    // m_bHaveDelay is not reset, so the delay fixed at the first start carries over to every later
    // run.
    m_bRunAnnounced = true;
    m_bStarted = false;
    m_bWaiting = false;
}

bool CMuxChannelGate::AdmitVideo(ULONG lPts, bool bKeyFrame, bool bSettled, ULONG lDelayMs, ULONG *plDelayMs)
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
        // If the PTS falls below the first waiting PTS, the wait does not count as elapsed; this
        // also avoids an unsigned underflow in the subtraction.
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

bool CMuxChannelGate::AdmitAudio(ULONG lPts, ULONG lDelayMs, ULONG *plDelayMs) const
{
    if (!m_bRunAnnounced) {
        *plDelayMs = lDelayMs;
        return true;
    }
    // Audio up to AUDIO_START_SLACK_TICKS before the start key frame still passes; anything before
    // the start is refused.
    if (!m_bStarted || lPts + AUDIO_START_SLACK_TICKS < m_lStartPts)
        return false;
    *plDelayMs = m_lDelayMs;
    return true;
}
