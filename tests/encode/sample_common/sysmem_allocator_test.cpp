// The system-memory frame allocator through its C entry points, as a Media SDK
// session and the preview use it.
#include "allocator_test_support.h"
#include "encode/sample_common/sysmem_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

class SysMemAllocatorTest : public ::testing::Test
{
protected:
    // The system-memory allocator is initialised without parameters; every test starts from this
    // ready state, and a failure here stops the test before it uses the allocator.
    void SetUp() override { ASSERT_EQ(MFX_ERR_NONE, m_allocator.Init(nullptr)); }

    // The default type is external system memory for processing input, the kind a session asks
    // this allocator for; tests that need another type pass it explicitly.
    static mfxFrameAllocRequest Request(mfxU32 nFourCC, mfxU16 nWidth, mfxU16 nHeight, mfxU16 nFrames,
                                        mfxU16 nType = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_VPPIN |
                                                       MFX_MEMTYPE_EXTERNAL_FRAME)
    {
        return TestFrameRequest(nFourCC, nWidth, nHeight, nFrames, nType);
    }

    // The session's view of the allocator.
    mfxFrameAllocator &C() { return m_allocator; }

    // Tests call through C(), so each call goes through the mfxFrameAllocator function pointers
    // with pthis as the context, as a session would call it.
    SysMemFrameAllocator m_allocator;
};


// The expected pitches and heights are the width and height rounded up to a multiple of 32 bytes
// per row; for example "nv12 odd width" 360x200 gives a pitch of 384 (12 × 32) and an aligned
// height of 224 (7 × 32). Packed and 16-bit formats multiply the width first, so YUY2 at 64 pixels
// has a pitch of 128 and RGB4 has 256.
TEST_F(SysMemAllocatorTest, LockGivesWritablePlanesOfTheRightSizeAndPitch)
{
    // Offsets of the second and third plane pointers from the first, in
    // bytes, for pitch p and aligned height h.
    static const struct {
        const char *pszName;
        mfxU32 nFourCC;
        mfxU16 nWidth, nHeight;
        mfxU32 nPitch, nAlignedHeight;
        long nUOffset, nVOffset; // -1: the plane pointer stays null
        mfxU32 nBytes;           // the frame's size from the first plane
    } cases[] = {
        {"nv12 preview", MFX_FOURCC_NV12, 1280, 720, 1280, 736, 1280 * 736, 1280 * 736 + 1, 1280 * 736 * 3 / 2},
        {"nv12 1080", MFX_FOURCC_NV12, 1920, 1088, 1920, 1088, 1920 * 1088, 1920 * 1088 + 1, 1920 * 1088 * 3 / 2},
        {"nv12 odd width", MFX_FOURCC_NV12, 360, 200, 384, 224, 384 * 224, 384 * 224 + 1, 384 * 224 * 3 / 2},
        {"yv12", MFX_FOURCC_YV12, 64, 32, 64, 32, 64 * 32 + 64 * 32 / 4, 64 * 32, 64 * 32 * 3 / 2},
        {"iyuv", MFX_FOURCC_IYUV, 64, 32, 64, 32, 64 * 32, 64 * 32 + 64 * 32 / 4, 64 * 32 * 3 / 2},
        {"p010", MFX_FOURCC_P010, 64, 32, 128, 32, 128 * 32, 128 * 32 + 2, 128 * 32 * 3 / 2},
        {"yuy2", MFX_FOURCC_YUY2, 64, 32, 128, 32, 1, 3, 128 * 32},
        {"rgb4", MFX_FOURCC_RGB4, 64, 32, 256, 32, 0, 0, 256 * 32}, // checked as B, G, R, A
        {"p8", MFX_FOURCC_P8, 100, 10, 128, 32, -1, -1, 128 * 32},
    };
    for (const auto &c : cases) {
        // Three frames per case, so the check that frames are distinct has neighbours to compare
        // against.
        mfxFrameAllocRequest request = Request(c.nFourCC, c.nWidth, c.nHeight, 3);
        mfxFrameAllocResponse response = {};
        ASSERT_EQ(MFX_ERR_NONE, C().Alloc(C().pthis, &request, &response)) << c.pszName;
        ASSERT_EQ(3, response.NumFrameActual) << c.pszName;
        ASSERT_NE(nullptr, response.mids) << c.pszName;
        for (int i = 0; i < 3; ++i) {
            mfxFrameData data = {};
            ASSERT_EQ(MFX_ERR_NONE, C().Lock(C().pthis, response.mids[i], &data)) << c.pszName;
            // RGB4 frames start with B; Y shares its pointer with R.
            mfxU8 *pBase = c.nFourCC == MFX_FOURCC_RGB4 ? data.B : data.Y;
            ASSERT_NE(nullptr, pBase) << c.pszName;
            EXPECT_EQ(c.nPitch, TestPitchOf(data)) << c.pszName;
            // The first plane must start on a 32-byte boundary.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pBase) % 32) << c.pszName;
            if (c.nFourCC == MFX_FOURCC_RGB4) {
                EXPECT_EQ(data.B + 1, data.G) << c.pszName;
                EXPECT_EQ(data.B + 2, data.R) << c.pszName;
                EXPECT_EQ(data.B + 3, data.A) << c.pszName;
            } else if (c.nUOffset < 0) {
                EXPECT_EQ(nullptr, data.U) << c.pszName;
            } else {
                EXPECT_EQ(c.nUOffset, data.U - data.Y) << c.pszName;
                EXPECT_EQ(c.nVOffset, data.V - data.Y) << c.pszName;
            }
            // The whole frame is writable (ASan checks the bounds).
            std::memset(pBase, i, c.nBytes);
            // Unlock must clear the plane pointers and the pitch, so stale pointers cannot be used
            // after the frame is released.
            ASSERT_EQ(MFX_ERR_NONE, C().Unlock(C().pthis, response.mids[i], &data)) << c.pszName;
            EXPECT_EQ(nullptr, data.Y);
            EXPECT_EQ(0u, TestPitchOf(data));
        }
        // Frames are distinct: the first frame still holds what was written.
        mfxFrameData data = {};
        ASSERT_EQ(MFX_ERR_NONE, C().Lock(C().pthis, response.mids[0], &data));
        const mfxU8 *pFirst = c.nFourCC == MFX_FOURCC_RGB4 ? data.B : data.Y;
        // The last byte of frame 0 would read 1 or 2 if a later frame's memory overlapped it
        // there.
        EXPECT_EQ(0, pFirst[c.nBytes - 1]) << c.pszName;
        // Free resets the response to empty, so freeing it again is harmless (see
        // RejectsForeignAndFreedIdentifiers).
        ASSERT_EQ(MFX_ERR_NONE, C().Free(C().pthis, &response)) << c.pszName;
        EXPECT_EQ(nullptr, response.mids);
        EXPECT_EQ(0, response.NumFrameActual);
    }
}

