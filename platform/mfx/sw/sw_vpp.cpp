/*
 * Implements the software video processing component. The free Query and QueryIOSurf functions
 * validate parameters without a component, and CSwVpp keeps the configuration accepted by Init.
 * RunFrameAsync either passes one input to ProcessOne (deinterlace and bilinear scale) or, when a
 * composite buffer was given, holds one locked input per stream and calls Compose once all have
 * arrived. Held inputs are unlocked after the composition, on a new Init or on destruction. Each
 * finished picture takes the last input's timestamp and frame order and a new sync point from the
 * session.
 */
#include "platform/mfx/sw/sw_vpp.h"

#include "platform/mfx/sw/sw_cpu_time.h"
#include "platform/mfx/sw/sw_params.h"
#include "platform/mfx/sw/sw_session.h"
#include "platform/mfx/sw/sw_surface.h"

#include <cstring>
#include <memory>

namespace {

// Extension buffers the component understands; any other is refused.
bool IsKnownVppBuffer(mfxU32 nId)
{
    return nId == MFX_EXTBUFF_VPP_DONOTUSE || nId == MFX_EXTBUFF_VPP_DENOISE || nId == MFX_EXTBUFF_VPP_DEINTERLACING ||
           nId == MFX_EXTBUFF_VPP_COMPOSITE;
}

// Only NV12 is accepted; outside Init a FourCC of 0 also passes and zero sizes are allowed. The
// crop must lie inside the frame either way, and the mfxU16 sums are done in int, so 65535 + 1
// does not wrap.
bool IsValidFrame(const mfxFrameInfo &fi, bool bForInit)
{
    if (fi.FourCC != MFX_FOURCC_NV12 && (bForInit || fi.FourCC != 0))
        return false;
    if (bForInit && (fi.Width == 0 || fi.Height == 0))
        return false;
    return fi.CropX + fi.CropW <= fi.Width && fi.CropY + fi.CropH <= fi.Height;
}

bool IsExcluded(const mfxVideoParam *pPar, mfxU32 nAlgorithm)
{
    // An algorithm is excluded when its buffer id appears in the do-not-use list; a missing buffer
    // or a null AlgList excludes nothing.
    const auto *pNotUse = SwFindExt<mfxExtVPPDoNotUse>(pPar, MFX_EXTBUFF_VPP_DONOTUSE);
    for (mfxU32 i = 0; pNotUse && pNotUse->AlgList && i < pNotUse->NumAlg; ++i) {
        if (pNotUse->AlgList[i] == nAlgorithm)
            return true;
    }
    return false;
}

mfxStatus CheckVppParams(const mfxVideoParam *pPar, bool bForInit)
{
    if (!IsValidFrame(pPar->vpp.In, bForInit) || !IsValidFrame(pPar->vpp.Out, bForInit))
        return MFX_ERR_UNSUPPORTED;
    mfxU16 nIo = pPar->IOPattern;
    // Init needs the IO pattern to name both an input memory and an output memory; Query (bForInit
    // false) skips this.
    if (bForInit && (!(nIo & (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_IN_SYSTEM_MEMORY)) ||
                     !(nIo & (MFX_IOPATTERN_OUT_VIDEO_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY))))
        return MFX_ERR_UNSUPPORTED;
    // Every attached buffer must be non-null and carry a known id, otherwise the whole parameter
    // set is refused.
    for (mfxU16 i = 0; pPar->ExtParam && i < pPar->NumExtParam; ++i) {
        if (!pPar->ExtParam[i] || !IsKnownVppBuffer(pPar->ExtParam[i]->BufferId))
            return MFX_ERR_UNSUPPORTED;
    }
    if (const auto *pComp = SwFindExt<mfxExtVPPComposite>(pPar, MFX_EXTBUFF_VPP_COMPOSITE)) {
        // A composition needs 1 to VPP_MAX_COMPOSE_STREAMS streams and a stream array; GlobalAlpha
        // is range-checked even when GlobalAlphaEnable is off.
        if (pComp->NumInputStream == 0 || pComp->NumInputStream > VPP_MAX_COMPOSE_STREAMS || !pComp->InputStream)
            return MFX_ERR_UNSUPPORTED;
        for (mfxU16 i = 0; i < pComp->NumInputStream; ++i) {
            if (pComp->InputStream[i].GlobalAlpha > 255)
                return MFX_ERR_UNSUPPORTED;
        }
    }
    return MFX_ERR_NONE;
}

// Number of composed streams, or 0 when no composite buffer is attached; QueryIOSurf sizes the
// input pool with it.
mfxU16 CompositeStreams(const mfxVideoParam *pPar)
{
    const auto *pComp = SwFindExt<mfxExtVPPComposite>(pPar, MFX_EXTBUFF_VPP_COMPOSITE);
    return pComp ? pComp->NumInputStream : 0;
}

} // namespace

