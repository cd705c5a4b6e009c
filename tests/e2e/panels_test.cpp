// The stream address panel and the transport-stream output menu in the real
// program: opened from the window's buttons, centred, the address kinds
// switched with the panel's buttons, closed with OK and Cancel; the output
// menu saves what the operator clicked, and refuses to open while encoding.
#include "e2e/e2e_harness.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

const QRgb EDGE = qRgb(0x18, 0x8a, 0xab);
const QRgb FILL = qRgb(0x17, 0x17, 0x17);

// The window's controls and the frames' places (window coordinates; the
// window fills the display).
const QPoint URL_BUTTON(622 + 25, 430 + 10);
const QPoint START_BUTTON(675 + 25, 430 + 10);
const QRect START_BUTTON_RECT(675, 430, 50, 20);
const QPoint TS_BUTTON(777 + 12, 274 + 11);
const QSize PANEL_SIZE(420, 450);
const QSize MENU_SIZE(420, 170);
const QSize NOTICE_SIZE(312, 106);

// Where a frame of the given size sits when centred in the 1280x720 window.
QPoint Centred(const QSize &size)
{
    return QPoint((1280 - size.width()) / 2, (720 - size.height()) / 2);
}

// A frame of the style: a one-pixel edge in EDGE around a FILL inside, with
// its top-left corner at origin.
bool IsFrameAt(const QImage &image, const QPoint &origin, const QSize &size)
{
    const int x2 = origin.x() + size.width() - 1;
    const int y2 = origin.y() + size.height() - 1;
    if (!image.valid(origin) || !image.valid(x2, y2))
        return false;
    const QPoint aEdge[] = {origin, {x2, origin.y()}, {origin.x(), y2}, {x2, y2}, {origin.x(), (origin.y() + y2) / 2}};
    for (const QPoint &point : aEdge) {
        if (!CE2EProgram::Near(image.pixel(point), EDGE))
            return false;
    }
    return CE2EProgram::Near(image.pixel(origin.x() + 2, origin.y() + 2), FILL) &&
           !CE2EProgram::Near(image.pixel(origin.x() - 1, (origin.y() + y2) / 2), EDGE);
}

bool HasWhiteText(const QImage &image, const QRect &rect)
{
    return CE2EProgram::HasColour(image, rect, qRgb(255, 255, 255));
}

class Panels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.IsReady());
        ASSERT_TRUE(m_program.DisableAllOutputs());
    }

    void StartProgram()
    {
        ASSERT_TRUE(m_program.Start());
        ASSERT_TRUE(m_program.WaitForStartUp());
    }

    bool WaitForFrame(const QPoint &origin, const QSize &size, bool bShown)
    {
        return m_program.WaitForScreen(
            [&](const QImage &image) { return IsFrameAt(image, origin, size) == bShown; });
    }

    CE2EProgram m_program;
};

