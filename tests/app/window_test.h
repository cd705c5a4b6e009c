// The fixture of the in-process window tests: the rig opened for each test,
// the start-up run to its end, and what is left after the window let go.
#pragma once

#include "window_rig.h"

#include "app/global.h"
#include "platform/card/sim_card.h"

#include <gtest/gtest.h>

class CWindowTest : public ::testing::Test
{
protected:
    static const int START_UP_MS = 20000;

    void SetUp() override { ASSERT_TRUE(m_rig.Open()); }

    // Start-up to its end: the status thread runs once the card was asked
    // for its identity half a second after the devices.
    void StartUp(CWindowProbe &window)
    {
        window.StartCaptureAndEncoder();
        ASSERT_TRUE(WaitUntil([&] { return 0 != window.m_HardStatusThread; }, START_UP_MS));
    }

    static bool AnyDevice()
    {
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            if (nullptr != g_pVideoCaptureDeviceVec[i] || nullptr != g_pAudioCaptureDeviceVec[i])
                return true;
        }
        return nullptr != g_pTSCaptureDevice;
    }

    // No device object, no open node, no thread beyond those there were before.
    void ExpectNothingLeft(int nThreadsBefore)
    {
        EXPECT_FALSE(AnyDevice());
        EXPECT_EQ(m_rig.Card().GetOpenNodeCount(), 0);
        EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() <= nThreadsBefore; }, 2000))
            << ProcessThreadCount() << " threads, " << nThreadsBefore << " before";
    }

    CWindowRig m_rig;
};
