/*
 * Decides once per process which media runtime serves the Media SDK calls, and looks up functions
 * of the hardware dispatcher. MfxGetBackend runs ChooseBackend under std::call_once. ChooseBackend
 * reads KORVANE_MFX, scans for an Intel render node, and lets MfxDecideBackend call LoadDispatcher
 * only when hardware is wanted. The library handle then stays in g_BackendState for MfxHwSymbol's
 * dlsym lookups.
 */
#include "platform/mfx/mfx_backend.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

typedef struct tagBackendState {
    MFX_BACKEND eBackend;
    void *pLibrary; // the system dispatcher on the hardware backend
} BACKEND_STATE;

// Software and no library until the choice is made. Both fields are written only inside the
// call_once.
BACKEND_STATE g_BackendState = {MFX_BACKEND_SOFTWARE, nullptr};
std::once_flag g_BackendOnce;

// Only its address matters: the stand-in VA display of the software runtime.
char g_cSoftwareVaDisplay = 0;

bool ReadVendor(const char *pszSysDir, const char *pszNode, unsigned *pnVendor)
{
    char szPath[512];
    std::snprintf(szPath, sizeof(szPath), "%s/%s/device/vendor", pszSysDir, pszNode);
    FILE *pFile = std::fopen(szPath, "r");
    if (!pFile)
        return false;
    // The sysfs vendor file holds a hexadecimal number, hence %x; a file that is absent or
    // unreadable counts as no match.
    bool bOk = std::fscanf(pFile, "%x", pnVendor) == 1;
    std::fclose(pFile);
    return bOk;
}

bool LoadDispatcher()
{
    // RTLD_LOCAL keeps the dispatcher's symbols out of the global scope, so they are reached only
    // through dlsym.
    g_BackendState.pLibrary = dlopen("libmfx.so.1", RTLD_NOW | RTLD_LOCAL);
    return g_BackendState.pLibrary != nullptr;
}

void ChooseBackend()
{
    // The render-node scan runs even when KORVANE_MFX=sw. The loader is passed uncalled, so the
    // dispatcher is opened only if MfxDecideBackend wants it.
    g_BackendState.eBackend = MfxDecideBackend(std::getenv("KORVANE_MFX"), MfxHasIntelRenderNode(), LoadDispatcher);
#ifdef KORVANE_DIAGNOSTIC
    // The diagnostic configuration names the runtime it chose.
    std::fprintf(stderr, "media runtime: %s\n",
                 g_BackendState.eBackend == MFX_BACKEND_HARDWARE   ? "hardware (libmfx.so.1)"
                 : g_BackendState.eBackend == MFX_BACKEND_SOFTWARE ? "software (x264/x265)"
                                                                   : "hardware requested but not available");
#endif
}

} // namespace

bool MfxHasIntelRenderNode(const char *pszDevDir, const char *pszSysDir)
{
    DIR *pDir = opendir(pszDevDir);
    if (!pDir)
        return false;
    bool bFound = false;
    while (dirent *pEntry = readdir(pDir)) {
        unsigned nVendor = 0;
        // Stops at the first renderD entry whose vendor is 0x8086.
        if (std::strncmp(pEntry->d_name, "renderD", 7) == 0 && ReadVendor(pszSysDir, pEntry->d_name, &nVendor) &&
            nVendor == 0x8086) {
            bFound = true;
            break;
        }
    }
    closedir(pDir);
    return bFound;
}

MFX_BACKEND MfxDecideBackend(const char *pszForce, bool bIntelNode, bool (*pfnLoadDispatcher)())
{
    bool bForceHw = pszForce && std::strcmp(pszForce, "hw") == 0;
    bool bForceSw = pszForce && std::strcmp(pszForce, "sw") == 0;
    // "sw" gives software; a found node with a loading dispatcher gives hardware; "hw" without
    // them gives unavailable. Any other value falls back to software. Short-circuiting skips the
    // loader when "sw" is forced or no node exists.
    if (!bForceSw && bIntelNode && pfnLoadDispatcher())
        return MFX_BACKEND_HARDWARE;
    return bForceHw ? MFX_BACKEND_UNAVAILABLE : MFX_BACKEND_SOFTWARE;
}

MFX_BACKEND MfxGetBackend()
{
    std::call_once(g_BackendOnce, ChooseBackend);
    return g_BackendState.eBackend;
}

mfxHDL MfxSoftwareVaDisplay()
{
    return &g_cSoftwareVaDisplay;
}

void *MfxHwSymbol(const char *pszName)
{
    // The first call here triggers the choice. On an unavailable backend it returns null, just as
    // on software.
    if (MfxGetBackend() != MFX_BACKEND_HARDWARE)
        return nullptr;
    return dlsym(g_BackendState.pLibrary, pszName);
}
