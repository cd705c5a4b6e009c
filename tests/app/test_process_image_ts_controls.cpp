// The card multiplex's controls of the main window in process: the output
// button's states, the rate label, the regulation bar and marker, the menu,
// the encode mode that follows the output, and the sender's channel query.
#include "process_image_probe.h"

#include "stream/mux/send_ts.h"
#include "ui/message_box.h"
#include "ui/setting_ts_output_rate_menu.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Encode mode under which the regulation bar and marker are expected to show, once the output is
// enabled and no channel with an output is H.265; enabling the output moves mode 1 to this value.
const int ENCODE_MODE_STAT_MUX = 2;

// The output button's state is read from its object name. In these tests "0" is the settled state
// with the output enabled, "1" the settled state with it disabled, and "2" and "3" alternate while
// the sender warns.
QString ButtonState(CProcessImageProbe &window)
{
    return window.m_pSetTSPlaySpeedButton->objectName();
}

} // namespace

// A card with an ASI output; the window with the output's controls.
class CTSControlsTest : public CWindowTest
{
protected:
    // The settings are written before Window() is called, and the tests reset m_pWindow first, so
    // the window returned here starts from these values. The Init calls then build the button and
    // the labels from them, and nEncodeMode defaults to 1, the mode without the bar.
    CProcessImageProbe &TSWindow(bool bTSOutputEnable, int nEncodeMode = 1)
    {
        EXPECT_TRUE(EditGlobalSettings([&](GLOBAL_SETTING_INFO &info) {
            info.bTSOutputEnable = bTSOutputEnable;
            info.nEncodeMode = nEncodeMode;
        }));
        // Marks the card as having an ASI output. The tests clear it again to show that reports
        // and the menu's switch then change nothing.
        g_bIsSupportTSOutput = true;
        CProcessImageProbe &window = Window();
        window.IndexChannels();
        window.InitTSPlaySpeedButton();
        window.InitQPLabel();
        // Where the style puts the bar and the marker.
        window.m_pQPRegulationCoeffBgLabel->setGeometry(622, 418, 160, 7);
        // With these geometries the bar spans x 622 to 782, so a marker 9 px wide at its right end
        // sits at 782 − 9 = 773, the position expected for a coefficient of 1.35.
        window.m_pCurQPRegulationCoeffLabel->setGeometry(763, 417, 9, 9);
        window.SetOtherButtonVisible(true);
        return window;
    }
};

TEST_F(CTSControlsTest, ButtonStateFollowsTheSendersReports)
{
    // Each pass resets the window, so the enabled and the disabled output both start from their
    // own settled state.
    for (bool bTSOutputEnable : {true, false}) {
        SCOPED_TRACE(bTSOutputEnable ? "output enabled" : "output disabled");
        m_pWindow.reset();
        CProcessImageProbe &window = TSWindow(bTSOutputEnable);
        const QString strSettled = bTSOutputEnable ? "0" : "1";
        ASSERT_EQ(ButtonState(window), strSettled);

        // Ignored while encoding is stopped.
        window.ResponseRefreshTSPlaySpeedButtonState(true);
        EXPECT_EQ(ButtonState(window), strSettled);

        // Reports count only while encoding. The loop below never turns encoding off again, so the
        // window left after the loop is still encoding.
        window.SetEncoding(true);
        QString strStates;
        for (bool bWarn : {true, true, true, true, false, false}) {
            window.ResponseRefreshTSPlaySpeedButtonState(bWarn);
            strStates += ButtonState(window);
        }
        // Four warnings alternate "2" and "3", and each report without a warning returns to the
        // settled state. For the enabled output the result is "232300".
        EXPECT_EQ(strStates, "2323" + strSettled + strSettled);
    }
    // Without an ASI output the reports change nothing.
    g_bIsSupportTSOutput = false;
    // After the loop m_pWindow is the disabled-output window, still encoding and settled at "1". A
    // warning would turn it to "2" if the ASI output were still counted.
    m_pWindow->ResponseRefreshTSPlaySpeedButtonState(true);
    EXPECT_EQ(ButtonState(*m_pWindow), QString("1"));
}

