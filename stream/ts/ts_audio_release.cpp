#include "stream/ts/ts_audio_release.h"

void CTSAudioRelease::Clear()
{
    m_dqFrames.clear();
}

void CTSAudioRelease::Hold(std::vector<BYTE> &&vecData, int64_t llPTS)
{
    if (vecData.empty())
        return;
    if (m_dqFrames.size() >= MAX_FRAMES)
        m_dqFrames.pop_front();
    m_dqFrames.push_back({std::move(vecData), llPTS});
}

bool CTSAudioRelease::TakeDue(int64_t llDuePTS, std::vector<BYTE> *pvecData, int64_t *pllPTS)
{
    if (m_dqFrames.empty() || m_dqFrames.front().llPTS > llDuePTS)
        return false;
    pvecData->swap(m_dqFrames.front().vecData);
    *pllPTS = m_dqFrames.front().llPTS;
    m_dqFrames.pop_front();
    return true;
}

bool CTSAudioRelease::GetOldestPTS(int64_t *pllPTS) const
{
    if (m_dqFrames.empty())
        return false;
    *pllPTS = m_dqFrames.front().llPTS;
    return true;
}
