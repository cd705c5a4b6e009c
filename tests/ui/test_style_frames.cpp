// The frames of the window's panels and menus, read back pixel by pixel:
// their edges and fills, the boxes, titles and labels painted inside them.
#include "style_test_support.h"

#include "ui/style_images.h"
#include "ui/style_measure.h"
#include "ui/widget_style_id.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>

#include <memory>
#include <vector>

namespace {

// Expected colours: the panel pair for the main window's panels and menus, the notice pair for
// message boxes and the PIN frame, grey for texts and inner lines, and the box colour of the
// menus' sections.
const QColor s_panelEdge("#188aab");
const QColor s_panelFill("#171717");
const QColor s_noticeEdge("#64c8ff");
const QColor s_noticeFill("#252525");
const QColor s_grey("#757575");
const QColor s_menuBox("#3b3b3b");

struct tagPoint {
    int x, y;
    QColor colour; // invalid: left untouched
};

// A region that must hold text; the test takes the region's top-left pixel as its background, so
// that corner must not fall on a glyph.
struct tagTextArea {
    QRect rect;
    QColor colour; // the text's pen, read at its brightest pixel
};

struct tagFrameCase {
    const char *pszWhat;
    int nId;
    QSize size; // for the frames the style gives no size
    std::vector<tagPoint> points;
    std::vector<tagTextArea> texts;
    const char *pszPicture; // drawn at its own size at (20, 30)
};

// A default QColor is invalid, which the frame test turns into g_rgbUntouched; the name only makes
// the probe tables readable.
const QColor UNTOUCHED;

std::vector<tagFrameCase> FrameCases()
{
    // Sizes come from polishing except for the erasure marker's: the probes imply the selected
    // tile is 362x202, the log frame 360x200, the quit question 312x106, the PIN frame 312x110,
    // the address panel 420x450 and the output menu 420x170.
    return {
        {"selected tile", IDW_ITEM_FRAME_LABEL, QSize(),
         {{0, 0, s_panelEdge}, {361, 201, s_panelEdge}, {361, 0, s_panelEdge}, {180, 201, s_panelEdge},
          {1, 1, UNTOUCHED}, {360, 200, UNTOUCHED}, {180, 100, UNTOUCHED}},
         {}, nullptr},
        {"erasure marker", IDW_ERASURE_AREA_LABEL, QSize(100, 50),
         {{0, 0, QColor(Qt::red)}, {99, 49, QColor(Qt::red)}, {50, 0, QColor(Qt::red)}, {1, 1, UNTOUCHED},
          {50, 25, UNTOUCHED}},
         {}, nullptr},
        {"log frame", IDW_LOG_FRAME_LABEL, QSize(),
         {{0, 0, s_panelEdge}, {359, 199, s_panelEdge}, {1, 1, UNTOUCHED}, {17, 42, UNTOUCHED}, {18, 42, s_grey},
          {340, 42, s_grey}, {341, 42, UNTOUCHED}, {18, 41, UNTOUCHED}, {18, 43, UNTOUCHED}, {18, 150, s_grey},
          {339, 150, s_grey}, {340, 150, UNTOUCHED}, {100, 100, UNTOUCHED}},
         {}, nullptr},
        {"quit question", IDW_QUIT_INFORMATION_MESSAGE_BOX, QSize(),
         {{0, 0, s_noticeEdge}, {311, 105, s_noticeEdge}, {1, 1, s_noticeFill}, {310, 104, s_noticeFill},
          {19, 30, s_noticeFill}, {43, 30, s_noticeFill}, {20, 50, s_noticeFill}},
         {}, g_szInformationImage},
        {"notice", IDW_REBOOT_INFORMATION_MESSAGE_BOX, QSize(),
         {{0, 0, s_noticeEdge}, {1, 1, s_noticeFill}, {200, 90, s_noticeFill}}, {}, g_szInformationImage},
        {"PIN frame", IDW_PASSWORD_DIALOG_BG, QSize(),
         {{0, 0, s_noticeEdge}, {311, 109, s_noticeEdge}, {1, 1, s_noticeFill}, {156, 60, s_noticeFill},
          {20, 30, s_noticeFill}},
         {{QRect(1, 5, 310, 20), s_noticeEdge}}, nullptr},
        {"address panel", IDW_URL_LIST, QSize(),
         {{0, 0, s_panelEdge}, {419, 449, s_panelEdge}, {1, 1, s_panelFill}, {30, 50, s_grey}, {389, 399, s_grey},
          {31, 51, s_panelFill}, {388, 398, s_panelFill}, {200, 420, s_panelFill}},
         {{QRect(45, 70, 40, 20), s_grey}, {QRect(45, 350, 40, 20), s_grey}}, nullptr},
        // The output menu's title stands on its box's top edge (row 30),
        // interrupting it from 37 to 176.
        {"output menu", IDW_SETTING_TS_OUTPUT_RATE_MENU, QSize(),
         {{0, 0, s_panelEdge}, {419, 169, s_panelEdge}, {1, 1, s_panelFill}, {26, 30, s_menuBox},
          {36, 30, s_menuBox}, {37, 30, s_panelFill}, {44, 30, s_panelFill}, {176, 30, s_panelFill},
          {177, 30, s_menuBox}, {395, 115, s_menuBox}, {27, 31, s_panelFill}},
         {{QRect(45, 18, 124, 20), s_grey}, {QRect(349, 59, 70, 20), s_grey}, {QRect(45, 82, 80, 20), s_grey}},
         nullptr},
    };
}

} // namespace

