/*
 * Holds fixed tables and the look-ups over them. The first table gives the first 1.x minor version
 * with each API feature. The second maps a hardware or software implementation, a component type
 * and a codec to a published plug-in identifier. The third maps FourCCs to chroma formats. It also
 * converts a floating frame rate into the numerator and denominator the Media SDK expects.
 */
#include "encode/sample_common/sample_utils.h"

#include <cmath>
#include <cstring>

const mfxPluginUID MSDK_PLUGINGUID_NULL = {{0}};

namespace {

typedef struct tagVersionFeature {
    msdkAPIFeature feature;
    mfxU16 nMinor; // first 1.x version with the feature
} VERSION_FEATURE;

// Only a feature listed here can ever be reported as available; nMinor is compared only for major
// version 1, so MSDK_FEATURE_NONE with 0 holds for every 1.x.
const VERSION_FEATURE g_versionFeatures[] = {
    {MSDK_FEATURE_NONE, 0},         {MSDK_FEATURE_MVC, 3},         {MSDK_FEATURE_JPEG_DECODE, 3},
    {MSDK_FEATURE_LOW_LATENCY, 3},  {MSDK_FEATURE_MVC_VIEWOUTPUT, 4}, {MSDK_FEATURE_JPEG_ENCODE, 6},
    {MSDK_FEATURE_LOOK_AHEAD, 7},   {MSDK_FEATURE_PLUGIN_API, 8},
};

// Published identifiers (the Media SDK's MFX_PLUGINID_* values).
const mfxPluginUID g_uidHevcDecSw = {{0x15, 0xdd, 0x93, 0x68, 0x25, 0xad, 0x47, 0x5e, 0xa3, 0x4e, 0x35, 0xf3, 0xf5,
                                      0x42, 0x17, 0xa6}};
const mfxPluginUID g_uidHevcDecHw = {{0x33, 0xa6, 0x1c, 0x0b, 0x4c, 0x27, 0x45, 0x4c, 0xa8, 0xd8, 0x5d, 0xde, 0x75,
                                      0x7c, 0x6f, 0x8e}};
const mfxPluginUID g_uidHevcEncSw = {{0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e,
                                      0xf5, 0x68, 0xf7}};
const mfxPluginUID g_uidHevcEncHw = {{0x6f, 0xad, 0xc7, 0x91, 0xa0, 0xc2, 0xeb, 0x47, 0x9a, 0xb6, 0xdc, 0xd5, 0xea,
                                      0x9d, 0xa3, 0x47}};
const mfxPluginUID g_uidVp8DecHw = {{0xf6, 0x22, 0x39, 0x4d, 0x8d, 0x87, 0x45, 0x2f, 0x87, 0x8c, 0x51, 0xf2, 0xfc,
                                     0x9b, 0x41, 0x31}};
const mfxPluginUID g_uidVp8EncHw = {{0xbf, 0xfc, 0x51, 0x8c, 0xde, 0x13, 0x4d, 0xf9, 0x8a, 0x96, 0xf4, 0xcf, 0x81,
                                     0x6c, 0x0f, 0xac}};
const mfxPluginUID g_uidVp9DecHw = {{0xa9, 0x22, 0x39, 0x4d, 0x8d, 0x87, 0x45, 0x2f, 0x87, 0x8c, 0x51, 0xf2, 0xfc,
                                     0x9b, 0x41, 0x31}};
const mfxPluginUID g_uidVp9EncHw = {{0xce, 0x44, 0xef, 0x6f, 0x1a, 0x6d, 0x22, 0x46, 0xb4, 0x12, 0xbb, 0x38, 0xd6,
                                     0xe4, 0x51, 0x82}};
const mfxPluginUID g_uidHevcFeiEncode = {{0x54, 0x18, 0xa7, 0x06, 0x66, 0xf9, 0x4d, 0x5c, 0xb4, 0xf7, 0xb1, 0xca,
                                          0xee, 0x86, 0x33, 0x9b}};

typedef struct tagPluginEntry {
    bool bHardware;
    msdkComponentType type;
    mfxU32 nCodecId;
    const mfxPluginUID *pUid;
} PLUGIN_ENTRY;

// The search takes the first row that matches all three keys; H.264 and codecs not listed have no
// row.
const PLUGIN_ENTRY g_plugins[] = {
    {false, MSDK_VDECODE, MFX_CODEC_HEVC, &g_uidHevcDecSw}, {false, MSDK_VENCODE, MFX_CODEC_HEVC, &g_uidHevcEncSw},
    {true, MSDK_VDECODE, MFX_CODEC_HEVC, &g_uidHevcDecHw},  {true, MSDK_VDECODE, MFX_CODEC_VP8, &g_uidVp8DecHw},
    {true, MSDK_VDECODE, MFX_CODEC_VP9, &g_uidVp9DecHw},    {true, MSDK_VENCODE, MFX_CODEC_HEVC, &g_uidHevcEncHw},
    {true, MSDK_VENCODE, MFX_CODEC_VP8, &g_uidVp8EncHw},    {true, MSDK_VENCODE, MFX_CODEC_VP9, &g_uidVp9EncHw},
    {true, MSDK_VENC, MFX_CODEC_HEVC, &g_uidHevcFeiEncode},
};

typedef struct tagChromaEntry {
    mfxU32 nFourCC;
    mfxU16 nChroma;
} CHROMA_ENTRY;

// FourCCToChroma scans this in order; FourCCs absent from it fall back to 4:2:0.
const CHROMA_ENTRY g_chroma[] = {
    {MFX_FOURCC_NV12, MFX_CHROMAFORMAT_YUV420},    {MFX_FOURCC_YV12, MFX_CHROMAFORMAT_YUV420},
    {MFX_FOURCC_IYUV, MFX_CHROMAFORMAT_YUV420},    {MFX_FOURCC_NV21, MFX_CHROMAFORMAT_YUV420},
    {MFX_FOURCC_P010, MFX_CHROMAFORMAT_YUV420},    {MFX_FOURCC_I010, MFX_CHROMAFORMAT_YUV420},
    {MFX_FOURCC_P8, MFX_CHROMAFORMAT_YUV420},      {MFX_FOURCC_NV16, MFX_CHROMAFORMAT_YUV422},
    {MFX_FOURCC_P210, MFX_CHROMAFORMAT_YUV422},    {MFX_FOURCC_YUY2, MFX_CHROMAFORMAT_YUV422},
    {MFX_FOURCC_UYVY, MFX_CHROMAFORMAT_YUV422},    {MFX_FOURCC_Y210, MFX_CHROMAFORMAT_YUV422},
    {MFX_FOURCC_Y216, MFX_CHROMAFORMAT_YUV422},    {MFX_FOURCC_AYUV, MFX_CHROMAFORMAT_YUV444},
    {MFX_FOURCC_Y410, MFX_CHROMAFORMAT_YUV444},    {MFX_FOURCC_Y416, MFX_CHROMAFORMAT_YUV444},
    {MFX_FOURCC_RGB4, MFX_CHROMAFORMAT_YUV444},    {MFX_FOURCC_BGR4, MFX_CHROMAFORMAT_YUV444},
    {MFX_FOURCC_A2RGB10, MFX_CHROMAFORMAT_YUV444},
};

} // namespace

