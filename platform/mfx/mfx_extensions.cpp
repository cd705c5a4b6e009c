/*
 * Serves the program's own encoder extension calls, and passes channel markers and the expected
 * encoder count to the runtime. Each extension goes to the hardware dispatcher's function of the
 * same name unless the backend is software. Otherwise it reaches the CSwEncoder behind the session
 * handle. Without an encoder, the calls answer MFX_ERR_NOT_INITIALIZED.
 */
#include "platform/mfx/mfx_extensions.h"

#include "platform/mfx/mfx_backend.h"
#include "platform/mfx/sw/sw_encoder.h"
#include "platform/mfx/sw/sw_session.h"
#include "platform/mfx/sw/sw_threads.h"

void MfxSetChannelMarker(mfxVideoParam *pPar, int nChannelIndex, bool bCBR)
{
    if (!pPar)
        return;
    pPar->reserved[0] = MFX_LA_EXT_MARKER;
    // Packs channel and rate mode: channel 3 with CBR gives 7, without CBR gives 6.
    pPar->reserved2 = static_cast<mfxU16>(nChannelIndex * 2 + (bCBR ? 1 : 0));
}

void MfxSetExpectedEncoders(int nEncoders)
{
    SwSetExpectedEncoders(nEncoders);
}

namespace {

// The software encoder of a session, or null.
CSwEncoder *SoftwareEncoder(mfxSession session)
{
    CSwSession *pSession = CSwSession::FromHandle(session);
    // Null when the handle is not a software session or the session has no encoder yet.
    return pSession ? pSession->m_pEncoder : nullptr;
}

} // namespace

// The symbol is looked up once per function through the static. An unavailable backend gets a null
// symbol from MfxHwSymbol. fallback runs before MFX_ERR_UNSUPPORTED is returned, so outputs still
// get a defined value.
#define MFX_EXTENSION_OR_RETURN(name, fallback, args)                                                        \
    if (MfxGetBackend() != MFX_BACKEND_SOFTWARE) {                                                           \
        static const auto s_pfnHw = reinterpret_cast<decltype(&name)>(MfxHwSymbol(#name));                  \
        if (!s_pfnHw) {                                                                                      \
            fallback;                                                                                        \
            return MFX_ERR_UNSUPPORTED;                                                                      \
        }                                                                                                    \
        return s_pfnHw args;                                                                                 \
    }

extern "C" mfxStatus MFX_CDECL MFXVideoENCODE_GetRealTimeRateKbps(mfxSession session, double *pdRateKbps)
{
    // Checked before dispatch, so a null output pointer gets MFX_ERR_NULL_PTR on either backend.
    if (!pdRateKbps)
        return MFX_ERR_NULL_PTR;
    MFX_EXTENSION_OR_RETURN(MFXVideoENCODE_GetRealTimeRateKbps, *pdRateKbps = 0.0, (session, pdRateKbps))
    CSwEncoder *pEncoder = SoftwareEncoder(session);
    *pdRateKbps = pEncoder ? pEncoder->GetRealTimeRateKbps() : 0.0;
    // Without an encoder the rate reads 0.0 and the call reports not initialized.
    return pEncoder ? MFX_ERR_NONE : MFX_ERR_NOT_INITIALIZED;
}

extern "C" mfxStatus MFX_CDECL MFXVideoENCODE_AdjustGlobalDeltaQP(mfxSession session, int nDeltaQP, int nMinQPDelta)
{
    // Nothing to zero here, so the fallback does nothing.
    MFX_EXTENSION_OR_RETURN(MFXVideoENCODE_AdjustGlobalDeltaQP, (void)0, (session, nDeltaQP, nMinQPDelta))
    CSwEncoder *pEncoder = SoftwareEncoder(session);
    if (!pEncoder)
        return MFX_ERR_NOT_INITIALIZED;
    pEncoder->AdjustGlobalDeltaQP(nDeltaQP, nMinQPDelta);
    return MFX_ERR_NONE;
}

extern "C" mfxStatus MFX_CDECL MFXVideoENCODE_GetQP(mfxSession session, unsigned short *pnQP)
{
    if (!pnQP)
        return MFX_ERR_NULL_PTR;
    MFX_EXTENSION_OR_RETURN(MFXVideoENCODE_GetQP, *pnQP = 0, (session, pnQP))
    CSwEncoder *pEncoder = SoftwareEncoder(session);
    if (!pEncoder)
        return MFX_ERR_NOT_INITIALIZED;
    *pnQP = static_cast<unsigned short>(pEncoder->GetQP());
    return MFX_ERR_NONE;
}
