// The operator's controls of the real program, clicked with xdotool and read
// back from the X server: tile selection by the tile table, the settings
// menu 400 ms after a click while stopped (never after a double click), the
// two views, the state line scrolling on across them, start and stop, auto
// start across a restart, the information button, and the card multiplex's
// output controls with a save that cannot be written.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"
#include "ui/blocked_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// The colours the style paints.
const QRgb FRAME_EDGE = qRgb(0x18, 0x8a, 0xab);
const QRgb TIME_TEXT = qRgb(0x41, 0xbf, 0xe0);
const QRgb INFO_TEXT = qRgb(0xff, 0xff, 0x00);

// Top-left corners of the eight tiles; each is 360x200.
const QPoint TILES[8] = {QPoint(80, 50),   QPoint(460, 50),  QPoint(840, 50),  QPoint(80, 260),
                         QPoint(840, 260), QPoint(80, 470),  QPoint(460, 470), QPoint(840, 470)};

// Where the style places the controls (window coordinates).
const QRect START_BUTTON(675, 430, 50, 20);
const QRect STOP_BUTTON(728, 430, 50, 20);
const QRect INFO_BUTTON(10, 10, 23, 20);
const QRect INFO_LABEL(40, 10, 500, 20);
const QRect AUTO_START_BUTTON(1150, 10, 20, 18);
const QRect TIME_LABEL(474, 436, 150, 20);
const QRect PREVIEW_BUTTON(781, 430, 23, 20);
const QRect TS_BUTTON(777, 274, 25, 22);
const QRect RATE_LABEL(474, 414, 150, 20);
// The state line; a text scrolling in it is painted red.
const QRect STATE_LINE(525, 275, 240, 20);
const QRgb SCROLL_TEXT = qRgb(0xff, 0x00, 0x00);
// The size of a notice.
const QSize NOTICE_SIZE(312, 106);
// The settings menu, 480x710, centred in the window.
const QRect SETTING_MENU(400, 5, 480, 710);
// The output menu, 420x170, centred; its enable switch and Save button.
const QRect TS_MENU(430, 275, 420, 170);
const QPoint TS_MENU_ENABLE(TS_MENU.left() + 45 + 8, TS_MENU.top() + 41 + 7);
const QPoint TS_MENU_SAVE(TS_MENU.left() + 250 + 25, TS_MENU.top() + 130 + 10);
const QPoint TS_MENU_CANCEL(TS_MENU.left() + 310 + 25, TS_MENU.top() + 130 + 10);

const int QAM_64 = 6;

// The frame around tile n: one pixel outside the tile on every side.
QRect TileFrame(int nTile)
{
    return QRect(TILES[nTile] - QPoint(1, 1), QSize(362, 202));
}

// A channel's datagrams go to the discard port of 127.0.0.1; nothing needs them.
const int DISCARD_PORT = 9;

} // namespace

