// Encoding start and stop of the window in process: the staggered start that
// a stalled channel no longer holds back and whose late start releases no
// other channel, quitting while the start thread waits, the HTTP server's
// failure on the state line, stop and start again.
#include "window_test.h"

#include "app/global.h"
#include "app/staggered_start.h"
#include "e2e/stream_catcher.h"
#include "foundation/qt_test_application.h"
#include "platform/card/sim_card.h"
#include "stream/mux/send_ts.h"
#include "stream/ts/http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>

namespace {

// The first channel starts a second after the start, an encoder a few
// seconds later on a loaded machine. The bound of the waits for encoding,
// which end as soon as it comes: against a hang only (30 s ran out under
// AddressSanitizer with other work on every processor).
const int ENCODING_MS = 90000;

class CWindowEncodeTest : public CWindowTest
{
protected:
    // Sets an element of the global settings file to a text as an operator
    // would type it (the stores would write a number).
    static bool SetGlobalFileText(const QString &strKey, const QString &strText)
    {
        QFile file("config/global_setting_config.xml");
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QString strFile = QString::fromUtf8(file.readAll());
        file.close();
        const QRegularExpression element("<" + strKey + ">[^<]*</" + strKey + ">");
        if (!strFile.contains(element) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        strFile.replace(element, "<" + strKey + ">" + strText + "</" + strKey + ">");
        return file.write(strFile.toUtf8()) > 0;
    }

    static bool Encodes(CWindowProbe &window, int nChannel)
    {
        return window.m_ChannelProcessVec[nChannel].GetEncodedFrameCount() > 0;
    }
};

} // namespace

TEST_F(CWindowEncodeTest, StalledChannelIsReportedAndDoesNotHoldBackTheNext)
{
    // Channel 1 has no usable input: its encoder waits for one for ever.
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("signal1=-1\n", nullptr));
    ASSERT_TRUE(m_rig.EnableUdp(1));
    ASSERT_TRUE(m_rig.EnableUdp(3));
    CWindowProbe window;
    StartUp(window);
    window.IsStartButtonClicked(true);
    EXPECT_TRUE(window.m_pStopButton->isDefault());

    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(WaitUntil([&] { return Encodes(window, 2); }, ENCODING_MS));
    // Held back no longer than the bound (plus the start's first second and
    // channel 3's own encoder start).
    EXPECT_GE(timer.elapsed(), ENCODER_START_LIMIT_MS);
    EXPECT_FALSE(Encodes(window, 0));

    window.m_nCurSetIndex = 0;
    window.SetStateShowText();
    EXPECT_TRUE(WaitUntil([&] { return window.StateText() == "Channel 1 encoder did not start! "; }, 2000))
        << window.StateText().toStdString();
    EXPECT_TRUE(window.IsStateFlat());
    window.m_nCurSetIndex = 2;
    window.SetStateShowText();
    EXPECT_TRUE(WaitUntil([&] { return window.StateText() == "Running !"; }, 2000)) << window.StateText().toStdString();

    window.IsStartButtonClicked(false);
    EXPECT_EQ(window.m_nEncodeStartThread, 0u);
    window.m_nCurSetIndex = 0;
    window.SetStateShowText();
    EXPECT_EQ(window.StateText(), QString("Stop encoder !"));
    EXPECT_FALSE(window.m_ChannelProcessVec[2].IsEncoderEnable());
}

