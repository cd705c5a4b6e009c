// The VA-API device on a DRM render node.
#pragma once

#include "encode/sample_common/hw_device.h"
#include "encode/sample_common/sample_defs.h"

#include <string>

// Where the render nodes are looked for when no path is given.
#define VAAPI_RENDER_NODE_DIRECTORY "/dev/dri"

// A new device (the caller owns it) on the render node strDevicePath, or, when
// the path is empty, on the first render node of an Intel GPU (i915 or xe
// driver) in VAAPI_RENDER_NODE_DIRECTORY, else the first render node there;
// its VA display is open and initialised. Null when the type is not
// MFX_LIBVA_DRM or MFX_LIBVA_AUTO, or no render node can be opened and
// initialised.
// When the process runs the software media runtime (MfxGetBackend), no node is
// opened: the device's display is the runtime's stand-in
// (MfxSoftwareVaDisplay), whatever the path; vaapiFrameAllocator serves it
// from system memory.
CHWDevice *CreateVAAPIDevice(const std::string &strDevicePath = std::string(), int nType = MFX_LIBVA_DRM);

// The render-node search of CreateVAAPIDevice, looking in pszDirectory instead
// of VAAPI_RENDER_NODE_DIRECTORY, whatever the media runtime.
CHWDevice *CreateVAAPIDeviceIn(const char *pszDirectory, const std::string &strDevicePath, int nType);