class CControlsE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.IsReady());
        ASSERT_TRUE(m_program.DisableAllOutputs());
    }

    // Starts the program and waits until its controls are up.
    bool Launch()
    {
        if (!m_program.Start() || !m_program.WaitForStartUp())
            return false;
        return FindWindow();
    }
    bool Relaunch()
    {
        return m_program.StartProgram() && m_program.WaitForStartUp() && FindWindow();
    }
    bool FindWindow()
    {
        E2E_WINDOW window;
        if (!m_program.MainWindow(&window))
            return false;
        m_origin = window.rect.topLeft();
        // The controls are shown once start-up has finished.
        return WaitForPicture(START_BUTTON, {"start_hilight.png", "start_dark.png"}) ||
               WaitForPicture(START_BUTTON, {"start_dark.png", "start_hilight.png"});
    }

    // ---- Hands, in window coordinates
    bool Click(const QPoint &point)
    {
        const QPoint screen = m_origin + point;
        // xdotool's synchronous move does not come back when the pointer is
        // already where it is sent: step aside first.
        if (screen == m_lastClick && !m_program.MouseMove(screen.x() + 1, screen.y()))
            return false;
        m_lastClick = screen;
        return m_program.Click(screen.x(), screen.y());
    }
    bool Click(const QRect &rect) { return Click(rect.center()); }
    bool DoubleClick(const QPoint &point)
    {
        return m_program.DoubleClick(m_origin.x() + point.x(), m_origin.y() + point.y());
    }

    // ---- Eyes, in window coordinates
    QImage Screen() { return m_program.Grab().copy(QRect(m_origin, QSize(1280, 720))); }

    // Mean difference per colour channel between the screen's rect and a
    // picture of img/ drawn stretched over it, over the picture's opaque
    // pixels; infinite when the picture is missing or has none.
    double Difference(const QImage &screen, const QRect &rect, const QString &strPicture)
    {
        const QImage picture = QImage(m_program.FilePath("img/" + strPicture))
                                   .convertToFormat(QImage::Format_ARGB32)
                                   .scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double dSum = 0;
        int nCount = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb expected = picture.pixel(x, y);
                if (qAlpha(expected) < 255 || !screen.valid(rect.left() + x, rect.top() + y))
                    continue;
                const QRgb actual = screen.pixel(rect.left() + x, rect.top() + y);
                dSum += std::abs(qRed(actual) - qRed(expected)) + std::abs(qGreen(actual) - qGreen(expected)) +
                        std::abs(qBlue(actual) - qBlue(expected));
                ++nCount;
            }
        }
        return 0 == nCount ? std::numeric_limits<double>::infinity() : dSum / (3.0 * nCount);
    }
    // The rect shows the first picture, not the second (nor anything else).
    bool ShowsPicture(const QImage &screen, const QRect &rect, const QStringList &pictures)
    {
        const double dShown = Difference(screen, rect, pictures[0]);
        return dShown < 16 && dShown < Difference(screen, rect, pictures[1]);
    }
    bool WaitForPicture(const QRect &rect, const QStringList &pictures, int nTimeoutMs = -1)
    {
        return m_program.WaitForScreen(
            [&](const QImage &screen) {
                return ShowsPicture(screen.copy(QRect(m_origin, QSize(1280, 720))), rect, pictures);
            },
            nTimeoutMs);
    }
    static int CountColour(const QImage &screen, const QRect &rect, QRgb colour, int nTolerance = 8)
    {
        int nCount = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                nCount += screen.valid(x, y) && CE2EProgram::Near(screen.pixel(x, y), colour, nTolerance);
        }
        return nCount;
    }
    // The rect's edge is drawn in the colour (its four sides, at their middles).
    static bool HasEdge(const QImage &screen, const QRect &rect, QRgb colour)
    {
        const QPoint aPoints[] = {QPoint(rect.left(), rect.center().y()), QPoint(rect.right(), rect.center().y()),
                                  QPoint(rect.center().x(), rect.top()), QPoint(rect.center().x(), rect.bottom())};
        for (const QPoint &point : aPoints) {
            if (!screen.valid(point) || !CE2EProgram::Near(screen.pixel(point), colour))
                return false;
        }
        return true;
    }
    bool WaitForScreen(const std::function<bool(const QImage &)> &fnTest, int nTimeoutMs = -1)
    {
        return m_program.WaitForScreen(
            [&](const QImage &screen) { return fnTest(screen.copy(QRect(m_origin, QSize(1280, 720)))); },
            nTimeoutMs);
    }
    bool WaitForSelectedTile(int nTile, int nTimeoutMs = -1)
    {
        return WaitForScreen([&](const QImage &screen) { return HasEdge(screen, TileFrame(nTile), FRAME_EDGE); },
                             nTimeoutMs);
    }
    bool IsEncoding(const QImage &screen)
    {
        return ShowsPicture(screen, START_BUTTON, {"start_dark.png", "start_hilight.png"}) &&
               ShowsPicture(screen, STOP_BUTTON, {"stop_hilight.png", "stop_dark.png"});
    }
    // First and last columns of the state line that hold its scrolling
    // text, relative to the line; (-1, -1) when it shows none.
    static std::pair<int, int> ScrollTextColumns(const QImage &screen)
    {
        int nFirst = -1;
        int nLast = -1;
        for (int x = STATE_LINE.left(); x <= STATE_LINE.right(); ++x) {
            if (CountColour(screen, QRect(x, STATE_LINE.top(), 1, STATE_LINE.height()), SCROLL_TEXT, 60) > 0) {
                nFirst = nFirst < 0 ? x - STATE_LINE.left() : nFirst;
                nLast = x - STATE_LINE.left();
            }
        }
        return {nFirst, nLast};
    }
    bool IsStopped(const QImage &screen)
    {
        return ShowsPicture(screen, START_BUTTON, {"start_hilight.png", "start_dark.png"}) &&
               ShowsPicture(screen, STOP_BUTTON, {"stop_dark.png", "stop_hilight.png"});
    }

    CE2EProgram m_program;
    QPoint m_origin;
    QPoint m_lastClick{-1, -1};
};

