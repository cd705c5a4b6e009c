// Puts the test process on one media runtime before anything asks for it: a
// test program that links this registers the environment once, with the value
// of KORVANE_MFX it needs ("hw" or "sw").
#pragma once

#include "platform/mfx/mfx_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

class CForcedBackendEnvironment : public ::testing::Environment
{
public:
    explicit CForcedBackendEnvironment(const char *pszForce) : m_pszForce(pszForce) {}

    void SetUp() override
    {
        // The backend is decided once per process, at its first use.
        ASSERT_EQ(0, setenv("KORVANE_MFX", m_pszForce, 1));
        const MFX_BACKEND eBackend = MfxGetBackend();
        if (std::strcmp(m_pszForce, "sw") == 0)
            ASSERT_EQ(MFX_BACKEND_SOFTWARE, eBackend);
        else
            ASSERT_NE(MFX_BACKEND_SOFTWARE, eBackend);
    }

private:
    const char *m_pszForce;
};
