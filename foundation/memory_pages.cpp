/*
 * Asks the kernel about the process's pages, and gives pages back, through prctl, mincore and
 * madvise. Each range is widened or narrowed to whole pages, using a page size read once from
 * sysconf.
 */
#include "foundation/memory_pages.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

bool DisableTransparentHugePages()
{
    return 0 == prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

namespace {

uintptr_t PageBytes()
{
    static const uintptr_t s_lPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return s_lPage;
}

} // namespace

int64_t ResidentBytes(const void *pStart, size_t nLength)
{
    const uintptr_t lPage = PageBytes();
    // Rounds outward. With 4096-byte pages, 10 bytes from 0x1ffa span 0x1000 to 0x3000, so two
    // pages. mincore then fills one byte per page, whose low bit marks it resident.
    const uintptr_t lFirst = reinterpret_cast<uintptr_t>(pStart) & ~(lPage - 1);
    const uintptr_t lEnd = (reinterpret_cast<uintptr_t>(pStart) + nLength + lPage - 1) & ~(lPage - 1);
    std::vector<unsigned char> vecIn((lEnd - lFirst) / lPage);
    if (0 != mincore(reinterpret_cast<void *>(lFirst), lEnd - lFirst, vecIn.data()))
        return -1;
    int64_t llBytes = 0;
    for (unsigned char byPage : vecIn)
        llBytes += (byPage & 1) ? static_cast<int64_t>(lPage) : 0;
    return llBytes;
}

uint8_t *ReleaseWholePages(uint8_t *pFrom, uint8_t *pTo)
{
    const uintptr_t lPage = PageBytes();
    // Rounds inward. With 4096-byte pages, pFrom 0x1010 and pTo 0x3100 give 0x2000 to 0x3000, one
    // page released, and the result is 0x3000.
    const uintptr_t lStart = (reinterpret_cast<uintptr_t>(pFrom) + lPage - 1) & ~(lPage - 1);
    const uintptr_t lEnd = reinterpret_cast<uintptr_t>(pTo) & ~(lPage - 1);
    if (lEnd <= lStart)
        return pFrom;
    madvise(reinterpret_cast<void *>(lStart), lEnd - lStart, MADV_DONTNEED);
    return pFrom + (lEnd - reinterpret_cast<uintptr_t>(pFrom));
}
