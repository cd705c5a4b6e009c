// The window's life cycle in process: start-up on the simulated card, the
// polling threads, the quit sequence, a destructor reached without it, and
// the restart request.
#include "window_test.h"

#include "ui/notice_watch.h"

#include "app/window_thread.h"
#include "capture/poll_turn_bound.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/qt_test_application.h"
#include "platform/card/sim_card.h"
#include "ui/marquee_label.h"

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

// Every device and channel needs its channel's settings: without them the
// card is not touched, and the window says which file is wrong and why.
TEST_F(CWindowLifeTest, ChannelFileWithoutAChannelStopsTheStartBeforeTheCard)
{
    QFile file("config/channel_setting_config.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray abyFile = file.readAll().replace("<num>8</num>", "<num>9</num>");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(abyFile), abyFile.size());
    file.close();
    const int nThreadsBefore = ProcessThreadCount();

    CWindowProbe window;
    const QString strFault =
        "Capture not started: config/channel_setting_config.xml: no channel 8 (num 9 is not 1 to 8)";
    EXPECT_EQ(NoticeOf([&] { window.StartCaptureAndEncoder(); }), strFault);
    EXPECT_FALSE(AnyDevice());
    EXPECT_TRUE(m_rig.Trace().isEmpty()) << "the card was not touched";
    EXPECT_EQ(ProcessThreadCount(), nThreadsBefore);
    EXPECT_FALSE(window.m_pStateShowButton->isHidden());
    EXPECT_EQ(window.StateText(), strFault);
    EXPECT_TRUE(window.IsStateFlat());
    // Later refreshes of the state line keep it.
    window.SetStateShowText();
    EXPECT_EQ(window.StateText(), strFault);

    window.QuitProcessMenu();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), abyFile);
}

// The program runs on the defaults when the global file cannot be read: it
// says so once, so that no save of them over that file comes unannounced.
TEST_F(CWindowLifeTest, UnreadableGlobalFileIsToldOnceStartedUp)
{
    QFile file("config/global_setting_config.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_GT(file.write("<configs><UdpTTL>5</UdpTTL>"), 0);
    file.close();
    CWindowProbe window;
    const QString strNotice = NoticeOf([&] { StartUp(window); });
    EXPECT_TRUE(strNotice.startsWith("config/global_setting_config.xml: not well-formed XML at line 1"))
        << strNotice.toStdString();
    EXPECT_TRUE(strNotice.endsWith(". Defaults in use.")) << strNotice.toStdString();
    EXPECT_TRUE(m_rig.Card().IsInterruptOn()) << "the start-up goes on";
    window.QuitProcessMenu();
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