// A click selects the tile whose area (the tile and one more column and row)
// holds it; the frame moves around that tile. Encoding runs, so no menu opens.
TEST_F(CControlsE2ETest, TileHitTableReadFromTheSelectedTileFrame)
{
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(WaitForSelectedTile(0)) << "tile 0 is selected at start-up";
    ASSERT_TRUE(Click(START_BUTTON));
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) { return IsEncoding(screen); }));

    struct {
        QPoint point;
        int nTile; // -1: none, the frame stays where it was
    } const aCases[] = {
        {QPoint(100, 300), 3},  {QPoint(640, 150), 1},  {QPoint(1020, 150), 2}, {QPoint(1020, 360), 4},
        {QPoint(260, 570), 5},  {QPoint(640, 570), 6},  {QPoint(1200, 670), 7}, {QPoint(440, 250), 0},
        {QPoint(441, 250), -1}, {QPoint(450, 100), -1}, {QPoint(80, 50), 0},    {QPoint(79, 50), -1},
        {QPoint(640, 360), -1}, {QPoint(819, 459), -1},
    };
    int nSelected = 0;
    for (const auto &c : aCases) {
        SCOPED_TRACE(testing::Message() << "click at (" << c.point.x() << ", " << c.point.y() << ")");
        if (c.nTile < 0 && 0 == nSelected) {
            // Away from tile 0 first, so that a wrong hit on it shows.
            ASSERT_TRUE(Click(QPoint(640, 570)));
            ASSERT_TRUE(WaitForSelectedTile(6));
            nSelected = 6;
        }
        ASSERT_TRUE(Click(c.point));
        if (c.nTile >= 0) {
            EXPECT_TRUE(WaitForSelectedTile(c.nTile));
            nSelected = c.nTile;
            continue;
        }
        QThread::msleep(300);
        const QImage screen = Screen();
        EXPECT_TRUE(HasEdge(screen, TileFrame(nSelected), FRAME_EDGE)) << "the selection moved";
        EXPECT_FALSE(HasEdge(screen, TileFrame(0), FRAME_EDGE)) << "tile 0 selected";
    }
}

