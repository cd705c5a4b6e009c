// The preview as the operator sees it: every channel in its own tile on the
// dark background, one channel filling the window, the grey of a hidden
// preview under the overlay, the overlay's colours per output state, the
// restart after an input format change, and a quit while everything runs.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"
#include "nginx_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The tiles of the grid (x1, y1, x2, y2), as the window lays them out.
const QRect TILES[8] = {
    QRect(QPoint(80, 50), QPoint(439, 249)),   QRect(QPoint(460, 50), QPoint(819, 249)),
    QRect(QPoint(840, 50), QPoint(1199, 249)), QRect(QPoint(80, 260), QPoint(439, 459)),
    QRect(QPoint(840, 260), QPoint(1199, 459)), QRect(QPoint(80, 470), QPoint(439, 669)),
    QRect(QPoint(460, 470), QPoint(819, 669)), QRect(QPoint(840, 470), QPoint(1199, 669)),
};

// A point of tile i clear of its text block (right part) and of the frames.
QPoint PictureSpot(int i)
{
    return TILES[i].topLeft() + QPoint(100, 110);
}

// The luma level the simulated card gives channel i (0-based) in these
// tests: apart from each other, from the background and from every text colour.
int LevelOf(int i)
{
    return 110 + 15 * i;
}

QString FlatPatterns()
{
    QString strText;
    for (int i = 0; i < 8; ++i)
        strText += QString("pattern%1=flat:%2\n").arg(i + 1).arg(LevelOf(i));
    return strText;
}

// What the display's shader makes of an NV12 colour.
QRgb ShaderRgb(int y, int u, int v)
{
    const double dY = y / 255.0, dU = u / 255.0 - 0.5, dV = v / 255.0 - 0.5;
    auto toByte = [](double d) { return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, d)) * 255.0)); };
    return qRgb(toByte(dY + 1.13983 * dV), toByte(dY - 0.39465 * dU - 0.58060 * dV), toByte(dY + 2.03211 * dU));
}

const QRgb BACKGROUND = ShaderRgb(37, 128, 128);
const QRgb HIDDEN_GREY = qRgb(38, 38, 38); // clear colour 0.15

// Pixels of a rectangle within nTolerance of a colour.
int CountNear(const QImage &image, const QRect &rect, QRgb colour, int nTolerance)
{
    int nCount = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            nCount += CE2EProgram::Near(image.pixel(x, y), colour, nTolerance) ? 1 : 0;
    }
    return nCount;
}

QRect TileTextRect(int i)
{
    return QRect(TILES[i].topLeft() + QPoint(255, 5), TILES[i].topLeft() + QPoint(354, 154));
}

// The start and preview buttons, and the quit question with its "yes", as
// the style places them.
const QPoint START_BUTTON(700, 440);
const QPoint PREVIEW_BUTTON(792, 440);
const QSize QUIT_BOX_SIZE(312, 106);
const QPoint QUIT_YES(213, 81);

// The overlay's text colours.
const QRgb DARK_GREY = qRgb(0x50, 0x50, 0x50);
const QRgb WHITE = qRgb(0xff, 0xff, 0xff);
const QRgb GREEN = qRgb(0, 0xff, 0);
const QRgb RED = qRgb(0xff, 0, 0);
const QRgb LIGHT_BLUE = qRgb(0x64, 0xc8, 0xff);

// Enough pixels of a text colour to be a text block: the cores of the
// glyphs carry the pen's colour (their edges are blended).
const int TEXT_PIXELS = 40;

bool TileTextIs(const QImage &image, int i, QRgb colour)
{
    return CountNear(image, TileTextRect(i), colour, 6) >= TEXT_PIXELS;
}

// Processes running this executable, other than nExcept.
QList<qint64> ProgramProcesses(const QString &strExecutable, qint64 nExcept)
{
    QList<qint64> pids;
    for (const QString &strPid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool bNumber = false;
        const qint64 nPid = strPid.toLongLong(&bNumber);
        if (bNumber && nPid != nExcept &&
            QFileInfo(QString("/proc/%1/exe").arg(strPid)).symLinkTarget() == QFileInfo(strExecutable).canonicalFilePath())
            pids.append(nPid);
    }
    return pids;
}

