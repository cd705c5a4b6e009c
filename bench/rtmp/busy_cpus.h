// Busy loops, by default one on every CPU, each a child process at the
// program's own priority: for runs that measure on a machine loaded on every
// core.
#pragma once

#include <sys/types.h>

#include <vector>

class CBusyCpus
{
public:
    CBusyCpus() = default;
    ~CBusyCpus() { Stop(); }
    CBusyCpus(const CBusyCpus &) = delete;
    CBusyCpus &operator=(const CBusyCpus &) = delete;

    // nCount busy processes; one per online CPU when nCount is 0.
    void Start(long nCount = 0);
    // Ends them (also on destruction).
    void Stop();

private:
    std::vector<pid_t> m_vecPids;
};
