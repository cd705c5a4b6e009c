// The program's life as the operator sees it: the window shows "Loading..."
// before the card is touched, then every device is opened in its order; a
// missing device leaves a window without capture that still quits; closing
// the window asks first, and "yes" ends everything at once; SIGINT ends
// the program abnormally.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

// Last: Xlib's names clash with Qt's.
#include "e2e/display_watch.h"

namespace {

// The quit question as the style places it: the box and its buttons.
const QSize MESSAGE_BOX_SIZE(312, 106);
const QPoint YES_CENTRE(188 + 25, 71 + 10);
const QPoint NO_CENTRE(245 + 25, 71 + 10);
const QRgb LOADING_COLOUR = qRgb(0x64, 0xc8, 0xff);

// The device nodes in the order the trace opens them.
std::vector<int> OpenedNodes(const QByteArray &trace)
{
    std::vector<int> nodes;
    static const QRegularExpression s_open("^video(\\d+) open flags=\\S+ -> 0$");
    for (const QByteArray &line : trace.split('\n')) {
        const QRegularExpressionMatch match = s_open.match(QString::fromLatin1(line));
        if (match.hasMatch())
            nodes.push_back(match.captured(1).toInt());
    }
    return nodes;
}

int CountLines(const QByteArray &trace, const QRegularExpression &line)
{
    int nCount = 0;
    for (const QByteArray &text : trace.split('\n'))
        nCount += line.match(QString::fromLatin1(text)).hasMatch() ? 1 : 0;
    return nCount;
}

// Every opened node was closed again.
bool EveryNodeClosed(const QByteArray &trace)
{
    for (int nNode = 0; nNode <= 16; ++nNode) {
        const int nOpened = CountLines(trace, QRegularExpression(QString("^video%1 open .* -> 0$").arg(nNode)));
        const int nClosed = CountLines(trace, QRegularExpression(QString("^video%1 close -> 0$").arg(nNode)));
        if (nOpened != nClosed)
            return false;
    }
    return true;
}

// Asks the window to close and waits for the quit question.
bool AskToQuit(CE2EProgram &program, E2E_WINDOW *pBox)
{
    return program.CloseMainWindow() &&
           program.WaitForWindowOfSize(MESSAGE_BOX_SIZE.width(), MESSAGE_BOX_SIZE.height(), pBox);
}

bool ClickIn(CE2EProgram &program, const E2E_WINDOW &window, const QPoint &point)
{
    return program.Click(window.rect.x() + point.x(), window.rect.y() + point.y());
}

} // namespace

TEST(Lifecycle, LoadingIsShownBeforeTheCardIsTouchedThenEveryDeviceOpensInOrder)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    // The card holds the program at its first open of a device, however soon
    // or late that comes: "Loading..." must come on the screen while the
    // program waits there, before anything of the card is touched.
    ASSERT_TRUE(program.WriteCardControl("holdopen=1\n"));
    ASSERT_TRUE(program.Start());
    CDisplayWatch watch(program.Display());
    ASSERT_TRUE(watch.IsOpen());
    const QRect loadingArea(560, 330, 160, 60);
    const QRgb loadingColour = LOADING_COLOUR;
    bool bLoadingSeen = false;
    const int64_t llEnd = MonotonicMs() + CE2EProgram::DefaultTimeoutMs();
    while (!bLoadingSeen && MonotonicMs() < llEnd && program.IsRunning()) {
        bLoadingSeen = watch.AnyPixel(loadingArea, [&](int nRed, int nGreen, int nBlue) {
            return CE2EProgram::Near(qRgb(nRed, nGreen, nBlue), loadingColour, 8);
        });
        if (!bLoadingSeen)
            QThread::msleep(10);
    }
    EXPECT_TRUE(program.Trace().isEmpty()) << "a device was open before the window showed";
    ASSERT_TRUE(bLoadingSeen) << "no \"Loading...\" while the card held the program's first open";
    // Let go: the start-up goes on.
    ASSERT_TRUE(program.WriteCardControl(QString()));

    ASSERT_TRUE(program.WaitForStartUp());
    const QByteArray trace = program.Trace();
    const std::vector<int> expected = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 16};
    EXPECT_EQ(OpenedNodes(trace), expected);
    // The interrupts come on after the last device, through video device 0.
    const int nInterruptsOn = trace.indexOf("video0 VIDIOC_S_CTRL id=0x980008 value=1 -> 0");
    EXPECT_GT(nInterruptsOn, trace.indexOf("video16 VIDIOC_STREAMON"));
    EXPECT_GT(nInterruptsOn, 0);
}

