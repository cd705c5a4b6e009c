// The codec library behind the software encoder (x264 for H.264, x265 for
// H.265): one open encoder instance fed with NV12 pictures.
#pragma once

#include <mfxdefs.h>

#include <cstddef>
#include <cstdint>
#include <vector>

enum SW_RC_MODE {
    SW_RC_CBR = 0, // constant rate with filler
    SW_RC_ABR = 1, // average rate, capped by the maximum rate when one is set
    SW_RC_CRF = 2, // constant quality, capped by the maximum rate when one is set
    SW_RC_CQP = 3  // fixed quantisers
};

// Everything the codec needs, derived from the Media SDK parameters.
typedef struct tagSwCodecConfig {
    mfxU32 nCodecId;
    int nWidth;  // picture size (the crop size)
    int nHeight;
    mfxU32 nFpsNum;
    mfxU32 nFpsDen;
    int nSarW; // sample aspect ratio; 0 = not signalled
    int nSarH;
    const char *pszPreset;
    const char *pszProfile; // null = library default
    int nLevelIdc;          // 0 = automatic; H.264 as 41, H.265 as 41 (level x 10)
    int nKeyintMax;         // distance between IDR frames the codec may use
    int nBFrames;
    bool bBPyramid;
    int nRefFrames; // 0 = preset default
    int nSlices;
    // Whether the rate-control method looks ahead (the Media SDK's look-ahead
    // methods): then nLookAhead pictures, 0 = the preset's. A method without
    // holds no pictures for it in x264 (x265's look-ahead stays the preset's).
    bool bLookAhead;
    int nLookAhead;
    SW_RC_MODE eRc;
    int nTargetKbps;
    int nMaxKbps;     // 0 = no cap
    int nBufferKbit;  // rate buffer; 0 = one second of nMaxKbps
    double dBufferInit;
    double dQuality;  // CRF value
    int nQpI, nQpP, nQpB;
    int nThreads; // the encoder's share of the machine (SwCodecThreads); 0 = 1
} SW_CODEC_CONFIG;

enum SW_FORCE_TYPE { SW_FORCE_AUTO = 0, SW_FORCE_I = 1, SW_FORCE_IDR = 2 };

// One picture in, at most one encoded frame out.
typedef struct tagSwCodecInput {
    const uint8_t *pY;
    const uint8_t *pUV;
    int nPitch;
    int64_t nPts;
    SW_FORCE_TYPE eForce;
} SW_CODEC_INPUT;

typedef struct tagSwCodecOutput {
    // The frame's bytes as pieces in order; valid until the next call.
    std::vector<std::pair<const uint8_t *, size_t>> vecPieces;
    size_t nSize;
    int64_t nPts;
    mfxU16 nFrameType; // MFX_FRAMETYPE_* flags
} SW_CODEC_OUTPUT;

class CSwCodec
{
public:
    virtual ~CSwCodec() {}
    virtual mfxStatus Open(const SW_CODEC_CONFIG &config) = 0;
    // pInput null drains. *pbGot tells whether pOutput holds a frame.
    virtual mfxStatus Encode(const SW_CODEC_INPUT *pInput, SW_CODEC_OUTPUT *pOutput, bool *pbGot) = 0;
    // Pictures taken but not yet given out.
    virtual int Delayed() = 0;
    // Changes the constant-quality value of a running encoder.
    virtual void SetQuality(double dQuality) = 0;
};

CSwCodec *SwCreateX264Codec();
CSwCodec *SwCreateX265Codec();

// Pictures an x265 encoder of this configuration takes before it gives out
// its first frame (its look-ahead, B frames and frame-parallel encoders);
// -1 when x265 refuses the configuration.
int SwX265HeldFrames(const SW_CODEC_CONFIG &config);

// Media SDK frame type of a frame type of x264 or x265, which number them
// alike: 1 IDR, 2 I, 3 P, 4 referenced B, 5 B.
mfxU16 SwFrameTypeFromLibrary(int nType);

// Speed preset shared by both codecs for a Media SDK target usage (1..7).
const char *SwPresetForTargetUsage(mfxU16 nTargetUsage);
