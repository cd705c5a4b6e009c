#include "stream/mux/mux_audio_hold.h"

void CMuxAudioHold::Clear()
{
    m_dqFrames.clear();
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

bool CMuxAudioHold::TakeDue(ULONG lVideoDTS, std::vector<BYTE> *pvecRecord, ULONG *plDelayMs)
{
    if (m_dqFrames.empty())
        return false;
    const tagSample *pSample = reinterpret_cast<const tagSample *>(m_dqFrames.front().vecRecord.data());
    if (pSample->lTimeStamp > lVideoDTS + LEAD_TICKS)
        return false;
    pvecRecord->swap(m_dqFrames.front().vecRecord);
    *plDelayMs = m_dqFrames.front().lDelayMs;
    m_dqFrames.pop_front();
    return true;
}
