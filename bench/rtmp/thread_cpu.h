// CPU time of this process's threads, read from /proc/self/task: per thread
// name (several threads of one name add up) and for the whole process.
#pragma once

#include <map>
#include <string>

typedef struct tagTaskCpu {
    std::string strName;
    unsigned long long llCpuNs = 0;
} TASK_CPU;

// Name and nanoseconds on a CPU per thread id, for the threads alive now.
std::map<int, TASK_CPU> ReadTaskCpuNs();
// Nanoseconds on a CPU per thread name, for the threads alive now.
std::map<std::string, unsigned long long> ReadThreadCpuNs();
// Nanoseconds spent runnable but waiting for a CPU, per thread name.
std::map<std::string, unsigned long long> ReadThreadWaitNs();
// Nanoseconds on a CPU of the whole process so far (user and system).
unsigned long long ReadProcessCpuNs();
