/*
 * Implements the card interface. The real card forwards each call to its system call, and its
 * WaitReady polls the node beside an optional wake descriptor. The process's card is chosen once,
 * and SetCardIO can override it through a single atomic pointer.
 */
#include "platform/card/card_io.h"

#include "platform/card/sim_card.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

uint64_t CCardIO::ClockUs()
{
    return CardMonotonicUs();
}

uint64_t CardMonotonicUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

int CRealCardIO::Open(const char *pPath, int nFlags)
{
    return ::open(pPath, nFlags);
}

int CRealCardIO::Close(int nfd)
{
    return ::close(nfd);
}

int CRealCardIO::Ioctl(int nfd, unsigned long nRequest, void *pArg)
{
    return ::ioctl(nfd, nRequest, pArg);
}

void *CRealCardIO::Mmap(void *pAddr, size_t nLength, int nProt, int nFlags, int nfd, off_t nOffset)
{
    return ::mmap(pAddr, nLength, nProt, nFlags, nfd, nOffset);
}

int CRealCardIO::Munmap(void *pAddr, size_t nLength)
{
    return ::munmap(pAddr, nLength);
}

int CRealCardIO::WaitReady(int nfd, int nWakefd, int nTimeoutMs)
{
    pollfd aFds[2] = {{nfd, POLLIN, 0}, {nWakefd, POLLIN, 0}};
    // A negative wake descriptor leaves the second entry out, so only the node is polled.
    const nfds_t nCount = nWakefd >= 0 ? 2 : 1;
    // A poll interrupted by a signal gives 0, not ready, instead of a failure.
    if (::poll(aFds, nCount, nTimeoutMs) < 0)
        return EINTR == errno ? 0 : -1;
    // The wake descriptor is checked before the node, so a wake returns 0 even when the node is
    // ready as well.
    if (nCount > 1 && 0 != aFds[1].revents)
        return 0;
    if (0 != (aFds[0].revents & POLLNVAL)) {
        errno = EBADF;
        return -1;
    }
    if (0 != (aFds[0].revents & POLLERR)) {
        // The driver's answer for a node that does not stream: nothing comes
        // by itself, so the time is waited out instead of asking again.
        WaitCardWake(nWakefd, static_cast<long long>(nTimeoutMs) * 1000);
        return 0;
    }
    return 0 != (aFds[0].revents & POLLIN) ? 1 : 0;
}

bool WaitCardWake(int nWakefd, long long llTimeoutUs)
{
    const long long llUs = llTimeoutUs > 0 ? llTimeoutUs : 0;
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(llUs / 1000000);
    // The timeout is split into seconds and nanoseconds: 1500000 us gives 1 s and 500000000 ns.
    timeout.tv_nsec = static_cast<long>(llUs % 1000000) * 1000;
    if (nWakefd < 0) {
        // nanosleep writes the time left back into timeout, so after a signal the sleep resumes
        // for the remainder only.
        while (-1 == nanosleep(&timeout, &timeout) && EINTR == errno) {
        }
        return false;
    }
    pollfd wake = {nWakefd, POLLIN, 0};
    // A timeout or a ppoll failure gives false; true only when the wake descriptor reported an
    // event.
    return ::ppoll(&wake, 1, &timeout, nullptr) > 0 && 0 != wake.revents;
}

namespace {

std::atomic<CCardIO *> g_pCardIO{nullptr};
CCardIO *g_pProcessCardIO = nullptr;
std::once_flag g_CardIOOnce;

void CreateProcessCardIO()
{
    const char *pChoice = std::getenv("KORVANE_CARD");
    if (pChoice != nullptr && std::strcmp(pChoice, "sim") == 0) {
        // Lives as long as the process: device objects may still reach it
        // from the signal handler while the process ends.
        g_pProcessCardIO = new CSimCard();
        return;
    }
    static CRealCardIO s_RealCardIO;
    g_pProcessCardIO = &s_RealCardIO;
}

} // namespace

CCardIO *GetCardIO()
{
    // Once a card is installed, whether by an earlier call or by SetCardIO, this load is all the
    // call does.
    CCardIO *pCardIO = g_pCardIO.load(std::memory_order_acquire);
    if (pCardIO != nullptr) {
        return pCardIO;
    }
    // call_once makes the process card only once, even for racing first calls. The
    // compare-exchange then installs it only if no card was set meanwhile, and the final load
    // returns whichever card won.
    std::call_once(g_CardIOOnce, CreateProcessCardIO);
    CCardIO *pExpected = nullptr;
    g_pCardIO.compare_exchange_strong(pExpected, g_pProcessCardIO, std::memory_order_acq_rel);
    return g_pCardIO.load(std::memory_order_acquire);
}

CCardIO *SetCardIO(CCardIO *pCardIO)
{
    return g_pCardIO.exchange(pCardIO, std::memory_order_acq_rel);
}
