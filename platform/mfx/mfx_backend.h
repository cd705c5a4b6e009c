// Choice of the media runtime behind the Media SDK interface.
//
// Once per process the program decides: the hardware runtime (the system's
// Media SDK dispatcher, libmfx.so.1, loaded at run time) when an Intel render
// node exists and the dispatcher loads, otherwise the built-in software
// runtime. KORVANE_MFX=hw or KORVANE_MFX=sw forces either; a forced hardware
// runtime that cannot be had answers every session request with
// MFX_ERR_UNSUPPORTED.
#pragma once

#include <mfxdefs.h>

enum MFX_BACKEND {
    MFX_BACKEND_SOFTWARE = 0,
    MFX_BACKEND_HARDWARE = 1,
    MFX_BACKEND_UNAVAILABLE = 2 // hardware forced but not present
};

// The backend of this process (decided on the first call).
MFX_BACKEND MfxGetBackend();

// The VA display handle that stands for the device on the software runtime:
// a fixed non-null address owned by the runtime, which its
// MFXVideoCORE_SetHandle accepts as MFX_HANDLE_VA_DISPLAY. It is not a libva
// display and must never be handed to libva; a video-memory allocator given
// it serves its frames from system memory.
mfxHDL MfxSoftwareVaDisplay();

// Address of a function of the hardware runtime; null on the software backend,
// when the dispatcher did not load, or when it lacks the function.
void *MfxHwSymbol(const char *pszName);

// Whether an Intel render node exists: a renderD* entry of pszDevDir
// ("/dev/dri") whose pszSysDir ("/sys/class/drm") entry names PCI vendor
// 0x8086.
bool MfxHasIntelRenderNode(const char *pszDevDir = "/dev/dri", const char *pszSysDir = "/sys/class/drm");

// The choice itself: the KORVANE_MFX value (null when unset), whether an
// Intel render node exists, and the loader of the system dispatcher (called
// only when the hardware runtime is wanted; true when it loaded).
MFX_BACKEND MfxDecideBackend(const char *pszForce, bool bIntelNode, bool (*pfnLoadDispatcher)());
