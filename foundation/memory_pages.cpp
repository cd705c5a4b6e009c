#include "foundation/memory_pages.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

bool DisableTransparentHugePages()
{
    return 0 == prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

int64_t ResidentBytes(const void *pStart, size_t nLength)
{
    const uintptr_t lPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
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
