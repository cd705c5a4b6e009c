// Life cycle of the components a session keeps in its slots (encoder,
// video processing, look-ahead), shared by their entry points.
#pragma once

#include "platform/mfx/sw/sw_fault.h"
#include "platform/mfx/sw/sw_session.h"


// Init of a component kept in a session slot: refused while one is there,
// kept only when its Init succeeds.
template <typename T> inline mfxStatus InitComponent(CSwSession *pSession, T *&pSlot, mfxVideoParam *pPar, const char *pszName)
{
    // The checks come in order: null parameters, then an occupied slot, then an injected fault.
    // Each one returns before any component is built.
    if (!pPar)
        return MFX_ERR_NULL_PTR;
    if (pSlot)
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    mfxStatus sts = pSession->CheckFault(pszName);
    if (sts == MFX_ERR_NONE) {
        T *pComponent = new T(pSession);
        sts = pComponent->Init(pPar);
        // A warning (positive status) keeps the component and passes the warning on; only an error
        // deletes it and leaves the slot empty.
        if (sts < MFX_ERR_NONE)
            delete pComponent;
        else
            pSlot = pComponent;
    }
    return sts;
}

// Builds a new component from the new parameters rather than changing the running one. Any Init
// error is reported as incompatible parameters, and no fault check applies here.
template <typename T> inline mfxStatus ResetComponent(CSwSession *pSession, T *&pSlot, mfxVideoParam *pPar)
{
    if (!pPar)
        return MFX_ERR_NULL_PTR;
    if (!pSlot)
        return MFX_ERR_NOT_INITIALIZED;
    T *pComponent = new T(pSession);
    mfxStatus sts = pComponent->Init(pPar);
    if (sts < MFX_ERR_NONE) {
        delete pComponent;
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    }
    // The old component is deleted only after the new one initialised, so a failed Reset leaves
    // the previous component working in the slot.
    delete pSlot;
    pSlot = pComponent;
    return sts;
}

template <typename T> inline mfxStatus CloseComponent(T *&pSlot)
{
    // An empty slot reports not initialised; deleting null does nothing, and the slot is null
    // afterwards in either case.
    mfxStatus sts = pSlot ? MFX_ERR_NONE : MFX_ERR_NOT_INITIALIZED;
    delete pSlot;
    pSlot = nullptr;
    return sts;
}

template <typename T> inline mfxStatus GetComponentParam(T *pComponent, mfxVideoParam *pPar)
{
    if (!pPar)
        return MFX_ERR_NULL_PTR;
    if (!pComponent)
        return MFX_ERR_NOT_INITIALIZED;
    return pComponent->GetVideoParam(pPar);
}


// The four life-cycle entry points of a component API (Init, Reset, Close,
// GetVideoParam) over its session slot.
#define SW_COMPONENT_LIFECYCLE(api, slot)                                                                    \
    mfxStatus Sw##api##_Init(mfxSession session, mfxVideoParam *par)                                         \
    {                                                                                                        \
        SW_SESSION_OR_RETURN(pSession, session)                                                              \
        return InitComponent(pSession, pSession->slot, par, #api "_Init");                                   \
    }                                                                                                        \
    mfxStatus Sw##api##_Reset(mfxSession session, mfxVideoParam *par)                                        \
    {                                                                                                        \
        SW_SESSION_OR_RETURN(pSession, session)                                                              \
        return ResetComponent(pSession, pSession->slot, par);                                                \
    }                                                                                                        \
    mfxStatus Sw##api##_Close(mfxSession session)                                                            \
    {                                                                                                        \
        SW_SESSION_OR_RETURN(pSession, session)                                                              \
        return CloseComponent(pSession->slot);                                                \
    }                                                                                                        \
    mfxStatus Sw##api##_GetVideoParam(mfxSession session, mfxVideoParam *par)                                \
    {                                                                                                        \
        SW_SESSION_OR_RETURN(pSession, session)                                                              \
        return GetComponentParam(pSession->slot, par);                                                       \
    }
