#include "foundation/memory_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>

namespace {

const size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;

// Writes one byte into a fresh 2 MiB region that asks for a huge page, as
// x264 does with its large buffers, and counts the region's pages then in
// memory.
long ResidentPagesAfterOneWrite()
{
    const int64_t llPage = sysconf(_SC_PAGESIZE);
    void *pMap = mmap(nullptr, 2 * HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (MAP_FAILED == pMap)
        return -1;
    const uintptr_t lAligned = (reinterpret_cast<uintptr_t>(pMap) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    unsigned char *pRegion = reinterpret_cast<unsigned char *>(lAligned);
    madvise(pRegion, HUGE_PAGE_BYTES, MADV_HUGEPAGE);
    pRegion[0] = 1;
    const int64_t llResident = ResidentBytes(pRegion, HUGE_PAGE_BYTES);
    const long lResident = llResident < 0 ? -1 : static_cast<long>(llResident / llPage);
    munmap(pMap, 2 * HUGE_PAGE_BYTES);
    return lResident;
}

} // namespace

// Where the machine hands out a huge page for such a region, the switch must
// keep the region to the one page written.
TEST(HugePages, SwitchedOffOneWriteBringsInOnePage)
{
    const int nWas = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    ASSERT_GE(nWas, 0);
    ASSERT_EQ(0, prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0));
    const long lAllowed = ResidentPagesAfterOneWrite();
    ASSERT_GT(lAllowed, 0);
    if (lAllowed == 1) {
        prctl(PR_SET_THP_DISABLE, nWas, 0, 0, 0);
        GTEST_SKIP() << "this machine gave no huge page to a region that asked for one";
    }

    ASSERT_TRUE(DisableTransparentHugePages());
    const long lSwitchedOff = ResidentPagesAfterOneWrite();
    prctl(PR_SET_THP_DISABLE, nWas, 0, 0, 0);
    EXPECT_EQ(1, lSwitchedOff) << "with huge pages allowed the write brought in " << lAllowed << " pages";
}
