// The window's hardware status display and state line, on the window itself.
#include "window_test.h"

#include "app/hardware_status.h"
#include "foundation/qt_test_application.h"
#include "platform/card/sim_card.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Adds nothing to the fixture; the separate name gives these tests their own suite.
class CWindowStatusTest : public CWindowTest
{
};

// Writes the flag and the text under the window's status mutex, so a reader holding the same lock
// never sees a flag from one write beside the text from another.
void SetStatus(CWindowProbe &window, bool bFault, const QString &strText)
{
    std::lock_guard<std::mutex> lock(window.m_HardWareStatusMutex);
    window.m_bHardWareStatus = bFault;
    window.m_strHardWareStatusInfo = strText;
}

} // namespace

TEST_F(CWindowStatusTest, InformationButtonAndLabelFollowTheStatus)
{
    CWindowProbe window;
    ASSERT_NE(window.m_pInfoButton, nullptr);
    ASSERT_NE(window.m_pInfoLabel, nullptr);
    // Steps in order: each starts from the state the one before left.
    struct {
        const char *pszStep;
        uint32_t nWord;
        bool bShowOneStream;
        bool bVisible;
        const char *pszLabel;
    } const aSteps[] = {
        {"in order", 0x04FFFFFF, false, false, "No Error"},
        {"PCI fault", 0x03FFFFFF, false, true, "Error:PCI;"},
        {"FIFO 8", 0x047FFFFF, false, true, "Error:FIFO:8;"},
        {"single-channel view hides", 0x047FFFFF, true, false, "Error:FIFO:8;"},
        {"back to the grid", 0x047FFFFF, false, true, "Error:FIFO:8;"},
        {"fault over", 0x04FFFFFF, false, false, "No Error"},
    };
    // Each step decodes its word through HardwareStatusFromWord, so the table checks the decoding
    // together with the display. For example, 0x04FFFFFF gives "No Error" and 0x03FFFFFF gives
    // "Error:PCI;". In the single-channel step the button and label are hidden while the label
    // keeps the FIFO text.
    for (const auto &step : aSteps) {
        const HARDWARE_STATUS status = HardwareStatusFromWord(step.nWord);
        SetStatus(window, status.bFault, status.strText);
        window.m_bShowOneStream = step.bShowOneStream;
        window.SetHardwareInfo();
        EXPECT_EQ(!window.m_pInfoButton->isHidden(), step.bVisible) << step.pszStep;
        EXPECT_EQ(!window.m_pInfoLabel->isHidden(), step.bVisible) << step.pszStep;
        EXPECT_EQ(window.m_pInfoLabel->text(), QString(step.pszLabel)) << step.pszStep;
    }

    // A fault flag without a fault text changes nothing.
    SetStatus(window, true, "Error:PCI;");
    // A PCI fault is shown first, so the call below has a visible state to leave alone.
    window.SetHardwareInfo();
    SetStatus(window, true, "No Error");
    window.SetHardwareInfo();
    EXPECT_FALSE(window.m_pInfoButton->isHidden());
    EXPECT_EQ(window.m_pInfoLabel->text(), QString("Error:PCI;"));
}

TEST_F(CWindowStatusTest, StatusThreadReadsTheCardEveryTwoSeconds)
{
    // The card reports 0x04FFFEFD, which the wait below expects to decode as
    // "Error:Video:2;Audio:1;".
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("status=0x04FFFEFD\n", nullptr));
    CWindowProbe window;
    StartUp(window);
    const auto fnText = [&] {
        std::lock_guard<std::mutex> lock(window.m_HardWareStatusMutex);
        return window.m_strHardWareStatusInfo;
    };
    EXPECT_EQ(fnText(), QString("No Error")) << "nothing read before the first pause is over";
    // Ten seconds leaves room for the thread's pause before its first read; the text seen is
    // printed if the wait fails.
    ASSERT_TRUE(WaitUntil([&] { return fnText() == "Error:Video:2;Audio:1;"; }, 10000)) << fnText().toStdString();
    // The one-second reading shows it.
    EXPECT_TRUE(WaitUntil([&] { return window.m_pInfoLabel->text() == "Error:Video:2;Audio:1;"; }, 5000));
    EXPECT_FALSE(window.m_pInfoButton->isHidden());

    // Back to the in-order word, so the next read must hide the button again and reset the label.
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("status=0x04FFFFFF\n", nullptr));
    EXPECT_TRUE(WaitUntil([&] { return window.m_pInfoButton->isHidden(); }, 10000));
    EXPECT_EQ(window.m_pInfoLabel->text(), QString("No Error"));
}

