// Free-surface search and release of a pool.
#include "encode/sample_common/sample_surface.h"
#include "encode/sample_common/sample_time.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Pool builds value-initialised surfaces where only Data.Locked differs, taken from vecLocked.
std::vector<mfxFrameSurface1> Pool(const std::vector<mfxU16> &vecLocked)
{
    std::vector<mfxFrameSurface1> vecPool(vecLocked.size());
    for (size_t i = 0; i < vecLocked.size(); ++i) {
        vecPool[i] = mfxFrameSurface1();
        vecPool[i].Data.Locked = vecLocked[i];
    }
    return vecPool;
}

// The result is the first surface among the first nCount whose Locked is 0, whatever the lock
// counts of the others. For {2, 1, 3, 0} that is index 3, and with nCount 0 there is nothing to
// search.
TEST(SampleSurface, FreeSurfaceIndexIsTheFirstUnlocked)
{
    static const struct {
        std::vector<mfxU16> vecLocked;
        mfxU16 nCount; // surfaces searched
        mfxU16 nWant;
    } cases[] = {
        {{0, 0, 0}, 3, 0},
        {{1, 0, 0}, 3, 1},
        {{2, 1, 3, 0}, 4, 3},
        {{1, 1, 1}, 3, MSDK_INVALID_SURF_IDX},
        {{1, 1, 0}, 2, MSDK_INVALID_SURF_IDX}, // the free one lies beyond the count
        {{0}, 0, MSDK_INVALID_SURF_IDX},
    };
    for (const auto &c : cases) {
        const std::vector<mfxFrameSurface1> vecPool = Pool(c.vecLocked);
        EXPECT_EQ(c.nWant, GetFreeSurfaceIndex(vecPool.data(), c.nCount));
        // A wait of 0 makes GetFreeSurface a single search, so it must agree with
        // GetFreeSurfaceIndex.
        EXPECT_EQ(c.nWant, GetFreeSurface(vecPool.data(), c.nCount, 0));
    }
    // A null pool gives MSDK_INVALID_SURF_IDX from both calls.
    EXPECT_EQ(MSDK_INVALID_SURF_IDX, GetFreeSurfaceIndex(nullptr, 4));
    EXPECT_EQ(MSDK_INVALID_SURF_IDX, GetFreeSurface(nullptr, 4));
}

// Every surface starts locked, and another thread unlocks index 2 after 40 ms. GetFreeSurface,
// allowed up to 5000 ms, must keep polling until it sees that release.
TEST(SampleSurface, GetFreeSurfaceWaitsForARelease)
{
    std::vector<mfxFrameSurface1> vecPool = Pool({1, 1, 1});
    std::thread releaser([&vecPool] {
        usleep(40000);
        // The release store pairs with the poller's reads, so the cleared lock becomes visible to
        // it.
        __atomic_store_n(&vecPool[2].Data.Locked, mfxU16(0), __ATOMIC_RELEASE);
    });
    EXPECT_EQ(2, GetFreeSurface(vecPool.data(), 3, 5000));
    releaser.join();
}

// The wait is in milliseconds: 50 ms must take at least 50000 µs of ticks before
// MSDK_INVALID_SURF_IDX is returned.
TEST(SampleSurface, GetFreeSurfaceGivesUpAfterItsWait)
{
    const std::vector<mfxFrameSurface1> vecPool = Pool({1, 1});
    const msdk_tick nStart = msdk_time_get_tick();
    EXPECT_EQ(MSDK_INVALID_SURF_IDX, GetFreeSurface(vecPool.data(), 2, 50));
    const msdk_tick nElapsed = msdk_time_get_tick() - nStart;
    EXPECT_GE(nElapsed, 50000);
    EXPECT_LT(nElapsed, 2000000);
}

// Only the first count surfaces are unlocked, and whatever lock values they held are cleared to 0.
// A null pool is accepted.
TEST(SampleSurface, FreeSurfacePoolUnlocksEverySurface)
{
    std::vector<mfxFrameSurface1> vecPool = Pool({3, 1, 0, 7});
    FreeSurfacePool(vecPool.data(), 3);
    EXPECT_EQ(0, vecPool[0].Data.Locked);
    EXPECT_EQ(0, vecPool[1].Data.Locked);
    EXPECT_EQ(7, vecPool[3].Data.Locked); // beyond the count
    FreeSurfacePool(nullptr, 3);
}

} // namespace
