#include "encode/sample_common/vaapi_device.h"

#include "platform/mfx/mfx_backend.h"

#include <va/va.h>
#include <va/va_drm.h>
#include <xf86drm.h>

#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// Render nodes are renderD128 to renderD191.
#define RENDER_NODE_FIRST 128
#define RENDER_NODE_COUNT 64

class CVAAPIDeviceDRM : public CHWDevice
{
public:
    CVAAPIDeviceDRM() : m_nFd(-1), m_display(nullptr), m_bStandIn(false) {}
    // The software runtime's stand-in display: no node to open, nothing to
    // terminate.
    explicit CVAAPIDeviceDRM(mfxHDL hStandIn) : m_nFd(-1), m_display(hStandIn), m_bStandIn(true) {}
    ~CVAAPIDeviceDRM() override { Close(); }

    // Takes the open render node (owns the descriptor from now on) and
    // initialises its VA display.
    bool Open(int nFd)
    {
        m_nFd = nFd;
        m_display = vaGetDisplayDRM(m_nFd);
        if (!m_display)
            return false;
        int nMajor = 0, nMinor = 0;
        if (vaInitialize(m_display, &nMajor, &nMinor) != VA_STATUS_SUCCESS) {
            vaTerminate(m_display);
            m_display = nullptr;
            return false;
        }
        return true;
    }

    mfxStatus Init(mfxHDL, mfxU16 nViews, mfxU32) override
    {
        if (!m_display)
            return MFX_ERR_NOT_INITIALIZED;
        // The render node has no display output: one view, no window.
        return nViews > 1 ? MFX_ERR_UNSUPPORTED : MFX_ERR_NONE;
    }

    mfxStatus GetHandle(mfxHandleType type, mfxHDL *pHdl) override
    {
        if (!pHdl)
            return MFX_ERR_NULL_PTR;
        if (type != MFX_HANDLE_VA_DISPLAY)
            return MFX_ERR_UNSUPPORTED;
        if (!m_display)
            return MFX_ERR_NOT_INITIALIZED;
        *pHdl = m_display;
        return MFX_ERR_NONE;
    }

    void Close() override
    {
        if (m_display && !m_bStandIn)
            vaTerminate(m_display);
        m_display = nullptr;
        if (m_nFd >= 0)
            close(m_nFd);
        m_nFd = -1;
    }

private:
    int m_nFd;
    VADisplay m_display;
    bool m_bStandIn;
};

// Opens a node that is a DRM device; -1 otherwise.
int OpenDrmNode(const std::string &strPath, bool *pbIntel)
{
    const int nFd = open(strPath.c_str(), O_RDWR | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    drmVersionPtr pVersion = drmGetVersion(nFd);
    if (!pVersion) {
        close(nFd);
        return -1;
    }
    const char *pszName = pVersion->name ? pVersion->name : "";
    *pbIntel = std::strcmp(pszName, "i915") == 0 || std::strcmp(pszName, "xe") == 0;
    drmFreeVersion(pVersion);
    return nFd;
}

CHWDevice *OpenDevice(int nFd)
{
    CVAAPIDeviceDRM *pDevice = new (std::nothrow) CVAAPIDeviceDRM;
    if (!pDevice) {
        close(nFd);
        return nullptr;
    }
    if (!pDevice->Open(nFd)) {
        delete pDevice;
        return nullptr;
    }
    return pDevice;
}

} // namespace

CHWDevice *CreateVAAPIDeviceIn(const char *pszDirectory, const std::string &strDevicePath, int nType)
{
    if (nType != MFX_LIBVA_DRM && nType != MFX_LIBVA_AUTO)
        return nullptr;
    bool bIntel = false;
    if (!strDevicePath.empty()) {
        const int nFd = OpenDrmNode(strDevicePath, &bIntel);
        return nFd < 0 ? nullptr : OpenDevice(nFd);
    }
    if (!pszDirectory)
        return nullptr;
    // An Intel node first; any other DRM node only when there is none.
    int nFallback = -1;
    for (int i = 0; i < RENDER_NODE_COUNT; ++i) {
        const std::string strPath = std::string(pszDirectory) + "/renderD" + std::to_string(RENDER_NODE_FIRST + i);
        const int nFd = OpenDrmNode(strPath, &bIntel);
        if (nFd < 0)
            continue;
        if (bIntel) {
            if (nFallback >= 0)
                close(nFallback);
            return OpenDevice(nFd);
        }
        if (nFallback < 0)
            nFallback = nFd;
        else
            close(nFd);
    }
    return nFallback < 0 ? nullptr : OpenDevice(nFallback);
}

CHWDevice *CreateVAAPIDevice(const std::string &strDevicePath, int nType)
{
    if (MfxGetBackend() != MFX_BACKEND_SOFTWARE)
        return CreateVAAPIDeviceIn(VAAPI_RENDER_NODE_DIRECTORY, strDevicePath, nType);
    // The software runtime works from system memory and needs no render node.
    if (nType != MFX_LIBVA_DRM && nType != MFX_LIBVA_AUTO)
        return nullptr;
    return new (std::nothrow) CVAAPIDeviceDRM(MfxSoftwareVaDisplay());
}
