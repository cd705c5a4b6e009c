// MFXVideoVPP_* and MFXVideoENC_* (look-ahead) of the software runtime.
#include "platform/mfx/sw/sw_api.h"
#include "platform/mfx/sw/sw_component.h"
#include "platform/mfx/sw/sw_fault.h"
#include "platform/mfx/sw/sw_lookahead.h"
#include "platform/mfx/sw/sw_session.h"
#include "platform/mfx/sw/sw_vpp.h"


// Needs only a valid session; the component does not have to be initialized.
mfxStatus SwMFXVideoVPP_Query(mfxSession session, mfxVideoParam *in, mfxVideoParam *out)
{
    SW_SESSION_OR_RETURN(pSession, session)
    return SwVppQuery(in, out);
}

mfxStatus SwMFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam *par, mfxFrameAllocRequest request[2])
{
    SW_SESSION_OR_RETURN(pSession, session)
    return SwVppQueryIOSurf(par, request);
}

SW_COMPONENT_LIFECYCLE(MFXVideoVPP, m_pVpp)

mfxStatus SwMFXVideoVPP_GetVPPStat(mfxSession session, mfxVPPStat *stat)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!stat)
        return MFX_ERR_NULL_PTR;
    // Statistics need an initialized component; the null stat check comes first.
    if (!pSession->m_pVpp)
        return MFX_ERR_NOT_INITIALIZED;
    return pSession->m_pVpp->GetStat(stat);
}

mfxStatus SwMFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1 *in, mfxFrameSurface1 *out,
                                         mfxExtVppAuxData * /*aux*/, mfxSyncPoint *syncp)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!pSession->m_pVpp)
        return MFX_ERR_NOT_INITIALIZED;
    // A status other than MFX_ERR_NONE from the session's CheckFault is returned without
    // processing the frame.
    mfxStatus sts = pSession->CheckFault("MFXVideoVPP_RunFrameVPPAsync");
    if (sts == MFX_ERR_NONE)
        sts = pSession->m_pVpp->RunFrameAsync(in, out, syncp);
    return sts;
}

mfxStatus SwMFXVideoENC_Query(mfxSession session, mfxVideoParam *in, mfxVideoParam *out)
{
    // Unlike the VPP queries, the look-ahead queries are given the session.
    SW_SESSION_OR_RETURN(pSession, session)
    return SwLookAheadQuery(pSession, in, out);
}

mfxStatus SwMFXVideoENC_QueryIOSurf(mfxSession session, mfxVideoParam *par, mfxFrameAllocRequest *request)
{
    SW_SESSION_OR_RETURN(pSession, session)
    return SwLookAheadQueryIOSurf(pSession, par, request);
}

SW_COMPONENT_LIFECYCLE(MFXVideoENC, m_pLookAhead)

mfxStatus SwMFXVideoENC_ProcessFrameAsync(mfxSession session, mfxENCInput *in, mfxENCOutput *out, mfxSyncPoint *syncp)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!pSession->m_pLookAhead)
        return MFX_ERR_NOT_INITIALIZED;
    // Same order as for VPP: the fault check runs first, and the frame is processed only when it
    // passes.
    mfxStatus sts = pSession->CheckFault("MFXVideoENC_ProcessFrameAsync");
    if (sts == MFX_ERR_NONE)
        sts = pSession->m_pLookAhead->ProcessFrameAsync(in, out, syncp);
    return sts;
}
