// Sessions, core services and plug-ins of the software runtime.
#include "platform/mfx/sw/sw_api.h"
#include "platform/mfx/sw/sw_fault.h"
#include "platform/mfx/sw/sw_session.h"

#include <cstring>

namespace {

// The runtime presents itself as the hardware VA-API implementation of API
// 1.35, so callers take their hardware code paths.
constexpr mfxIMPL SW_REPORTED_IMPL = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;
// The version QueryVersion reports, which is also the newest one CheckRequest accepts.
constexpr mfxU16 SW_API_MAJOR = 1;
constexpr mfxU16 SW_API_MINOR = 35;

// The low byte of impl is the implementation and the next byte the VIA flags. Software and
// anything beyond HARDWARE4 are refused, and so is any VIA other than none, ANY or VAAPI. For the
// version, 1.34 and 1.35 pass, while 1.36 and 2.0 are refused.
mfxStatus CheckRequest(mfxIMPL impl, const mfxVersion *pVersion)
{
    mfxIMPL nBase = impl & 0xFF;
    mfxIMPL nVia = impl & 0xFF00;
    if (nBase == MFX_IMPL_SOFTWARE || nBase > MFX_IMPL_HARDWARE4)
        return MFX_ERR_UNSUPPORTED;
    if (nVia != 0 && nVia != MFX_IMPL_VIA_ANY && nVia != MFX_IMPL_VIA_VAAPI)
        return MFX_ERR_UNSUPPORTED;
    if (pVersion && (pVersion->Major > SW_API_MAJOR ||
                     (pVersion->Major == SW_API_MAJOR && pVersion->Minor > SW_API_MINOR)))
        return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

// Compares every byte of the identifier.
bool IsSamePlugin(const mfxPluginUID *pUid, const mfxPluginUID &uid)
{
    return std::memcmp(pUid->Data, uid.Data, sizeof(uid.Data)) == 0;
}

// The session's flag of a plug-in this runtime offers: the HEVC encoder and
// the H.264 look-ahead; null for any other identifier.
bool *PluginFlag(CSwSession *pSession, const mfxPluginUID *pUid)
{
    if (IsSamePlugin(pUid, MFX_PLUGINID_HEVCE_HW))
        return &pSession->m_bHevcPlugin;
    if (IsSamePlugin(pUid, MFX_PLUGINID_H264LA_HW))
        return &pSession->m_bLookAheadPlugin;
    return nullptr;
}

} // namespace

mfxStatus SwMFXInit(mfxIMPL impl, mfxVersion *ver, mfxSession *session)
{
    // A null version leaves Version zeroed, which MFXInitEx treats as no version request.
    mfxInitParam par = {};
    par.Implementation = impl;
    if (ver)
        par.Version = *ver;
    return SwMFXInitEx(par, session);
}

mfxStatus SwMFXInitEx(mfxInitParam par, mfxSession *session)
{
    if (!session)
        return MFX_ERR_NULL_PTR;
    // A zero combined Version field means no version was requested, so only the implementation is
    // checked.
    mfxStatus sts = CheckRequest(par.Implementation, par.Version.Version ? &par.Version : nullptr);
    if (sts == MFX_ERR_NONE && par.ExternalThreads)
        sts = MFX_ERR_UNSUPPORTED;
    // The fault rule is checked globally because no session exists yet. On any failure *session is
    // set to null, so the caller never holds a dangling handle.
    if (sts == MFX_ERR_NONE)
        sts = SwFaultCheck("MFXInitEx");
    *session = sts == MFX_ERR_NONE ? (new CSwSession())->Handle() : nullptr;
    return sts;
}

mfxStatus SwMFXClose(mfxSession session)
{
    // The session object behind the handle is deleted, so the handle must not be used again.
    SW_SESSION_OR_RETURN(pSession, session)
    delete pSession;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXQueryIMPL(mfxSession session, mfxIMPL *impl)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!impl)
        return MFX_ERR_NULL_PTR;
    *impl = SW_REPORTED_IMPL;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXQueryVersion(mfxSession session, mfxVersion *version)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!version)
        return MFX_ERR_NULL_PTR;
    version->Major = SW_API_MAJOR;
    version->Minor = SW_API_MINOR;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXSetPriority(mfxSession session, mfxPriority priority)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (priority != MFX_PRIORITY_LOW && priority != MFX_PRIORITY_NORMAL && priority != MFX_PRIORITY_HIGH)
        return MFX_ERR_UNSUPPORTED;
    // Only the three named priorities are stored; any other value is refused and leaves the stored
    // priority unchanged.
    pSession->m_Priority = priority;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXGetPriority(mfxSession session, mfxPriority *priority)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!priority)
        return MFX_ERR_NULL_PTR;
    *priority = pSession->m_Priority;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator *allocator)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (pSession->m_pEncoder || pSession->m_pVpp || pSession->m_pLookAhead)
        return MFX_ERR_UNDEFINED_BEHAVIOR; // components already use the current one
    // A null allocator clears the external flag and stores a value-initialised allocator in place
    // of the previous one.
    pSession->m_bExternalAllocator = allocator != nullptr;
    pSession->m_Allocator = allocator ? *allocator : mfxFrameAllocator();
    return MFX_ERR_NONE;
}

