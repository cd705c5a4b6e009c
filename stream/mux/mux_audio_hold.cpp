#include "stream/mux/mux_audio_hold.h"

namespace {

const int64_t TICKS_PER_MS = 90;

} // namespace

void CMuxAudioHold::Clear()
{
    m_dqFrames.clear();
    m_nLeftOut.store(0, std::memory_order_relaxed);
}

void CMuxAudioHold::Hold(const tagSample *pSample, ULONG lDelayMs)
{
    if (nullptr == pSample)
        return;
    if (m_dqFrames.size() >= MAX_FRAMES)
        m_dqFrames.pop_front();
    const BYTE *pbyRecord = reinterpret_cast<const BYTE *>(pSample);
    m_dqFrames.push_back({std::vector<BYTE>(pbyRecord, pbyRecord + SAMPLE_HEADER_SIZE + pSample->lSampleLength),
                          lDelayMs});
}

bool CMuxAudioHold::TakeDue(int64_t llVideoDTS, int64_t llPassedBefore, std::vector<BYTE> *pvecRecord,
                            ULONG *plDelayMs)
{
    while (!m_dqFrames.empty()) {
        HeldFrame &frame = m_dqFrames.front();
        const int64_t llPts = static_cast<int64_t>(
            reinterpret_cast<const tagSample *>(frame.vecRecord.data())->lTimeStamp);
        if (llPts > llVideoDTS + static_cast<int64_t>(LEAD_TICKS))
            return false;
        if (llPts + static_cast<int64_t>(frame.lDelayMs) * TICKS_PER_MS < llPassedBefore) {
            m_dqFrames.pop_front();
            m_nLeftOut.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        pvecRecord->swap(frame.vecRecord);
        *plDelayMs = frame.lDelayMs;
        m_dqFrames.pop_front();
        return true;
    }
    return false;
}
