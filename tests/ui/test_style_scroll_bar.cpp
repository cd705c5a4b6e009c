// The image scroll bar: where its arrows, groove and slider lie for a range,
// and how the slider's three pictures are laid down, down to a tiny slider.
#include "style_test_support.h"

#include "ui/style_images.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace {

// A 16x200 vertical bar; the stand-in arrows are 16x15, the slider 16 wide.
QStyleOptionSlider BarOption(int nMinimum, int nMaximum, int nPageStep, int nValue, bool bUpsideDown)
{
    QStyleOptionSlider option;
    option.rect = QRect(0, 0, 16, 200);
    option.orientation = Qt::Vertical;
    option.minimum = nMinimum;
    option.maximum = nMaximum;
    option.pageStep = nPageStep;
    option.sliderPosition = nValue;
    option.sliderValue = nValue;
    option.upsideDown = bUpsideDown;
    option.subControls = QStyle::SC_All;
    return option;
}

} // namespace

class CStyleScrollBarTest : public CStyleTest
{
};

TEST_F(CStyleScrollBarTest, PartsLieBetweenTheArrows)
{
    const QStyleOptionSlider option = BarOption(0, 90, 10, 45, false);
    const struct {
        QStyle::SubControl subControl;
        QRect expected;
    } aCases[] = {
        {QStyle::SC_ScrollBarSubLine, QRect(0, 0, 16, 15)},
        {QStyle::SC_ScrollBarAddLine, QRect(0, 185, 16, 15)},
        {QStyle::SC_ScrollBarGroove, QRect(0, 15, 16, 170)},
        {QStyle::SC_ScrollBarAddPage, QRect()},
        {QStyle::SC_ScrollBarFirst, QRect()},
    };
    for (const auto &partCase : aCases) {
        EXPECT_EQ(QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &option, partCase.subControl),
                  partCase.expected)
            << partCase.subControl;
    }
}

TEST_F(CStyleScrollBarTest, SliderLengthAndPositionFollowTheRange)
{
    // Length: pageStep x 200 / (range + pageStep), at least the smallest
    // slider; the track runs from 15 to 184.
    const int nSmallest = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarSliderMin);
    const struct {
        const char *pszWhat;
        QStyleOptionSlider option;
        QRect expected;
    } aCases[] = {
        {"empty range", BarOption(0, 0, 10, 0, false), QRect(0, 15, 16, 180)},
        {"middle", BarOption(0, 90, 10, 45, false), QRect(0, 90, 16, 20)},
        {"a third down", BarOption(0, 90, 10, 30, false), QRect(0, 65, 16, 20)},
        {"a third down, upside down", BarOption(0, 90, 10, 30, true), QRect(0, 115, 16, 20)},
        {"at the end", BarOption(0, 90, 10, 90, false), QRect(0, 165, 16, 20)},
        {"tiny slider at the top", BarOption(0, 100000, 1, 0, false), QRect(0, 15, 16, nSmallest)},
        {"tiny slider at the end", BarOption(0, 100000, 1, 100000, false),
         QRect(0, 185 - nSmallest, 16, nSmallest)},
        {"range beyond 2^30 - 1", BarOption(0, 1073741824, 1000000000, 0, false), QRect(0, 15, 16, nSmallest)},
        {"negative minimum", BarOption(-50, 50, 100, 0, false), QRect(0, 50, 16, 100)},
        // A range the page step cancels out is laid out as an empty one, not
        // divided by.
        {"range cancelled by the page step", BarOption(0, -10, 10, 0, false), QRect(0, 15, 16, 180)},
    };
    for (const auto &sliderCase : aCases) {
        EXPECT_EQ(QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &sliderCase.option,
                                                        QStyle::SC_ScrollBarSlider),
                  sliderCase.expected)
            << sliderCase.pszWhat;
    }
}

// A slider shorter than 8 pixels is drawn as the smallest slider: the top
// picture, at least one row of the stretched middle, the bottom picture,
// 16 pixels wide.
TEST_F(CStyleScrollBarTest, PaintsTheTinySliderFromItsThreePictures)
{
    const QColor top = m_artwork.Colour(g_szScrollBarTopImage);
    const QColor mid = m_artwork.Colour(g_szScrollBarMidImage);
    const QColor bottom = m_artwork.Colour(g_szScrollBarBottomImage);
    const int nTop = m_artwork.Size(g_szScrollBarTopImage).height();
    const int nBottom = m_artwork.Size(g_szScrollBarBottomImage).height();
    for (const bool bAtEnd : {false, true}) {
        SCOPED_TRACE(bAtEnd ? "at the end" : "at the top");
        QScrollBar scrollBar(Qt::Vertical);
        scrollBar.resize(16, 200);
        scrollBar.setRange(0, 100000);
        scrollBar.setPageStep(1);
        scrollBar.setValue(bAtEnd ? 100000 : 0);
        const QImage image = Render(&scrollBar);

        const int nSmallest = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarSliderMin);
        const QRect slider(0, bAtEnd ? 185 - nSmallest : 15, 16, nSmallest);
        ASSERT_GE(slider.height(), 8);
        EXPECT_TRUE(IsFilled(image, QRect(0, slider.top(), 16, nTop), top));
        EXPECT_TRUE(IsFilled(image, QRect(0, slider.top() + nTop, 16, slider.height() - nTop - nBottom), mid));
        EXPECT_TRUE(IsFilled(image, QRect(0, slider.bottom() - nBottom + 1, 16, nBottom), bottom));

        EXPECT_TRUE(IsFilled(image, QRect(0, 0, 16, 15), m_artwork.Colour(g_szScrollBarUpImage)));
        EXPECT_TRUE(IsFilled(image, QRect(0, 185, 16, 15), m_artwork.Colour(g_szScrollBarDownImage)));
        const int nGrooveRow = bAtEnd ? 20 : 180;
        EXPECT_TRUE(IsFilled(image, QRect(0, nGrooveRow, 16, 1), m_artwork.Colour(g_szScrollBarGrooveImage)));
    }
}