// A rejected request must leave the response without a mids array, so the caller has nothing to
// free.
TEST_F(SysMemAllocatorTest, RejectsBadRequests)
{
    static const struct {
        const char *pszName;
        mfxFrameAllocRequest request;
        mfxStatus sts;
    } cases[] = {
        {"video memory", Request(MFX_FOURCC_NV12, 64, 64, 2, MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET),
         MFX_ERR_UNSUPPORTED},
        {"unsupported fourcc", Request(MFX_FOURCC_AYUV, 64, 64, 2), MFX_ERR_UNSUPPORTED},
        {"no frames", Request(MFX_FOURCC_NV12, 64, 64, 0), MFX_ERR_INVALID_VIDEO_PARAM},
        {"no width", Request(MFX_FOURCC_NV12, 0, 64, 2), MFX_ERR_INVALID_VIDEO_PARAM},
        {"no height", Request(MFX_FOURCC_NV12, 64, 0, 2), MFX_ERR_INVALID_VIDEO_PARAM},
        {"too wide", Request(MFX_FOURCC_NV12, 40000, 64, 2), MFX_ERR_INVALID_VIDEO_PARAM},
    };
    for (const auto &c : cases) {
        mfxFrameAllocRequest request = c.request;
        mfxFrameAllocResponse response = {};
        EXPECT_EQ(c.sts, C().Alloc(C().pthis, &request, &response)) << c.pszName;
        EXPECT_EQ(nullptr, response.mids) << c.pszName;
    }
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 64, 2);
    mfxFrameAllocResponse response = {};
    EXPECT_EQ(MFX_ERR_NULL_PTR, C().Alloc(C().pthis, nullptr, &response));
    EXPECT_EQ(MFX_ERR_NULL_PTR, C().Alloc(C().pthis, &request, nullptr));

    // A default-constructed allocator that was never given Init refuses allocation; the member
    // method is called directly here rather than through the C pointer.
    SysMemFrameAllocator uninitialised;
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, uninitialised.AllocFrames(&request, &response));
}

