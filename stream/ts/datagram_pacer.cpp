#include "stream/ts/datagram_pacer.h"

#include <algorithm>

namespace {

// Below this the measured rate is not trusted (the first moments of a
// stream): the backlog alone sets the pace.
const int64_t RATE_WINDOW_MIN_US = 50000;
const double BITS_PER_BYTE = 8.0;
const double US_PER_SECOND = 1e6;
// A floor, so an idle stream's first datagram is not held for ever.
const double RATE_MIN_BPS = 64000.0;

} // namespace

void CDatagramPacer::Reset()
{
    m_dqSamples.clear();
    m_bSent = false;
    m_llLastDueUs = 0;
    m_nLastBytes = 0;
}

void CDatagramPacer::NoteWritten(uint64_t ullBytesWritten, int64_t llNowUs)
{
    if (m_dqSamples.empty() || llNowUs - m_dqSamples.back().llUs >= RATE_SAMPLE_US)
        m_dqSamples.push_back({llNowUs, ullBytesWritten});
    else
        m_dqSamples.back().ullBytes = std::max(m_dqSamples.back().ullBytes, ullBytesWritten);
    // Keep one sample at or beyond the window's start.
    while (m_dqSamples.size() > 2 && llNowUs - m_dqSamples[1].llUs >= RATE_WINDOW_US)
        m_dqSamples.pop_front();
}

double CDatagramPacer::RateBps(uint64_t ullBacklogBytes) const
{
    double dRate = RATE_MIN_BPS;
    bool bMeasured = false;
    if (m_dqSamples.size() > 1) {
        const int64_t llSpanUs = m_dqSamples.back().llUs - m_dqSamples.front().llUs;
        if (llSpanUs >= RATE_WINDOW_MIN_US) {
            bMeasured = true;
            dRate = std::max(dRate, static_cast<double>(m_dqSamples.back().ullBytes - m_dqSamples.front().ullBytes) *
                                        BITS_PER_BYTE * US_PER_SECOND / static_cast<double>(llSpanUs));
        }
    }
    double dDrain =
        static_cast<double>(ullBacklogBytes) * BITS_PER_BYTE * US_PER_SECOND / static_cast<double>(BACKLOG_DRAIN_US);
    if (bMeasured)
        dDrain = std::min(dDrain, CATCH_UP_FACTOR * dRate);
    return std::max(dRate, dDrain);
}

int64_t CDatagramPacer::NextDueUs(uint64_t ullBacklogBytes) const
{
    const double dGapUs = static_cast<double>(m_nLastBytes) * BITS_PER_BYTE * US_PER_SECOND / RateBps(ullBacklogBytes);
    return m_llLastDueUs + static_cast<int64_t>(dGapUs);
}

int64_t CDatagramPacer::WaitUs(uint64_t ullBacklogBytes, int64_t llNowUs) const
{
    if (!m_bSent)
        return 0;
    return std::max<int64_t>(0, NextDueUs(ullBacklogBytes) - llNowUs);
}

void CDatagramPacer::NoteSent(int nBytes, uint64_t ullBacklogBytes, int64_t llNowUs)
{
    // One sent before it was due (the caller's choice) is due when it left:
    // the schedule does not run ahead of the datagrams.
    const int64_t llDueUs = m_bSent ? std::min(NextDueUs(ullBacklogBytes), llNowUs) : llNowUs;
    m_llLastDueUs = std::max(llDueUs, llNowUs - BURST_ALLOWANCE_US);
    m_nLastBytes = nBytes;
    m_bSent = true;
}
