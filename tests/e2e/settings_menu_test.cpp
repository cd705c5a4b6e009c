// The channel settings menu of the real program, as the operator uses it: a
// click on a tile while encoding is stopped opens the menu for that channel;
// a new UDP destination typed in and saved is where the channel sends at its
// next start; Cancel leaves every file as it was; the PIN frame over the
// output frame-rate choice keeps the rest of the menu from the mouse until
// the right PIN is typed, and shows its pause after wrong entries.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QRgb MENU_EDGE = qRgb(0x18, 0x8a, 0xab);
const QRgb MENU_FILL = qRgb(0x17, 0x17, 0x17);
const QRgb PIN_EDGE = qRgb(0x64, 0xc8, 0xff);
const QRgb PIN_FILL = qRgb(0x25, 0x25, 0x25);

// The menu, 480x710, centred in the 1280x720 window; the PIN frame, 312x110,
// centred in the menu.
const QPoint MENU(400, 5);
const QPoint PIN_FRAME(MENU.x() + 84, MENU.y() + 300);
// Centres of the tiles of channels 1 to 8.
const QPoint TILE_CENTRE[8] = {QPoint(260, 150), QPoint(640, 150), QPoint(1020, 150), QPoint(260, 360),
                               QPoint(1020, 360), QPoint(260, 570), QPoint(640, 570), QPoint(1020, 570)};
const QPoint START_BUTTON(675 + 25, 430 + 10);
const QPoint STOP_BUTTON(728 + 25, 430 + 10);

// The width of a label as the style measures it: a default font of 14 pixels.
int LabelWidth(const char *pszLabel)
{
    // Fonts need an application; it stays to the end of the tests.
    static int s_nArgc = 1;
    static char s_szName[] = "korvane_e2e";
    static char *s_apszArgv[] = {s_szName, nullptr};
    static QCoreApplication *s_pApplication =
        nullptr != QCoreApplication::instance() ? QCoreApplication::instance() : new QGuiApplication(s_nArgc, s_apszArgv);
    Q_UNUSED(s_pApplication);
    QFont font;
    font.setPixelSize(14);
    return QFontMetrics(font).horizontalAdvance(QString::fromLatin1(pszLabel));
}

// Centres of the menu's widgets, in menu coordinates, where the style puts them.
QPoint UdpSwitch() { return QPoint(45 + 8, 257 + 8); }
QPoint RtmpSwitch() { return QPoint(45 + 8, 81 + 7); }
QPoint HttpSwitch() { return QPoint(45 + 8, 169 + 8); }
QPoint UdpAddress() { return QPoint(LabelWidth("IP:") + 123 + 78, 279 + 8); }
QPoint UdpPort() { return QPoint(LabelWidth("IP:") + LabelWidth("Port:") + 301 + 40, 279 + 8); }
QPoint Output5060() { return QPoint(LabelWidth("Output:") + 51 + 8, 367 + 7); }
QPoint SaveButton() { return QPoint(335 + 25, 668 + 10); }
QPoint CancelButton() { return QPoint(390 + 25, 668 + 10); }

