/*
 * Runs a single probe thread that tries SCHED_FIFO at top priority, wakes every millisecond and
 * keeps the largest lateness in an atomic. Steal time is read from /proc/stat at construction and
 * again in Finish. Finish stops and joins the thread before reading the figures, so the values it
 * reports no longer change.
 */
#include "stall_probe.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const auto PROBE_PERIOD = std::chrono::milliseconds(1);

// The "cpu" line of /proc/stat: the eighth figure is steal, in clock ticks.
double ReadStealMs()
{
    std::ifstream file("/proc/stat");
    std::string strLine;
    if (!std::getline(file, strLine) || strLine.compare(0, 4, "cpu ") != 0)
        return 0;
    std::istringstream fields(strLine.substr(4));
    unsigned long long allTicks[8] = {};
    for (unsigned long long &llTicks : allTicks)
        fields >> llTicks;
    // Ticks become milliseconds by the clock tick rate, so 250 ticks at 100 per second give 2500
    // ms. A missing or malformed first line gives 0.
    return static_cast<double>(allTicks[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

// Steal is read before the thread starts. m_Thread is the last member, so every field the thread
// uses exists when it runs.
CStallProbe::CStallProbe() : m_dStealStartMs(ReadStealMs()), m_Thread(&CStallProbe::Run, this) {}

CStallProbe::~CStallProbe()
{
    Finish();
}

STALL_FIGURES CStallProbe::Finish()
{
    m_bStop.store(true);
    if (m_Thread.joinable())
        m_Thread.join();
    STALL_FIGURES figures;
    figures.bRealTime = m_bRealTime.load();
    figures.dLongestMs = static_cast<double>(m_llLongestNs.load()) / 1e6;
    figures.dStealMs = ReadStealMs() - m_dStealStartMs;
    return figures;
}

void CStallProbe::Run()
{
    sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    m_bRealTime.store(0 == pthread_setschedparam(pthread_self(), SCHED_FIFO, &param));
    auto due = std::chrono::steady_clock::now() + PROBE_PERIOD;
    while (!m_bStop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(due);
        const auto now = std::chrono::steady_clock::now();
        const long long llLateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
        // A load followed by a store is enough here because this thread is the only writer.
        if (llLateNs > m_llLongestNs.load(std::memory_order_relaxed))
            m_llLongestNs.store(llLateNs, std::memory_order_relaxed);
        due = now + PROBE_PERIOD;
    }
}