TEST_F(CControlsE2ETest, SingleClickOpensTheSettingsMenuAfter400msButADoubleClickDoesNot)
{
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(IsStopped(Screen()));
    const auto MenuOpen = [](const QImage &screen) { return HasEdge(screen, SETTING_MENU, FRAME_EDGE); };

    // A double click on tile 4 while stopped: its single-channel view, no menu.
    ASSERT_TRUE(DoubleClick(QPoint(1020, 360)));
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) {
        return !ShowsPicture(screen, START_BUTTON, {"start_hilight.png", "start_dark.png"});
    })) << "the controls stay in the single-channel view";
    QThread::msleep(800);
    QImage screen = Screen();
    EXPECT_FALSE(MenuOpen(screen)) << "the double click opened the settings menu";
    EXPECT_FALSE(HasEdge(screen, TileFrame(4), FRAME_EDGE)) << "no tile frame in the single-channel view";
    EXPECT_EQ(CountColour(screen, TIME_LABEL, TIME_TEXT, 40), 0) << "the clock stays in the single-channel view";

    // Any double click returns to the grid, tile 4 still selected.
    ASSERT_TRUE(DoubleClick(QPoint(640, 360)));
    ASSERT_TRUE(WaitForPicture(START_BUTTON, {"start_hilight.png", "start_dark.png"})) << "the controls came back";
    EXPECT_TRUE(WaitForSelectedTile(4));
    QThread::msleep(800);
    EXPECT_FALSE(MenuOpen(Screen()));

    // A single click on tile 3: selected at once, the menu about 400 ms later.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(Click(QPoint(100, 300)));
    // The menu, once open, covers the frame's right edge: its left, top and
    // bottom edges are looked at, on whichever screen comes first.
    const QRect frame = TileFrame(3);
    EXPECT_TRUE(WaitForScreen([&](const QImage &screen) {
        const QPoint aPoints[] = {QPoint(frame.left(), frame.center().y()), QPoint(frame.left() + 40, frame.top()),
                                  QPoint(frame.left() + 40, frame.bottom())};
        for (const QPoint &point : aPoints) {
            if (!CE2EProgram::Near(screen.pixel(point), FRAME_EDGE))
                return false;
        }
        return true;
    })) << "tile 3 is not selected";
    ASSERT_TRUE(WaitForScreen(MenuOpen)) << "no settings menu after the click";
    EXPECT_GE(timer.elapsed(), 380) << "the menu opened before the click's 400 ms";
}

TEST_F(CControlsE2ETest, StartAndStopChangeTheEncodingStateAndTheClock)
{
    ASSERT_TRUE(Launch());
    QImage screen = Screen();
    EXPECT_TRUE(IsStopped(screen));
    EXPECT_GT(CountColour(screen, TIME_LABEL, TIME_TEXT, 40), 10) << "the run-time clock is shown";

    ASSERT_TRUE(Click(START_BUTTON));
    EXPECT_TRUE(WaitForScreen([&](const QImage &image) { return IsEncoding(image); }));
    EXPECT_GT(CountColour(Screen(), TIME_LABEL, TIME_TEXT, 40), 10);

    ASSERT_TRUE(Click(STOP_BUTTON));
    EXPECT_TRUE(WaitForScreen([&](const QImage &image) { return IsStopped(image); }));
    // Stopped again, a click opens the settings menu as before.
    ASSERT_TRUE(Click(QPoint(100, 300)));
    EXPECT_TRUE(WaitForScreen([](const QImage &image) { return HasEdge(image, SETTING_MENU, FRAME_EDGE); }));
}

TEST_F(CControlsE2ETest, AutoStartIsSavedAndActsAtTheNextStart)
{
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(ShowsPicture(Screen(), AUTO_START_BUTTON, {"check_dark_big.png", "check_hilight_big.png"}));
    ASSERT_EQ(m_program.GetGlobalSetting("AutoStartEnable").trimmed(), QString("0"));

    ASSERT_TRUE(Click(AUTO_START_BUTTON));
    EXPECT_TRUE(WaitForPicture(AUTO_START_BUTTON, {"check_hilight_big.png", "check_dark_big.png"}));
    EXPECT_EQ(m_program.GetGlobalSetting("AutoStartEnable").trimmed(), QString("1"));
    EXPECT_TRUE(IsStopped(Screen())) << "auto start acts only at the next start";

    // The next start encodes by itself, with the preview off.
    ASSERT_TRUE(Relaunch());
    EXPECT_TRUE(WaitForScreen([&](const QImage &screen) { return IsEncoding(screen); }));
    const QImage screen = Screen();
    EXPECT_TRUE(ShowsPicture(screen, AUTO_START_BUTTON, {"check_hilight_big.png", "check_dark_big.png"}));
    EXPECT_TRUE(ShowsPicture(screen, PREVIEW_BUTTON, {"composite_hide.png", "composite_show.png"}));

    // Switched off again.
    ASSERT_TRUE(Click(AUTO_START_BUTTON));
    EXPECT_TRUE(WaitForPicture(AUTO_START_BUTTON, {"check_dark_big.png", "check_hilight_big.png"}));
    EXPECT_EQ(m_program.GetGlobalSetting("AutoStartEnable").trimmed(), QString("0"));
}