QByteArray ReadAll(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CSettingsMenuE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.IsReady());
        ASSERT_TRUE(m_program.DisableAllOutputs());
    }

    // With the installation's PIN (1234, little-endian) and channel 1 at
    // 25/30: the menu of channel 1, and the PIN frame of a click on 50/60.
    bool OpenPinFrame()
    {
        QFile pin(m_program.FilePath("config/password.bin"));
        if (!pin.open(QIODevice::WriteOnly) || 2 != pin.write(QByteArray("\xd2\x04", 2)))
            return false;
        pin.close();
        return m_program.SetChannelSetting(1, "OutputVideoFormat", "0") && Launch() && OpenMenu(1) &&
               ClickMenu(Output5060()) && WaitForColour(PIN_FRAME, PIN_EDGE) &&
               WaitForColour(PIN_FRAME + QPoint(5, 40), PIN_FILL);
    }

    bool Launch()
    {
        if (!m_program.Start() || !m_program.WaitForStartUp())
            return false;
        E2E_WINDOW window;
        if (!m_program.MainWindow(&window))
            return false;
        m_origin = window.rect.topLeft();
        return true;
    }

    bool ClickWindow(const QPoint &point)
    {
        const QPoint screen = m_origin + point;
        // A move to where the pointer already is never completes: step aside first.
        if (screen == m_lastClick && !m_program.MouseMove(screen.x() + 1, screen.y()))
            return false;
        m_lastClick = screen;
        return m_program.Click(screen.x(), screen.y());
    }
    bool ClickMenu(const QPoint &point) { return ClickWindow(MENU + point); }
    // Selects the field's text and types over it.
    bool TypeInto(const QPoint &field, const QString &strText)
    {
        return ClickMenu(field) && m_program.Key("ctrl+a") && m_program.TypeText(strText);
    }

    bool WaitForColour(const QPoint &windowPoint, QRgb colour, bool bThere = true, int nTimeoutMs = -1)
    {
        const QPoint screen = m_origin + windowPoint;
        return m_program.WaitForPixel(
            screen.x(), screen.y(), [=](QRgb rgb) { return CE2EProgram::Near(rgb, colour) == bThere; }, nTimeoutMs);
    }

    // The click on the tile opens the menu about 400 ms later.
    bool OpenMenu(int nChannelNum)
    {
        return ClickWindow(TILE_CENTRE[nChannelNum - 1]) && WaitForColour(MENU, MENU_EDGE) &&
               WaitForColour(MENU + QPoint(5, 5), MENU_FILL);
    }

    bool WaitForChannelSetting(int nChannelNum, const char *pszKey, const QString &strValue)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < CE2EProgram::DefaultTimeoutMs()) {
            if (m_program.GetChannelSetting(nChannelNum, pszKey) == strValue)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    CE2EProgram m_program;
    QPoint m_origin;
    QPoint m_lastClick;
};

TEST_F(CSettingsMenuE2ETest, SavedUdpDestinationIsWhereTheChannelSendsNext)
{
    const unsigned int nPort = FreeLocalPort(SOCK_DGRAM);
    ASSERT_NE(0u, nPort);
    ASSERT_TRUE(m_program.SetChannelSetting(2, "quality", "6"));
    ASSERT_TRUE(m_program.SetChannelSetting(2, "udpRtpIp", "239.1.1.2"));
    ASSERT_TRUE(m_program.SetChannelSetting(2, "udpRtpPort", "1234"));
    ASSERT_TRUE(Launch());

    ASSERT_TRUE(OpenMenu(2));
    ASSERT_TRUE(ClickMenu(UdpSwitch()));
    ASSERT_TRUE(TypeInto(UdpAddress(), "127.0.0.1"));
    ASSERT_TRUE(TypeInto(UdpPort(), QString::number(nPort)));
    ASSERT_TRUE(ClickMenu(SaveButton()));
    // Saved on channel 2, the tile's channel; the menu is gone.
    ASSERT_TRUE(WaitForChannelSetting(2, "udpRtpIp", "127.0.0.1"));
    EXPECT_EQ(QString::number(nPort), m_program.GetChannelSetting(2, "udpRtpPort"));
    EXPECT_EQ(QString("1"), m_program.GetChannelSetting(2, "udpRtpEnable"));
    EXPECT_EQ(QString("0"), m_program.GetChannelSetting(1, "udpRtpEnable"));
    EXPECT_TRUE(WaitForColour(MENU + QPoint(5, 5), MENU_FILL, false));

    // The next start sends there: ffprobe listens on the new destination.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                            QString("udp://127.0.0.1:%1?timeout=30000000").arg(nPort)});
    ASSERT_TRUE(probe.waitForStarted(5000));
    ASSERT_TRUE(ClickWindow(START_BUTTON));
    ASSERT_TRUE(probe.waitForFinished(60000)) << "no stream on port " << nPort;
    const QString strStreams = QString::fromLatin1(probe.readAllStandardOutput());
    EXPECT_TRUE(strStreams.contains("video")) << strStreams.toStdString();
    EXPECT_TRUE(strStreams.contains("audio")) << strStreams.toStdString();
    EXPECT_TRUE(ClickWindow(STOP_BUTTON));
}

