// The operator controls' rules on their own: which tile a click hits, the
// run-time clock, where the erasure frame and a centred pop-up go.
#include "app/controls_rules.h"
#include "app/stream_rect.h"

#include <gtest/gtest.h>

// Each row gives a window point and the tile that HitStreamRect must return, with -1 for no tile.
// Tile 0 is 360 by 200 pixels at (80, 50), so its last pixel is at (439, 249) and its hit area
// reaches (440, 250).
TEST(StreamRect, HitTableOfTheWindowGrid)
{
    struct {
        int x, y, nTile;
    } const aCases[] = {
        {440, 250, 0},  // the hit area reaches one pixel past the tile's last column and row
        {441, 250, -1}, // the margin between tiles 0 and 1
        {450, 100, -1},
        {80, 50, 0},
        {79, 50, -1},
        {80, 49, -1},
        {640, 360, -1}, // the centre cell
        {460, 260, -1}, // its top-left corner
        {819, 459, -1},
        {260, 150, 0},
        {640, 150, 1},
        {1020, 150, 2},
        {260, 360, 3},
        {1020, 360, 4},
        {260, 570, 5},
        {640, 570, 6},
        {1020, 570, 7},
        {1201, 670, -1}, // past the last tile's hit area
        {1200, 670, 7},
        {0, 0, -1},
        {1279, 719, -1},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(HitStreamRect(QPoint(c.x, c.y)), c.nTile) << "(" << c.x << ", " << c.y << ")";
}

TEST(StreamRect, EveryTileOwnsItsWholeHitAreaAndNoMore)
{
    for (int n = 0; n < 8; ++n) {
        const QRect &tile = g_VecStreamRect[n];
        EXPECT_EQ(tile.size(), QSize(360, 200)) << n;
        // x2 and y2 lie one past QRect's right() and bottom(), which are the last column and row,
        // because the hit area includes that far edge.
        const int x1 = tile.left(), y1 = tile.top(), x2 = tile.right() + 1, y2 = tile.bottom() + 1;
        for (const QPoint &inside : {QPoint(x1, y1), QPoint(x2, y1), QPoint(x1, y2), QPoint(x2, y2)})
            EXPECT_EQ(HitStreamRect(inside), n) << "tile " << n << " at (" << inside.x() << ", " << inside.y() << ")";
        // A step past any edge must miss tile n; it may land on a neighbour or on nothing, hence
        // EXPECT_NE rather than -1.
        for (const QPoint &outside : {QPoint(x1 - 1, y1), QPoint(x2 + 1, y1), QPoint(x1, y1 - 1), QPoint(x1, y2 + 1)})
            EXPECT_NE(HitStreamRect(outside), n)
                << "tile " << n << " at (" << outside.x() << ", " << outside.y() << ")";
    }
}

// Minutes split into whole days, then hours and minutes: 1565 is 1440 plus 125, which gives
// 1d:02:05. Days take as many digits as they need.
TEST(ControlsRules, RuntimeClockText)
{
    struct {
        int nMinutes;
        const char *pszText;
    } const aCases[] = {
        {0, "Runtime: 0d:00:00"},    {59, "Runtime: 0d:00:59"},    {60, "Runtime: 0d:01:00"},
        {1439, "Runtime: 0d:23:59"}, {1440, "Runtime: 1d:00:00"},  {1565, "Runtime: 1d:02:05"},
        {14400, "Runtime: 10d:00:00"},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(RuntimeClockText(c.nMinutes), QString(c.pszText)) << c.nMinutes;
}

// A frame in capture pixels is scaled to the 1280 by 720 window. From 1920 by 1080, 300 becomes
// 300*1280/1920, which is 200.
TEST(ControlsRules, ErasureFrameScaledFromTheCapturePicture)
{
    QRect frame;
    ASSERT_TRUE(ErasureFrameRect(300, 150, 600, 300, 1920, 1080, &frame));
    EXPECT_EQ(frame, QRect(200, 100, 400, 200));
    // At 1280/1920, 301 gives 200.67 and 599 gives 399.33, and both are cut down to whole pixels.
    ASSERT_TRUE(ErasureFrameRect(301, 151, 599, 301, 1920, 1080, &frame));
    EXPECT_EQ(frame, QRect(200, 100, 399, 200)) << "truncated toward zero";
    ASSERT_TRUE(ErasureFrameRect(300, 150, 600, 300, 1280, 720, &frame));
    EXPECT_EQ(frame, QRect(300, 150, 600, 300)) << "a 720p picture is the window's own size";

    // The frame is filled first, so the test can see that a refused call leaves it as it was.
    frame = QRect(1, 2, 3, 4);
    EXPECT_FALSE(ErasureFrameRect(300, 150, 600, 300, 0, 0, &frame)) << "capture size not known";
    EXPECT_EQ(frame, QRect(1, 2, 3, 4));
}

// Each coordinate is half the space left over, rounded down: (1280-421)/2 is 429 and (720-451)/2
// is 134.
TEST(ControlsRules, CentredPositionUsesIntegerHalves)
{
    EXPECT_EQ(CentredPosition(QSize(1280, 720), QSize(480, 710)), QPoint(400, 5)); // settings menu
    EXPECT_EQ(CentredPosition(QSize(1280, 720), QSize(420, 170)), QPoint(430, 275)); // output menu
    EXPECT_EQ(CentredPosition(QSize(1280, 720), QSize(421, 451)), QPoint(429, 134));
}