TEST_F(CControlsE2ETest, InformationButtonTogglesTheStatusLabel)
{
    // A card whose status word reports a PCI fault.
    ASSERT_TRUE(m_program.WriteCardControl("status=0x03FFFFFF\n"));
    ASSERT_TRUE(Launch());
    const auto Shown = [](const QImage &screen) { return CountColour(screen, INFO_LABEL, INFO_TEXT) > 10; };
    ASSERT_TRUE(WaitForScreen(Shown)) << "the status text is shown while the fault lasts";

    // Hidden by the operator, it stays hidden while the status is refreshed
    // every second with the same fault.
    ASSERT_TRUE(Click(INFO_BUTTON));
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) { return !Shown(screen); }, 3000))
        << "the information button did not hide the status text";
    EXPECT_FALSE(WaitForScreen(Shown, 3000)) << "the status text came back by itself";

    ASSERT_TRUE(Click(INFO_BUTTON));
    EXPECT_TRUE(WaitForScreen(Shown, 3000)) << "the information button did not show the status text again";
}

// The card multiplex: enabled in its menu, it shows the rate label and the
// output button's picture; while the multiplex runs the label carries the
// measured rate, and after a stop its idle text again.
TEST_F(CControlsE2ETest, OutputEnabledShowsTheRateLabelAndTheButtonState)
{
    ASSERT_TRUE(m_program.SetGlobalSetting("QAMIndex", QString::number(QAM_64)));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "quality", "6"));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "udpRtpEnable", "1"));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "udpRtpIp", "127.0.0.1"));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "udpRtpPort", QString::number(DISCARD_PORT)));
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(WaitForPicture(TS_BUTTON, {"setting_dark.png", "setting_hilight.png"}));
    EXPECT_EQ(CountColour(Screen(), RATE_LABEL, TIME_TEXT, 40), 0) << "no rate label while the output is off";

    ASSERT_TRUE(Click(TS_BUTTON));
    ASSERT_TRUE(WaitForScreen([](const QImage &screen) { return HasEdge(screen, TS_MENU, FRAME_EDGE); }))
        << "the output menu opens centred";
    ASSERT_TRUE(Click(TS_MENU_ENABLE));
    ASSERT_TRUE(Click(TS_MENU_SAVE));
    EXPECT_TRUE(WaitForPicture(TS_BUTTON, {"setting_hilight.png", "setting_dark.png"}));
    EXPECT_TRUE(WaitForScreen(
        [](const QImage &screen) { return CountColour(screen, RATE_LABEL, TIME_TEXT, 40) > 10; }))
        << "the rate label is shown";
    EXPECT_EQ(m_program.GetGlobalSetting("TSOutputEnable").trimmed(), QString("1"));
    const QImage idle = Screen().copy(RATE_LABEL);

    ASSERT_TRUE(Click(START_BUTTON));
    EXPECT_TRUE(WaitForScreen([&](const QImage &screen) { return screen.copy(RATE_LABEL) != idle; }, 15000))
        << "no measured rate while the multiplex runs";
    EXPECT_TRUE(ShowsPicture(Screen(), TS_BUTTON, {"setting_hilight.png", "setting_dark.png"}));

    ASSERT_TRUE(Click(STOP_BUTTON));
    EXPECT_TRUE(WaitForScreen([&](const QImage &screen) { return screen.copy(RATE_LABEL) == idle; }))
        << "the idle text after the stop";
}