class CStyleFramesTest : public CStyleTest
{
};

// Each case renders a QLabel carrying the case's identifier, then checks its probe pixels, its
// text regions and, where named, its picture.
TEST_F(CStyleFramesTest, FramesHaveTheirEdgesFillsAndTexts)
{
    for (const tagFrameCase &frameCase : FrameCases()) {
        SCOPED_TRACE(frameCase.pszWhat);
        // The main window's frames are labels, the panels' frames plain frames.
        QLabel frame;
        SetWidgetStyleId(&frame, static_cast<WIDGET_STYLE_ID>(frameCase.nId));
        // An invalid QSize skips the resize, so the size polishing gives is what gets rendered.
        if (frameCase.size.isValid())
            frame.resize(frameCase.size);
        const QImage image = Render(&frame);
        for (const tagPoint &point : frameCase.points) {
            EXPECT_TRUE(
                HasColour(image, point.x, point.y, point.colour.isValid() ? point.colour : QColor(g_rgbUntouched)));
        }
        for (const tagTextArea &text : frameCase.texts) {
            // The region's top-left pixel is passed to BrightestPixel as the background, and the
            // result must lie within 8 of the text's colour.
            const QRgb background = image.pixel(text.rect.topLeft());
            EXPECT_TRUE(IsNear(BrightestPixel(image, text.rect, background), text.colour, 8))
                << "text in " << text.rect.x() << ", " << text.rect.y();
        }
        if (nullptr != frameCase.pszPicture) {
            // The picture must fill a rectangle of exactly its artwork size at (20, 30); for the
            // quit question, fill probes at (19, 30), (43, 30) and (20, 50) put that size at
            // 23x20.
            const QSize size = m_artwork.Size(frameCase.pszPicture);
            EXPECT_TRUE(IsFilled(image, QRect(QPoint(20, 30), size), m_artwork.Colour(frameCase.pszPicture)));
        }
    }
}

TEST_F(CStyleFramesTest, PinTitleIsCentredInItsBand)
{
    QFrame frame;
    SetWidgetStyleId(&frame, IDW_PASSWORD_DIALOG_BG);
    const QImage image = Render(&frame);
    // Ink is searched inside the 312x110 frame's 1-pixel edge, with the notice fill counted as
    // empty.
    const QRect ink = InkBounds(image, QRect(1, 1, 310, 108), s_noticeFill.rgb());
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.top(), 5);
    EXPECT_LE(ink.bottom(), 24);
    // 156 is half of 312, so the title must be centred within 2 pixels.
    EXPECT_NEAR(ink.center().x(), 156, 2);
    // More than 100 pixels wide, so a single glyph or a stray dot cannot pass for the title.
    EXPECT_GT(ink.width(), 100);
}