// Channels 1 and 2 have no usable input. Once the start has given up on
// channel 1 and told channel 2 to start, a start time stored as channel 1's
// encoder stores it when it comes up late must not release channel 3 while
// channel 2 is still starting: channel 3 is told to start only after the
// wait for channel 2 is over, that is after channel 2 was reported.
TEST_F(CWindowEncodeTest, LateEncoderStartDoesNotReleaseTheChannelAfterTheOneAwaited)
{
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("signal1=-1\nsignal2=-1\n", nullptr));
    for (int nChannelNum = 1; nChannelNum <= 3; ++nChannelNum)
        ASSERT_TRUE(m_rig.EnableUdp(nChannelNum));
    CWindowProbe window;
    StartUp(window);
    window.IsStartButtonClicked(true);

    // Two stalls of at most the bound each, after the start's first second.
    const int nBoundMs = 2 * ENCODING_MS;
    ASSERT_TRUE(WaitUntil([&] { return window.m_ChannelProcessVec[1].IsEncoderEnable(); }, nBoundMs));
    EXPECT_FALSE(window.m_ChannelProcessVec[2].IsEncoderEnable());
    // Channel 1's encoder comes up late: its video thread stores its start time.
    g_llLastCHStartEncodeTime = QDateTime::currentMSecsSinceEpoch();

    ASSERT_TRUE(WaitUntil([&] { return window.m_ChannelProcessVec[2].IsEncoderEnable(); }, nBoundMs));
    // The report of channel 2 was handed over before channel 3 was told to start.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.m_vecEncoderNotStarted[1]) << "channel 3 was started while channel 2 was still starting";
    EXPECT_TRUE(window.m_vecEncoderNotStarted[0]);
    EXPECT_FALSE(Encodes(window, 1));
    window.IsStartButtonClicked(false);
    EXPECT_EQ(window.m_nEncodeStartThread, 0u);
}

TEST_F(CWindowEncodeTest, StateLineOfEveryChannelWhileRunningAndStopped)
{
    const unsigned int nRefusedPort = FreeLocalPort(SOCK_STREAM);
    ASSERT_NE(nRefusedPort, 0u);
    ASSERT_TRUE(m_rig.EnableUdp(1));
    ASSERT_TRUE(m_rig.EditChannel(3, [&](CHANNEL_SETTING_INFO &info) {
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = QString("127.0.0.1:%1/live/three").arg(nRefusedPort);
    }));
    ASSERT_TRUE(m_rig.EnableUdp(4));
    ASSERT_TRUE(m_rig.EditChannel(4, [](CHANNEL_SETTING_INFO &info) { info.strUdpOrRtpIp = "not an address"; }));
    CWindowProbe window;
    StartUp(window);
    // A report left from an earlier run of channel 2, which is off now: the
    // start thread hands "send disable" for it over to the GUI thread.
    window.ResponseShowSendLog(1, {"1", "0", "0", "0"}, {"Running ", "", "", ""});
    window.IsStartButtonClicked(true);
    ASSERT_TRUE(WaitUntil([&] { return Encodes(window, 0) && Encodes(window, 2) && Encodes(window, 3); }, ENCODING_MS));

    struct {
        int nChannel;
        const char *pszRunning;
        bool bFlat;
    } const aLines[] = {
        {0, "Running !", false},
        {1, "Send disable !", false},
        {2, "Rtmp1 client connect falied! ", true},
        {3, "UDP or RTP initialize failed!", true},
    };
    for (const auto &line : aLines) {
        window.m_nCurSetIndex = line.nChannel;
        window.SetStateShowText();
        EXPECT_TRUE(WaitUntil([&] { return window.StateText() == line.pszRunning; }, ENCODING_MS))
            << line.nChannel + 1 << ": " << window.StateText().toStdString();
        EXPECT_EQ(window.IsStateFlat(), line.bFlat) << line.nChannel + 1;
    }
    window.IsStartButtonClicked(false);
    for (const auto &line : aLines) {
        window.m_nCurSetIndex = line.nChannel;
        window.SetStateShowText();
        EXPECT_EQ(window.StateText(), QString("Stop encoder !")) << line.nChannel + 1;
        EXPECT_FALSE(window.IsStateFlat());
    }
}

