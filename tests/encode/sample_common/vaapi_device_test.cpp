// The VA-API device and allocator on the hardware runtime without a GPU:
// every failure is clean.
#include "allocator_test_support.h"
#include "encode/sample_common/vaapi_allocator.h"
#include "encode/sample_common/vaapi_device.h"
#include "forced_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The hardware runtime, also where it cannot be had: the device then comes
// only from a render node.
::testing::Environment *const g_pHardwareBackend =
    ::testing::AddGlobalTestEnvironment(new CForcedBackendEnvironment("hw"));

// A temporary directory, removed with its files at the end.
class CTempDirectory
{
public:
    CTempDirectory()
    {
        char szTemplate[] = "/tmp/korvane_dri_XXXXXX";
        const char *pszPath = mkdtemp(szTemplate);
        m_strPath = pszPath ? pszPath : "";
    }
    ~CTempDirectory()
    {
        for (const std::string &strFile : m_vecFiles)
            unlink(strFile.c_str());
        rmdir(m_strPath.c_str());
    }
    const std::string &Path() const { return m_strPath; }
    std::string AddFile(const char *pszName)
    {
        const std::string strFile = m_strPath + "/" + pszName;
        if (FILE *pFile = std::fopen(strFile.c_str(), "w")) {
            std::fputs("not a device", pFile);
            std::fclose(pFile);
        }
        m_vecFiles.push_back(strFile);
        return strFile;
    }

private:
    std::string m_strPath;
    std::vector<std::string> m_vecFiles;
};

TEST(VaapiDevice, NoRenderNodeGivesNoDevice)
{
    CTempDirectory empty;
    ASSERT_FALSE(empty.Path().empty());
    EXPECT_EQ(nullptr, CreateVAAPIDeviceIn(empty.Path().c_str(), "", MFX_LIBVA_DRM));
    EXPECT_EQ(nullptr, CreateVAAPIDeviceIn("/nonexistent/dri", "", MFX_LIBVA_DRM));
    EXPECT_EQ(nullptr, CreateVAAPIDeviceIn(nullptr, "", MFX_LIBVA_DRM));

    // Files that are not DRM devices are passed over.
    CTempDirectory fake;
    fake.AddFile("renderD128");
    fake.AddFile("renderD129");
    EXPECT_EQ(nullptr, CreateVAAPIDeviceIn(fake.Path().c_str(), "", MFX_LIBVA_DRM));
    EXPECT_EQ(nullptr, CreateVAAPIDeviceIn(nullptr, fake.Path() + "/renderD128", MFX_LIBVA_DRM));
    EXPECT_EQ(nullptr, CreateVAAPIDevice("/dev/null", MFX_LIBVA_DRM));
    EXPECT_EQ(nullptr, CreateVAAPIDevice("/nonexistent/renderD128", MFX_LIBVA_DRM));
}

TEST(VaapiDevice, DefaultDeviceIsNullOrUsable)
{
    // On a machine without an Intel GPU there is no device; with one the
    // display handle must come out.
    std::unique_ptr<CHWDevice> pDevice(CreateVAAPIDevice("", MFX_LIBVA_DRM));
    if (access(VAAPI_RENDER_NODE_DIRECTORY, F_OK) != 0) {
        EXPECT_EQ(nullptr, pDevice);
        return;
    }
    if (!pDevice)
        GTEST_SKIP() << "render nodes present but no VA driver";
    EXPECT_EQ(MFX_ERR_NONE, pDevice->Init(nullptr, 0, 0));
    mfxHDL hDisplay = nullptr;
    EXPECT_EQ(MFX_ERR_NONE, pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, &hDisplay));
    EXPECT_NE(nullptr, hDisplay);
    EXPECT_EQ(MFX_ERR_NULL_PTR, pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, nullptr));
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, pDevice->GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &hDisplay));
}

TEST(VaapiDevice, OtherDisplayKindsAreRefused)
{
    EXPECT_EQ(nullptr, CreateVAAPIDevice("", MFX_LIBVA_X11));
    EXPECT_EQ(nullptr, CreateVAAPIDevice("", MFX_LIBVA_WAYLAND));
    EXPECT_EQ(nullptr, CreateVAAPIDevice("", 77));
}

TEST(VaapiAllocator, InitNeedsADisplayAndRefusesExport)
{
    vaapiFrameAllocator allocator;
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Init(nullptr));
    mfxAllocatorParams other;
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Init(&other));
    vaapiAllocatorParams params;
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Init(&params));

    // Never dereferenced: Init only keeps the display.
    int nFakeDisplay = 0;
    params.m_dpy = &nFakeDisplay;
    params.m_export_mode = 1;
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, allocator.Init(&params));

    // Without a successful Init nothing is allocated.
    mfxFrameAllocRequest request =
        TestFrameRequest(MFX_FOURCC_NV12, 64, 64, 2, MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET);
    mfxFrameAllocResponse response = {};
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Alloc(allocator.pthis, &request, &response));
    mfxFrameData data = {};
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, allocator.Lock(allocator.pthis, &nFakeDisplay, &data));
    EXPECT_EQ(MFX_ERR_NONE, allocator.Free(allocator.pthis, &response));
}

} // namespace