// While wrong entries pause the PIN frame, the frame's object name holds the
// seconds left, and the pause with them stands where the title stood.
TEST_F(CStyleFramesTest, PinTitleGivesWayToThePauseWithItsSecondsLeft)
{
    const struct {
        const char *pszObjectName;
        const char *pszShown;
    } aCases[] = {
        {"", "Input password"},
        {"0", "Input password"},
        {"5", "Too many tries: wait 5 s"},
        {"300", "Too many tries: wait 300 s"},
    };
    // The ink width of each expected text is compared with its advance in StyleFont(18).
    const QFontMetrics metrics(StyleFont(18));
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszObjectName);
        QFrame frame;
        SetWidgetStyleId(&frame, IDW_PASSWORD_DIALOG_BG);
        // An empty name and "0" both show the title; a positive count shows the pause with that
        // number, e.g. "300" gives "Too many tries: wait 300 s".
        frame.setObjectName(QString::fromLatin1(c.pszObjectName));
        const QImage image = Render(&frame);
        const QRect ink = InkBounds(image, QRect(1, 1, 310, 108), s_noticeFill.rgb());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.top(), 5);
        EXPECT_LE(ink.bottom(), 24);
        // Even the longest pause text must stay between the edge columns 0 and 311.
        EXPECT_GE(ink.left(), 1);
        EXPECT_LE(ink.right(), 310);
        EXPECT_NEAR(ink.center().x(), 156, 2);
        // As wide as the text, give or take the glyphs' side bearings.
        EXPECT_NEAR(ink.width(), metrics.horizontalAdvance(QString::fromLatin1(c.pszShown)), 4);
        // The title and the pause are both drawn in the notice edge colour.
        EXPECT_TRUE(IsNear(BrightestPixel(image, ink, s_noticeFill.rgb()), s_noticeEdge, 8));
    }
}

TEST_F(CStyleFramesTest, FrameWithoutIdentifierIsThePlainFrame)
{
    QFrame frame;
    // With no identifier the style leaves QFrame's own box: its edge in the palette's WindowText
    // colour and an untouched inside.
    frame.setFrameStyle(QFrame::Box | QFrame::Plain);
    frame.resize(40, 30);
    const QImage image = Render(&frame);
    EXPECT_TRUE(HasColour(image, 0, 0, frame.palette().color(QPalette::WindowText)));
    EXPECT_TRUE(HasColour(image, 20, 15, QColor(g_rgbUntouched)));
}

namespace {

// Advance of a text in the default font at 14 pixels, used to place the labels that follow other
// measured texts.
int W14(const QString &strText)
{
    QFont font;
    font.setPixelSize(14);
    return QFontMetrics(font).horizontalAdvance(strText);
}

// One section box of the settings menu: nTop is the row of its top edge, where the title stands,
// and its bottom edge is row nTop + nHeight - 1.
struct tagSection {
    const char *pszTitle;
    int nTop, nHeight;
};

// Example: RTMP's box starts at row 74 and is 74 high, so its bottom edge is row 147.
const tagSection s_aSections[] = {
    {"Encoder", 30, 30},       {"RTMP", 74, 74},         {"HTTP", 162, 74},        {"UDP/RTP", 250, 74},
    {"Video Format", 338, 52}, {"Add Logo", 514, 52},    {"Erasure Area", 580, 74},
};

// The object name carries the shown channel's input format, "0" or "1", which moves the mark in
// the marking test.
QImage RenderSettingMenu(const char *pszInputFormat)
{
    QFrame menu;
    SetWidgetStyleId(&menu, IDW_SETTING_MENU);
    menu.setObjectName(pszInputFormat);
    return Render(&menu);
}

} // namespace

