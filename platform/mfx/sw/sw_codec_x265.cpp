// H.265 through libx265.
#include "platform/mfx/sw/sw_codec.h"
#include "platform/mfx/sw/sw_threads.h"

#include <mfxstructures.h>

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <x265.h>
}

// Wraps libx265 behind CSwCodec. FillX265Param turns an SW_CODEC_CONFIG into x265 parameters
// (preset, size, threads, GOP, rate control, profile). Both the encoder's Open and
// SwX265HeldFrames go through it, so the held-picture count comes from the same parameters an
// encoder would be opened with. CSwX265Codec owns the parameter block, one reused input picture
// and the encoder; Open must succeed before Encode. Encode splits the NV12 chroma into a private
// buffer for each picture, and a null input drains. The static assert ties x265's type numbers to
// the ones SwFrameTypeFromLibrary maps.
static_assert(X265_TYPE_IDR == 1 && X265_TYPE_I == 2 && X265_TYPE_P == 3 && X265_TYPE_BREF == 4 &&
                  X265_TYPE_B == 5,
              "frame types as SwFrameTypeFromLibrary expects them");

namespace {

// Maps eRc onto x265's rate-control fields. The rate buffer is the explicit size, else the cap,
// else the target: a 4000 kbps target with no cap and no buffer gets a 4000 kbit buffer, one
// second of the rate.
void SetRateControl(const SW_CODEC_CONFIG &config, x265_param *p)
{
    int nBuffer = config.nBufferKbit ? config.nBufferKbit : (config.nMaxKbps ? config.nMaxKbps : config.nTargetKbps);
    switch (config.eRc) {
    case SW_RC_CBR:
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = config.nTargetKbps;
        p->rc.vbvMaxBitrate = config.nTargetKbps;
        p->rc.vbvBufferSize = nBuffer;
        // With the buffer's maximum rate equal to the target, the buffer holds the rate at the
        // target, and strict CBR asks x265 to keep it there.
        p->rc.bStrictCbr = 1;
        break;
    case SW_RC_ABR:
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = config.nTargetKbps;
        // The cap and buffer are set only when the maximum is above the target; an equal or lower
        // maximum leaves a plain average rate with no buffer.
        if (config.nMaxKbps > config.nTargetKbps) {
            p->rc.vbvMaxBitrate = config.nMaxKbps;
            p->rc.vbvBufferSize = nBuffer;
        }
        break;
    case SW_RC_CRF:
        p->rc.rateControlMode = X265_RC_CRF;
        p->rc.rfConstant = config.dQuality;
        // Unlike the average-rate case, any nonzero maximum caps constant quality, even one below
        // the nominal target.
        if (config.nMaxKbps) {
            p->rc.vbvMaxBitrate = config.nMaxKbps;
            p->rc.vbvBufferSize = nBuffer;
        }
        break;
    case SW_RC_CQP:
        p->rc.rateControlMode = X265_RC_CQP;
        p->rc.qp = config.nQpP;
        // Six QP steps double the quantiser step, so a QP gap d becomes the ratio 2^(d/6): I 22
        // and P 25 give an I/P factor of 2^(3/6), about 1.41.
        p->rc.ipFactor = std::pow(2.0, (config.nQpP - config.nQpI) / 6.0);
        p->rc.pbFactor = std::pow(2.0, (config.nQpB - config.nQpP) / 6.0);
        break;
    }
    // A zero or negative initial fill leaves x265's default in place.
    if (config.dBufferInit > 0.0)
        p->rc.vbvBufferInit = config.dBufferInit;
}

// The x265 parameters of a codec configuration; false when x265 refuses them.
bool FillX265Param(const SW_CODEC_CONFIG &config, x265_param *p)
{
    // An unknown preset name fails here, and the whole configuration is refused.
    if (x265_param_default_preset(p, config.pszPreset, nullptr) < 0)
        return false;
    p->logLevel = X265_LOG_ERROR;
    p->sourceWidth = config.nWidth;
    p->sourceHeight = config.nHeight;
    // x265 encodes planar 4:2:0, so the NV12 input's interleaved chroma is rearranged by
    // SplitChroma before each picture.
    p->internalCsp = X265_CSP_I420;
    p->fpsNum = config.nFpsNum;
    p->fpsDenom = config.nFpsDen;
    p->bAnnexB = 1;
    p->bRepeatHeaders = 1;
    // The frame-parallel encoders are fixed here rather than left to x265, so
    // that the number of pictures an encoder keeps is known before it is
    // opened; its worker pool is the encoder's share of the machine.
    const int nThreads = config.nThreads > 1 ? config.nThreads : 1;
    // An explicit count, rather than x265's automatic choice, lets SwX265HeldFrames read the value
    // straight from the filled parameters.
    p->frameNumThreads = SwX265FrameThreads(nThreads);
    // The pool size is given through x265's string option parser; a rejected value refuses the
    // configuration.
    if (x265_param_parse(p, "pools", std::to_string(nThreads).c_str()) != 0)
        return false;
    // The sample aspect ratio is signalled only when both parts are nonzero; 255 is the VUI's
    // extended-SAR indicator, which carries the explicit width and height.
    if (config.nSarW && config.nSarH) {
        p->vui.aspectRatioIdc = 255;
        p->vui.sarWidth = config.nSarW;
        p->vui.sarHeight = config.nSarH;
    }
    if (config.nLevelIdc)
        p->levelIdc = config.nLevelIdc;
    // A forced I frame stays I: x265 turns an I frame into a key frame
    // once the distance to the last one reaches the minimum.
    p->keyframeMax = config.nKeyintMax;
    p->keyframeMin = config.nKeyintMax / 2 + 1;
    p->scenecutThreshold = 0;
    p->bOpenGOP = 0;
    p->bframes = config.nBFrames;
    // A fixed number of B frames with no adaptive choice keeps the held-picture count predictable;
    // a pyramid needs at least two B frames.
    p->bFrameAdaptive = X265_B_ADAPT_NONE;
    p->bBPyramid = config.bBPyramid && config.nBFrames > 1;
    if (config.nRefFrames)
        p->maxNumReferences = config.nRefFrames;
    // Unlike in x264, the depth applies whether or not the method is a look-ahead one; 0 keeps the
    // preset's depth.
    if (config.nLookAhead)
        p->lookaheadDepth = config.nLookAhead;
    SetRateControl(config, p);
    // No profile is accepted as it is; a named one that x265 cannot apply refuses the
    // configuration.
    return !config.pszProfile || x265_param_apply_profile(p, config.pszProfile) >= 0;
}

// Owns the x265 parameters, the reused input picture and the encoder. The destructor frees
// whichever of them exist, which also covers an Open that failed partway.
class CSwX265Codec : public CSwCodec
{
public:
    ~CSwX265Codec() override
    {
        if (m_pEncoder)
            x265_encoder_close(m_pEncoder);
        if (m_pParam)
            x265_param_free(m_pParam);
        if (m_pPicture)
            x265_picture_free(m_pPicture);
    }

