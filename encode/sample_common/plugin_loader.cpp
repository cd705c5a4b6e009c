/*
 * Ties a plug-in load to an object's lifetime: the loader records the load status, unloads only
 * after a successful load, and LoadPlugin deletes a loader whose load failed.
 */
#include "encode/sample_common/plugin_loader.h"

#include <new>

CPluginLoader::CPluginLoader(mfxSession session, const mfxPluginUID &uid, mfxU32 nVersion)
    : m_session(session), m_uid(uid), m_sts(MFX_ERR_NOT_INITIALIZED)
{
    // A null session never reaches MFXVideoUSER_Load and reports MFX_ERR_NULL_PTR.
    m_sts = session ? MFXVideoUSER_Load(session, &uid, nVersion) : MFX_ERR_NULL_PTR;
}

CPluginLoader::~CPluginLoader()
{
    if (IsOk())
        MFXVideoUSER_UnLoad(m_session, &m_uid);
}

CPluginLoader *LoadPlugin(mfxSession session, const mfxPluginUID &uid, mfxU32 nVersion)
{
    CPluginLoader *pLoader = new (std::nothrow) CPluginLoader(session, uid, nVersion);
    if (pLoader && !pLoader->IsOk()) {
        delete pLoader;
        pLoader = nullptr;
    }
    return pLoader;
}