TEST_F(CWindowEncodeTest, QuitOrStopWhileTheStartThreadWaitsEndsItAtOnce)
{
    // Without the stop flags in its waits the start thread would wait for
    // channel 1's encoder until its bound, then start channel 2, and the
    // quit or stop would wait for all of it.
    struct {
        const char *pszHow;
        std::function<void(CWindowProbe &)> fnEnd;
    } const aEnds[] = {
        {"quit", [](CWindowProbe &window) { window.QuitProcessMenu(); }},
        {"stop", [](CWindowProbe &window) { window.IsStartButtonClicked(false); }},
    };
    ASSERT_TRUE(m_rig.Card().GetState().ApplyControlText("signal1=-1\n", nullptr));
    ASSERT_TRUE(m_rig.EnableUdp(1));
    ASSERT_TRUE(m_rig.EnableUdp(2));
    for (const auto &end : aEnds) {
        CWindowProbe window;
        StartUp(window);
        window.IsStartButtonClicked(true);
        // The start thread has started channel 1 and waits for its encoder.
        ASSERT_TRUE(WaitUntil([&] { return window.m_ChannelProcessVec[0].IsEncoderEnable(); }, ENCODING_MS));
        WaitUntil([] { return false; }, 300);
        ASSERT_NE(window.m_nEncodeStartThread, 0u) << end.pszHow;

        QElapsedTimer timer;
        timer.start();
        end.fnEnd(window);
        EXPECT_LT(timer.elapsed(), ENCODER_START_LIMIT_MS) << end.pszHow;
        EXPECT_EQ(window.m_nEncodeStartThread, 0u) << end.pszHow;
        EXPECT_FALSE(window.m_ChannelProcessVec[0].IsEncoderEnable()) << end.pszHow;
        // Past the bound: still no further channel.
        WaitUntil([] { return false; }, ENCODER_START_LIMIT_MS + 500);
        EXPECT_FALSE(window.m_ChannelProcessVec[1].IsEncoderEnable()) << end.pszHow;
    }
}

// A server that cannot listen where the settings say: on the state line
// instead of "Running !", and listening nowhere else either.
TEST_F(CWindowEncodeTest, HttpServerThatCannotListenIsReportedWhileTheChannelRuns)
{
    CTakenPort takenPort;
    ASSERT_NE(takenPort.Port(), 0u);
    const QString strInvalid = "HTTP server port %1 invalid: HttpServerPort must be 1 to 65535! ";
    const struct {
        const char *pszName;
        QString strPort; // HttpServerPort as the file holds it
        QString strExpected;
    } aCase[] = {
        {"a port another listener holds", QString::number(takenPort.Port()),
         QString("HTTP server port %1 unavailable! ").arg(takenPort.Port())},
        // Read leniently as 0, which would listen on a port of the system's choosing.
        {"letters", "http", strInvalid.arg(0)},
        {"beyond 65535", "65616", strInvalid.arg(65616)},
    };
    ASSERT_TRUE(m_rig.EditChannel(1, [](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; }));
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(SetGlobalFileText("HttpServerPort", c.strPort));
        CWindowProbe window;
        StartUp(window);
        window.m_nCurSetIndex = 0;
        window.IsStartButtonClicked(true);

        ASSERT_TRUE(WaitUntil([&] { return window.StateText() == c.strExpected; }, ENCODING_MS))
            << window.StateText().toStdString();
        EXPECT_TRUE(window.IsStateFlat());
        ASSERT_NE(window.m_pHttpServer, nullptr);
        EXPECT_EQ(window.m_pHttpServer->GetBoundPort(), 0u);
        // The channel keeps encoding.
        ASSERT_TRUE(WaitUntil([&] { return Encodes(window, 0); }, ENCODING_MS));
        const mfxU32 nFrames = window.m_ChannelProcessVec[0].GetEncodedFrameCount();
        EXPECT_TRUE(WaitUntil([&] { return window.m_ChannelProcessVec[0].GetEncodedFrameCount() > nFrames + 5; },
                              ENCODING_MS));
        // A later report of the channel (a restart) does not hide it.
        window.ResponseShowSendLog(0, {"0", "0", "1", "0"},
                                   {"send disable", "send disable", "Running ", "send disable"});
        EXPECT_EQ(window.StateText(), c.strExpected);

        // Stopped, the report is gone with the server.
        window.IsStartButtonClicked(false);
        EXPECT_EQ(window.m_pHttpServer, nullptr);
        EXPECT_EQ(window.StateText(), QString("Stop encoder !"));
    }
}