    mfxStatus Open(const SW_CODEC_CONFIG &config) override
    {
        m_pParam = x265_param_alloc();
        m_pPicture = x265_picture_alloc();
        if (!m_pParam || !m_pPicture)
            return MFX_ERR_MEMORY_ALLOC;
        if (!FillX265Param(config, m_pParam))
            return MFX_ERR_INVALID_VIDEO_PARAM;
        m_pEncoder = x265_encoder_open(m_pParam);
        if (!m_pEncoder)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        x265_picture_init(m_pParam, m_pPicture);
        m_nWidth = config.nWidth;
        m_nHeight = config.nHeight;
        // Two planes of half width and half height each: 1920x1080 gives 960 x 540 x 2 = 1,036,800
        // bytes. Odd sizes round down.
        m_vecChroma.resize(static_cast<size_t>(m_nWidth / 2) * (m_nHeight / 2) * 2);
        return MFX_ERR_NONE;
    }

    mfxStatus Encode(const SW_CODEC_INPUT *pInput, SW_CODEC_OUTPUT *pOutput, bool *pbGot) override
    {
        *pbGot = false;
        x265_nal *pNals = nullptr;
        uint32_t nNals = 0;
        x265_picture picOut;
        // The output picture is reinitialised on every call so no fields carry over from the
        // previous frame.
        x265_picture_init(m_pParam, &picOut);
        int nGot;
        if (pInput) {
            // The input picture object is reused, so all three planes, the stride, the pts and the
            // type are written again for each picture.
            SplitChroma(pInput);
            m_pPicture->planes[0] = const_cast<uint8_t *>(pInput->pY);
            m_pPicture->stride[0] = pInput->nPitch;
            m_pPicture->pts = pInput->nPts;
            m_pPicture->sliceType = pInput->eForce == SW_FORCE_IDR ? X265_TYPE_IDR
                                    : pInput->eForce == SW_FORCE_I ? X265_TYPE_I
                                                                   : X265_TYPE_AUTO;
            nGot = x265_encoder_encode(m_pEncoder, &pNals, &nNals, m_pPicture, &picOut);
        } else {
            // A single x265 call per drain; once it gives nothing or fails, m_bFlushed ends the
            // drain as seen through Delayed.
            nGot = x265_encoder_encode(m_pEncoder, &pNals, &nNals, nullptr, &picOut);
            m_bFlushed = nGot <= 0;
        }
        if (nGot < 0)
            return MFX_ERR_UNKNOWN;
        // Zero means x265 took the picture but has no frame ready yet.
        if (nGot == 0 || nNals == 0)
            return MFX_ERR_NONE;
        pOutput->vecPieces.clear();
        pOutput->nSize = 0;
        // Unlike x264's single contiguous piece, x265's NAL units are passed on one piece each,
        // and nSize is their sum.
        for (uint32_t i = 0; i < nNals; ++i) {
            pOutput->vecPieces.emplace_back(pNals[i].payload, pNals[i].sizeBytes);
            pOutput->nSize += pNals[i].sizeBytes;
        }
        pOutput->nPts = picOut.pts;
        pOutput->nFrameType = SwFrameTypeFromLibrary(picOut.sliceType);
        *pbGot = true;
        return MFX_ERR_NONE;
    }

