#include "e2e/thread_pause.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// A thread stops on an interrupt at once, unless it sits in an
// uninterruptible wait: the bound only turns a hang into a failure.
const int STOP_WAIT_MS = 10000;
// How often a thread's stops are looked for while it runs or stops.
const std::chrono::microseconds STOP_POLL(500);
const std::chrono::milliseconds THREAD_POLL(10);

std::chrono::steady_clock::time_point After(int nMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
}

// The thread's name, as the kernel keeps it; empty when it is gone.
std::string ThreadName(pid_t nPid, const std::string &strTid)
{
    std::ifstream comm("/proc/" + std::to_string(nPid) + "/task/" + strTid + "/comm");
    std::string strName;
    std::getline(comm, strName);
    return strName;
}

pid_t FindThreadNamed(pid_t nPid, const std::string &strName)
{
    DIR *pDir = opendir(("/proc/" + std::to_string(nPid) + "/task").c_str());
    if (pDir == nullptr)
        return 0;
    pid_t nTid = 0;
    while (const dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] != '.' && ThreadName(nPid, pEntry->d_name) == strName) {
            nTid = static_cast<pid_t>(std::stol(pEntry->d_name));
            break;
        }
    }
    closedir(pDir);
    return nTid;
}

} // namespace

pid_t WaitForThreadNamed(pid_t nPid, const std::string &strName, int nTimeoutMs)
{
    const auto deadline = After(nTimeoutMs);
    pid_t nTid = FindThreadNamed(nPid, strName);
    while (nTid == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(THREAD_POLL);
        nTid = FindThreadNamed(nPid, strName);
    }
    return nTid;
}

CThreadPause::CThreadPause(pid_t nTid)
    : m_nTid(nTid), m_bSeized(nTid > 0 && 0 == ptrace(PTRACE_SEIZE, nTid, nullptr, nullptr)), m_nPauses(0)
{
}

CThreadPause::~CThreadPause()
{
    Detach();
}

bool CThreadPause::Pause(int nMs)
{
    if (!Stop())
        return false;
    ++m_nPauses;
    // Signals sent to it meanwhile wait for it, as for a thread off the
    // processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
    if (0 != ptrace(PTRACE_CONT, m_nTid, nullptr, nullptr))
        m_bSeized = false;
    return true;
}

void CThreadPause::Run(int nMs)
{
    const auto deadline = After(nMs);
    while (m_bSeized && std::chrono::steady_clock::now() < deadline) {
        TakeStop();
        std::this_thread::sleep_for(STOP_POLL);
    }
    std::this_thread::sleep_until(deadline);
}

void CThreadPause::Detach()
{
    if (Stop())
        ptrace(PTRACE_DETACH, m_nTid, nullptr, nullptr);
    // A thread that did not stop cannot be detached: it is let go when this
    // process ends.
    m_bSeized = false;
}

bool CThreadPause::Stop()
{
    if (!m_bSeized)
        return false;
    if (0 != ptrace(PTRACE_INTERRUPT, m_nTid, nullptr, nullptr)) {
        m_bSeized = false;
        return false;
    }
    const auto deadline = After(STOP_WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        const int nStop = TakeStop();
        if (nStop != 0)
            return nStop > 0;
        std::this_thread::sleep_for(STOP_POLL);
    }
    return false;
}

int CThreadPause::TakeStop()
{
    int nStatus = 0;
    const pid_t nWaited = waitpid(m_nTid, &nStatus, __WALL | WNOHANG);
    if (nWaited == 0)
        return 0;
    if (nWaited < 0 || !WIFSTOPPED(nStatus)) {
        m_bSeized = false; // it ended
        return -1;
    }
    // An interrupt (or a stop of the whole process) shows as an event stop;
    // any other stop is the delivery of a signal, which goes on to the
    // thread. A pending interrupt stops it right after.
    if (nStatus >> 16 == PTRACE_EVENT_STOP)
        return 1;
    if (0 != ptrace(PTRACE_CONT, m_nTid, nullptr, reinterpret_cast<void *>(static_cast<long>(WSTOPSIG(nStatus))))) {
        m_bSeized = false;
        return -1;
    }
    return 0;
}
