/*
 * Forks busy children that spin until Stop kills each with SIGKILL and then waits for it, so none
 * is left running or unreaped after the run.
 */
#include "busy_cpus.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

void CBusyCpus::Start(long nCount)
{
    if (nCount <= 0)
        nCount = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < nCount; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Volatile keeps the compiler from dropping the endless increment.
            volatile unsigned long long llSpin = 0;
            for (;;)
                llSpin = llSpin + 1;
        }
        if (pid > 0)
            m_vecPids.push_back(pid);
    }
}

void CBusyCpus::Stop()
{
    for (pid_t pid : m_vecPids)
        kill(pid, SIGKILL);
    for (pid_t pid : m_vecPids)
        waitpid(pid, nullptr, 0);
    m_vecPids.clear();
}