// Ends a process this test caused to be started (the restarted copy is
// not the harness's child), by its id.
void EndProcess(qint64 nPid)
{
    ::kill(static_cast<pid_t>(nPid), SIGTERM);
    for (int i = 0; i < 100 && QFileInfo::exists(QString("/proc/%1").arg(nPid)); ++i)
        QThread::msleep(50);
    if (QFileInfo::exists(QString("/proc/%1").arg(nPid)))
        ::kill(static_cast<pid_t>(nPid), SIGKILL);
}

// Every tile shows its channel's level, and the background shows between.
bool ShowsEveryChannelInItsTile(const QImage &image)
{
    for (int i = 0; i < 8; ++i) {
        const QPoint spot = PictureSpot(i);
        if (!CE2EProgram::Near(image.pixel(spot), ShaderRgb(LevelOf(i), 128, 128), 3))
            return false;
    }
    return CE2EProgram::Near(image.pixel(40, 120), BACKGROUND, 3) &&
           CE2EProgram::Near(image.pixel(1240, 600), BACKGROUND, 3);
}

QString Describe(const QImage &image, const QPoint &point)
{
    const QRgb rgb = image.pixel(point);
    return QString("(%1,%2,%3) at %4,%5").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb)).arg(point.x()).arg(point.y());
}

class CPreviewE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.IsReady());
        ASSERT_TRUE(m_program.DisableAllOutputs());
        ASSERT_TRUE(m_program.SetGlobalSetting("AutoStartEnable", "0"));
        ASSERT_TRUE(m_program.WriteCardControl(FlatPatterns()));
    }

    void StartAndWait()
    {
        ASSERT_TRUE(m_program.Start());
        ASSERT_TRUE(m_program.WaitForStartUp());
    }

    // The last grab, described at the points that matter, for a failure.
    std::string Report(const std::vector<QPoint> &vecPoint)
    {
        const QImage image = m_program.Grab();
        QString strText = m_program.SaveScreenshot("failure") + ":";
        for (const QPoint &point : vecPoint)
            strText += " " + Describe(image, point);
        return strText.toStdString();
    }

    CE2EProgram m_program;
};

} // namespace

TEST_F(CPreviewE2ETest, EachTileShowsItsOwnChannelOnTheDarkBackground)
{
    StartAndWait();
    std::vector<QPoint> vecPoint = {QPoint(40, 120), QPoint(1240, 600)};
    for (int i = 0; i < 8; ++i)
        vecPoint.push_back(PictureSpot(i));
    EXPECT_TRUE(m_program.WaitForScreen(ShowsEveryChannelInItsTile)) << Report(vecPoint);
}

TEST_F(CPreviewE2ETest, HiddenPreviewIsGreyUnderTheOverlay)
{
    StartAndWait();
    ASSERT_TRUE(m_program.WaitForScreen(ShowsEveryChannelInItsTile));
    // The preview button hides the pictures; the overlay stays.
    ASSERT_TRUE(m_program.Click(PREVIEW_BUTTON.x(), PREVIEW_BUTTON.y()));
    const auto fnGrey = [](const QImage &image) {
        for (int i = 0; i < 8; ++i) {
            if (!CE2EProgram::Near(image.pixel(PictureSpot(i)), HIDDEN_GREY, 2) || !TileTextIs(image, i, DARK_GREY))
                return false;
        }
        return CE2EProgram::Near(image.pixel(40, 120), HIDDEN_GREY, 2) &&
               CountNear(image, QRect(QPoint(478, 278), QPoint(524, 297)), LIGHT_BLUE, 6) >= 10;
    };
    EXPECT_TRUE(m_program.WaitForScreen(fnGrey)) << Report({PictureSpot(0), PictureSpot(7), QPoint(40, 120)});
    // And shows them again (the pointer leaves the button in between, as a
    // hand does).
    ASSERT_TRUE(m_program.MouseMove(40, 120));
    ASSERT_TRUE(m_program.Click(PREVIEW_BUTTON.x(), PREVIEW_BUTTON.y()));
    EXPECT_TRUE(m_program.WaitForScreen(ShowsEveryChannelInItsTile)) << Report({PictureSpot(0), QPoint(40, 120)});
}