TEST_F(CSettingsMenuE2ETest, CancelChangesNothingOnDisk)
{
    ASSERT_TRUE(Launch());
    const QByteArray abyChannel = ReadAll(m_program.FilePath("config/channel_setting_config.xml"));
    const QByteArray abyGlobal = ReadAll(m_program.FilePath("config/global_setting_config.xml"));
    ASSERT_FALSE(abyChannel.isEmpty());

    ASSERT_TRUE(OpenMenu(4));
    ASSERT_TRUE(ClickMenu(RtmpSwitch()));
    ASSERT_TRUE(ClickMenu(HttpSwitch()));
    ASSERT_TRUE(ClickMenu(UdpSwitch()));
    ASSERT_TRUE(TypeInto(UdpAddress(), "127.0.0.9"));
    ASSERT_TRUE(ClickMenu(CancelButton()));
    EXPECT_TRUE(WaitForColour(MENU + QPoint(5, 5), MENU_FILL, false));
    EXPECT_EQ(abyChannel, ReadAll(m_program.FilePath("config/channel_setting_config.xml")));
    EXPECT_EQ(abyGlobal, ReadAll(m_program.FilePath("config/global_setting_config.xml")));

    // Reopened, the menu shows the stored record: a save now changes nothing of channel 4.
    ASSERT_TRUE(OpenMenu(4));
    ASSERT_TRUE(ClickMenu(SaveButton()));
    EXPECT_TRUE(WaitForColour(MENU + QPoint(5, 5), MENU_FILL, false));
    EXPECT_EQ(QString("0"), m_program.GetChannelSetting(4, "udpRtpEnable"));
    EXPECT_EQ(QString("0"), m_program.GetChannelSetting(4, "rtmpEnable1"));
}

TEST_F(CSettingsMenuE2ETest, PinFrameIsModalOverTheMenu)
{
    ASSERT_TRUE(OpenPinFrame());
    // Save is under the frame's shield: nothing is saved, the frame stays.
    ASSERT_TRUE(ClickMenu(SaveButton()));
    QThread::msleep(1000);
    EXPECT_TRUE(WaitForColour(PIN_FRAME, PIN_EDGE, true, 1000));
    EXPECT_EQ(QString("0"), m_program.GetChannelSetting(1, "OutputVideoFormat"));

    ASSERT_TRUE(m_program.TypeText("1234"));
    EXPECT_TRUE(WaitForColour(PIN_FRAME + QPoint(5, 40), PIN_FILL, false));
    ASSERT_TRUE(ClickMenu(SaveButton()));
    EXPECT_TRUE(WaitForChannelSetting(1, "OutputVideoFormat", "1"));
}

// Three wrong PINs pause the frame: in place of its title, in the title's
// colour, it shows that it waits and how long, counting down; after the
// pause the title is back and the right PIN opens the gate.
TEST_F(CSettingsMenuE2ETest, PinFrameShowsItsPauseAndCountsItDown)
{
    ASSERT_TRUE(OpenPinFrame());

    // The title band of the frame, and the columns its text takes.
    const QRect band(m_origin + PIN_FRAME + QPoint(1, 5), QSize(310, 20));
    const auto InkColumns = [](const QImage &image) {
        int nLeft = image.width();
        int nRight = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (CE2EProgram::Near(image.pixel(x, y), PIN_EDGE, 24)) {
                    nLeft = std::min(nLeft, x);
                    nRight = std::max(nRight, x);
                }
            }
        }
        return std::make_pair(nLeft, nRight);
    };
    const QImage title = m_program.Grab().copy(band);
    const std::pair<int, int> titleInk = InkColumns(title);
    ASSERT_LE(titleInk.first, titleInk.second) << "no title";

    ASSERT_TRUE(m_program.TypeText("1111" "2222" "3333"));
    QImage paused;
    ASSERT_TRUE(m_program.WaitForScreen([&](const QImage &screen) {
        paused = screen.copy(band);
        return paused != title;
    })) << m_program.SaveScreenshot("pin_pause").toStdString();
    // Its own look: the title's colour, centred, wider than the title.
    const std::pair<int, int> pausedInk = InkColumns(paused);
    EXPECT_LT(pausedInk.first, titleInk.first);
    EXPECT_GT(pausedInk.second, titleInk.second);
    EXPECT_NEAR((pausedInk.first + pausedInk.second) / 2.0, (titleInk.first + titleInk.second) / 2.0, 3.0);
    // The seconds go down while the pause lasts; then the title comes back.
    EXPECT_TRUE(m_program.WaitForScreen([&](const QImage &screen) {
        const QImage now = screen.copy(band);
        return now != paused && now != title;
    })) << "the seconds left did not change";
    EXPECT_TRUE(m_program.WaitForScreen([&](const QImage &screen) { return screen.copy(band) == title; }))
        << m_program.SaveScreenshot("pin_after_pause").toStdString();
    ASSERT_TRUE(m_program.TypeText("1234"));
    EXPECT_TRUE(WaitForColour(PIN_FRAME + QPoint(5, 40), PIN_FILL, false));
}

} // namespace
