/*
 * Holds process-wide counts of open and expected encoders as atomics, and helpers that size
 * encoder threads from the core count. SwTakeEncoderSeat and SwGiveEncoderSeat are meant to be
 * called in pairs.
 */
#include "platform/mfx/sw/sw_threads.h"

#include <algorithm>
#include <atomic>

#include <unistd.h>

namespace {

std::atomic<int> g_nOpenEncoders(0);
std::atomic<int> g_nExpectedEncoders(0);

} // namespace

int SwCodecThreads(int nCores, int nEncoders)
{
    // For example, 16 cores shared by 3 encoders give 5 threads each; zero or negative inputs
    // count as 1.
    return std::max(1, std::max(1, nCores) / std::max(1, nEncoders));
}

int SwMachineCores()
{
    // If sysconf fails or reports 0, the result is 1.
    const long nCpus = sysconf(_SC_NPROCESSORS_ONLN);
    return nCpus > 0 ? static_cast<int>(nCpus) : 1;
}

int SwOpenEncoders()
{
    return g_nOpenEncoders.load();
}

int SwTakeEncoderSeat()
{
    // Returns the count including this encoder.
    return g_nOpenEncoders.fetch_add(1) + 1;
}

void SwGiveEncoderSeat()
{
    g_nOpenEncoders.fetch_sub(1);
}

void SwSetExpectedEncoders(int nEncoders)
{
    // A negative value is stored as 0.
    g_nExpectedEncoders.store(nEncoders > 0 ? nEncoders : 0);
}

int SwExpectedEncoders()
{
    return g_nExpectedEncoders.load();
}

int SwX265FrameThreads(int nThreads)
{
    // 8 or more threads give 3, 4 to 7 give 2, and fewer give 1.
    return nThreads >= 8 ? 3 : nThreads >= 4 ? 2 : 1;
}
