/*
 * Runs one probe thread for each CPU the process may use. Each thread is pinned to its CPU and
 * raised to SCHED_FIFO when permitted, then wakes every millisecond and measures how late it woke.
 * The threads fold their lateness into one shared atomic maximum, and each keeps a private list of
 * stalls that is appended to the shared list under the mutex only when the thread stops. Finish
 * sets the stop flag, joins the threads and then builds the figures, which the STALL_FIGURES
 * queries search by time window.
 */
#include "stall_probe.h"

#include "process_status.h"
#include "stream/ts/ts_clock.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

namespace {

const auto PROBE_PERIOD = std::chrono::milliseconds(1);

bool Overlaps(const STALL &stall, int64_t llFromUs, int64_t llToUs)
{
    // A stall covers the span back from its wake-up by its length. For example, llEndUs 10000 with
    // dMs 7 starts at 3000, so it overlaps [2000, 5000] but not [11000, 12000]; both ends of the
    // window count.
    const int64_t llStartUs = stall.llEndUs - static_cast<int64_t>(stall.dMs * 1000);
    return stall.llEndUs >= llFromUs && llStartUs <= llToUs;
}

} // namespace

bool STALL_FIGURES::GetLongestIn(int64_t llFromUs, int64_t llToUs, STALL *pStall) const
{
    bool bFound = false;
    for (const STALL &stall : vecStalls) {
        // Only a strictly longer stall replaces the one held, so among stalls of equal length the
        // earliest in the list wins. pStall is read only once something was found.
        if (!Overlaps(stall, llFromUs, llToUs) || (bFound && stall.dMs <= pStall->dMs))
            continue;
        *pStall = stall;
        bFound = true;
    }
    return bFound;
}

int STALL_FIGURES::CountCPUsIn(int64_t llFromUs, int64_t llToUs) const
{
    // The set counts each CPU once, however many of its stalls fall in the window; the count is
    // zero when none does.
    std::set<int> setCPUs;
    for (const STALL &stall : vecStalls) {
        if (Overlaps(stall, llFromUs, llToUs))
            setCPUs.insert(stall.nCPU);
    }
    return static_cast<int>(setCPUs.size());
}

CStallProbe::CStallProbe() : m_dStealStartMs(HostStealMs())
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, a single probe runs on CPU 0.
    if (0 != sched_getaffinity(0, sizeof(set), &set))
        CPU_SET(0, &set);
    for (int nCPU = 0; nCPU < CPU_SETSIZE; ++nCPU) {
        if (CPU_ISSET(nCPU, &set))
            m_vecThreads.emplace_back(&CStallProbe::Run, this, nCPU);
    }
}

CStallProbe::~CStallProbe()
{
    Finish();
}

STALL_FIGURES CStallProbe::Finish()
{
    m_bStop.store(true);
    for (std::thread &thread : m_vecThreads) {
        if (thread.joinable())
            thread.join();
    }
    STALL_FIGURES figures;
    // True only when every started thread got SCHED_FIFO.
    figures.bRealTime = m_nRealTime.load() == static_cast<int>(m_vecThreads.size());
    figures.dLongestMs = static_cast<double>(m_llLongestNs.load()) / 1e6;
    figures.dStealMs = HostStealMs() - m_dStealStartMs;
    std::lock_guard<std::mutex> lock(m_Mutex);
    figures.vecStalls = m_vecStalls;
    return figures;
}

void CStallProbe::Run(int nCPU)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(nCPU, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    pthread_setname_np(pthread_self(), (STALL_PROBE_THREAD_PREFIX + std::to_string(nCPU)).c_str());
    sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (0 == pthread_setschedparam(pthread_self(), SCHED_FIFO, &param))
        m_nRealTime.fetch_add(1);
    std::vector<STALL> vecStalls;
    auto due = std::chrono::steady_clock::now() + PROBE_PERIOD;
    while (!m_bStop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(due);
        const auto now = std::chrono::steady_clock::now();
        const long long llLateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
        long long llLongestNs = m_llLongestNs.load(std::memory_order_relaxed);
        // On failure compare_exchange_weak reloads llLongestNs. The loop therefore ends once this
        // value is stored or another thread has stored a larger one.
        while (llLateNs > llLongestNs && !m_llLongestNs.compare_exchange_weak(llLongestNs, llLateNs))
            ;
        if (static_cast<double>(llLateNs) / 1e6 >= STALL_NOTED_MS)
            vecStalls.push_back({MonotonicUs(), static_cast<double>(llLateNs) / 1e6, nCPU});
        // The next deadline counts from the wake-up, not from the missed deadline, so a 7 ms
        // oversleep is noted once and does not make the following periods late as well.
        due = now + PROBE_PERIOD;
    }
    // Stalls are merged once, at the end, so the probing loop itself takes no lock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_vecStalls.insert(m_vecStalls.end(), vecStalls.begin(), vecStalls.end());
}
