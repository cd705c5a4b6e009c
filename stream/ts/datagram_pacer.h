// The departure times of one output's UDP or RTP datagrams. A transport
// stream is written in bursts (a key frame is hundreds of packets at once,
// a PCR-only packet stands alone), but a receiver and the network between
// expect it at an even pace: each datagram leaves one datagram's worth of
// the stream's rate after the one before. The rate is what the stream
// carried over the last second, raised while the backlog would take longer
// than BACKLOG_DRAIN_US to leave at it, so a key frame spreads over the
// frames after it and the delay it adds stays bounded; raised at most to
// CATCH_UP_FACTOR times that rate, so a backlog the machine left (a sender
// that did not run for a second) drains at a pace too, not as one burst. A
// sender that woke up late may catch up BURST_ALLOWANCE_US of the schedule
// at once, no more.
//
// Times are the caller's microseconds (injected in tests); not locked: the
// send thread alone uses it.
#pragma once

#include <cstdint>
#include <deque>

class CDatagramPacer
{
public:
    static const int64_t RATE_WINDOW_US = 1000000;
    static const int64_t BACKLOG_DRAIN_US = 100000;
    static const int64_t BURST_ALLOWANCE_US = 2000;
    static constexpr double CATCH_UP_FACTOR = 2.0;
    // The rate is sampled at most this often.
    static const int64_t RATE_SAMPLE_US = 10000;

    void Reset();
    // The running count of bytes written into the stream, at llNowUs.
    void NoteWritten(uint64_t ullBytesWritten, int64_t llNowUs);
    // Microseconds until the next datagram may leave with ullBacklogBytes
    // waiting (its own included); 0: now.
    int64_t WaitUs(uint64_t ullBacklogBytes, int64_t llNowUs) const;
    // A datagram carrying nBytes of the stream (as NoteWritten counts them:
    // no RTP header, no null packets completing it) left at llNowUs;
    // ullBacklogBytes were waiting before it (its own included). One that
    // left before it was due counts as due then.
    void NoteSent(int nBytes, uint64_t ullBacklogBytes, int64_t llNowUs);

private:
    // The rate in force with ullBacklogBytes waiting, bit/s.
    double RateBps(uint64_t ullBacklogBytes) const;
    // When the datagram after the last one is due.
    int64_t NextDueUs(uint64_t ullBacklogBytes) const;

    struct RateSample {
        int64_t llUs;
        uint64_t ullBytes;
    };
    std::deque<RateSample> m_dqSamples;
    bool m_bSent = false;
    int64_t m_llLastDueUs = 0;
    int m_nLastBytes = 0;
};
