// Constants and enumerations of the Media SDK support services.
#pragma once

#include <mfxdefs.h>

#include <cstdint>

// Index value of "no free surface".
#define MSDK_INVALID_SURF_IDX 0xFFFF
// How long GetFreeSurface waits for a surface to be released, in milliseconds.
#define MSDK_SURFACE_WAIT_INTERVAL 20000
// Poll interval of that wait, in milliseconds.
#define MSDK_SURFACE_POLL_INTERVAL 10

// Frame memory of an encoding pipeline. On this platform video memory is
// VA-API surfaces, whichever of the two video values is chosen.
enum MemType : int32_t {
    SYSTEM_MEMORY = 1,
    D3D9_MEMORY = 2,
    D3D11_MEMORY = 3
};

// API features whose presence CheckVersion answers.
enum msdkAPIFeature : int32_t {
    MSDK_FEATURE_NONE = 0,
    MSDK_FEATURE_MVC = 1,
    MSDK_FEATURE_JPEG_DECODE = 2,
    MSDK_FEATURE_LOW_LATENCY = 3,
    MSDK_FEATURE_MVC_VIEWOUTPUT = 4,
    MSDK_FEATURE_JPEG_ENCODE = 5,
    MSDK_FEATURE_LOOK_AHEAD = 6,
    MSDK_FEATURE_PLUGIN_API = 7
};

// Components whose plug-in identifier msdkGetPluginUID answers.
enum msdkComponentType : int32_t {
    MSDK_VDECODE = 0x0001,
    MSDK_VENCODE = 0x0002,
    MSDK_VPP = 0x0004,
    MSDK_VENC = 0x0008
};

// Kinds of VA-API display CreateVAAPIDevice can make.
enum {
    MFX_LIBVA_AUTO = 0,
    MFX_LIBVA_DRM = 1,
    MFX_LIBVA_DRM_MODESET = 2,
    MFX_LIBVA_X11 = 3,
    MFX_LIBVA_WAYLAND = 4
};
