// Loads a Media SDK plug-in into a session for the loader's lifetime.
#pragma once

#include <mfxplugin.h>

class CPluginLoader
{
public:
    // Loads the plug-in uid of the given version into the session with
    // MFXVideoUSER_Load.
    CPluginLoader(mfxSession session, const mfxPluginUID &uid, mfxU32 nVersion);
    // Unloads it with MFXVideoUSER_UnLoad when the load succeeded.
    ~CPluginLoader();
    CPluginLoader(const CPluginLoader &) = delete;
    CPluginLoader &operator=(const CPluginLoader &) = delete;

    bool IsOk() const { return m_sts == MFX_ERR_NONE; }
    mfxStatus Status() const { return m_sts; }

private:
    mfxSession m_session;
    mfxPluginUID m_uid;
    mfxStatus m_sts;
};

// A loader for the plug-in, or null when it could not be loaded (nothing stays
// loaded then). The caller owns the loader.
CPluginLoader *LoadPlugin(mfxSession session, const mfxPluginUID &uid, mfxU32 nVersion);
