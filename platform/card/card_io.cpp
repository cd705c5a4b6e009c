#include "platform/card/card_io.h"

#include "platform/card/sim_card.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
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
    CCardIO *pCardIO = g_pCardIO.load(std::memory_order_acquire);
    if (pCardIO != nullptr) {
        return pCardIO;
    }
    std::call_once(g_CardIOOnce, CreateProcessCardIO);
    CCardIO *pExpected = nullptr;
    g_pCardIO.compare_exchange_strong(pExpected, g_pProcessCardIO, std::memory_order_acq_rel);
    return g_pCardIO.load(std::memory_order_acquire);
}

CCardIO *SetCardIO(CCardIO *pCardIO)
{
    return g_pCardIO.exchange(pCardIO, std::memory_order_acq_rel);
}