TEST_F(CWindowStatusTest, DriverReportsReachTheSelectedChannelsLine)
{
    CWindowProbe window;
    ASSERT_NE(window.m_pStopButton, nullptr);
    // Encoding runs (as the buttons say).
    window.m_pStopButton->setDefault(true);
    window.m_pStartButton->setDefault(false);
    // Index 2 is the selected one, so only reports for index 2 change the line directly.
    window.m_nCurSetIndex = 2;
    // Index 2's report gives "Running !" on a raised button, while index 4's report below is shown
    // as its first text unchanged on a flat one, so the form of the line depends on the report's
    // codes.
    window.ResponseShowSendLog(2, {"1", "-1", "0", "1"}, {"Running ", "", "send disable", "Running "});
    EXPECT_EQ(window.StateText(), QString("Running !"));
    EXPECT_FALSE(window.IsStateFlat());

    // Another channel's report does not touch the line.
    window.ResponseShowSendLog(4, {"2", "-1", "0", "0"}, {"Rtmp1 client connect falied! ", "", "", ""});
    EXPECT_EQ(window.StateText(), QString("Running !"));
    // Selecting that channel shows it.
    window.m_nCurSetIndex = 4;
    // Redraws from the report stored for the newly selected index, so index 4's earlier report
    // appears without a new report arriving.
    window.SetStateShowText();
    EXPECT_EQ(window.StateText(), QString("Rtmp1 client connect falied! "));
    EXPECT_TRUE(window.IsStateFlat());
    // A report for no channel is ignored.
    window.ResponseShowSendLog(8, {"1", "1", "1", "1"}, {});
    // Both a too-high and a negative index are tried, with empty text lists; neither may change
    // the line.
    window.ResponseShowSendLog(-1, {"1", "1", "1", "1"}, {});
    EXPECT_EQ(window.StateText(), QString("Rtmp1 client connect falied! "));

    // Stopped, every channel reads "Stop encoder !".
    window.m_pStopButton->setDefault(false);
    window.m_pStartButton->setDefault(true);
    // With Start as the default button, encoding counts as stopped, and the stop text replaces the
    // selected channel's report.
    window.SetStateShowText();
    EXPECT_EQ(window.StateText(), QString("Stop encoder !"));
    EXPECT_FALSE(window.IsStateFlat());
}

TEST_F(CWindowStatusTest, ChannelQuestionsAnswerFromTheSettingsWithoutCredentials)
{
    // Channel 2 is index 1 in the window's getters, so GetQuality(1) reads the GOOD set here.
    // Channel 3 is index 2.
    ASSERT_TRUE(m_rig.EditChannel(2, [](CHANNEL_SETTING_INFO &info) {
        info.enuQuality = GOOD;
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = "operator:s3cret@192.0.2.1:1935/live/two";
        info.nRtmpAudioDelay1 = 120;
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = false;
        info.strUdpOrRtpIp = "192.0.2.10";
        info.nUdpOrRtpPort = 1234;
        info.nUdpOrRtpAudioDelay = 40;
    }));
    ASSERT_TRUE(m_rig.EditChannel(3, [](CHANNEL_SETTING_INFO &info) {
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = "192.0.2.1/live/three";
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = 5000;
    }));
    ASSERT_TRUE(m_rig.EditGlobal([](GLOBAL_SETTING_INFO &info) { info.nEncodeMode = 2; }));
    CWindowProbe window;
    // Loads the settings edited above into the window, so the getters answer from them rather than
    // from the rig's defaults.
    window.InitChannelProcess();

    EXPECT_EQ(window.GetQuality(1), QString("Good"));
    // Index 0 is channel 1, still at the rig's MOBILE; index 8 has no channel and gives an empty
    // string.
    EXPECT_EQ(window.GetQuality(0), QString("Mobile"));
    EXPECT_TRUE(window.GetQuality(8).isEmpty());
    EXPECT_EQ(window.EncodeMode(), 2);

    QString strAddress;
    int nDelay = -1;
    // Everything up to and including the "@" of the stored address is dropped, and the delay comes
    // from nRtmpAudioDelay1.
    ASSERT_TRUE(window.GetRtmpAddr(1, strAddress, nDelay, true));
    EXPECT_EQ(strAddress, QString("192.0.2.1:1935/live/two")) << "the credentials are never shown";
    EXPECT_EQ(nDelay, 120);
    ASSERT_TRUE(window.GetRtmpAddr(2, strAddress, nDelay, true));
    EXPECT_EQ(strAddress, QString("192.0.2.1/live/three"));
    EXPECT_FALSE(window.GetRtmpAddr(1, strAddress, nDelay, false)) << "the second RTMP output is never on";
    // Index 0 is channel 1, whose RTMP output the rig turned off, and a negative index is refused.
    EXPECT_FALSE(window.GetRtmpAddr(0, strAddress, nDelay, true));
    EXPECT_FALSE(window.GetRtmpAddr(-1, strAddress, nDelay, true));

    ASSERT_TRUE(window.GetUdpAddr(1, strAddress, nDelay));
    EXPECT_EQ(strAddress, QString("rtp://192.0.2.10:1234"));
    EXPECT_EQ(nDelay, 40);
    ASSERT_TRUE(window.GetUdpAddr(2, strAddress, nDelay));
    EXPECT_EQ(strAddress, QString("udp://127.0.0.1:5000"));
    // Channel 1 has UDP off and index 8 names no channel, so both calls return false.
    EXPECT_FALSE(window.GetUdpAddr(0, strAddress, nDelay));
    EXPECT_FALSE(window.GetUdpAddr(8, strAddress, nDelay));
}