TEST_F(SysMemAllocatorTest, RejectsForeignAndFreedIdentifiers)
{
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 64, 2);
    mfxFrameAllocResponse response = {};
    ASSERT_EQ(MFX_ERR_NONE, C().Alloc(C().pthis, &request, &response));
    // The id and the mids array pointer are kept before Free clears the response, for the
    // stale-identifier checks below.
    const mfxMemId freedMid = response.mids[1];
    mfxMemId *pFreedMids = response.mids;

    mfxFrameData data = {};
    int nForeign = 0;
    EXPECT_EQ(MFX_ERR_NULL_PTR, C().Lock(C().pthis, response.mids[0], nullptr));
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Lock(C().pthis, nullptr, &data));
    // The address of a local int was never handed out by the allocator, so it must be refused as a
    // handle.
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Lock(C().pthis, &nForeign, &data));
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Unlock(C().pthis, &nForeign, &data));
    mfxHDL handle = nullptr;
    // A valid system-memory frame has no native handle, so GetHDL reports it as unsupported rather
    // than as an invalid id.
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, C().GetHDL(C().pthis, response.mids[0], &handle));
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().GetHDL(C().pthis, &nForeign, &handle));

    // A response the allocator did not make is refused and left alone.
    mfxMemId foreignMids[1] = {&nForeign};
    mfxFrameAllocResponse foreign = {};
    foreign.mids = foreignMids;
    foreign.NumFrameActual = 1;
    // A foreign response is refused, and its mids pointer is left untouched rather than cleared.
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Free(C().pthis, &foreign));
    EXPECT_EQ(foreignMids, foreign.mids);

    ASSERT_EQ(MFX_ERR_NONE, C().Free(C().pthis, &response));
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Lock(C().pthis, freedMid, &data));
    // Freeing twice: the copy of the old response is no longer known.
    mfxFrameAllocResponse stale = {};
    stale.mids = pFreedMids;
    stale.NumFrameActual = 2;
    // The stale copy still points at the freed mids array; the allocator must recognise that it no
    // longer owns it.
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, C().Free(C().pthis, &stale));
    // A response never filled, or freed, frees as nothing.
    mfxFrameAllocResponse empty = {};
    EXPECT_EQ(MFX_ERR_NONE, C().Free(C().pthis, &empty));
    // response was already emptied by the Free above, so this second Free succeeds without doing
    // anything.
    EXPECT_EQ(MFX_ERR_NONE, C().Free(C().pthis, &response));
    EXPECT_EQ(MFX_ERR_NULL_PTR, C().Free(C().pthis, nullptr));
    // With a null pthis there is no allocator object to use, and Alloc reports a memory-allocation
    // failure.
    EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, C().Alloc(nullptr, &request, &response));
}

TEST_F(SysMemAllocatorTest, DeletingTheAllocatorReleasesOutstandingFrames)
{
    // Run under LeakSanitizer: frames never freed by the caller go with the
    // allocator (the window's teardown deletes it after freeing its pools).
    std::unique_ptr<SysMemFrameAllocator> pAllocator(new SysMemFrameAllocator);
    ASSERT_EQ(MFX_ERR_NONE, pAllocator->Init(nullptr));
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 1280, 720, 4);
    mfxFrameAllocResponse first = {}, second = {};
    ASSERT_EQ(MFX_ERR_NONE, pAllocator->AllocFrames(&request, &first));
    ASSERT_EQ(MFX_ERR_NONE, pAllocator->AllocFrames(&request, &second));
    // Two allocations get separate id arrays and separate frames.
    EXPECT_NE(first.mids, second.mids);
    EXPECT_NE(first.mids[0], second.mids[0]);
    // Only the first response is freed; the four frames of second are still outstanding when
    // reset() deletes the allocator, and LeakSanitizer would report them if deleting the allocator
    // did not release them.
    ASSERT_EQ(MFX_ERR_NONE, pAllocator->FreeFrames(&first));
    pAllocator.reset();
}

} // namespace
