// CPU time the software runtime spends on its callers' threads, encoding and
// processing pictures: the work the GPU does when the hardware runtime runs.
// The benchmarks read it to tell the runtime's share of the process's CPU
// from the program's own. Threads a codec starts itself (x264's slice
// threads when an encoder has more than one, x265's pool) are not counted.
#pragma once

// Nanoseconds so far, over every encoder and picture processor.
unsigned long long SwRuntimeCpuNs();

// Nanoseconds the calling thread has spent on a CPU so far (0 when the clock
// cannot be read).
unsigned long long SwThreadCpuNs();

// Adds the calling thread's CPU time from construction to destruction.
class CSwCpuSpan
{
public:
    CSwCpuSpan();
    ~CSwCpuSpan();
    CSwCpuSpan(const CSwCpuSpan &) = delete;
    CSwCpuSpan &operator=(const CSwCpuSpan &) = delete;

private:
    unsigned long long m_llStartNs;
};
