// Parameter checks of the software encoder.
#include "platform/mfx/sw/sw_encoder.h"
#include "platform/mfx/sw/sw_threads.h"

#include "platform/mfx/sw/sw_params.h"
#include "platform/mfx/sw/sw_session.h"

#include <algorithm>

namespace {

// True for the nine listed methods only; 0 is not among them, so callers test 0 on its own to let
// Query leave the method unset.
bool IsKnownRateControl(mfxU16 nMethod)
{
    switch (nMethod) {
    case MFX_RATECONTROL_CBR:
    case MFX_RATECONTROL_VBR:
    case MFX_RATECONTROL_CQP:
    case MFX_RATECONTROL_AVBR:
    case MFX_RATECONTROL_LA:
    case MFX_RATECONTROL_ICQ:
    case MFX_RATECONTROL_LA_ICQ:
    case MFX_RATECONTROL_LA_EXT:
    case MFX_RATECONTROL_LA_HRD:
        return true;
    default:
        return false;
    }
}

// Only CQP, ICQ and LA_ICQ run without a bitrate; every other value, including 0 and unknown ones,
// counts as needing TargetKbps.
bool NeedsTargetRate(mfxU16 nMethod)
{
    return nMethod != MFX_RATECONTROL_CQP && nMethod != MFX_RATECONTROL_ICQ && nMethod != MFX_RATECONTROL_LA_ICQ;
}

// Fills the "supported" mask that Query answers for a null input.
void FillQueryMask(mfxVideoParam *pOut)
{
    // A field set to 1 marks it as one the encoder takes; fields not written here keep whatever
    // pOut already held.
    mfxInfoMFX &m = pOut->mfx;
    pOut->AsyncDepth = 1;
    pOut->IOPattern = 1;
    m.CodecId = 1;
    m.CodecProfile = 1;
    m.CodecLevel = 1;
    m.TargetUsage = 1;
    m.GopPicSize = 1;
    m.GopRefDist = 1;
    m.GopOptFlag = 1;
    m.IdrInterval = 1;
    m.RateControlMethod = 1;
    m.InitialDelayInKB = 1;
    m.BufferSizeInKB = 1;
    m.TargetKbps = 1;
    m.MaxKbps = 1;
    m.NumSlice = 1;
    m.NumRefFrame = 1;
    m.EncodedOrder = 1;
    m.LowPower = 1;
    m.FrameInfo.FourCC = 1;
    m.FrameInfo.Width = 1;
    m.FrameInfo.Height = 1;
    m.FrameInfo.CropX = 1;
    m.FrameInfo.CropY = 1;
    m.FrameInfo.CropW = 1;
    m.FrameInfo.CropH = 1;
    m.FrameInfo.FrameRateExtN = 1;
    m.FrameInfo.FrameRateExtD = 1;
    m.FrameInfo.AspectRatioW = 1;
    m.FrameInfo.AspectRatioH = 1;
    m.FrameInfo.PicStruct = 1;
    m.FrameInfo.ChromaFormat = 1;
}

} // namespace

