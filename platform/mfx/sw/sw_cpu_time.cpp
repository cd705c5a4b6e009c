/*
 * Sums, into one process-wide atomic counter read by SwRuntimeCpuNs, the calling thread's CPU time
 * that each CSwCpuSpan measures between its construction and destruction.
 */
#include "platform/mfx/sw/sw_cpu_time.h"

#include <atomic>

#include <time.h>

namespace {

std::atomic<unsigned long long> g_llRuntimeCpuNs(0);

} // namespace

unsigned long long SwThreadCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

unsigned long long SwRuntimeCpuNs()
{
    return g_llRuntimeCpuNs.load(std::memory_order_relaxed);
}

CSwCpuSpan::CSwCpuSpan()
    : m_llStartNs(SwThreadCpuNs())
{
}

CSwCpuSpan::~CSwCpuSpan()
{
    const unsigned long long llEndNs = SwThreadCpuNs();
    // An end reading of 0, from a failed clock read, adds nothing.
    if (llEndNs > m_llStartNs)
        g_llRuntimeCpuNs.fetch_add(llEndNs - m_llStartNs, std::memory_order_relaxed);
}
