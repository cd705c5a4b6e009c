// What the benchmarks read of their own process and of the machine: the
// load average, resident memory and its peak.
#pragma once

#include <string>

// The first line of /proc/loadavg: the machine's load besides the run.
std::string LoadAverage();
// A field of a process's status file in kB ("VmRSS", "VmHWM"); 0 when
// absent. This process's unless another one's file is given.
long long StatusKb(const char *pszField, const std::string &strStatusFile = "/proc/self/status");
// Starts the process's peak resident memory (VmHWM) afresh from what it holds
// now; false when the kernel does not allow it.
bool ResetPeakResident();
