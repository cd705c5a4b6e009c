// Scaling: output sizes, flat colours, content position, bounds.
#include "tests/platform/vpp/nv12_test_picture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// One scaling case: source size, destination size and filter. Both the flat-colour test and the
// guarded-read test use it.
struct tagScaleCase {
    int nSrcW, nSrcH, nDstW, nDstH;
    VPP_SCALE_METHOD eMethod;
};

// Covers downscaling, upscaling and same size, a change of aspect to 704x576, sizes that are not
// multiples of four (254x142, 360x200), and a 2x2 source.
const tagScaleCase g_scaleCases[] = {
    {1920, 1080, 1280, 720, VPP_SCALE_BILINEAR}, {1920, 1080, 1280, 720, VPP_SCALE_BICUBIC},
    {1280, 720, 1920, 1080, VPP_SCALE_BILINEAR}, {1920, 1080, 360, 200, VPP_SCALE_BILINEAR},
    {1280, 720, 1280, 720, VPP_SCALE_BILINEAR},  {16, 16, 8, 8, VPP_SCALE_BICUBIC},
    {8, 8, 24, 16, VPP_SCALE_BILINEAR},          {1920, 1080, 704, 576, VPP_SCALE_BICUBIC},
    {320, 180, 96, 54, VPP_SCALE_BICUBIC},       {254, 142, 360, 200, VPP_SCALE_BILINEAR},
    {2, 2, 6, 4, VPP_SCALE_BILINEAR},
};

TEST(VppScale, FlatColourStaysFlatAndNothingOutsideTheCropIsWritten)
{
    for (const tagScaleCase &c : g_scaleCases) {
        CNv12TestPicture src(c.nSrcW + 4, c.nSrcH + 4, 2, 2, c.nSrcW, c.nSrcH, 8);
        src.FillCrop(81, 90, 240);
        // Destination crop at (2, 4) of a larger padded picture.
        CNv12TestPicture dst(c.nDstW + 6, c.nDstH + 8, 2, 4, c.nDstW, c.nDstH, 16);
        ASSERT_EQ(MFX_ERR_NONE, VppScale(src.Get(), dst.Get(), c.eMethod))
            << c.nSrcW << "x" << c.nSrcH << " to " << c.nDstW << "x" << c.nDstH;
        const VPP_PICTURE *p = dst.Get();
        int nWrong = 0;
        // Every byte of each full pitch and height is checked, padding and margins included; each
        // chroma row y / 2 is read once per luma row.
        for (int y = 0; y < p->nHeight; ++y)
            for (int x = 0; x < p->nPitch; ++x) {
                const bool bInside = x >= 2 && x < 2 + c.nDstW && y >= 4 && y < 4 + c.nDstH;
                const uint8_t nLuma = dst.LumaBytes()[static_cast<size_t>(y) * p->nPitch + x];
                const uint8_t nChroma = dst.ChromaBytes()[static_cast<size_t>(y / 2) * p->nPitch + x];
                // NV12 puts U on even bytes and V on odd ones. The crop starts at the even column
                // 2, so the parity holds inside it.
                const uint8_t nWantChroma = (x & 1) ? 240 : 90;
                nWrong += nLuma != (bInside ? 81 : 0xEE);
                nWrong += nChroma != (bInside ? nWantChroma : 0xEE);
            }
        EXPECT_EQ(0, nWrong) << c.nSrcW << "x" << c.nSrcH << " to " << c.nDstW << "x" << c.nDstH;
    }
}

TEST(VppScale, ContentKeepsItsPlace)
{
    // Left half dark, right half bright, a bright bottom band: after scaling
    // each quadrant's centre has the source's value.
    CNv12TestPicture src(64, 32);
    src.FillCrop(16, 128, 128);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x)
            src.Y(x, y) = 235;
    for (int y = 24; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            src.U(x, y) = 40;
    for (const VPP_SCALE_METHOD eMethod : {VPP_SCALE_BILINEAR, VPP_SCALE_BICUBIC}) {
        CNv12TestPicture dst(96, 48);
        ASSERT_EQ(MFX_ERR_NONE, VppScale(src.Get(), dst.Get(), eMethod));
        // At scale 1.5, (20, 20) samples near source (13, 13), which is dark, and (76, 20) samples
        // near (51, 13), which is bright. The dark/bright edge maps to x 48 and the chroma band to
        // y 36, far enough from these points for exact values.
        EXPECT_EQ(16, dst.Y(20, 20));
        EXPECT_EQ(235, dst.Y(76, 20));
        EXPECT_EQ(128, dst.U(20, 10));
        EXPECT_EQ(40, dst.U(20, 44));
    }
}

