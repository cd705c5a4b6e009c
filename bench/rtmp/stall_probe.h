// Measures how long the machine itself stood still while a run took place:
// on every CPU a thread pinned to it, at the highest real-time priority,
// sleeps a millisecond at a time and notes each time it overslept by more
// than STALL_NOTED_MS, and the host's steal time (a virtual machine's CPUs
// held by its host) is read before and after. A PCR interval or audio hole
// that grows by as much as a probe overslept at that moment shows the
// machine stopping, not the program falling behind. Without the right to
// real-time priority the probes run at normal priority and say so. The
// probes' threads are named STALL_PROBE_THREAD_PREFIX and their CPU number,
// so a benchmark can leave their CPU time out of the process's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Oversleeps from this long on are noted with their time.
const double STALL_NOTED_MS = 5.0;
const char *const STALL_PROBE_THREAD_PREFIX = "probe-cpu";

typedef struct tagStall {
    int64_t llEndUs = 0; // monotonic time the probe woke up
    double dMs = 0;      // how long past its due time
    int nCPU = 0;
} STALL;

typedef struct tagStallFigures {
    bool bRealTime = false;   // every probe ran at real-time priority
    double dLongestMs = 0;    // the longest oversleep of any probe
    double dStealMs = 0;      // the host's steal time, all CPUs together
    std::vector<STALL> vecStalls; // the noted ones, by CPU then time

    // The longest noted stall that overlaps [llFromUs, llToUs]; false when
    // none does.
    bool GetLongestIn(int64_t llFromUs, int64_t llToUs, STALL *pStall) const;
    // How many CPUs had a noted stall that overlaps [llFromUs, llToUs].
    int CountCPUsIn(int64_t llFromUs, int64_t llToUs) const;
} STALL_FIGURES;

class CStallProbe
{
public:
    CStallProbe();
    ~CStallProbe();
    CStallProbe(const CStallProbe &) = delete;
    CStallProbe &operator=(const CStallProbe &) = delete;

    // Stops the probes; the figures of their whole life.
    STALL_FIGURES Finish();

private:
    void Run(int nCPU);

    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nRealTime{0};
    std::atomic<long long> m_llLongestNs{0};
    double m_dStealStartMs = 0;
    std::mutex m_Mutex;
    std::vector<STALL> m_vecStalls;
    std::vector<std::thread> m_vecThreads;
};
