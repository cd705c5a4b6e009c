// Holds up one thread of another process now and then, as a machine whose
// processors are all busy keeps a thread off them, while the process's other
// threads go on: ptrace stops the thread and lets it go on again.
//
// ptrace binds the thread to the tracing thread: every call on one object
// comes from the thread that made it. The destructor stops the thread once
// more and detaches from it, so that it never stays traced once the object is
// gone (a traced thread keeps its process from being reaped, and the
// sanitizers' leak check, which traces every thread itself, from running).
// Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>

// The id of the thread of process nPid named strName (its comm, as
// /proc/<pid>/task/<tid>/comm shows it), polled until it appears within
// nTimeoutMs; 0 when none does.
pid_t WaitForThreadNamed(pid_t nPid, const std::string &strName, int nTimeoutMs);

class CThreadPause
{
public:
    // Seizes the thread without stopping it.
    explicit CThreadPause(pid_t nTid);
    ~CThreadPause();
    CThreadPause(const CThreadPause &) = delete;
    CThreadPause &operator=(const CThreadPause &) = delete;

    // The thread is traced by this object (seized, not yet detached or gone).
    bool IsSeized() const { return m_bSeized; }
    // Stops the thread, keeps it stopped for nMs and lets it go on; false
    // when it could not be stopped (it is gone, or did not stop in time).
    bool Pause(int nMs);
    // Lets the thread run for nMs, passing on every signal it is sent
    // meanwhile (a traced thread stops at each until its tracer lets it on).
    void Run(int nMs);
    // Pauses that took effect.
    int GetPauseCount() const { return m_nPauses; }
    // Stops the thread once more and lets it go for good.
    void Detach();

private:
    // Interrupts the thread and waits for its stop, passing on the signals
    // it stops at before; false when it did not stop.
    bool Stop();
    // Takes in one stop of the thread without waiting: 1 when it stopped on
    // the interrupt, 0 when there was nothing or a signal it went on with,
    // -1 when the thread is gone.
    int TakeStop();

    pid_t m_nTid;
    bool m_bSeized;
    int m_nPauses;
};