TEST_F(CTSControlsTest, RateLabelShowsTheSendersMeasurement)
{
    CProcessImageProbe &window = TSWindow(true);
    // Creates m_pSendTS. The sender's signal below reaches the window only through the connections
    // made here.
    window.InitTSOutput();
    ASSERT_NE(window.m_pSendTS, nullptr);
    QLabel *pLabel = window.m_pQPLabel;
    ASSERT_FALSE(pLabel->isHidden());
    EXPECT_EQ(pLabel->text(), QString("Bitrate: 0 Mbps"));
    EXPECT_EQ(pLabel->palette().color(QPalette::Active, QPalette::WindowText), QColor("#41bfe0"));

    // Through the sender's signal, as its thread reports.
    emit window.m_pSendTS->emitTSOutputRate(37.6, 38.014705);
    // Checked without processing events, right after a report sent while encoding is stopped.
    EXPECT_EQ(pLabel->text(), QString("Bitrate: 0 Mbps")) << "reported while stopped";
    window.SetEncoding(true);
    emit window.m_pSendTS->emitTSOutputRate(37.6, 38.014705);
    // Lets a queued delivery of the signal arrive before the label is checked.
    QCoreApplication::processEvents();
    // The measured 37.6 keeps its decimal, while the second value, 38.014705, shows as 38.
    EXPECT_EQ(pLabel->text(), QString("Bitrate: 37.6/38Mbps"));

    // A hidden label is left alone.
    pLabel->hide();
    // Called directly, bypassing the sender, to show that the hidden label keeps its previous
    // text.
    window.ResponseTSOutputRate(12.5, 38.0);
    EXPECT_EQ(pLabel->text(), QString("Bitrate: 37.6/38Mbps"));

    // The quit sequence deletes the sender; this window never quits.
    delete window.m_pSendTS;
    // Cleared so that nothing run after this test reaches the freed sender through the window.
    window.m_pSendTS = nullptr;
}

// Each case lists whether the rate label (bLabel) and the bar with its marker (bBar) are shown.
// The label follows the output switch alone, while the bar also needs mode 2 and no H.265 channel
// with an output.
TEST_F(CTSControlsTest, RegulationBarOnlyUnderStatisticalMultiplexing)
{
    struct {
        bool bTSOutputEnable;
        int nEncodeMode;
        bool bH265Channel;
        bool bLabel, bBar;
    } const aCases[] = {
        {true, ENCODE_MODE_STAT_MUX, false, true, true},
        {true, ENCODE_MODE_STAT_MUX, true, true, false},
        {true, 1, false, true, false},
        {false, ENCODE_MODE_STAT_MUX, false, false, false},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.bTSOutputEnable << " mode " << c.nEncodeMode << " H.265 "
                                        << c.bH265Channel);
        ASSERT_TRUE(EditChannelSettings([&](int n, CHANNEL_SETTING_INFO &info) {
            // Only channel 2 has an output, so the codec is set on every channel but counts only
            // through channel 2.
            info.bUdpOrRtpEnable = 2 == n;
            info.enuCodec = c.bH265Channel ? H265 : H264;
        }));
        m_pWindow.reset();
        CProcessImageProbe &window = TSWindow(c.bTSOutputEnable, c.nEncodeMode);
        EXPECT_EQ(window.m_pQPLabel->isHidden(), !c.bLabel);
        EXPECT_EQ(window.m_pQPRegulationCoeffBgLabel->isHidden(), !c.bBar);
        EXPECT_EQ(window.m_pCurQPRegulationCoeffLabel->isHidden(), !c.bBar);
        // Hiding the label group hides all three labels, whatever the case showed.
        window.SetQPLabelVisible(false);
        for (QLabel *pLabel :
             {window.m_pQPLabel, window.m_pQPRegulationCoeffBgLabel, window.m_pCurQPRegulationCoeffLabel})
            EXPECT_TRUE(pLabel->isHidden());
    }
}