TEST_F(Panels, AddressPanelOpensCentredSwitchesKindsAndClosesWithOk)
{
    // One output per channel: RTMP on channel 1, HTTP on 2, UDP on 3.
    ASSERT_TRUE(m_program.SetChannelSetting(1, "rtmpEnable1", "1"));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "rtmpAddr1", "user:p@ss@127.0.0.1:1935/live/one"));
    ASSERT_TRUE(m_program.SetChannelSetting(2, "httpEnable", "1"));
    ASSERT_TRUE(m_program.SetChannelSetting(3, "udpRtpEnable", "1"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    const QPoint origin = Centred(PANEL_SIZE);
    ASSERT_TRUE(m_program.Click(URL_BUTTON.x(), URL_BUTTON.y()));
    ASSERT_TRUE(WaitForFrame(origin, PANEL_SIZE, true)) << m_program.SaveScreenshot("panel").toStdString();

    // The address fields of channels 1 to 8 lie at (85, 72 + 40k) in the panel.
    auto fnField = [&](int nChannelNum) { return QRect(origin + QPoint(85, 72 + 40 * (nChannelNum - 1)), QSize(290, 20)); };
    const struct {
        const char *pszKind;
        QPoint button; // in the panel
        int nWhiteChannel;
    } aKinds[] = {
        {"RTMP", {0, 0}, 1}, // shown on opening
        {"HTTP", {107 + 39, 28 + 11}, 2},
        {"UDP/RTP", {184 + 39, 28 + 11}, 3},
        {"RTMP", {30 + 39, 28 + 11}, 1},
    };
    for (const auto &kind : aKinds) {
        SCOPED_TRACE(kind.pszKind);
        if (!kind.button.isNull()) {
            ASSERT_TRUE(m_program.Click(origin.x() + kind.button.x(), origin.y() + kind.button.y()));
        }
        const bool bShown = m_program.WaitForScreen([&](const QImage &image) {
            for (int nChannelNum = 1; nChannelNum <= 8; ++nChannelNum) {
                if (HasWhiteText(image, fnField(nChannelNum)) != (nChannelNum == kind.nWhiteChannel))
                    return false;
            }
            return true;
        });
        EXPECT_TRUE(bShown) << m_program.SaveScreenshot("panel_kind").toStdString();
    }

    ASSERT_TRUE(m_program.Click(origin.x() + 185 + 25, origin.y() + 415 + 10));
    EXPECT_TRUE(WaitForFrame(origin, PANEL_SIZE, false)) << m_program.SaveScreenshot("panel_ok").toStdString();
}

TEST_F(Panels, OutputMenuOpensWhileStoppedAndSavesTheEnableSwitch)
{
    ASSERT_TRUE(m_program.SetGlobalSetting("TSOutputEnable", "0"));
    ASSERT_TRUE(m_program.SetGlobalSetting("QAMIndex", "0"));
    ASSERT_TRUE(m_program.SetGlobalSetting("QPSK8PSKValue", "20"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    const QPoint origin = Centred(MENU_SIZE);
    ASSERT_TRUE(m_program.Click(TS_BUTTON.x(), TS_BUTTON.y()));
    ASSERT_TRUE(WaitForFrame(origin, MENU_SIZE, true)) << m_program.SaveScreenshot("menu").toStdString();

    // Cancel (310, 130) closes it without saving.
    ASSERT_TRUE(m_program.Click(origin.x() + 310 + 25, origin.y() + 130 + 10));
    ASSERT_TRUE(WaitForFrame(origin, MENU_SIZE, false));

    // Enable switch (45, 41), then Save (250, 130).
    ASSERT_TRUE(m_program.Click(TS_BUTTON.x(), TS_BUTTON.y()));
    ASSERT_TRUE(WaitForFrame(origin, MENU_SIZE, true));
    ASSERT_TRUE(m_program.Click(origin.x() + 45 + 8, origin.y() + 41 + 7));
    ASSERT_TRUE(m_program.Click(origin.x() + 250 + 25, origin.y() + 130 + 10));
    EXPECT_TRUE(WaitForFrame(origin, MENU_SIZE, false)) << m_program.SaveScreenshot("menu_save").toStdString();
    EXPECT_EQ(m_program.GetGlobalSetting("TSOutputEnable"), QStringLiteral("1"));
    EXPECT_EQ(m_program.GetGlobalSetting("QPSK8PSKValue"), QStringLiteral("20"));
}

TEST_F(Panels, OutputMenuRefusesToOpenWhileEncoding)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QImage before = m_program.Grab().copy(START_BUTTON_RECT);
    ASSERT_TRUE(m_program.Click(START_BUTTON.x(), START_BUTTON.y()));
    // The start button's picture changes once encoding runs.
    ASSERT_TRUE(m_program.WaitForScreen(
        [&](const QImage &image) { return image.copy(START_BUTTON_RECT) != before; }));

    ASSERT_TRUE(m_program.Click(TS_BUTTON.x(), TS_BUTTON.y()));
    E2E_WINDOW notice;
    ASSERT_TRUE(m_program.WaitForWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height(), &notice))
        << m_program.SaveScreenshot("refused").toStdString();
    // Its message (at (53, 16), 240x50, in the notice colour) is shown.
    EXPECT_TRUE(m_program.WaitForScreen([&](const QImage &image) {
        return CE2EProgram::HasColour(image, QRect(notice.rect.topLeft() + QPoint(53, 16), QSize(240, 50)),
                                      qRgb(0x64, 0xc8, 0xff));
    }));
    EXPECT_FALSE(IsFrameAt(m_program.Grab(), Centred(MENU_SIZE), MENU_SIZE));
    // The notice closes by itself after two seconds; the menu never opened.
    ASSERT_TRUE(m_program.WaitForNoWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height()));
    EXPECT_FALSE(IsFrameAt(m_program.Grab(), Centred(MENU_SIZE), MENU_SIZE));
}

} // namespace
