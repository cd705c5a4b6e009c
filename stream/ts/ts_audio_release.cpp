/*
 * Queues a channel's audio frames in arrival order and hands them out from the front only, either
 * when the program clock reaches their PTS or, at a clock reset, when the old time base can still
 * carry them.
 */
#include "stream/ts/ts_audio_release.h"

#include "foundation/time_base_audio.h"
#include "foundation/ts_time_fields.h"

void CTSAudioRelease::Clear()
{
    m_dqFrames.clear();
    m_nLeftOut.store(0, std::memory_order_relaxed);
}

void CTSAudioRelease::Hold(std::vector<BYTE> &&vecData, int64_t llPTS)
{
    if (vecData.empty())
        return;
    // At MAX_FRAMES the oldest frame is discarded; this loss is not counted in m_nLeftOut.
    if (m_dqFrames.size() >= MAX_FRAMES)
        m_dqFrames.pop_front();
    m_dqFrames.push_back({std::move(vecData), llPTS});
}

bool CTSAudioRelease::TakeDue(int64_t llDuePTS, std::vector<BYTE> *pvecData, int64_t *pllPTS)
{
    // Only the front is examined, so a frame with a smaller PTS behind it waits until the front
    // leaves.
    if (m_dqFrames.empty() || m_dqFrames.front().llPTS > llDuePTS)
        return false;
    TakeFront(pvecData, pllPTS);
    return true;
}

bool CTSAudioRelease::TakeOldBase(int64_t llOldClock, int64_t llNewClock, int64_t llMaxLead,
                                  std::vector<BYTE> *pvecData, int64_t *pllPTS)
{
    // Scales each 90 kHz PTS into the 27 MHz units the clocks are given in.
    const auto fnAudioClock = [](const HeldFrame &frame) { return frame.llPTS * TS_CLOCK_PER_STAMP_TICK; };
    if (!FrontLeavesInOldBase(m_dqFrames, fnAudioClock, llOldClock, llNewClock, llMaxLead, &m_nLeftOut))
        return false;
    TakeFront(pvecData, pllPTS);
    return true;
}

void CTSAudioRelease::TakeFront(std::vector<BYTE> *pvecData, int64_t *pllPTS)
{
    // Swapping hands over the buffer without copying; the caller's former buffer is freed with the
    // popped entry.
    pvecData->swap(m_dqFrames.front().vecData);
    *pllPTS = m_dqFrames.front().llPTS;
    m_dqFrames.pop_front();
}

bool CTSAudioRelease::GetOldestPTS(int64_t *pllPTS) const
{
    if (m_dqFrames.empty())
        return false;
    *pllPTS = m_dqFrames.front().llPTS;
    return true;
}