TEST_F(CTSControlsTest, MarkerFollowsTheRegulationCoefficient)
{
    CProcessImageProbe &window = TSWindow(true, ENCODE_MODE_STAT_MUX);
    QLabel *pMarker = window.m_pCurQPRegulationCoeffLabel;
    ASSERT_FALSE(pMarker->isHidden());
    window.ResponseQPRegulationCoeff(3.0);
    // 763 is the position given in TSWindow, so a report sent while stopped leaves the marker
    // where it was placed.
    EXPECT_EQ(pMarker->pos(), QPoint(763, 417)) << "moved while encoding is stopped";

    window.SetEncoding(true);
    struct {
        double dCoeff;
        int nX;
    } const aSteps[] = {{1.35, 773}, {3.0, 727}, {6.9, 616}, {7.0, 616}, {1.2, 616}, {3.0, 727}};
    for (const auto &step : aSteps) {
        window.ResponseQPRegulationCoeff(step.dCoeff);
        EXPECT_EQ(pMarker->pos(), QPoint(step.nX, 417)) << step.dCoeff;
    }
    pMarker->hide();
    window.ResponseQPRegulationCoeff(1.35);
    // The last step left the marker at 727, and a hidden marker ignores the 1.35 that would move
    // it to 773.
    EXPECT_EQ(pMarker->x(), 727) << "moved while hidden";
}

// Switching the output on or off in its menu carries the encode mode along.
TEST_F(CTSControlsTest, EnablingTheOutputSwitchesTheEncodeMode)
{
    struct {
        int nMode;
        bool bH265Channel;
        bool bEnable;
        // The mode expected in the file afterwards. Enabling turns 1 into 2 unless channel 5, the
        // only one with an output, is H.265. Disabling turns 2 into 1. Mode 0 stays 0 either way.
        int nSavedMode;
    } const aCases[] = {
        {1, false, true, 2}, {1, true, true, 1}, {0, false, true, 0},
        {2, false, false, 1}, {1, false, false, 1}, {0, false, false, 0},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " H.265 " << c.bH265Channel << " enable "
                                        << c.bEnable);
        ASSERT_TRUE(EditChannelSettings([&](int n, CHANNEL_SETTING_INFO &info) {
            info.bHttpEnable = 5 == n;
            info.enuCodec = c.bH265Channel && 5 == n ? H265 : H264;
        }));
        m_pWindow.reset();
        // The window starts with the output in the opposite state, so the call below is a real
        // switch.
        CProcessImageProbe &window = TSWindow(!c.bEnable, c.nMode);
        // The menu saves the switch, then tells the window.
        ASSERT_TRUE(EditGlobalSettings([&](GLOBAL_SETTING_INFO &info) { info.bTSOutputEnable = c.bEnable; }));
        window.ResponseTSOutputEnable(c.bEnable);
        EXPECT_EQ(GlobalFileValue("EncodeMode"), QString::number(c.nSavedMode));
        EXPECT_EQ(GlobalFileValue("TSOutputEnable"), QString(c.bEnable ? "1" : "0"));
        EXPECT_EQ(ButtonState(window), QString(c.bEnable ? "0" : "1"));
        EXPECT_EQ(window.m_pQPLabel->isHidden(), !c.bEnable);
        // The bar shows only when the output ends up enabled under mode 2.
        EXPECT_EQ(window.m_pQPRegulationCoeffBgLabel->isHidden(), !(c.bEnable && 2 == c.nSavedMode));
    }
    // Without an ASI output nothing is touched.
    g_bIsSupportTSOutput = false;
    // Mode 1 with the output enabled and no H.265 channel would become 2 if the switch were
    // honoured, so the unchanged "1" shows that it was ignored.
    ASSERT_TRUE(EditGlobalSettings([](GLOBAL_SETTING_INFO &info) { info.nEncodeMode = 1; }));
    m_pWindow->ResponseTSOutputEnable(true);
    EXPECT_EQ(GlobalFileValue("EncodeMode"), QString("1"));
}