mfxStatus SwMFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL hdl)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!hdl)
        return MFX_ERR_NULL_PTR;
    if (type != MFX_HANDLE_VA_DISPLAY)
        return MFX_ERR_INVALID_HANDLE;
    // A display can be set again only with the same value; any other display is refused once one
    // is stored.
    if (pSession->m_hVaDisplay && pSession->m_hVaDisplay != hdl)
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    pSession->m_hVaDisplay = hdl;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXVideoCORE_GetHandle(mfxSession session, mfxHandleType type, mfxHDL *hdl)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!hdl)
        return MFX_ERR_NULL_PTR;
    // Only the VA display is served, and only after SetHandle has stored one.
    if (type != MFX_HANDLE_VA_DISPLAY || !pSession->m_hVaDisplay)
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    *hdl = pSession->m_hVaDisplay;
    return MFX_ERR_NONE;
}

mfxStatus SwMFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 /*wait*/)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!syncp)
        return MFX_ERR_NULL_PTR;
    // Every operation has finished its work when it returns; only an
    // injected fault (GPU hang, lost device, ...) can still show up here.
    mfxStatus sts = pSession->CheckFault("MFXVideoCORE_SyncOperation");
    // An injected fault takes precedence over the sync-point check. The wait time is ignored
    // because no work is pending.
    if (sts == MFX_ERR_NONE && !pSession->IsSyncPoint(syncp))
        sts = MFX_ERR_UNDEFINED_BEHAVIOR;
    return sts;
}

mfxStatus SwMFXVideoUSER_Load(mfxSession session, const mfxPluginUID *uid, mfxU32 /*version*/)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!uid)
        return MFX_ERR_NULL_PTR;
    mfxStatus sts = MFX_ERR_NOT_FOUND;
    bool *pbLoaded = PluginFlag(pSession, uid);
    if (pbLoaded) {
        // Loading an offered plug-in a second time reports undefined behaviour but leaves it
        // loaded; unknown identifiers give not found.
        sts = *pbLoaded ? MFX_ERR_UNDEFINED_BEHAVIOR : MFX_ERR_NONE;
        *pbLoaded = true;
    }
    return sts;
}

mfxStatus SwMFXVideoUSER_UnLoad(mfxSession session, const mfxPluginUID *uid)
{
    SW_SESSION_OR_RETURN(pSession, session)
    if (!uid)
        return MFX_ERR_NULL_PTR;
    bool *pbLoaded = PluginFlag(pSession, uid);
    // Unloading an unknown plug-in, or one that is not loaded, reports not found.
    if (!pbLoaded || !*pbLoaded)
        return MFX_ERR_NOT_FOUND;
    *pbLoaded = false;
    return MFX_ERR_NONE;
}
