// Parameter-set and bitstream wrappers, plug-in loader.
#include "encode/sample_common/mfx_bitstream_wrapper.h"
#include "encode/sample_common/mfx_video_params_wrapper.h"
#include "encode/sample_common/plugin_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

namespace {

// Each new type is appended as a zero-filled buffer with its id and size written in its header,
// and ExtParam lists the buffers in the order they were added.
TEST(MfxVideoParamsWrapper, AttachesZeroFilledBuffersOnceEach)
{
    MfxVideoParamsWrapper par;
    EXPECT_EQ(0, par.NumExtParam);
    EXPECT_EQ(nullptr, par.ExtParam);
    EXPECT_EQ(nullptr, par.GetExtBuffer<mfxExtCodingOption2>());

    mfxExtCodingOption2 *pCo2 = par.AddExtBuffer<mfxExtCodingOption2>();
    ASSERT_NE(nullptr, pCo2);
    EXPECT_EQ(static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION2), pCo2->Header.BufferId);
    EXPECT_EQ(sizeof(mfxExtCodingOption2), pCo2->Header.BufferSz);
    EXPECT_EQ(0, pCo2->LookAheadDepth);
    pCo2->LookAheadDepth = 40;

    mfxExtLAControl *pLa = par.AddExtBuffer<mfxExtLAControl>();
    ASSERT_NE(nullptr, pLa);
    EXPECT_EQ(static_cast<mfxU32>(MFX_MAKEFOURCC('L', 'A', 'C', 'T')), pLa->Header.BufferId);
    ASSERT_EQ(2, par.NumExtParam);
    EXPECT_EQ(&pCo2->Header, par.ExtParam[0]);
    EXPECT_EQ(&pLa->Header, par.ExtParam[1]);

    // A second request finds the attached buffer with its contents.
    EXPECT_EQ(pCo2, par.AddExtBuffer<mfxExtCodingOption2>());
    EXPECT_EQ(40, par.GetExtBuffer<mfxExtCodingOption2>()->LookAheadDepth);
    EXPECT_EQ(2, par.NumExtParam);

    // The same identifier with another size, or a size below a header, is refused.
    EXPECT_EQ(nullptr, par.AddExtBuffer(MFX_EXTBUFF_CODING_OPTION2, 8));
    // A size of 4 is smaller than a buffer header, so CODING_OPTION3 is refused.
    EXPECT_EQ(nullptr, par.AddExtBuffer(MFX_EXTBUFF_CODING_OPTION3, 4));

    // Removal returns true only while the buffer is attached. The remaining buffer moves up to
    // slot 0, and removing the last one sets ExtParam back to null.
    EXPECT_TRUE(par.RemoveExtBuffer<mfxExtCodingOption2>());
    EXPECT_FALSE(par.RemoveExtBuffer<mfxExtCodingOption2>());
    ASSERT_EQ(1, par.NumExtParam);
    EXPECT_EQ(&pLa->Header, par.ExtParam[0]);
    EXPECT_TRUE(par.RemoveExtBuffer<mfxExtLAControl>());
    EXPECT_EQ(0, par.NumExtParam);
    EXPECT_EQ(nullptr, par.ExtParam);
}

TEST(MfxVideoParamsWrapper, BufferSizesAreTheMediaSdkOnes)
{
    // The sizes the runtime checks in each buffer header.
    MfxVideoParamsWrapper par;
    // Each AddExtBuffer call in the initialiser attaches a different type, so nine entries leave
    // NumExtParam at 9.
    const struct {
        mfxExtBuffer *pBuffer;
        mfxU32 nSize;
    } cases[] = {
        {&par.AddExtBuffer<mfxExtCodingOption>()->Header, 64},
        {&par.AddExtBuffer<mfxExtCodingOption2>()->Header, 68},
        {&par.AddExtBuffer<mfxExtCodingOption3>()->Header, 512},
        {&par.AddExtBuffer<mfxExtHEVCParam>()->Header, 256},
        {&par.AddExtBuffer<mfxExtLAControl>()->Header, 576},
        {&par.AddExtBuffer<mfxExtVPPDoNotUse>()->Header, 24},
        {&par.AddExtBuffer<mfxExtVPPDenoise>()->Header, 12},
        {&par.AddExtBuffer<mfxExtVPPDeinterlacing>()->Header, 32},
        {&par.AddExtBuffer<mfxExtVppMctf>()->Header, 64},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.nSize, c.pBuffer->BufferSz) << std::hex << c.pBuffer->BufferId;
    EXPECT_EQ(9, par.NumExtParam);
}