TEST_F(CTSControlsTest, OutputButtonOpensTheMenuOnlyWhileStopped)
{
    CProcessImageProbe &window = TSWindow(true);
    window.SetEncoding(true);
    QString strNotice;
    // The click runs a modal notice and does not return until the notice closes, so its text can
    // only be read from a timer that fires while the notice is open.
    QTimer::singleShot(300, [&] {
        CMessageBox *pBox = qobject_cast<CMessageBox *>(QApplication::activeModalWidget());
        if (nullptr != pBox && nullptr != pBox->GetContent())
            strNotice = pBox->GetContent()->text();
    });
    window.m_pSetTSPlaySpeedButton->click(); // returns when the notice closes itself
    EXPECT_EQ(strNotice, QString("Please stop the encoder first!"));
    // While encoding, the menu is never created.
    EXPECT_EQ(window.m_pSettingTSOutputRateMenu, nullptr);

    window.SetEncoding(false);
    window.m_pSetTSPlaySpeedButton->click();
    CSettingTSOutputRateMenu *pMenu = window.m_pSettingTSOutputRateMenu;
    ASSERT_NE(pMenu, nullptr);
    EXPECT_FALSE(pMenu->isHidden());
    EXPECT_EQ(pMenu->parentWidget(), &window);
    // The menu is centred in a 1280 × 720 area.
    EXPECT_EQ(pMenu->pos(), QPoint((1280 - pMenu->width()) / 2, (720 - pMenu->height()) / 2));
    // Its enable signal reaches the window.
    emit pMenu->emitTSOutputEnable(false);
    // The menu's signal disables the output, which moves the button to its disabled settled state,
    // "1".
    EXPECT_EQ(ButtonState(window), QString("1"));
}

TEST_F(CTSControlsTest, H265CountsOnlyForChannelsWithAnOutput)
{
    struct {
        bool bOutput;
        CODEC_ID enuCodec;
        bool bH265;
    } const aCases[] = {{false, H265, false}, {true, H265, true}, {true, H264, false}};
    // The same window is queried after each settings edit, so the expected results rely on IsH265
    // following the edited settings. Only channel 8 is varied.
    CProcessImageProbe &window = Window();
    for (const auto &c : aCases) {
        ASSERT_TRUE(EditChannelSettings([&](int n, CHANNEL_SETTING_INFO &info) {
            info.enuCodec = 8 == n ? c.enuCodec : H264;
            info.bRtmpEnable1 = 8 == n && c.bOutput;
        }));
        EXPECT_EQ(window.IsH265(), c.bH265) << c.bOutput << " " << c.enuCodec;
    }
}

TEST_F(CTSControlsTest, ChannelQueryOfTheSender)
{
    ASSERT_TRUE(EditChannelSettings([](int n, CHANNEL_SETTING_INFO &info) {
        info.bHttpEnable = 3 == n;
        info.bUdpOrRtpEnable = 6 == n;
    }));
    CProcessImageProbe &window = Window();
    // The query's indexes start at 0, while the settings edit numbers channels from 1. Indexes 2
    // and 5 are therefore channels 3 and 6, the two with an output.
    window.IndexChannels();
    ASSERT_FALSE(window.m_bIsHttpEnable);
    for (int n = 0; n < 8; ++n) {
        // bEnabled starts opposite to the expected answer, so each check proves the call wrote it.
        bool bEnabled = !(2 == n || 5 == n);
        double dKbps = -1;
        CProcessImage::GetEncoderPar(n, bEnabled, dKbps, &window);
        const bool bOutput = 2 == n || 5 == n;
        EXPECT_EQ(bEnabled, bOutput) << n;
        EXPECT_EQ(dKbps, bOutput ? 0.0 : -1.0) << n << ": not running, so no rate; untouched without an output";
    }
    // The query also records whether any queried channel has an HTTP output. Before the loop the
    // flag was false.
    EXPECT_TRUE(window.m_bIsHttpEnable) << "channel 3's HTTP output";

    // Outside the channels, or without the window: nothing is written.
    for (int n : {-1, 8}) {
        bool bEnabled = true;
        double dKbps = -1;
        CProcessImage::GetEncoderPar(n, bEnabled, dKbps, &window);
        EXPECT_TRUE(bEnabled);
        EXPECT_EQ(dKbps, -1.0);
    }
    bool bEnabled = true;
    double dKbps = -1;
    CProcessImage::GetEncoderPar(2, bEnabled, dKbps, nullptr);
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(dKbps, -1.0);
}
