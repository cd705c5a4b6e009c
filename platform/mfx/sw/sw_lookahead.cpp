/*
 * Implements Query, the surface request and frame processing for the look-ahead pre-encoder. Query
 * and QueryIOSurf validate through CheckLookAheadParams in its lenient mode, and Init validates in
 * its strict mode before keeping a copy of the parameters and a completed control buffer.
 * ProcessFrameAsync holds each input surface in a deque until depth later ones have arrived, then
 * gives back the oldest with its statistics. Init must come before ProcessFrameAsync, which reads
 * the depth from m_Control; the destructor releases any surfaces still kept.
 */
#include "platform/mfx/sw/sw_lookahead.h"

#include "platform/mfx/sw/sw_cpu_time.h"
#include "platform/mfx/sw/sw_params.h"
#include "platform/mfx/sw/sw_session.h"
#include "platform/mfx/sw/sw_surface.h"

#include <algorithm>
#include <cstring>

namespace {

// Used when there is no control buffer or its depth is 0.
constexpr mfxU16 SW_DEFAULT_LA_DEPTH = 40;

mfxU16 Depth(const mfxVideoParam *pPar)
{
    const auto *pControl = SwFindExt<mfxExtLAControl>(pPar, MFX_EXTBUFF_LOOKAHEAD_CTRL);
    return (pControl && pControl->LookAheadDepth) ? pControl->LookAheadDepth : SW_DEFAULT_LA_DEPTH;
}

// Outside Init, a size or FourCC of 0 is accepted as unset.
mfxStatus CheckLookAheadParams(const CSwSession *pSession, const mfxVideoParam *pPar, bool bForInit)
{
    if (!pSession->m_bLookAheadPlugin)
        return MFX_ERR_UNSUPPORTED; // the look-ahead plug-in must be loaded first
    if (pPar->mfx.CodecId != MFX_CODEC_AVC)
        return MFX_ERR_UNSUPPORTED;
    const mfxFrameInfo &fi = pPar->mfx.FrameInfo;
    if (bForInit && (fi.Width == 0 || fi.Height == 0 || fi.FourCC != MFX_FOURCC_NV12))
        return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

} // namespace

mfxStatus SwLookAheadQuery(const CSwSession *pSession, mfxVideoParam *pIn, mfxVideoParam *pOut)
{
    if (!pOut)
        return MFX_ERR_NULL_PTR;
    if (!pIn) {
        // Each field set to 1 marks one the pre-encoder takes.
        pOut->AsyncDepth = 1;
        pOut->IOPattern = 1;
        pOut->mfx.CodecId = 1;
        pOut->mfx.GopPicSize = 1;
        pOut->mfx.GopRefDist = 1;
        pOut->mfx.TargetUsage = 1;
        pOut->mfx.FrameInfo.Width = 1;
        pOut->mfx.FrameInfo.Height = 1;
        return MFX_ERR_NONE;
    }
    SwCopyParams(pIn, pOut);
    return CheckLookAheadParams(pSession, pOut, false);
}

mfxStatus SwLookAheadQueryIOSurf(const CSwSession *pSession, mfxVideoParam *pPar, mfxFrameAllocRequest *pRequest)
{
    if (!pPar || !pRequest)
        return MFX_ERR_NULL_PTR;
    if (CheckLookAheadParams(pSession, pPar, false) != MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Cleared so that fields not set below are 0.
    std::memset(pRequest, 0, sizeof(*pRequest));
    pRequest->Info = pPar->mfx.FrameInfo;
    // The kept pictures plus one in flight per asynchronous step.
    pRequest->NumFrameMin = static_cast<mfxU16>(Depth(pPar) + 1);
    // With depth 40 the minimum is 41; AsyncDepth 0 becomes 4, so 44 are suggested.
    pRequest->NumFrameSuggested = static_cast<mfxU16>(Depth(pPar) + SwAsyncDepth(pPar->AsyncDepth));
    pRequest->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENC |
                     ((pPar->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET
                                                                        : MFX_MEMTYPE_SYSTEM_MEMORY);
    return MFX_ERR_NONE;
}

CSwLookAhead::CSwLookAhead(CSwSession *pSession) : m_pSession(pSession), m_Par(), m_Control(), m_nIn(0), m_nOut(0)
{
}

CSwLookAhead::~CSwLookAhead()
{
    for (mfxFrameSurface1 *pSurface : m_dqKept)
        SwReleaseSurface(pSurface);
}

mfxStatus CSwLookAhead::Init(mfxVideoParam *pPar)
{
    if (CheckLookAheadParams(m_pSession, pPar, true) != MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    m_Par = *pPar;
    // The copy keeps no pointers to the caller's extension buffers.
    m_Par.ExtParam = nullptr;
    m_Par.NumExtParam = 0;
    m_Par.AsyncDepth = SwAsyncDepth(pPar->AsyncDepth);
    // The caller's control buffer is copied whole; its header and depth are then forced, so a
    // depth of 0 becomes 40.
    if (const auto *pControl = SwFindExt<mfxExtLAControl>(pPar, MFX_EXTBUFF_LOOKAHEAD_CTRL))
        m_Control = *pControl;
    m_Control.Header.BufferId = MFX_EXTBUFF_LOOKAHEAD_CTRL;
    m_Control.Header.BufferSz = sizeof(m_Control);
    m_Control.LookAheadDepth = Depth(pPar);
    // With no output stream given, one is made at the input size.
    if (m_Control.NumOutStream == 0) {
        m_Control.NumOutStream = 1;
        m_Control.OutStream[0].Width = m_Par.mfx.FrameInfo.Width;
        m_Control.OutStream[0].Height = m_Par.mfx.FrameInfo.Height;
    }
    return MFX_ERR_NONE;
}

mfxStatus CSwLookAhead::GetVideoParam(mfxVideoParam *pPar)
{
    pPar->AsyncDepth = m_Par.AsyncDepth;
    pPar->IOPattern = m_Par.IOPattern;
    pPar->mfx = m_Par.mfx;
    // Only a control buffer the caller attached is filled, and it is overwritten with the stored
    // one.
    if (auto *pControl = SwFindExt<mfxExtLAControl>(pPar, MFX_EXTBUFF_LOOKAHEAD_CTRL))
        *pControl = m_Control;
    return MFX_ERR_NONE;
}

mfxStatus CSwLookAhead::ProcessFrameAsync(mfxENCInput *pIn, mfxENCOutput *pOut, mfxSyncPoint *pSyncp)
{
    if (!pIn || !pOut || !pSyncp)
        return MFX_ERR_NULL_PTR;
    const CSwCpuSpan span;
    *pSyncp = nullptr;
    mfxExtLAFrameStatistics *pStat = nullptr;
    // If several statistics buffers are attached, the last one is used.
    for (mfxU16 i = 0; pOut->ExtParam && i < pOut->NumExtParam; ++i) {
        if (pOut->ExtParam[i] && pOut->ExtParam[i]->BufferId == MFX_EXTBUFF_LOOKAHEAD_STAT)
            pStat = reinterpret_cast<mfxExtLAFrameStatistics *>(pOut->ExtParam[i]);
    }
    if (!pStat)
        return MFX_ERR_UNDEFINED_BEHAVIOR;

    // Each new picture is held and queued; until depth + 1 pictures are kept, nothing is given
    // back. For example, with depth 2 the first two calls return MORE_DATA and the third gives
    // back the first picture.
    if (pIn->InSurface) {
        SwHoldSurface(pIn->InSurface);
        m_dqKept.push_back(pIn->InSurface);
        ++m_nIn;
        if (m_dqKept.size() <= m_Control.LookAheadDepth)
            return MFX_ERR_MORE_DATA;
    } else if (m_dqKept.empty()) {
        return MFX_ERR_MORE_DATA;
    }

    // The oldest picture leaves with the statistics of the window it heads.
    mfxFrameSurface1 *pSurface = m_dqKept.front();
    m_dqKept.pop_front();
    // The window is the picture leaving plus those still kept, capped by NumAlloc: 41 in steady
    // state with depth 40, and fewer while draining.
    mfxU16 nFrames = static_cast<mfxU16>(std::min<size_t>(pStat->NumAlloc, m_dqKept.size() + 1));
    for (mfxU16 i = 0; pStat->FrameStat && i < nFrames; ++i) {
        mfxLAFrameInfo &info = pStat->FrameStat[i];
        std::memset(&info, 0, sizeof(info));
        info.Width = m_Control.OutStream[0].Width;
        info.Height = m_Control.OutStream[0].Height;
        // Display order and encode order are equal and count from the pictures already given back.
        info.FrameDisplayOrder = m_nOut + i;
        info.FrameEncodeOrder = m_nOut + i;
    }
    pStat->NumStream = 1;
    pStat->NumFrame = nFrames;
    pStat->OutSurface = pSurface;
    pOut->OutSurface = pSurface;
    ++m_nOut;
    // The hold taken on entry is dropped here, while the surface is still handed out through both
    // OutSurface fields.
    SwReleaseSurface(pSurface);
    *pSyncp = m_pSession->NewSyncPoint();
    return MFX_ERR_NONE;
}