// Extend does nothing when MaxLength already suffices. When it grows, it keeps the existing bytes,
// DataOffset and DataLength, and zero-fills the new space up to the new MaxLength.
TEST(MfxBitstreamWrapper, ExtendKeepsBytesAndPositions)
{
    mfxBitstreamWrapper bs(16);
    ASSERT_NE(nullptr, bs.Data);
    EXPECT_EQ(16u, bs.MaxLength);
    std::memcpy(bs.Data, "0123456789abcdef", 16);
    bs.DataOffset = 3;
    bs.DataLength = 10;

    mfxU8 *pBefore = bs.Data;
    EXPECT_TRUE(bs.Extend(8)); // already large enough
    EXPECT_EQ(pBefore, bs.Data);
    EXPECT_EQ(16u, bs.MaxLength);

    ASSERT_TRUE(bs.Extend(1500000));
    EXPECT_EQ(1500000u, bs.MaxLength);
    EXPECT_EQ(0, std::memcmp(bs.Data, "0123456789abcdef", 16));
    EXPECT_EQ(0, bs.Data[16]);
    EXPECT_EQ(0, bs.Data[1499999]);
    EXPECT_EQ(3u, bs.DataOffset);
    EXPECT_EQ(10u, bs.DataLength);

    // After the move the source has a null Data and a MaxLength of 0. The new owner holds the
    // copied text, so byte 5 is '5'.
    mfxBitstreamWrapper moved(std::move(bs));
    EXPECT_EQ(nullptr, bs.Data);
    EXPECT_EQ(0u, bs.MaxLength);
    EXPECT_EQ(1500000u, moved.MaxLength);
    EXPECT_EQ('5', moved.Data[5]);

    mfxBitstreamWrapper empty;
    EXPECT_EQ(nullptr, empty.Data);
    // Move assignment hands the buffer to a wrapper that was constructed empty.
    empty = std::move(moved);
    EXPECT_EQ(1500000u, empty.MaxLength);
}

// The test links no media runtime: these stand in for its plug-in entry
// points and record what the loader asks.
int g_nLoads = 0;
// g_nLoads and g_nUnloads count calls to the entry points below. g_loadResult is what the load
// call returns, which lets a test choose success or failure, and g_nLoadedVersion records the
// version passed in.
int g_nUnloads = 0;
mfxStatus g_loadResult = MFX_ERR_NONE;
mfxU32 g_nLoadedVersion = 0;

} // namespace

// C linkage lets the loader's calls resolve to these definitions.
extern "C" mfxStatus MFX_CDECL MFXVideoUSER_Load(mfxSession, const mfxPluginUID *, mfxU32 version)
{
    ++g_nLoads;
    g_nLoadedVersion = version;
    return g_loadResult;
}

extern "C" mfxStatus MFX_CDECL MFXVideoUSER_UnLoad(mfxSession, const mfxPluginUID *)
{
    ++g_nUnloads;
    return MFX_ERR_NONE;
}

namespace {

// The loader unloads in its destructor only after a successful load. A failed load returns null
// without an unload, and a null session makes no load call at all.
TEST(PluginLoader, UnloadsOnlyWhatItLoaded)
{
    // Only the first four bytes are given, and the rest of the UID is zero.
    const mfxPluginUID uid = {{0x6f, 0xad, 0xc7, 0x91}};
    // Any non-null pointer will do as the session, because the entry points never read it.
    mfxSession session = reinterpret_cast<mfxSession>(&g_nLoads);
    g_nLoads = g_nUnloads = 0;

    g_loadResult = MFX_ERR_NONE;
    std::unique_ptr<CPluginLoader> pLoader(LoadPlugin(session, uid, 1));
    ASSERT_NE(nullptr, pLoader);
    EXPECT_TRUE(pLoader->IsOk());
    EXPECT_EQ(1u, g_nLoadedVersion);
    pLoader.reset();
    EXPECT_EQ(1, g_nLoads);
    EXPECT_EQ(1, g_nUnloads);

    g_loadResult = MFX_ERR_NOT_FOUND;
    EXPECT_EQ(nullptr, LoadPlugin(session, uid, 1));
    EXPECT_EQ(2, g_nLoads);
    EXPECT_EQ(1, g_nUnloads);

    EXPECT_EQ(nullptr, LoadPlugin(nullptr, uid, 1));
    EXPECT_EQ(2, g_nLoads);
}

} // namespace