TEST_F(CPreviewE2ETest, SingleChannelViewFillsTheWindowEvenWithABlackFirstPixel)
{
    // Channel 2's picture starts with a luma byte of 0: a picture for all that.
    ASSERT_TRUE(m_program.WriteCardControl(FlatPatterns() + "pattern2=flat:0,128,255\n"));
    StartAndWait();
    const QRgb red = ShaderRgb(0, 128, 255);
    ASSERT_TRUE(m_program.WaitForPixel(PictureSpot(1).x(), PictureSpot(1).y(),
                                       [&](QRgb rgb) { return CE2EProgram::Near(rgb, red, 3); }))
        << Report({PictureSpot(1)});
    ASSERT_TRUE(m_program.DoubleClick(PictureSpot(1).x(), PictureSpot(1).y()));
    const auto fnFilled = [&](const QImage &image) {
        for (const QPoint &point : {QPoint(5, 5), QPoint(640, 360), QPoint(40, 120), QPoint(1240, 700)}) {
            if (!CE2EProgram::Near(image.pixel(point), red, 3))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(m_program.WaitForScreen(fnFilled)) << Report({QPoint(5, 5), QPoint(640, 360), QPoint(1240, 700)});

    // And back to the grid.
    ASSERT_TRUE(m_program.DoubleClick(640, 360));
    EXPECT_TRUE(m_program.WaitForPixel(40, 120, [](QRgb rgb) { return CE2EProgram::Near(rgb, BACKGROUND, 3); }))
        << Report({QPoint(40, 120)});
}

TEST_F(CPreviewE2ETest, TileTextsTakeTheColourOfTheChannelsOutputs)
{
    CNginxServer nginx(m_program.RunDir() + "/../nginx");
    ASSERT_TRUE(nginx.Start());
    // A port nobody listens on.
    CNginxServer refused(m_program.RunDir() + "/../refused");
    ASSERT_TRUE(refused.Start());
    const int nRefusedPort = refused.GetPort();
    refused.Stop(false);

    struct tagCase {
        const char *pszName;
        QStringList settings; // key, value, key, value, ...
        QRgb colour;
    } cases[] = {
        {"RTMP sending", {"rtmpEnable1", "1", "rtmpAddr1", QString("127.0.0.1:%1/live/ch1").arg(nginx.GetPort())},
         GREEN},
        {"RTMP refused", {"rtmpEnable1", "1", "rtmpAddr1", QString("127.0.0.1:%1/live/ch2").arg(nRefusedPort)},
         RED},
        {"UDP only", {"udpRtpEnable", "1", "udpRtpAddr", "1", "udpRtpIp", "127.0.0.1", "udpRtpPort", "47001"}, WHITE},
        {"HTTP only", {"httpEnable", "1", "httpUrlChannelName", "ch4"}, WHITE},
        {"no output", {}, DARK_GREY},
    };
    const int nCases = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < nCases; ++i) {
        for (int k = 0; k + 1 < cases[i].settings.size(); k += 2)
            ASSERT_TRUE(m_program.SetChannelSetting(i + 1, cases[i].settings[k], cases[i].settings[k + 1]));
        ASSERT_TRUE(m_program.SetChannelSetting(i + 1, "quality", "6")); // mobile: light to encode
    }
    ASSERT_TRUE(m_program.SetGlobalSetting("HttpServerPort", "47080"));
    ASSERT_TRUE(m_program.SetGlobalSetting("AutoStartEnable", "1"));
    StartAndWait();
    const auto fnColours = [&](const QImage &image) {
        for (int i = 0; i < nCases; ++i) {
            if (!TileTextIs(image, i, cases[i].colour))
                return false;
        }
        return true;
    };
    std::vector<QPoint> vecPoint;
    for (int i = 0; i < nCases; ++i)
        vecPoint.push_back(TileTextRect(i).topLeft() + QPoint(10, 10));
    EXPECT_TRUE(m_program.WaitForScreen(fnColours, 2 * CE2EProgram::DefaultTimeoutMs())) << Report(vecPoint);
}

// Outputs that nobody can receive leave a channel's tile red, as a refused
// RTMP output's, instead of the white of an output that runs: a UdpTTL that
// no datagram can carry fails the UDP output of channel 1, and an
// HttpServerPort that holds no TCP port leaves the HTTP server down, so
// channel 3, whose only output is HTTP, serves nothing either. Channel 2
// sends RTP, which takes no TTL, and stays white.
TEST_F(CPreviewE2ETest, ChannelsThatNobodyCanReceiveTurnTheirTilesRed)
{
    const struct {
        const char *pszAddr; // udpRtpAddr: 1 UDP, 0 RTP
        const char *pszPort;
    } aChannels[] = {{"1", "47011"}, {"0", "47012"}};
    for (int i = 0; i < 2; ++i) {
        const QStringList settings = {"udpRtpEnable", "1",         "udpRtpAddr", aChannels[i].pszAddr,
                                      "udpRtpIp",     "127.0.0.1", "udpRtpPort", aChannels[i].pszPort,
                                      "quality",      "6"};
        for (int k = 0; k + 1 < settings.size(); k += 2)
            ASSERT_TRUE(m_program.SetChannelSetting(i + 1, settings[k], settings[k + 1]));
    }
    ASSERT_TRUE(m_program.SetChannelSetting(3, "httpEnable", "1"));
    ASSERT_TRUE(m_program.SetChannelSetting(3, "quality", "6"));
    ASSERT_TRUE(m_program.SetGlobalSetting("UdpTTL", "300"));
    ASSERT_TRUE(m_program.SetGlobalSetting("HttpServerPort", "70000"));
    ASSERT_TRUE(m_program.SetGlobalSetting("AutoStartEnable", "1"));
    StartAndWait();
    const auto fnColours = [](const QImage &image) {
        return TileTextIs(image, 0, RED) && TileTextIs(image, 1, WHITE) && TileTextIs(image, 2, RED) &&
               !TileTextIs(image, 2, WHITE);
    };
    EXPECT_TRUE(m_program.WaitForScreen(fnColours, 2 * CE2EProgram::DefaultTimeoutMs()))
        << Report({TileTextRect(0).topLeft() + QPoint(10, 10), TileTextRect(1).topLeft() + QPoint(10, 10),
                   TileTextRect(2).topLeft() + QPoint(10, 10)});
    // The stored values stay as the installer wrote them.
    EXPECT_EQ(m_program.GetGlobalSetting("UdpTTL").trimmed(), QString("300"));
    EXPECT_EQ(m_program.GetGlobalSetting("HttpServerPort").trimmed(), QString("70000"));
}

TEST_F(CPreviewE2ETest, StoppedEncodingGreysEveryTileText)
{
    for (int i = 1; i <= 8; ++i) {
        ASSERT_TRUE(m_program.SetChannelSetting(i, "udpRtpEnable", "1"));
        ASSERT_TRUE(m_program.SetChannelSetting(i, "rtmpEnable1", i % 2 ? "1" : "0"));
    }
    StartAndWait();
    const auto fnGreyTexts = [](const QImage &image) {
        for (int i = 0; i < 8; ++i) {
            if (!TileTextIs(image, i, DARK_GREY) || TileTextIs(image, i, WHITE) || TileTextIs(image, i, RED))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(m_program.WaitForScreen(fnGreyTexts)) << Report({TileTextRect(0).topLeft() + QPoint(10, 10)});
}

TEST_F(CPreviewE2ETest, FormatChangeRescalesTheErasureAndRestartsTheProgram)
{
    ASSERT_TRUE(m_program.SetGlobalSetting("InputVideoResolution", "0"));
    const QStringList erasure = {"ErasureAreaEnable", "1", "ErasureAreaX", "300", "ErasureAreaY", "150",
                                 "ErasureAreaW", "600", "ErasureAreaH", "300"};
    for (int k = 0; k + 1 < erasure.size(); k += 2)
        ASSERT_TRUE(m_program.SetChannelSetting(3, erasure[k], erasure[k + 1]));
    StartAndWait();
    ASSERT_TRUE(m_program.WaitForScreen(ShowsEveryChannelInItsTile));
    const qint64 nOldPid = m_program.Pid();

    // Channel 3 now receives 720p although it is set to 1080.
    ASSERT_TRUE(m_program.WriteCardControl(FlatPatterns() + "signal3=7\n"));
    EXPECT_EQ(m_program.WaitForExit(), 0);
    EXPECT_EQ(m_program.GetChannelSetting(3, "ErasureAreaX"), QString("200"));
    EXPECT_EQ(m_program.GetChannelSetting(3, "ErasureAreaY"), QString("100"));
    EXPECT_EQ(m_program.GetChannelSetting(3, "ErasureAreaW"), QString("400"));
    EXPECT_EQ(m_program.GetChannelSetting(3, "ErasureAreaH"), QString("200"));
    EXPECT_EQ(m_program.GetChannelSetting(3, "InputVideoFormat"), QString("1"));
    EXPECT_EQ(m_program.GetChannelSetting(2, "InputVideoFormat"), QString("0"));

    // A new copy runs and shows its window again.
    QList<qint64> restarted;
    QElapsedTimer timer;
    timer.start();
    while (restarted.isEmpty() && timer.elapsed() < CE2EProgram::DefaultTimeoutMs()) {
        restarted = ProgramProcesses(m_program.RunDir() + "/Korvane", nOldPid);
        QThread::msleep(50);
    }
    ASSERT_EQ(restarted.size(), 1);
    bool bWindow = false;
    while (!bWindow && timer.elapsed() < 2 * CE2EProgram::DefaultTimeoutMs()) {
        E2E_WINDOW window;
        bWindow = m_program.MainWindow(&window) && window.rect.size() == QSize(1280, 720);
        QThread::msleep(50);
    }
    EXPECT_TRUE(bWindow);
    // Channel 3 is now set to 720p: its tile shows the live picture again.
    const QPoint spot = PictureSpot(2);
    EXPECT_TRUE(m_program.WaitForPixel(spot.x(), spot.y(), [](QRgb rgb) {
        return CE2EProgram::Near(rgb, ShaderRgb(LevelOf(2), 128, 128), 3);
    })) << Report({spot});
    EndProcess(restarted.first());
}

TEST_F(CPreviewE2ETest, QuitWhileEveryChannelEncodesAndThePreviewComposes)
{
    std::vector<std::unique_ptr<CUdpCatcher>> catchers;
    for (int i = 1; i <= 8; ++i) {
        catchers.push_back(std::make_unique<CUdpCatcher>());
        ASSERT_NE(catchers.back()->Port(), 0u);
        ASSERT_TRUE(m_program.SetChannelSetting(i, "udpRtpEnable", "1"));
        ASSERT_TRUE(m_program.SetChannelSetting(i, "udpRtpAddr", "1"));
        ASSERT_TRUE(m_program.SetChannelSetting(i, "udpRtpIp", "127.0.0.1"));
        ASSERT_TRUE(m_program.SetChannelSetting(i, "udpRtpPort", QString::number(catchers.back()->Port())));
        ASSERT_TRUE(m_program.SetChannelSetting(i, "quality", "6"));
    }
    StartAndWait();
    ASSERT_TRUE(m_program.Click(START_BUTTON.x(), START_BUTTON.y()));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(catchers[static_cast<size_t>(i)]->WaitForData(2 * CE2EProgram::DefaultTimeoutMs()))
            << "channel " << i + 1 << " sends";
    // The preview keeps composing every channel while they encode.
    ASSERT_TRUE(m_program.WaitForScreen([](const QImage &image) {
        for (int i = 0; i < 8; ++i) {
            if (!TileTextIs(image, i, WHITE))
                return false;
        }
        return ShowsEveryChannelInItsTile(image);
    })) << Report({PictureSpot(0), TileTextRect(7).topLeft() + QPoint(10, 10)});

    ASSERT_TRUE(m_program.CloseMainWindow());
    E2E_WINDOW box;
    ASSERT_TRUE(m_program.WaitForWindowOfSize(QUIT_BOX_SIZE.width(), QUIT_BOX_SIZE.height(), &box));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(m_program.Click(box.rect.x() + QUIT_YES.x(), box.rect.y() + QUIT_YES.y()));
    // Every thread ends and the sanitizers find nothing: the process ends
    // by itself with 0. How long that takes is a figure, not a condition.
    EXPECT_EQ(m_program.WaitForExit(), 0) << m_program.Output().toStdString();
    RecordProperty("quit_ms", static_cast<int>(timer.elapsed()));
}