// Checks an encoder parameter set in one of two modes: with bForInit false (Query), a 0 in most
// fields means unset and passes; with bForInit true (Init), the fields an encoder needs must be
// set. All the rejecting tests come before any correction, so on MFX_ERR_UNSUPPORTED the set is
// unchanged. Values that can be corrected are clamped in place, and the result is then
// MFX_WRN_INCOMPATIBLE_VIDEO_PARAM instead of MFX_ERR_NONE.
mfxStatus SwCheckEncodeParams(const CSwSession *pSession, mfxVideoParam *pPar, bool bForInit)
{
    mfxInfoMFX &m = pPar->mfx;
    mfxFrameInfo &fi = m.FrameInfo;
    bool bChanged = false;

    if (m.CodecId != MFX_CODEC_AVC && m.CodecId != MFX_CODEC_HEVC)
        return MFX_ERR_UNSUPPORTED;
    // HEVC is accepted only once the session's HEVC plug-in flag is set.
    if (m.CodecId == MFX_CODEC_HEVC && !pSession->m_bHevcPlugin)
        return MFX_ERR_UNSUPPORTED; // the HEVC encoder plug-in must be loaded first
    // In Query a FourCC of 0 passes as unset; Init accepts NV12 only.
    if (fi.FourCC != MFX_FOURCC_NV12 && (bForInit || fi.FourCC != 0))
        return MFX_ERR_UNSUPPORTED;
    if (fi.ChromaFormat != 0 && fi.ChromaFormat != MFX_CHROMAFORMAT_YUV420)
        return MFX_ERR_UNSUPPORTED;
    if (fi.PicStruct != MFX_PICSTRUCT_PROGRESSIVE && fi.PicStruct != MFX_PICSTRUCT_UNKNOWN)
        return MFX_ERR_UNSUPPORTED;
    // A size of 0 passes here because 0 % 16 is 0; Init rejects it in the next test.
    if ((fi.Width % 16) || (fi.Height % 16) || fi.Width > 8192 || fi.Height > 4320)
        return MFX_ERR_UNSUPPORTED;
    if (bForInit && (fi.Width == 0 || fi.Height == 0))
        return MFX_ERR_UNSUPPORTED;
    // The sums are computed in int, so they cannot wrap: Width 1920, CropX 8, CropW 1916 gives
    // 1924 > 1920 and is rejected. Odd crop sizes fail too.
    if (fi.CropX + fi.CropW > fi.Width || fi.CropY + fi.CropH > fi.Height || (fi.CropW % 2) || (fi.CropH % 2))
        return MFX_ERR_UNSUPPORTED;
    if (bForInit && (fi.FrameRateExtN == 0 || fi.FrameRateExtD == 0))
        return MFX_ERR_UNSUPPORTED;
    // Any bit outside the three input patterns, such as an output pattern, is rejected; Init also
    // needs video or system memory, so opaque alone fails there.
    if (pPar->IOPattern & ~(MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_IN_OPAQUE_MEMORY))
        return MFX_ERR_UNSUPPORTED;
    if (bForInit && !(pPar->IOPattern & (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_IN_SYSTEM_MEMORY)))
        return MFX_ERR_UNSUPPORTED;
    if (m.RateControlMethod != 0 && !IsKnownRateControl(m.RateControlMethod))
        return MFX_ERR_UNSUPPORTED;
    if (bForInit && m.RateControlMethod == 0)
        return MFX_ERR_UNSUPPORTED;
    if (bForInit && NeedsTargetRate(m.RateControlMethod) && m.TargetKbps == 0)
        return MFX_ERR_UNSUPPORTED;
    // An out-of-range target usage is cleared to 0 rather than rejected.
    if (m.TargetUsage > 7) {
        m.TargetUsage = 0;
        bChanged = true;
    }
    if ((m.RateControlMethod == MFX_RATECONTROL_ICQ || m.RateControlMethod == MFX_RATECONTROL_LA_ICQ) &&
        (m.ICQQuality < 1 || m.ICQQuality > 51)) {
        // Clamps to the nearer end: 0 becomes 1 and 60 becomes 51.
        m.ICQQuality = m.ICQQuality < 1 ? 1 : 51;
        bChanged = true;
    }
    if (m.RateControlMethod == MFX_RATECONTROL_CQP) {
        // Each of the three QPs is clamped into 1..51 the same way, independently of the others.
        for (mfxU16 *pQp : {&m.QPI, &m.QPP, &m.QPB}) {
            if (*pQp < 1 || *pQp > 51) {
                *pQp = *pQp < 1 ? 1 : 51;
                bChanged = true;
            }
        }
    }
    if (m.GopRefDist > 16) {
        m.GopRefDist = 16;
        bChanged = true;
    }
    if (m.CodecId == MFX_CODEC_AVC) {
        // Only the low byte is compared; an unknown base profile clears the whole field. nBase
        // keeps the caller's value, which the baseline test below relies on.
        mfxU16 nBase = m.CodecProfile & 0xFF;
        if (nBase != 0 && nBase != MFX_PROFILE_AVC_BASELINE && nBase != MFX_PROFILE_AVC_MAIN &&
            nBase != MFX_PROFILE_AVC_HIGH) {
            m.CodecProfile = 0;
            bChanged = true;
        }
        // For example, baseline with GopRefDist 3 is cut to 1.
        if (nBase == MFX_PROFILE_AVC_BASELINE && m.GopRefDist > 1) {
            m.GopRefDist = 1; // no B frames in the baseline profile
            bChanged = true;
        }
    } else if (m.CodecProfile != 0 && m.CodecProfile != MFX_PROFILE_HEVC_MAIN) {
        // For HEVC, any nonzero profile other than Main is replaced by Main.
        m.CodecProfile = MFX_PROFILE_HEVC_MAIN;
        bChanged = true;
    }
    if (m.RateControlMethod == MFX_RATECONTROL_CBR && m.BufferSizeInKB && m.TargetKbps && fi.FrameRateExtN &&
        fi.FrameRateExtD) {
        // The rate buffer must hold at least two average frames.
        double dFrameKB = m.TargetKbps / 8.0 / SwFrameRate(fi);
        // For example, TargetKbps 4000 at 25 fps gives 4000 / 8 / 25 = 20 KB per frame; a buffer
        // below 40 KB becomes static_cast of 41.0, that is 41.
        if (m.BufferSizeInKB < 2.0 * dFrameKB) {
            m.BufferSizeInKB = static_cast<mfxU16>(2.0 * dFrameKB + 1.0);
            bChanged = true;
        }
    }
    return bChanged ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

// Works on a completed copy, so the caller's set is not changed. It counts the pictures held for
// reordering (GopRefDist) plus the asynchronous depth; for HEVC it takes the larger of that and
// the frames x265 holds. The sum is capped at 0xFFFF; for example, GopRefDist 3 and AsyncDepth 4
// give 7.
mfxU16 SwEncodeSurfaceCount(const mfxVideoParam *pPar)
{
    mfxVideoParam par = *pPar;
    SwCompleteEncodeParams(&par);
    long nHeld = par.mfx.GopRefDist;
    if (par.mfx.CodecId == MFX_CODEC_HEVC) {
        const auto *pCo2 = SwFindExt<mfxExtCodingOption2>(pPar, MFX_EXTBUFF_CODING_OPTION2);
        const auto *pCo3 = SwFindExt<mfxExtCodingOption3>(pPar, MFX_EXTBUFF_CODING_OPTION3);
        SW_CODEC_CONFIG config;
        // An absent option buffer is replaced by a default-constructed one, so the config can
        // always be built.
        SwBuildCodecConfig(par, pCo2 ? *pCo2 : mfxExtCodingOption2(), pCo3 ? *pCo3 : mfxExtCodingOption3(), &config);
        // Other encoders may close before this one opens: count with the
        // largest share, which holds the most pictures.
        config.nThreads = SwMachineCores();
        nHeld = std::max<long>(nHeld, SwX265HeldFrames(config));
    }
    return static_cast<mfxU16>(std::min<long>(nHeld + par.AsyncDepth, 0xFFFF));
}

// A null pIn asks for the mask. Otherwise pIn is copied into pOut and only pOut is checked, in
// Query mode, so corrections land in pOut. An in-place call with pIn == pOut also works, because
// the copy then does nothing.
mfxStatus SwEncodeQuery(const CSwSession *pSession, mfxVideoParam *pIn, mfxVideoParam *pOut)
{
    if (!pOut)
        return MFX_ERR_NULL_PTR;
    if (!pIn) {
        FillQueryMask(pOut);
        return MFX_ERR_NONE;
    }
    SwCopyParams(pIn, pOut);
    return SwCheckEncodeParams(pSession, pOut, false);
}
