// The once-per-process choice between the hardware and the software runtime.
#include "mfx_test_support.h"
#include "platform/mfx/mfx_backend.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Counts loader calls; each case resets it, checking whether and how often the decision tried to
// load.
int g_nLoads = 0;
bool LoadOk()
{
    ++g_nLoads;
    return true;
}
bool LoadFails()
{
    ++g_nLoads;
    return false;
}

// One decision case: the forced choice (null for automatic, "sw" or "hw"), whether an Intel render
// node exists, the loader, the expected backend and expected loader calls.
struct tagChoiceCase {
    const char *pszName;
    const char *pszForce;
    bool bIntelNode;
    bool (*pfnLoad)();
    MFX_BACKEND eExpected;
    int nLoads;
};

class CMfxBackendChoiceTest : public ::testing::TestWithParam<tagChoiceCase>
{
};

TEST_P(CMfxBackendChoiceTest, Decides)
{
    const tagChoiceCase &c = GetParam();
    g_nLoads = 0;
    EXPECT_EQ(MfxDecideBackend(c.pszForce, c.bIntelNode, c.pfnLoad), c.eExpected);
    EXPECT_EQ(g_nLoads, c.nLoads);
}

// The loader runs only when an Intel node exists and software is not forced; a forced "hw" without
// a node or loader gives unavailable, not software.
INSTANTIATE_TEST_SUITE_P(
    Choices, CMfxBackendChoiceTest,
    ::testing::Values(tagChoiceCase{"AutoWithIntel", nullptr, true, LoadOk, MFX_BACKEND_HARDWARE, 1},
                      tagChoiceCase{"AutoWithoutIntel", nullptr, false, LoadOk, MFX_BACKEND_SOFTWARE, 0},
                      tagChoiceCase{"AutoDispatcherMissing", nullptr, true, LoadFails, MFX_BACKEND_SOFTWARE, 1},
                      tagChoiceCase{"ForcedSoftware", "sw", true, LoadOk, MFX_BACKEND_SOFTWARE, 0},
                      tagChoiceCase{"ForcedHardware", "hw", true, LoadOk, MFX_BACKEND_HARDWARE, 1},
                      tagChoiceCase{"ForcedHardwareMissing", "hw", false, LoadOk, MFX_BACKEND_UNAVAILABLE, 0},
                      tagChoiceCase{"ForcedHardwareNoDispatcher", "hw", true, LoadFails, MFX_BACKEND_UNAVAILABLE, 1}),
    [](const ::testing::TestParamInfo<tagChoiceCase> &info) { return std::string(info.param.pszName); });

// Render nodes are told apart by the PCI vendor of their device.
TEST(CMfxRenderNodeTest, FindsOnlyIntelNodes)
{
    CScratchDir dir;
    std::string strDev = dir.Path("dev"), strSys = dir.Path("sys");
    // The dev tree first holds renderD128 and card0; in the sys tree renderD128's vendor is 0x10de
    // and renderD129's is 0x8086.
    ASSERT_EQ(RunCommand("mkdir -p " + strDev + " " + strSys + "/renderD128/device " + strSys +
                             "/renderD129/device && touch " + strDev + "/renderD128 " + strDev + "/card0",
                         nullptr),
              0);
    std::ofstream(strSys + "/renderD128/device/vendor") << "0x10de\n";
    std::ofstream(strSys + "/renderD129/device/vendor") << "0x8086\n";
    // Only the non-Intel renderD128 exists in dev, so the sys entry for renderD129 alone does not
    // count.
    EXPECT_FALSE(MfxHasIntelRenderNode(strDev.c_str(), strSys.c_str()));
    ASSERT_EQ(RunCommand("touch " + strDev + "/renderD129", nullptr), 0);
    EXPECT_TRUE(MfxHasIntelRenderNode(strDev.c_str(), strSys.c_str()));
    // A missing dev directory gives false.
    EXPECT_FALSE(MfxHasIntelRenderNode(dir.Path("missing").c_str(), strSys.c_str()));
}

} // namespace