// A tightly packed NV12 picture whose last byte is the last byte before an
// inaccessible page: any read past the picture faults.
class CGuardedPicture
{
public:
    CGuardedPicture(int nWidth, int nHeight)
    {
        const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t nBytes = static_cast<size_t>(nWidth) * nHeight * 3 / 2;
        // Rounds up to whole pages and adds one guard page: a 2x2 picture of 6 bytes with
        // 4096-byte pages maps 8192 bytes.
        m_nMapped = (nBytes + nPage - 1) / nPage * nPage + nPage;
        void *pMap = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If the mapping fails, m_pMap stays null and Get returns null, which the test asserts
        // against.
        if (pMap == MAP_FAILED)
            return;
        m_pMap = static_cast<uint8_t *>(pMap);
        uint8_t *pGuard = m_pMap + m_nMapped - nPage;
        mprotect(pGuard, nPage, PROT_NONE);
        // The picture ends just before the guard page, so a read one byte past its end faults. Its
        // start is not page-aligned, so reads before it are not caught.
        uint8_t *pY = pGuard - nBytes;
        for (size_t i = 0; i < nBytes; ++i)
            pY[i] = static_cast<uint8_t>(60 + i % 7);
        // Pitch equals width and chroma follows luma directly, so no padding can absorb a read
        // past the end.
        m_picture = {pY, pY + static_cast<size_t>(nWidth) * nHeight, nWidth, nWidth, nHeight, 0, 0, nWidth, nHeight};
    }
    ~CGuardedPicture()
    {
        if (m_pMap)
            munmap(m_pMap, m_nMapped);
    }
    const VPP_PICTURE *Get() const { return m_pMap ? &m_picture : nullptr; }

private:
    uint8_t *m_pMap = nullptr;
    size_t m_nMapped = 0;
    VPP_PICTURE m_picture = {};
};

TEST(VppScale, NeverReadsPastTheSourcePicture)
{
    for (const tagScaleCase &c : g_scaleCases) {
        CGuardedPicture src(c.nSrcW, c.nSrcH);
        ASSERT_NE(nullptr, src.Get());
        CNv12TestPicture dst(c.nDstW, c.nDstH);
        EXPECT_EQ(MFX_ERR_NONE, VppScale(src.Get(), dst.Get(), c.eMethod));
        // The same guarded source also goes through deinterlace-and-scale and through compose.
        EXPECT_EQ(MFX_ERR_NONE, VppDeinterlaceScale(src.Get(), VPP_PICSTRUCT_FRAME_BFF, dst.Get(), c.eMethod));
        const VPP_COMPOSE_STREAM stream = {src.Get(), 0, 0, c.nDstW, c.nDstH, 200};
        EXPECT_EQ(MFX_ERR_NONE, VppCompose(dst.Get(), &stream, 1, 16, 128, 128));
    }
    // Every even width up to a few SIMD blocks past the in-place limit.
    for (int nWidth = 2; nWidth <= 300; nWidth += 2) {
        CGuardedPicture src(nWidth, 6);
        ASSERT_NE(nullptr, src.Get());
        // The destination is about half as wide and forced even: width 2 gives 2, width 300 gives
        // 152.
        CNv12TestPicture dst((nWidth / 2 + 2) & ~1, 4);
        for (const VPP_SCALE_METHOD eMethod : {VPP_SCALE_BILINEAR, VPP_SCALE_BICUBIC})
            EXPECT_EQ(MFX_ERR_NONE, VppScale(src.Get(), dst.Get(), eMethod)) << nWidth;
    }
}

TEST(VppScale, RefusesBadPicturesAndMethods)
{
    CNv12TestPicture src(16, 16), dst(8, 8);
    VPP_PICTURE bad = *src.Get();
    // A crop width of 18 passes the 16-wide picture.
    bad.nCropW = 18;
    EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, VppScale(&bad, dst.Get(), VPP_SCALE_BILINEAR));
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, VppScale(src.Get(), dst.Get(), static_cast<VPP_SCALE_METHOD>(5)));
    EXPECT_EQ(MFX_ERR_NULL_PTR, VppScale(src.Get(), nullptr, VPP_SCALE_BILINEAR));
    // The refused calls left every byte of the 8x8 destination luma at 0xEE.
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), dst.LumaBytes());
}

TEST(VppScale, ThreadsScaleAtTheSameTime)
{
    // Every channel's pipeline and the preview scale on their own threads.
    auto work = [](uint8_t nValue, int nDstW, int nDstH, int *pWrong) {
        CNv12TestPicture src(320, 180);
        src.FillCrop(nValue, nValue, nValue);
        for (int i = 0; i < 20; ++i) {
            // Each pass widens the destination by 2. Thread one uses 160 to 198 and thread two 240
            // to 278, so the two never share a size.
            CNv12TestPicture dst(nDstW + i * 2, nDstH);
            if (VppScale(src.Get(), dst.Get(), VPP_SCALE_BILINEAR) != MFX_ERR_NONE ||
                dst.Y(nDstW / 2, nDstH / 2) != nValue || dst.V(0, 0) != nValue)
                ++*pWrong;
        }
    };
    // Each thread has its own counter, and the counters are read only after both joins.
    int nWrong1 = 0, nWrong2 = 0;
    std::thread t1(work, 50, 160, 90, &nWrong1);
    std::thread t2(work, 200, 240, 136, &nWrong2);
    t1.join();
    t2.join();
    EXPECT_EQ(0, nWrong1);
    EXPECT_EQ(0, nWrong2);
}

} // namespace
