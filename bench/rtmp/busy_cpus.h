// A busy loop on every CPU, each a child process at the program's own
// priority: for runs that measure on a machine loaded on every core.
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

    // One busy process per online CPU.
    void Start();
    // Ends them (also on destruction).
    void Stop();

private:
    std::vector<pid_t> m_vecPids;
};