// The card multiplex refuses a QAMIndex outside the list: the rate label and
// the state line name it instead of "Bitrate: 0 Mbps" and "Running !"; the
// channel encodes on, and the stop takes the report away.
TEST_F(CWindowEncodeTest, QAMIndexOutsideTheListIsNamedAndNoRateIsShown)
{
    ASSERT_TRUE(m_rig.EnableUdp(1));
    for (int nQAMIndex : {99, -1}) {
        SCOPED_TRACE(nQAMIndex);
        ASSERT_TRUE(m_rig.EditGlobal([&](GLOBAL_SETTING_INFO &info) {
            info.bTSOutputEnable = true;
            info.enuQAMType = static_cast<QAM_TYPE>(nQAMIndex);
        }));
        CWindowProbe window;
        StartUp(window);
        ASSERT_NE(window.m_pSendTS, nullptr) << "the simulated card has an ASI output";
        window.SetOtherButtonVisible(true);
        ASSERT_FALSE(window.m_pQPLabel->isHidden());
        window.m_nCurSetIndex = 0;
        window.IsStartButtonClicked(true);

        const QString strFault =
            QString("TS output not started: QAMIndex %1 invalid, it must be 0 to 8! ").arg(nQAMIndex);
        EXPECT_FALSE(window.m_pSendTS->IsSendTSRunning());
        EXPECT_EQ(window.m_pQPLabel->text(), strFault);
        ASSERT_TRUE(WaitUntil([&] { return Encodes(window, 0); }, ENCODING_MS));
        // The channel's own report of its running UDP output does not hide it.
        ASSERT_TRUE(WaitUntil(
            [&] { return SEND_SUCCES == window.m_ChannelProcessVec[0].GetSendLog(UDP_RTP).sendStatus; }, ENCODING_MS));
        EXPECT_TRUE(WaitUntil([&] { return window.StateText() == strFault; }, ENCODING_MS))
            << window.StateText().toStdString();
        EXPECT_TRUE(window.IsStateFlat());

        window.IsStartButtonClicked(false);
        EXPECT_EQ(window.m_pQPLabel->text(), QString("Bitrate: 0 Mbps"));
        EXPECT_EQ(window.StateText(), QString("Stop encoder !"));
    }
}

TEST_F(CWindowEncodeTest, StopStopsEveryChannelAndStartAgainWorks)
{
    ASSERT_TRUE(m_rig.EnableUdp(1));
    ASSERT_TRUE(m_rig.EnableUdp(2));
    CWindowProbe window;
    StartUp(window);
    for (int nRound = 0; nRound < 2; ++nRound) {
        window.IsStartButtonClicked(true);
        EXPECT_FALSE(window.m_pStartButton->isDefault());
        ASSERT_TRUE(WaitUntil([&] { return Encodes(window, 0) && Encodes(window, 1); }, ENCODING_MS)) << nRound;
        window.m_nCurSetIndex = 1;
        window.SetStateShowText();
        EXPECT_EQ(window.StateText(), QString("Running !"));
        window.IsStartButtonClicked(false);
        EXPECT_TRUE(window.m_pStartButton->isDefault());
        EXPECT_FALSE(window.m_pStopButton->isDefault());
        EXPECT_EQ(window.m_nEncodeStartThread, 0u);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
            EXPECT_FALSE(window.m_ChannelProcessVec[i].IsEncoderEnable()) << nRound << " channel " << i;
        EXPECT_EQ(window.StateText(), QString("Stop encoder !"));
    }
}

TEST_F(CWindowEncodeTest, HttpServerListensOnlyOnceTheLastChannelStarted)
{
    const unsigned int nPort = FreeLocalPort(SOCK_STREAM);
    ASSERT_NE(nPort, 0u);
    ASSERT_TRUE(m_rig.EditGlobal([&](GLOBAL_SETTING_INFO &info) { info.dwHttpServerPort = nPort; }));
    ASSERT_TRUE(m_rig.EnableUdp(1));
    ASSERT_TRUE(m_rig.EditChannel(2, [](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; }));
    CWindowProbe window;
    StartUp(window);
    window.IsStartButtonClicked(true);

    // Channel 2 starts only after channel 1's encoder came up; the server is
    // not listening before then.
    bool bLastStartedFirst = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const bool bLastStarted = window.m_ChannelProcessVec[1].IsEncoderEnable();
            if (WaitForListener(nPort, 0) == 0 && WaitForListener(nPort, 1) == 0)
                return false;
            bLastStartedFirst = bLastStarted;
            return true;
        },
        ENCODING_MS));
    EXPECT_TRUE(bLastStartedFirst);
    window.IsStartButtonClicked(false);
}
