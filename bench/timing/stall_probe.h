// Measures how long the machine itself stood still while a run took place: a
// thread at the highest real-time priority sleeps a millisecond at a time
// and keeps the longest it overslept, and the host's steal time (a virtual
// machine's CPUs held by its host) is read before and after. A PCR interval
// or audio hole that grows by as much as the probe overslept shows the
// machine stopping everything, not the program falling behind. Without the
// right to real-time priority the probe runs at normal priority and says so.
#pragma once

#include <atomic>
#include <thread>

typedef struct tagStallFigures {
    bool bRealTime = false;   // the probe ran at real-time priority
    double dLongestMs = 0;    // its longest wake-up past the due time
    double dStealMs = 0;      // the host's steal time, all CPUs together
} STALL_FIGURES;

class CStallProbe
{
public:
    CStallProbe();
    ~CStallProbe();
    CStallProbe(const CStallProbe &) = delete;
    CStallProbe &operator=(const CStallProbe &) = delete;

    // Stops the probe; the figures of its whole life.
    STALL_FIGURES Finish();

private:
    void Run();

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRealTime{false};
    std::atomic<long long> m_llLongestNs{0};
    double m_dStealStartMs = 0;
    std::thread m_Thread;
};