    // The count of held pictures is not tracked: this is 1 until a drain call returns nothing,
    // then 0. A caller that drains while Delayed() > 0 therefore stops after the first empty
    // drain.
    int Delayed() override { return m_bFlushed ? 0 : 1; }

    void SetQuality(double dQuality) override
    {
        // Only a constant-quality encoder changes; for other methods the call does nothing. The
        // stored parameter block is updated and handed back to x265.
        if (!m_pEncoder || m_pParam->rc.rateControlMode != X265_RC_CRF)
            return;
        m_pParam->rc.rfConstant = dQuality;
        x265_encoder_reconfig(m_pEncoder, m_pParam);
    }

private:
    // x265 takes planar chroma: the interleaved plane is split once per picture.
    void SplitChroma(const SW_CODEC_INPUT *pInput)
    {
        // For each chroma row, even bytes go to U and odd bytes to V. The source row uses the luma
        // pitch, and the output rows are packed at nChromaW.
        int nChromaW = m_nWidth / 2;
        int nChromaH = m_nHeight / 2;
        uint8_t *pU = m_vecChroma.data();
        uint8_t *pV = pU + static_cast<size_t>(nChromaW) * nChromaH;
        for (int y = 0; y < nChromaH; ++y) {
            const uint8_t *pSrc = pInput->pUV + static_cast<size_t>(y) * pInput->nPitch;
            uint8_t *pRowU = pU + static_cast<size_t>(y) * nChromaW;
            uint8_t *pRowV = pV + static_cast<size_t>(y) * nChromaW;
            for (int x = 0; x < nChromaW; ++x) {
                pRowU[x] = pSrc[2 * x];
                pRowV[x] = pSrc[2 * x + 1];
            }
        }
        m_pPicture->planes[1] = pU;
        m_pPicture->planes[2] = pV;
        m_pPicture->stride[1] = nChromaW;
        m_pPicture->stride[2] = nChromaW;
    }

    x265_param *m_pParam = nullptr;
    x265_picture *m_pPicture = nullptr;
    x265_encoder *m_pEncoder = nullptr;
    std::vector<uint8_t> m_vecChroma;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bFlushed = false;
};

} // namespace

CSwCodec *SwCreateX265Codec()
{
    return new CSwX265Codec();
}

// Fills the parameters without opening an encoder. For example, 4 frame threads, look-ahead 20 and
// 3 B frames give 4 + 20 + 3 + 2 = 29 pictures; with no look-ahead only the frame threads count.
// The result is -1 when allocation or FillX265Param fails.
int SwX265HeldFrames(const SW_CODEC_CONFIG &config)
{
    x265_param *p = x265_param_alloc();
    if (!p)
        return -1;
    int nHeld = -1;
    if (FillX265Param(config, p)) {
        // Each frame-parallel encoder holds one picture; a look-ahead keeps
        // its depth, the B frames of the next mini-GOP and two more pictures
        // before its first decision comes out.
        nHeld = p->frameNumThreads + (p->lookaheadDepth > 0 ? p->lookaheadDepth + p->bframes + 2 : 0);
    }
    // The parameter block is freed whether or not the fill succeeded.
    x265_param_free(p);
    return nHeld;
}
