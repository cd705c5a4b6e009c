/*
 * Stores byte copies of audio sample records in arrival order and releases them oldest first.
 * TakeDue releases a frame once the video DTS reaches its PTS; TakeOldBase releases it when a new
 * time base is judged. Stale front frames are dropped on the way and counted in m_nLeftOut.
 */
#include "stream/mux/mux_audio_hold.h"

#include "foundation/time_base_audio.h"
#include "foundation/ts_time_fields.h"

namespace {

// Converts a delay in milliseconds to 90 kHz stamp ticks; for example, 200 ms becomes 18000 ticks.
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
    // When 2000 frames are held, the next Hold evicts the oldest one without counting it as left
    // out.
    if (m_dqFrames.size() >= MAX_FRAMES)
        m_dqFrames.pop_front();
    // Copies SAMPLE_HEADER_SIZE + lSampleLength bytes from the sample's start, so its payload must
    // follow the header in memory.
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
        // With a video DTS of 100000, a frame with PTS 109000 is due and one with 109001 waits.
        // The loop stops at the first frame not yet due, so frames behind it wait too.
        if (llPts > llVideoDTS + static_cast<int64_t>(LEAD_TICKS))
            return false;
        // Staleness uses the delayed PTS: PTS 90000 with a 100 ms delay gives 99000, which is
        // dropped when llPassedBefore is 100000.
        if (DelayedPts(frame) < llPassedBefore) {
            m_dqFrames.pop_front();
            m_nLeftOut.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        TakeFront(pvecRecord, plDelayMs);
        return true;
    }
    return false;
}

bool CMuxAudioHold::TakeOldBase(int64_t llOldClock, int64_t llNewClock, int64_t llMaxLead,
                                std::vector<BYTE> *pvecRecord, ULONG *plDelayMs)
{
    // The hold's stamps are 90 kHz, so the delayed PTS is scaled up to the 27 MHz clocks it is
    // compared with.
    const auto fnAudioClock = [](const HeldFrame &frame) { return DelayedPts(frame) * TS_CLOCK_PER_STAMP_TICK; };
    if (!FrontLeavesInOldBase(m_dqFrames, fnAudioClock, llOldClock, llNewClock, llMaxLead, &m_nLeftOut))
        return false;
    TakeFront(pvecRecord, plDelayMs);
    return true;
}

void CMuxAudioHold::TakeFront(std::vector<BYTE> *pvecRecord, ULONG *plDelayMs)
{
    // The swap moves the record without copying it; the caller's previous contents are discarded
    // with the popped frame.
    pvecRecord->swap(m_dqFrames.front().vecRecord);
    *plDelayMs = m_dqFrames.front().lDelayMs;
    m_dqFrames.pop_front();
}

int64_t CMuxAudioHold::DelayedPts(const HeldFrame &frame)
{
    return static_cast<int64_t>(reinterpret_cast<const tagSample *>(frame.vecRecord.data())->lTimeStamp) +
           static_cast<int64_t>(frame.lDelayMs) * TICKS_PER_MS;
}
