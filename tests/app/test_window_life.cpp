// The window's life cycle in process: start-up on the simulated card, the
// polling threads, the quit sequence, a destructor reached without it, and
// the restart request.
#include "window_test.h"

#include "app/window_thread.h"
#include "capture/poll_turn_bound.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/qt_test_application.h"
#include "platform/card/sim_card.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>


class CWindowLifeTest : public CWindowTest
{
};


TEST_F(CWindowLifeTest, StartUpPollsEveryDeviceAndQuitEndsEveryThread)
{
    const int nThreadsBefore = ProcessThreadCount();
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("cardid=0x1d2c\nfpga=7\n", nullptr));
    {
        CWindowProbe window;
        StartUp(window);
        EXPECT_TRUE(window.AllPollingThreadsRun());
        EXPECT_TRUE(m_rig.Card().IsInterruptOn());
        EXPECT_EQ(m_rig.Card().GetOpenNodeCount(), 17);
        EXPECT_EQ(window.m_STM32IDLabel.text(), QString("ID: 1d2c"));
        EXPECT_EQ(window.m_VersionLabel.text(), QString("Version: 1.0.0(H7)"));
        // Sixteen pollers and the status thread at least (the preview and
        // the engine add their own).
        EXPECT_GE(ProcessThreadCount(), nThreadsBefore + 17);
        EXPECT_TRUE(WaitUntil([&] { return window.AllPollersDelivered(); }, START_UP_MS));
        // The pollers wait for the card's buffers (some 290 in half a
        // second), not a millisecond per turn (some 8,000 turns).
        const POLL_TURN_WINDOW turns =
            WatchPollTurns(m_rig.Card(), [&] { return window.m_nPollingTurns.load(); }, 500);
        EXPECT_LE(turns.nTurns, turns.nAllowed);

        window.QuitProcessMenu();
        for (pthread_t thread : window.m_VecGetDataThread)
            EXPECT_EQ(thread, 0u);
        EXPECT_EQ(window.m_HardStatusThread, 0u);
        EXPECT_FALSE(m_rig.Card().IsInterruptOn());
        EXPECT_EQ(m_rig.Card().GetMappedBufferCount(), 0);
        ExpectNothingLeft(nThreadsBefore);
    }
}

TEST_F(CWindowLifeTest, StatusThreadsPauseEndsAtQuit)
{
    CWindowProbe window;
    StartUp(window);
    // The thread has just begun its two-second pause.
    QElapsedTimer timer;
    timer.start();
    window.m_bExitApplication = true;
    window.WakeHardStatusThread();
    JoinWindowThread(&window.m_HardStatusThread);
    EXPECT_LT(timer.elapsed(), 1000);
    window.QuitProcessMenu();
}

TEST_F(CWindowLifeTest, MissingNodeLeavesNoDeviceNoThreadAndQuitStillWorks)
{
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("missing=12\n", nullptr));
    const int nThreadsBefore = ProcessThreadCount();
    CWindowProbe window;
    window.StartCaptureAndEncoder();
    EXPECT_FALSE(AnyDevice());
    EXPECT_EQ(m_rig.Card().GetOpenNodeCount(), 0);
    for (pthread_t thread : window.m_VecGetDataThread)
        EXPECT_EQ(thread, 0u);
    // Nothing more follows: no card queries, no status thread.
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(window.m_HardStatusThread, 0u);
    EXPECT_FALSE(m_rig.Trace().contains("G_CTRL")) << "the card was asked nothing";
    EXPECT_EQ(ProcessThreadCount(), nThreadsBefore);
    window.QuitProcessMenu();
    EXPECT_FALSE(AnyDevice());
}

TEST_F(CWindowLifeTest, DestructorWithoutQuitStopsEveryThreadFirst)
{
    ASSERT_TRUE(m_rig.EnableUdp(1));
    const int nThreadsBefore = ProcessThreadCount();
    {
        CWindowProbe window;
        StartUp(window);
        window.IsStartButtonClicked(true);
        ASSERT_TRUE(WaitUntil([&] { return window.m_ChannelProcessVec[0].GetEncodedFrameCount() > 0; }, START_UP_MS));
    }
    // Under the sanitizers a thread left running would touch freed memory.
    ExpectNothingLeft(nThreadsBefore);
}

TEST_F(CWindowLifeTest, RestartSavesTheFormatsQuitsAndEndsTheLoopWith773)
{
    CWindowProbe window;
    StartUp(window);
    // Channel 3's input turns 720p50: the preview sees it and asks for the restart.
    const QString strControl = m_rig.FilePath("card_control.txt");
    QFile control(strControl);
    ASSERT_TRUE(control.open(QIODevice::WriteOnly) && control.write("signal3=7\n") > 0);
    control.close();
    m_rig.Card().SetControlFile(strControl.toLocal8Bit().constData());
    // A loop the request does not end fails the test instead of hanging it.
    QTimer::singleShot(2 * START_UP_MS, &window, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 773);
    EXPECT_FALSE(AnyDevice());
    EXPECT_EQ(m_rig.Card().GetOpenNodeCount(), 0);

    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pStore, nullptr);
    CHANNEL_SETTING_INFO info;
    // The saved records (the window still holds the store with what it loaded).
    ASSERT_TRUE(pStore->GetChannelSettingInfo(3, &info, true));
    EXPECT_EQ(info.nInputVideoFormat, static_cast<uint32_t>(INPUT_720P_50_60));
    ASSERT_TRUE(pStore->GetChannelSettingInfo(2, &info, true));
    EXPECT_EQ(info.nInputVideoFormat, static_cast<uint32_t>(INPUT_1080I_50_60));
    CParseChannelSettingConfig::DestoryInstance();

    // Asked again (a second format change) after the quit: nothing happens.
    window.QueryIsReboot();
    EXPECT_FALSE(AnyDevice());
}
