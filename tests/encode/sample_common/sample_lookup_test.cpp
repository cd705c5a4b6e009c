// Status names, version and plug-in look-ups, frame-rate and chroma
// conversions, timer and atomic counters.
#include "encode/sample_common/sample_status.h"
#include "encode/sample_common/sample_time.h"
#include "encode/sample_common/sample_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

// Each listed status maps to its own macro name. A value outside the list, negative or positive,
// gives "UNKNOWN_STATUS".
TEST(SampleStatus, NamesEveryStatusThePipelineReports)
{
    static const struct {
        mfxStatus sts;
        const char *pszName;
    } cases[] = {
        {MFX_ERR_NONE, "MFX_ERR_NONE"},
        {MFX_ERR_UNKNOWN, "MFX_ERR_UNKNOWN"},
        {MFX_ERR_NULL_PTR, "MFX_ERR_NULL_PTR"},
        {MFX_ERR_UNSUPPORTED, "MFX_ERR_UNSUPPORTED"},
        {MFX_ERR_MEMORY_ALLOC, "MFX_ERR_MEMORY_ALLOC"},
        {MFX_ERR_NOT_ENOUGH_BUFFER, "MFX_ERR_NOT_ENOUGH_BUFFER"},
        {MFX_ERR_INVALID_HANDLE, "MFX_ERR_INVALID_HANDLE"},
        {MFX_ERR_LOCK_MEMORY, "MFX_ERR_LOCK_MEMORY"},
        {MFX_ERR_NOT_INITIALIZED, "MFX_ERR_NOT_INITIALIZED"},
        {MFX_ERR_NOT_FOUND, "MFX_ERR_NOT_FOUND"},
        {MFX_ERR_MORE_DATA, "MFX_ERR_MORE_DATA"},
        {MFX_ERR_MORE_SURFACE, "MFX_ERR_MORE_SURFACE"},
        {MFX_ERR_ABORTED, "MFX_ERR_ABORTED"},
        {MFX_ERR_DEVICE_LOST, "MFX_ERR_DEVICE_LOST"},
        {MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, "MFX_ERR_INCOMPATIBLE_VIDEO_PARAM"},
        {MFX_ERR_INVALID_VIDEO_PARAM, "MFX_ERR_INVALID_VIDEO_PARAM"},
        {MFX_ERR_UNDEFINED_BEHAVIOR, "MFX_ERR_UNDEFINED_BEHAVIOR"},
        {MFX_ERR_DEVICE_FAILED, "MFX_ERR_DEVICE_FAILED"},
        {MFX_ERR_MORE_BITSTREAM, "MFX_ERR_MORE_BITSTREAM"},
        {MFX_ERR_GPU_HANG, "MFX_ERR_GPU_HANG"},
        {MFX_ERR_REALLOC_SURFACE, "MFX_ERR_REALLOC_SURFACE"},
        {MFX_WRN_IN_EXECUTION, "MFX_WRN_IN_EXECUTION"},
        {MFX_WRN_DEVICE_BUSY, "MFX_WRN_DEVICE_BUSY"},
        {MFX_WRN_VIDEO_PARAM_CHANGED, "MFX_WRN_VIDEO_PARAM_CHANGED"},
        {MFX_WRN_PARTIAL_ACCELERATION, "MFX_WRN_PARTIAL_ACCELERATION"},
        {MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "MFX_WRN_INCOMPATIBLE_VIDEO_PARAM"},
        {MFX_WRN_VALUE_NOT_CHANGED, "MFX_WRN_VALUE_NOT_CHANGED"},
        {MFX_WRN_OUT_OF_RANGE, "MFX_WRN_OUT_OF_RANGE"},
        {MFX_WRN_FILTER_SKIPPED, "MFX_WRN_FILTER_SKIPPED"},
        {MFX_TASK_WORKING, "MFX_TASK_WORKING"},
        {MFX_TASK_BUSY, "MFX_TASK_BUSY"},
        {static_cast<mfxStatus>(-99), "UNKNOWN_STATUS"},
        {static_cast<mfxStatus>(99), "UNKNOWN_STATUS"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.pszName, StatusToString(c.sts)) << c.sts;
}

TEST(SampleUtils, CheckVersionAnswersPerFeature)
{
    static const struct {
        mfxU16 nMajor, nMinor;
        msdkAPIFeature feature;
        bool bOffered;
    } cases[] = {
        {1, 0, MSDK_FEATURE_NONE, true},          {1, 6, MSDK_FEATURE_LOOK_AHEAD, false},
        {1, 7, MSDK_FEATURE_LOOK_AHEAD, true},    {1, 35, MSDK_FEATURE_LOOK_AHEAD, true},
        {2, 0, MSDK_FEATURE_LOOK_AHEAD, true},    {1, 7, MSDK_FEATURE_PLUGIN_API, false},
        {1, 8, MSDK_FEATURE_PLUGIN_API, true},    {1, 35, MSDK_FEATURE_PLUGIN_API, true},
        {2, 5, MSDK_FEATURE_PLUGIN_API, false},   {1, 2, MSDK_FEATURE_MVC, false},
        {1, 3, MSDK_FEATURE_MVC, true},           {1, 5, MSDK_FEATURE_JPEG_ENCODE, false},
        {0, 9, MSDK_FEATURE_NONE, false},         {1, 35, static_cast<msdkAPIFeature>(42), false},
    };
    for (const auto &c : cases) {
        // Zero-initialising keeps fields other than Major and Minor from affecting the check.
        mfxVersion version = {};
        version.Major = c.nMajor;
        version.Minor = c.nMinor;
        EXPECT_EQ(c.bOffered, CheckVersion(&version, c.feature)) << c.nMajor << "." << c.nMinor << " " << c.feature;
    }
    // A null version is answered with false for any feature.
    EXPECT_FALSE(CheckVersion(nullptr, MSDK_FEATURE_NONE));
}

// The three hardware implementation forms, plain, ANY and with the VAAPI flag, all give the same
// HEVC encoder UID, and software gives a different one. AVC encoding and VPP give
// MSDK_PLUGINGUID_NULL.
TEST(SampleUtils, PluginIdentifiers)
{
    static const mfxPluginUID hevcEncHw = {
        {0x6f, 0xad, 0xc7, 0x91, 0xa0, 0xc2, 0xeb, 0x47, 0x9a, 0xb6, 0xdc, 0xd5, 0xea, 0x9d, 0xa3, 0x47}};
    static const mfxPluginUID hevcEncSw = {
        {0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e, 0xf5, 0x68, 0xf7}};
    static const struct {
        mfxIMPL impl;
        msdkComponentType type;
        mfxU32 nCodec;
        const mfxPluginUID *pWant;
    } cases[] = {
        {MFX_IMPL_HARDWARE, MSDK_VENCODE, MFX_CODEC_HEVC, &hevcEncHw},
        {MFX_IMPL_HARDWARE_ANY, MSDK_VENCODE, MFX_CODEC_HEVC, &hevcEncHw},
        {MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI, MSDK_VENCODE, MFX_CODEC_HEVC, &hevcEncHw},
        {MFX_IMPL_SOFTWARE, MSDK_VENCODE, MFX_CODEC_HEVC, &hevcEncSw},
        {MFX_IMPL_HARDWARE, MSDK_VENCODE, MFX_CODEC_AVC, &MSDK_PLUGINGUID_NULL},
        {MFX_IMPL_SOFTWARE, MSDK_VENCODE, MFX_CODEC_AVC, &MSDK_PLUGINGUID_NULL},
        {MFX_IMPL_HARDWARE, MSDK_VPP, MFX_CODEC_HEVC, &MSDK_PLUGINGUID_NULL},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(AreGuidsEqual(*c.pWant, msdkGetPluginUID(c.impl, c.type, c.nCodec))) << c.impl << " " << c.nCodec;

    // AreGuidsEqual must compare every byte. Flipping the low bit of the last byte, or the high
    // bit of the first, is enough to make the UIDs differ.
    mfxPluginUID other = hevcEncHw;
    EXPECT_TRUE(AreGuidsEqual(hevcEncHw, other));
    other.Data[15] ^= 1;
    EXPECT_FALSE(AreGuidsEqual(hevcEncHw, other));
    other = hevcEncHw;
    other.Data[0] ^= 0x80;
    EXPECT_FALSE(AreGuidsEqual(hevcEncHw, other));
    EXPECT_FALSE(AreGuidsEqual(MSDK_PLUGINGUID_NULL, hevcEncSw));
}

// Whole rates come out as N/1, and 29.97, 59.94 and 23.976 come out over 1001. 12.5 gives
// 125000/10000, which is not reduced. Zero, negative, NaN, infinite and very large rates are
// refused.
TEST(SampleUtils, ConvertFrameRate)
{
    static const struct {
        double dRate;
        bool bOk;
        mfxU32 nN, nD;
    } cases[] = {
        {25, true, 25, 1},
        {50, true, 50, 1},
        {60, true, 60, 1},
        {30, true, 30, 1},
        {29.97, true, 30000, 1001},
        {59.94, true, 60000, 1001},
        {23.976, true, 24000, 1001},
        {30000.0 / 1001, true, 30000, 1001},
        {12.5, true, 125000, 10000},
        {1, true, 1, 1},
        {0, false, 7, 7},
        {-25, false, 7, 7},
        {std::nan(""), false, 7, 7},
        {std::numeric_limits<double>::infinity(), false, 7, 7},
        {1e9, false, 7, 7},
    };
    for (const auto &c : cases) {
        // Both outputs start at 7, so the expected 7/7 on refused rates shows that a failed
        // conversion writes neither output.
        mfxU32 nN = 7, nD = 7;
        EXPECT_EQ(c.bOk, ConvertFrameRate(c.dRate, &nN, &nD)) << c.dRate;
        EXPECT_EQ(c.nN, nN) << c.dRate;
        EXPECT_EQ(c.nD, nD) << c.dRate;
    }
    // With either output pointer null the call fails, and the other output, nN, keeps its 0.
    mfxU32 nN = 0;
    EXPECT_FALSE(ConvertFrameRate(25, &nN, nullptr));
    EXPECT_FALSE(ConvertFrameRate(25, nullptr, &nN));
    EXPECT_EQ(0u, nN);
}

// NV12, YV12 and P010 are 4:2:0; YUY2 and NV16 are 4:2:2; RGB4, AYUV and Y410 are 4:4:4. An
// unknown FourCC such as 0 falls back to 4:2:0.
TEST(SampleUtils, FourCCToChroma)
{
    static const struct {
        mfxU32 nFourCC;
        mfxU16 nChroma;
    } cases[] = {
        {MFX_FOURCC_NV12, MFX_CHROMAFORMAT_YUV420}, {MFX_FOURCC_YV12, MFX_CHROMAFORMAT_YUV420},
        {MFX_FOURCC_P010, MFX_CHROMAFORMAT_YUV420}, {MFX_FOURCC_YUY2, MFX_CHROMAFORMAT_YUV422},
        {MFX_FOURCC_NV16, MFX_CHROMAFORMAT_YUV422}, {MFX_FOURCC_RGB4, MFX_CHROMAFORMAT_YUV444},
        {MFX_FOURCC_AYUV, MFX_CHROMAFORMAT_YUV444}, {MFX_FOURCC_Y410, MFX_CHROMAFORMAT_YUV444},
        {0, MFX_CHROMAFORMAT_YUV420},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.nChroma, FourCCToChroma(c.nFourCC)) << c.nFourCC;
}

// Ticks are microseconds, since the frequency is 1,000,000. A 20 ms sleep must therefore show at
// least 20000 ticks, and the 5 s upper bound allows for a slow scheduler.
TEST(SampleTime, TicksAreMonotonicMicroseconds)
{
    EXPECT_EQ(1000000, msdk_time_get_frequency());
    const msdk_tick nStart = msdk_time_get_tick();
    usleep(20000);
    const msdk_tick nElapsed = msdk_time_get_tick() - nStart;
    EXPECT_GE(nElapsed, 20000);
    EXPECT_LT(nElapsed, 5000000);
}

// The 16-bit counters return the value after the change. Decrementing 0 wraps to 0xFFFF, and
// incrementing 0xFFFF wraps back to 0.
TEST(SampleTime, AtomicCountersReturnTheNewValueAndWrap)
{
    volatile mfxU16 nCounter = 0;
    EXPECT_EQ(1, msdk_atomic_inc16(&nCounter));
    EXPECT_EQ(0, msdk_atomic_dec16(&nCounter));
    EXPECT_EQ(0xFFFF, msdk_atomic_dec16(&nCounter));
    EXPECT_EQ(0, msdk_atomic_inc16(&nCounter));

    // Raised and lowered from two threads at once, as the encode loop and the
    // runtime do: nothing is lost.
    volatile mfxU16 nShared = 0;
    // Two threads add 20000 each and one subtracts 20000, so the net result is 40000 − 20000 =
    // 20000. That stays within 16 bits, and any lost update would shift it.
    auto work = [&nShared](bool bUp) {
        for (int i = 0; i < 20000; ++i)
            bUp ? msdk_atomic_inc16(&nShared) : msdk_atomic_dec16(&nShared);
    };
    std::thread up1(work, true), up2(work, true), down(work, false);
    up1.join();
    up2.join();
    down.join();
    EXPECT_EQ(20000, nShared);
}

} // namespace