// The state line scrolls a text wider than itself ("HTTP server port ...
// unavailable!": another listener holds the port). The single-channel view
// hides it while the text leaves on the left; back in the grid, the text
// scrolls on, entering from the right.
TEST_F(CControlsE2ETest, StateLineScrollsOnAfterTheSingleChannelView)
{
    CTakenPort taken;
    ASSERT_NE(taken.Port(), 0u);
    ASSERT_TRUE(m_program.SetGlobalSetting("HttpServerPort", QString::number(taken.Port())));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "quality", "6"));
    ASSERT_TRUE(m_program.SetChannelSetting(1, "httpEnable", "1"));
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(Click(START_BUTTON));
    ASSERT_TRUE(WaitForScreen([](const QImage &screen) { return ScrollTextColumns(screen).first >= 0; }))
        << m_program.SaveScreenshot("state_line").toStdString();

    // Scrolling: the text's end moves left until only its last letters are
    // in sight at the line's left edge.
    std::pair<int, int> columns;
    ASSERT_TRUE(WaitForScreen(
        [&](const QImage &screen) {
            columns = ScrollTextColumns(screen);
            return columns.first >= 0 && columns.first <= 2 && columns.second < 60;
        },
        60000))
        << "the state line's text does not scroll";

    // The single-channel view for longer than those letters take to leave.
    ASSERT_TRUE(DoubleClick(TILES[0] + QPoint(180, 100)));
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) { return !IsEncoding(screen); }))
        << "the controls stay in the single-channel view";
    QThread::msleep(6000);
    ASSERT_TRUE(DoubleClick(QPoint(640, 360)));
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) { return IsEncoding(screen); })) << "the controls came back";

    // The text is in sight again and moving.
    ASSERT_TRUE(WaitForScreen([&](const QImage &screen) {
        columns = ScrollTextColumns(screen);
        return columns.first >= 0;
    }, 10000)) << m_program.SaveScreenshot("state_line_blank").toStdString();
    const std::pair<int, int> seen = columns;
    EXPECT_TRUE(WaitForScreen([&](const QImage &screen) {
        columns = ScrollTextColumns(screen);
        return columns.first >= 0 && columns != seen;
    }, 10000)) << "the state line's text stands still";
}

// The output menu's save cannot write the global file (a directory holds its
// name): a notice says so, the menu stays open with the switch on, and once
// cancelled the output is off on the screen and in the file as before.
TEST_F(CControlsE2ETest, OutputMenuSaveThatCannotBeWrittenKeepsTheMenuAndTheOutputOff)
{
    ASSERT_TRUE(m_program.SetGlobalSetting("QAMIndex", QString::number(QAM_64)));
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(WaitForPicture(TS_BUTTON, {"setting_dark.png", "setting_hilight.png"}));
    ASSERT_TRUE(Click(TS_BUTTON));
    ASSERT_TRUE(WaitForScreen([](const QImage &screen) { return HasEdge(screen, TS_MENU, FRAME_EDGE); }));

    // The menu holds the global settings it read; the file is blocked now.
    const QString strGlobal = m_program.FilePath("config/global_setting_config.xml");
    QFile global(strGlobal);
    ASSERT_TRUE(global.open(QIODevice::ReadOnly));
    const QByteArray abyGlobal = global.readAll();
    global.close();
    ASSERT_NO_FATAL_FAILURE(BlockFile(strGlobal));

    ASSERT_TRUE(Click(TS_MENU_ENABLE));
    ASSERT_TRUE(Click(TS_MENU_SAVE));
    // The notice (its text is the menu tests' to read: it stays only two
    // seconds, less than a few grabs take on a busy machine).
    E2E_WINDOW notice;
    ASSERT_TRUE(m_program.WaitForWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height(), &notice))
        << m_program.SaveScreenshot("ts_save_failed").toStdString();
    ASSERT_TRUE(m_program.WaitForNoWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height()));
    EXPECT_TRUE(HasEdge(Screen(), TS_MENU, FRAME_EDGE)) << "the menu closed";
    EXPECT_EQ(CountColour(Screen(), RATE_LABEL, TIME_TEXT, 40), 0) << "the rate label of an output switched on";

    ASSERT_NO_FATAL_FAILURE(UnblockFile(strGlobal));
    ASSERT_TRUE(Click(TS_MENU_CANCEL));
    EXPECT_TRUE(WaitForScreen([](const QImage &screen) { return !HasEdge(screen, TS_MENU, FRAME_EDGE); }));
    EXPECT_TRUE(WaitForPicture(TS_BUTTON, {"setting_dark.png", "setting_hilight.png"}));
    EXPECT_EQ(CountColour(Screen(), RATE_LABEL, TIME_TEXT, 40), 0);
    ASSERT_TRUE(global.open(QIODevice::ReadOnly));
    EXPECT_EQ(global.readAll(), abyGlobal);
}