TEST_F(CStyleFramesTest, SettingMenuHasItsSectionsTitlesAndLabels)
{
    // Format "0" serves the layout checks; 480x710 is the size polishing gives the settings menu.
    const QImage image = RenderSettingMenu("0");
    ASSERT_EQ(image.size(), QSize(480, 710));
    EXPECT_TRUE(HasColour(image, 0, 0, s_panelEdge));
    EXPECT_TRUE(HasColour(image, 479, 709, s_panelEdge));
    EXPECT_TRUE(HasColour(image, 1, 1, s_panelFill));
    EXPECT_TRUE(HasColour(image, 470, 700, s_panelFill));

    QFont titleFont;
    titleFont.setPixelSize(16);
    const QFontMetrics titleMetrics(titleFont);
    for (const tagSection &section : s_aSections) {
        SCOPED_TRACE(section.pszTitle);
        const int nBottom = section.nTop + section.nHeight - 1;
        // A 1-pixel box from x 26 to 455 with nothing painted inside at its
        // right end.
        EXPECT_TRUE(HasColour(image, 26, section.nTop + section.nHeight / 2, s_menuBox));
        EXPECT_TRUE(HasColour(image, 455, section.nTop + section.nHeight / 2, s_menuBox));
        EXPECT_TRUE(HasColour(image, 440, nBottom, s_menuBox));
        // (454, nBottom - 1) lies just inside the box's bottom-right corner and (456, nTop + 2)
        // just outside its right edge, so neither may carry anything but the panel fill.
        EXPECT_TRUE(HasColour(image, 454, nBottom - 1, s_panelFill));
        EXPECT_TRUE(HasColour(image, 456, section.nTop + 2, s_panelFill));
        // The title interrupts the top edge for its width plus 16 pixels.
        const int nTitleEnd = 45 + titleMetrics.horizontalAdvance(section.pszTitle) + 16;
        EXPECT_TRUE(HasColour(image, 44, section.nTop, s_menuBox));
        EXPECT_TRUE(IsFilled(image, QRect(45, section.nTop, 8, 1), s_panelFill));
        EXPECT_TRUE(IsFilled(image, QRect(nTitleEnd - 8, section.nTop, 8, 1), s_panelFill));
        EXPECT_TRUE(HasColour(image, nTitleEnd, section.nTop, s_menuBox));
        // The title's upper half (the lower reaches into the box).
        const QRect titleRect(53, section.nTop - titleMetrics.height() / 2, nTitleEnd - 61, titleMetrics.height() / 2);
        EXPECT_TRUE(IsNear(BrightestPixel(image, titleRect, s_panelFill.rgb()), s_grey, 8));
    }

    // A sample of the labels, each at its place: the fixed ones and those
    // that follow the widths of others.
    struct tagLabel {
        const char *pszText;
        int x, y;
    };
    const tagLabel aLabels[] = {
        {"Channel:", 45, 37},
        {"Codec:", 336, 37},
        {"RTMP Enable", 67, 81},
        {"Name:", W14("http://") + W14("IP:") + 229, 191},
        {"Port:", W14("IP:") + 295, 279},
        {"Erasure Area Enable", 66, 587},
        {"H:", 300, 631},
    };
    for (const tagLabel &label : aLabels) {
        SCOPED_TRACE(label.pszText);
        const QRect rect(label.x, label.y, W14(label.pszText), 16);
        // The search is 4 pixels wider on each side, so text starting early or running past its
        // measured width is caught; the ink must then start within 3 pixels of the label's x.
        const QRect ink = InkBounds(image, rect.adjusted(-4, 0, 4, 0), s_panelFill.rgb());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), rect.left());
        EXPECT_LE(ink.left(), rect.left() + 3);
        EXPECT_LE(ink.right(), rect.right());
        EXPECT_TRUE(IsNear(BrightestPixel(image, rect, s_panelFill.rgb()), s_grey, 8));
    }
}

// The shown channel's input format, the menu frame's object name, moves the
// mark and dims the output choices of an interlaced input.
TEST_F(CStyleFramesTest, SettingMenuMarksTheInputFormat)
{
    const int nOutput = W14("Output:");
    const int nFirstX = nOutput + 51;
    // The first choice sits 51 after the "Output:" width, the second half of the remaining 430 -
    // nOutput further on, with integer division; e.g. nOutput 50 gives 101 and 190 + 101 = 291.
    const int nSecondX = (430 - nOutput) / 2 + nOutput + 51;
    const QColor check = m_artwork.Colour(g_szCheckImage);
    // Each choice's text starts 6 pixels after the right end of the check picture.
    const int nTextOffset = 6 + m_artwork.Size(g_szCheckImage).width();
    const struct {
        const char *pszName;
        int nMarkX, nOtherX;
        QColor outputText;
    } aCases[] = {
        {"0", nFirstX, nSecondX, QColor("#3a3434")},
        {"1", nSecondX, nFirstX, s_grey},
    };
    // Format "0" marks the first column and draws the output texts in #3a3434, while "1" marks the
    // second column and draws them grey; the input texts are grey in both.
    for (const auto &formatCase : aCases) {
        SCOPED_TRACE(formatCase.pszName);
        const QImage image = RenderSettingMenu(formatCase.pszName);
        // The check picture fills 16x14 at row 346 in the marked column, and the same place in the
        // other column shows only the panel fill.
        EXPECT_TRUE(IsFilled(image, QRect(formatCase.nMarkX, 346, 16, 14), check));
        EXPECT_TRUE(IsFilled(image, QRect(formatCase.nOtherX, 346, 16, 14), s_panelFill));
        const struct {
            int x, y;
            const char *pszText;
            QColor colour;
        } aTexts[] = {
            {nFirstX + nTextOffset, 345, "1080I50/60", s_grey},
            {nSecondX + nTextOffset, 345, "720P50/60", s_grey},
            {nFirstX + nTextOffset, 367, "50/60", formatCase.outputText},
            {nSecondX + nTextOffset, 367, "25/30", formatCase.outputText},
        };
        for (const auto &text : aTexts) {
            const QRect rect(text.x, text.y, W14(text.pszText), 16);
            EXPECT_TRUE(IsNear(BrightestPixel(image, rect, s_panelFill.rgb()), text.colour, 8)) << text.pszText;
        }
    }
}
