// What the benchmarks read of their own process and of the machine: the
// load average, the host's steal time, resident memory and its peak.
#pragma once

#include <string>

// The first line of /proc/loadavg: the machine's load besides the run.
std::string LoadAverage();
// Time the host held this virtual machine's CPUs from them, all CPUs
// together, in milliseconds since boot (0 on a machine of its own).
double HostStealMs();
// A field of a process's status file in kB ("VmRSS", "VmHWM"); 0 when
// absent. This process's unless another one's file is given.
long long StatusKb(const char *pszField, const std::string &strStatusFile = "/proc/self/status");
// Starts the process's peak resident memory (VmHWM) afresh from what it holds
// now; false when the kernel does not allow it.
bool ResetPeakResident();