// The feature must be in g_versionFeatures or the answer is false. For major 2 and above every
// listed feature holds except the plug-in API; major 0 holds nothing. Example: 1.7 has
// MSDK_FEATURE_LOOK_AHEAD (7 >= 7) but not MSDK_FEATURE_PLUGIN_API (7 < 8).
bool CheckVersion(const mfxVersion *pVersion, msdkAPIFeature feature)
{
    if (!pVersion)
        return false;
    for (const VERSION_FEATURE &entry : g_versionFeatures) {
        if (entry.feature != feature)
            continue;
        if (pVersion->Major > 1)
            return feature != MSDK_FEATURE_PLUGIN_API; // 2.0 dropped the plug-in interface
        return pVersion->Major == 1 && pVersion->Minor >= entry.nMinor;
    }
    return false;
}

const mfxPluginUID &msdkGetPluginUID(mfxIMPL impl, msdkComponentType type, mfxU32 nCodecId)
{
    // Only the software base type picks the software rows; every other base type is looked up as
    // hardware.
    const bool bHardware = MFX_IMPL_BASETYPE(impl) != MFX_IMPL_SOFTWARE;
    for (const PLUGIN_ENTRY &entry : g_plugins)
        if (entry.bHardware == bHardware && entry.type == type && entry.nCodecId == nCodecId)
            return *entry.pUid;
    // The reference is to a static object, so callers may keep it.
    return MSDK_PLUGINGUID_NULL;
}

bool AreGuidsEqual(const mfxPluginUID &guid1, const mfxPluginUID &guid2)
{
    // All bytes of Data are compared, with no byte treated as special.
    return std::memcmp(guid1.Data, guid2.Data, sizeof(guid1.Data)) == 0;
}

bool ConvertFrameRate(mfxF64 dFrameRate, mfxU32 *pnFrameRateExtN, mfxU32 *pnFrameRateExtD)
{
    // The cap of 100000 keeps dFrameRate * 10000 at most 1e9, within mfxU32, for the fallback
    // below.
    if (!pnFrameRateExtN || !pnFrameRateExtD || !std::isfinite(dFrameRate) || dFrameRate <= 0 ||
        dFrameRate > 100000)
        return false;
    // Rounds to the nearest whole rate; the tolerance then decides whether the input really was
    // whole, e.g. 25.0 gives 25/1.
    const mfxU32 nWhole = static_cast<mfxU32>(dFrameRate + .5);
    if (std::fabs(nWhole - dFrameRate) < 0.0001) {
        *pnFrameRateExtN = nWhole;
        *pnFrameRateExtD = 1;
        return true;
    }
    // Tests whether the rate is a whole rate times 1000/1001. For 29.97, nNtsc = round(29.99997) =
    // 30, and |30000 - 29999.97| = 0.03 < 10, so the result is 30000/1001.
    const mfxU32 nNtsc = static_cast<mfxU32>(dFrameRate * 1.001 + .5);
    if (std::fabs(nNtsc * 1000.0 - dFrameRate * 1001.0) < 10) {
        *pnFrameRateExtN = nNtsc * 1000;
        *pnFrameRateExtD = 1001;
        return true;
    }
    *pnFrameRateExtN = static_cast<mfxU32>(dFrameRate * 10000 + .5);
    *pnFrameRateExtD = 10000;
    return true;
}

mfxU16 FourCCToChroma(mfxU32 nFourCC)
{
    for (const CHROMA_ENTRY &entry : g_chroma)
        if (entry.nFourCC == nFourCC)
            return entry.nChroma;
    return MFX_CHROMAFORMAT_YUV420;
}