mfxStatus SwVppQuery(mfxVideoParam *pIn, mfxVideoParam *pOut)
{
    if (!pOut)
        return MFX_ERR_NULL_PTR;
    // With no input, Query marks the fields the component can configure by setting each of them to
    // 1 in pOut.
    if (!pIn) {
        pOut->AsyncDepth = 1;
        pOut->IOPattern = 1;
        mfxFrameInfo *pInfos[2] = {&pOut->vpp.In, &pOut->vpp.Out};
        for (mfxFrameInfo *pInfo : pInfos) {
            pInfo->FourCC = pInfo->Width = pInfo->Height = 1;
            pInfo->CropX = pInfo->CropY = pInfo->CropW = pInfo->CropH = 1;
            pInfo->PicStruct = pInfo->FrameRateExtN = pInfo->FrameRateExtD = 1;
        }
        return MFX_ERR_NONE;
    }
    // SwCopyParams runs before the check, whatever status the check then returns.
    SwCopyParams(pIn, pOut);
    return CheckVppParams(pIn, false);
}

mfxStatus SwVppQueryIOSurf(mfxVideoParam *pPar, mfxFrameAllocRequest request[2])
{
    if (!pPar || !request)
        return MFX_ERR_NULL_PTR;
    // Any parameter problem is reported here as MFX_ERR_INVALID_VIDEO_PARAM rather than the
    // MFX_ERR_UNSUPPORTED that CheckVppParams gives.
    if (CheckVppParams(pPar, false) != MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Suggested counts add the async depth to the minimum: with 4 composed streams and a depth of
    // 2, inputs are 4 minimum and 6 suggested, outputs 1 minimum and 3 suggested.
    mfxU16 nAsync = SwAsyncDepth(pPar->AsyncDepth);
    mfxU16 nStreams = CompositeStreams(pPar);
    // Clears both requests so every field not set below is 0.
    std::memset(request, 0, 2 * sizeof(mfxFrameAllocRequest));
    request[0].Info = pPar->vpp.In;
    // A composition keeps one input of every stream until its picture is made.
    request[0].NumFrameMin = nStreams ? nStreams : 1;
    request[0].NumFrameSuggested = static_cast<mfxU16>(request[0].NumFrameMin + nAsync);
    // The memory type follows the IO pattern: the video-memory bit selects video memory, anything
    // else system memory.
    request[0].Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN |
                      ((pPar->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET
                                                                         : MFX_MEMTYPE_SYSTEM_MEMORY);
    request[1].Info = pPar->vpp.Out;
    request[1].NumFrameMin = 1;
    request[1].NumFrameSuggested = static_cast<mfxU16>(1 + nAsync);
    request[1].Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT |
                      ((pPar->IOPattern & MFX_IOPATTERN_OUT_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET
                                                                          : MFX_MEMTYPE_SYSTEM_MEMORY);
    return MFX_ERR_NONE;
}

// The background starts at Y 16, U 128, V 128, black in limited-range YUV; Init replaces it only
// when a composite buffer is given.
CSwVpp::CSwVpp(CSwSession *pSession)
    : m_pSession(pSession), m_Par(), m_bDeinterlace(false), m_bComposite(false), m_nStreams(0), m_Streams(),
      m_nBackY(16), m_nBackU(128), m_nBackV(128), m_pHeld(), m_nHeld(0), m_nFrames(0)
{
}

CSwVpp::~CSwVpp()
{
    // Unlocks any inputs still held by an unfinished composition.
    ReleaseHeld();
}

mfxStatus CSwVpp::Init(mfxVideoParam *pPar)
{
    if (CheckVppParams(pPar, true) != MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Inputs held under the earlier configuration are released before the stream count can change.
    ReleaseHeld();
    m_Par = *pPar;
    // The caller's extension buffers are not kept: their pointers are cleared in the stored copy,
    // and everything needed from them is read during Init.
    m_Par.ExtParam = nullptr;
    m_Par.NumExtParam = 0;
    m_Par.AsyncDepth = SwAsyncDepth(pPar->AsyncDepth);
    // Field pictures in, progressive pictures out: deinterlace unless told not to.
    m_bDeinterlace = !IsExcluded(pPar, MFX_EXTBUFF_VPP_DEINTERLACING) &&
                     m_Par.vpp.Out.PicStruct == MFX_PICSTRUCT_PROGRESSIVE;
    const auto *pComp = SwFindExt<mfxExtVPPComposite>(pPar, MFX_EXTBUFF_VPP_COMPOSITE);
    m_bComposite = pComp != nullptr;
    m_nStreams = pComp ? pComp->NumInputStream : 0;
    if (pComp) {
        m_nBackY = pComp->Y;
        m_nBackU = pComp->U;
        m_nBackV = pComp->V;
        // m_nStreams is at most VPP_MAX_COMPOSE_STREAMS, as checked above. A stream is opaque
        // (255) unless GlobalAlphaEnable is set; pPicture is filled in by Compose for each
        // composition.
        for (int i = 0; i < m_nStreams; ++i) {
            const mfxVPPCompInputStream &in = pComp->InputStream[i];
            m_Streams[i].pPicture = nullptr;
            m_Streams[i].nDstX = static_cast<int>(in.DstX);
            m_Streams[i].nDstY = static_cast<int>(in.DstY);
            m_Streams[i].nDstW = static_cast<int>(in.DstW);
            m_Streams[i].nDstH = static_cast<int>(in.DstH);
            m_Streams[i].nGlobalAlpha = in.GlobalAlphaEnable ? in.GlobalAlpha : 255;
        }
    }
    return MFX_ERR_NONE;
}

mfxStatus CSwVpp::GetVideoParam(mfxVideoParam *pPar)
{
    // Only the async depth, IO pattern and vpp block are written; the caller's other fields stay
    // as they were.
    pPar->AsyncDepth = m_Par.AsyncDepth;
    pPar->IOPattern = m_Par.IOPattern;
    pPar->vpp = m_Par.vpp;
    return MFX_ERR_NONE;
}

mfxStatus CSwVpp::GetStat(mfxVPPStat *pStat)
{
    // NumCachedFrame counts the inputs held for a composition that still waits for streams.
    std::memset(pStat, 0, sizeof(*pStat));
    pStat->NumFrame = m_nFrames;
    pStat->NumCachedFrame = static_cast<mfxU32>(m_nHeld);
    return MFX_ERR_NONE;
}

void CSwVpp::ReleaseHeld()
{
    for (int i = 0; i < m_nHeld; ++i)
        SwReleaseSurface(m_pHeld[i]);
    m_nHeld = 0;
}

mfxStatus CSwVpp::RunFrameAsync(mfxFrameSurface1 *pIn, mfxFrameSurface1 *pOut, mfxSyncPoint *pSyncp)
{
    if (!pSyncp)
        return MFX_ERR_NULL_PTR;
    *pSyncp = nullptr;
    if (!pIn)
        return MFX_ERR_MORE_DATA; // nothing is kept back: draining has nothing to give
    if (!pOut)
        return MFX_ERR_NULL_PTR;
    const CSwCpuSpan span;
    mfxStatus sts;
    if (m_bComposite) {
        // Each call brings the next stream's picture; it stays locked until
        // the composed picture is made.
        SwHoldSurface(pIn);
        // m_nHeld never passes m_nStreams, because ReleaseHeld resets it once it reaches the
        // count: with 3 streams, the first two calls return MFX_ERR_MORE_DATA and the third
        // composes.
        m_pHeld[m_nHeld++] = pIn;
        if (m_nHeld < m_nStreams)
            return MFX_ERR_MORE_DATA;
        sts = Compose(pOut);
        // The held inputs are released whether or not the composition succeeded, so the next call
        // starts a new set.
        ReleaseHeld();
    } else {
        sts = ProcessOne(pIn, pOut);
    }
    if (sts != MFX_ERR_NONE)
        return sts;
    // In composition mode pIn is the last stream's input, so its timestamp and order go on the
    // output.
    pOut->Data.TimeStamp = pIn->Data.TimeStamp;
    pOut->Data.FrameOrder = pIn->Data.FrameOrder;
    pOut->Info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    ++m_nFrames;
    *pSyncp = m_pSession->NewSyncPoint();
    return MFX_ERR_NONE;
}

mfxStatus CSwVpp::ProcessOne(mfxFrameSurface1 *pIn, mfxFrameSurface1 *pOut)
{
    CSwSurfaceAccess src(m_pSession, pIn);
    CSwSurfaceAccess dst(m_pSession, pOut);
    if (src.Status() != MFX_ERR_NONE)
        return src.Status();
    if (dst.Status() != MFX_ERR_NONE)
        return dst.Status();
    // A picture structure of 0 on the surface falls back to the one given at Init; without
    // deinterlacing the input is treated as progressive.
    mfxU16 nPicStruct = pIn->Info.PicStruct ? pIn->Info.PicStruct : m_Par.vpp.In.PicStruct;
    VPP_PICSTRUCT eStruct = m_bDeinterlace ? VppPicStructFromMfx(nPicStruct) : VPP_PICSTRUCT_PROGRESSIVE;
    VPP_PICTURE srcPic = src.Picture();
    VPP_PICTURE dstPic = dst.Picture();
    return VppDeinterlaceScale(&srcPic, eStruct, &dstPic, VPP_SCALE_BILINEAR);
}

mfxStatus CSwVpp::Compose(mfxFrameSurface1 *pOut)
{
    // Each access object lives in a unique_ptr until the function returns, so it is destroyed on
    // every return path, the early error returns included.
    std::unique_ptr<CSwSurfaceAccess> access[VPP_MAX_COMPOSE_STREAMS];
    VPP_PICTURE pictures[VPP_MAX_COMPOSE_STREAMS];
    for (int i = 0; i < m_nStreams; ++i) {
        access[i].reset(new CSwSurfaceAccess(m_pSession, m_pHeld[i]));
        if (access[i]->Status() != MFX_ERR_NONE)
            return access[i]->Status();
        pictures[i] = access[i]->Picture();
        // The stream points into this call's local picture array.
        m_Streams[i].pPicture = &pictures[i];
    }
    CSwSurfaceAccess dst(m_pSession, pOut);
    if (dst.Status() != MFX_ERR_NONE)
        return dst.Status();
    VPP_PICTURE dstPic = dst.Picture();
    // The mfxU16 background values are narrowed to 8 bits for the kernel.
    mfxStatus sts = VppCompose(&dstPic, m_Streams, m_nStreams, static_cast<uint8_t>(m_nBackY),
                               static_cast<uint8_t>(m_nBackU), static_cast<uint8_t>(m_nBackV));
    // Clears the pointers into the local pictures once composing is done.
    for (int i = 0; i < m_nStreams; ++i)
        m_Streams[i].pPicture = nullptr;
    return sts;
}
