// The one way to the capture card: every open, request, mapping and close of
// a card device node goes through a CCardIO. The real implementation makes the
// system calls on /dev/video%d; the simulated card (sim_card.h) answers them
// as the card's driver does. Every operation keeps the system calls' contract:
// -1 (or MAP_FAILED) with errno set on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class CCardIO {
public:
    virtual ~CCardIO() = default;

    virtual int Open(const char *pPath, int nFlags) = 0;
    virtual int Close(int nfd) = 0;
    virtual int Ioctl(int nfd, unsigned long nRequest, void *pArg) = 0;
    virtual void *Mmap(void *pAddr, size_t nLength, int nProt, int nFlags, int nfd, off_t nOffset) = 0;
    virtual int Munmap(void *pAddr, size_t nLength) = 0;
    // The card's clock in microseconds, the time base of its buffers' time
    // stamps: the monotonic clock, as the driver stamps them.
    virtual uint64_t ClockUs();
    // Waits, as poll(2) on node nfd beside the wake descriptor nWakefd (-1:
    // none), until the node has a buffer to dequeue, nWakefd is readable or
    // nTimeoutMs passed: 1 when the node is ready, 0 otherwise (woken, timed
    // out, or a node that cannot become ready by itself, as one that does
    // not stream: then the time is waited out on nWakefd), -1 with errno set
    // for a descriptor that is not open.
    virtual int WaitReady(int nfd, int nWakefd, int nTimeoutMs) = 0;
};

// Microseconds of the monotonic clock.
uint64_t CardMonotonicUs();

// The system calls on the real device nodes.
class CRealCardIO : public CCardIO {
public:
    int Open(const char *pPath, int nFlags) override;
    int Close(int nfd) override;
    int Ioctl(int nfd, unsigned long nRequest, void *pArg) override;
    void *Mmap(void *pAddr, size_t nLength, int nProt, int nFlags, int nfd, off_t nOffset) override;
    int Munmap(void *pAddr, size_t nLength) override;
    int WaitReady(int nfd, int nWakefd, int nTimeoutMs) override;
};

// Waits until nWakefd (-1: none, a plain sleep) is readable or llTimeoutUs
// passed; true when it is readable.
bool WaitCardWake(int nWakefd, long long llTimeoutUs);

// The card of this process. Chosen once, on the first call: the simulated
// card when the environment variable KORVANE_CARD is "sim", else the real
// nodes. After the first call this is one atomic load, safe in a signal
// handler.
CCardIO *GetCardIO();

// Replaces the card of this process (tests drive a simulated card of their
// own). The caller keeps ownership and restores the previous card (returned)
// before deleting its own.
CCardIO *SetCardIO(CCardIO *pCardIO);