TEST(Lifecycle, MissingDeviceLeavesTheWindowWithoutCaptureAndQuitStillWorks)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.WriteCardControl("missing=12\n"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForWindow());
    ASSERT_TRUE(program.WaitForTrace("video12 open"));
    // Give the start-up time to go wrong, then look.
    QThread::msleep(1500);
    EXPECT_TRUE(program.IsRunning());
    const QByteArray trace = program.Trace();
    const std::vector<int> expected = {0, 8, 1, 9, 2, 10, 3, 11, 4};
    EXPECT_EQ(OpenedNodes(trace), expected);
    EXPECT_TRUE(EveryNodeClosed(trace)) << "the devices opened so far are closed again";
    EXPECT_FALSE(trace.contains("id=0x980008")) << "no interrupts without every device";
    EXPECT_FALSE(trace.contains("VIDIOC_G_CTRL")) << "no card queries after a failed start";

    E2E_WINDOW box;
    ASSERT_TRUE(AskToQuit(program, &box));
    ASSERT_TRUE(ClickIn(program, box, YES_CENTRE));
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(Lifecycle, QuitAsksNoKeepsRunningYesEndsEverythingAtOnce)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.SetGlobalSetting("AutoStartEnable", "1"));
    std::vector<std::unique_ptr<CUdpCatcher>> catchers;
    for (int nChannel = 1; nChannel <= 8; ++nChannel) {
        catchers.push_back(std::make_unique<CUdpCatcher>());
        ASSERT_NE(catchers.back()->Port(), 0u);
        ASSERT_TRUE(program.SetChannelSetting(nChannel, "quality", "6"));
        ASSERT_TRUE(program.SetChannelSetting(nChannel, "udpRtpEnable", "1"));
        ASSERT_TRUE(program.SetChannelSetting(nChannel, "udpRtpAddr", "1"));
        ASSERT_TRUE(program.SetChannelSetting(nChannel, "udpRtpIp", "127.0.0.1"));
        ASSERT_TRUE(program.SetChannelSetting(nChannel, "udpRtpPort", QString::number(catchers.back()->Port())));
    }
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForStartUp());
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(catchers[static_cast<size_t>(i)]->WaitForData(CE2EProgram::DefaultTimeoutMs() * 2))
            << "channel " << i + 1 << " sends";

    // "No": nothing changes.
    E2E_WINDOW box;
    ASSERT_TRUE(AskToQuit(program, &box));
    ASSERT_TRUE(ClickIn(program, box, NO_CENTRE));
    ASSERT_TRUE(program.WaitForNoWindowOfSize(MESSAGE_BOX_SIZE.width(), MESSAGE_BOX_SIZE.height()));
    const int64_t llAfterNo = MonotonicMs();
    // Every channel sends again after the answer; on a busy machine a
    // channel's datagrams may pause for a second or more, so the wait is
    // bounded only against a channel that stopped.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(catchers[static_cast<size_t>(i)]->WaitForDataAfter(llAfterNo, CE2EProgram::DefaultTimeoutMs()))
            << "channel " << i + 1 << " still sends";
    EXPECT_TRUE(program.IsRunning());
    EXPECT_TRUE(program.Children().isEmpty());

    // "Yes": the quit sequence with every channel running, then the end. How
    // long it takes is the window benchmark's figure; here it is recorded.
    ASSERT_TRUE(AskToQuit(program, &box));
    const int64_t llYes = MonotonicMs();
    ASSERT_TRUE(ClickIn(program, box, YES_CENTRE));
    EXPECT_EQ(program.WaitForExit(), 0);
    RecordProperty("quit_ms", static_cast<int>(MonotonicMs() - llYes));
    EXPECT_TRUE(EveryNodeClosed(program.Trace()));
    EXPECT_TRUE(program.Trace().contains("video0 VIDIOC_S_CTRL id=0x98000a value=1 -> 0")) << "interrupts off";
}

TEST(Lifecycle, SigintEndsTheProgramAbnormally)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForStartUp());
    ASSERT_TRUE(program.Signal(SIGINT));
    EXPECT_EQ(program.WaitForExit(), 255);
    EXPECT_TRUE(program.Trace().contains("id=0x98000a value=1")) << "interrupts switched off";
}
