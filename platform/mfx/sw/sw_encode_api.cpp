// MFXVideoENCODE_* of the software runtime.
#include "platform/mfx/sw/sw_api.h"
#include "platform/mfx/sw/sw_component.h"
#include "platform/mfx/sw/sw_encoder.h"
#include "platform/mfx/sw/sw_params.h"
#include "platform/mfx/sw/sw_session.h"

#include <cstring>

mfxStatus SwMFXVideoENCODE_Query(mfxSession session, mfxVideoParam *in, mfxVideoParam *out)
{
    SW_SESSION_OR_RETURN(pSession, session)
    return SwEncodeQuery(pSession, in, out);
}

mfxStatus SwMFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam *par, mfxFrameAllocRequest *request)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!par || !request)
        return MFX_ERR_NULL_PTR;
    // Checked on a copy because SwCheckEncodeParams may correct fields; the caller's parameters,
    // including the frame info used for the request below, stay as given.
    mfxVideoParam check = *par;
    mfxStatus sts = SwCheckEncodeParams(pSession, &check, false);
    // Only errors fail; a warning from the check, such as MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, is
    // returned as the call's result.
    if (sts < MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    std::memset(request, 0, sizeof(*request));
    request->Info = par->mfx.FrameInfo;
    // Minimum and suggested counts are the same, both from SwEncodeSurfaceCount.
    request->NumFrameMin = SwEncodeSurfaceCount(par);
    request->NumFrameSuggested = request->NumFrameMin;
    // Video-memory input asks for decoder-target video surfaces, any other IOPattern for system
    // memory.
    request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE |
                    ((par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET
                                                                      : MFX_MEMTYPE_SYSTEM_MEMORY);
    return sts;
}

// A reset starts the stream again with the new parameters; frames held by the
// old encoder are dropped, as after a reset of any encoder.
SW_COMPONENT_LIFECYCLE(MFXVideoENCODE, m_pEncoder)

mfxStatus SwMFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat *stat)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!stat)
        return MFX_ERR_NULL_PTR;
    // Without an initialized encoder there are no statistics to report.
    if (!pSession->m_pEncoder)
        return MFX_ERR_NOT_INITIALIZED;
    return pSession->m_pEncoder->GetEncodeStat(stat);
}

mfxStatus SwMFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl *ctrl, mfxFrameSurface1 *surface,
                                            mfxBitstream *bs, mfxSyncPoint *syncp)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!pSession->m_pEncoder)
        return MFX_ERR_NOT_INITIALIZED;
    // The slow-start wait and the fault check both run before the encoder; any status other than
    // MFX_ERR_NONE from CheckFault is returned without encoding.
    pSession->WaitInSlowStart();
    mfxStatus sts = pSession->CheckFault("MFXVideoENCODE_EncodeFrameAsync");
    if (sts == MFX_ERR_NONE)
        sts = pSession->m_pEncoder->EncodeFrameAsync(ctrl, surface, bs, syncp);
    return sts;
}
