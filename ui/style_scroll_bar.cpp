// The image scroll bar: groove, arrows and a slider of three pieces. Every
// scroll bar is laid out as a vertical one (the drop-down lists have no
// other kind).
#include "ui/style.h"

#include "ui/style_images.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace {

// Room of each arrow at the ends of the slider's track.
const int TRACK_END = 15;
// The slider's length when it could be as long as the bar.
const int FULL_SLIDER_SHORTFALL = 20;
// A slider of fewer rows is drawn with this many rows below its top.
const int SMALLEST_SLIDER_SPAN = 8;
// Ranges beyond this take the smallest slider.
const qint64 LARGEST_PROPORTIONAL_RANGE = 1073741823;

} // namespace

// Places each scroll bar part inside the option's rect, then mirrors it through visualRect for
// right-to-left direction. Parts not handled return an empty rectangle without mirroring.
QRect CStyle::ScrollBarSubControlRect(const QStyleOptionSlider *pSlider, SubControl subControl,
                                      const QWidget *pWidget) const
{
    const QRect bar = pSlider->rect;
    const int x1 = bar.left();
    const int y1 = bar.top();
    const int x2 = bar.right();
    const int y2 = bar.bottom();
    // The up arrow image's height is used for both ends, and its width sets where the slider is
    // centred.
    const QSize arrowSize = LoadStyleImage(g_szScrollBarUpImage).size();
    QRect rect;
    switch (subControl) {
    case SC_ScrollBarAddLine:
        // The bottom arrow covers the last arrow-height rows of the bar.
        rect = QRect(QPoint(x1, y2 - arrowSize.height() + 1), QPoint(x2, y2));
        break;
    case SC_ScrollBarSubLine:
        rect = QRect(QPoint(x1, y1), QPoint(x2, y1 + arrowSize.height() - 1));
        break;
    case SC_ScrollBarGroove:
        // The groove fills exactly the rows between the two arrows, with no overlap and no gap.
        rect = QRect(QPoint(x1, y1 + arrowSize.height()), QPoint(x2, y2 - arrowSize.height()));
        break;
    case SC_ScrollBarSlider: {
        const int nHeight = y2 - y1 + 1;
        // Computed in 64 bits so that maximum minus minimum and the pageStep product cannot
        // overflow int. Example: height 200, range 100, pageStep 50 gives 50*200/150 = 66 rows.
        const qint64 nRange = static_cast<qint64>(pSlider->maximum) - pSlider->minimum;
        const qint64 nDenominator = nRange + pSlider->pageStep;
        qint64 nLength = nHeight - FULL_SLIDER_SHORTFALL;
        // A range that pageStep cancels out is treated like an empty one.
        if (0 != nRange && nDenominator > 0) {
            nLength = static_cast<qint64>(pSlider->pageStep) * nHeight / nDenominator;
            const int nSmallest = proxy()->pixelMetric(PM_ScrollBarSliderMin, pSlider, pWidget);
            // A range above 2^30-1 always gets the smallest slider, whatever its proportion. An
            // empty range never reaches here and keeps height minus 20, for example 180 rows on a
            // 200-row bar.
            if (nLength < nSmallest || nRange > LARGEST_PROPORTIONAL_RANGE)
                nLength = nSmallest;
            // A pageStep much larger than the range can make the proportional length exceed the
            // bar; it then falls back to the full-bar length.
            if (nLength > nHeight)
                nLength = nHeight - FULL_SLIDER_SHORTFALL;
        }
        const int nSliderLength = static_cast<int>(nLength);
        // The slider travels over the bar minus both TRACK_END ends and its own length: 200 - 30 -
        // 66 = 104 pixels in the example above.
        const int nOffset = sliderPositionFromValue(pSlider->minimum, pSlider->maximum, pSlider->sliderPosition,
                                                    nHeight - 2 * TRACK_END - nSliderLength, pSlider->upsideDown);
        const int nMidWidth = LoadStyleImage(g_szScrollBarMidImage).width();
        // The slider is as wide as the mid image, centred across the arrow width.
        const int nX = x1 + (arrowSize.width() - nMidWidth) / 2;
        // The top sits TRACK_END below the bar's top plus the travel offset, and the slider spans
        // nSliderLength rows.
        rect = QRect(QPoint(nX, y1 + nOffset + TRACK_END),
                     QPoint(nX + nMidWidth - 1, y1 + nOffset + TRACK_END - 1 + nSliderLength));
        break;
    }
    default:
        return QRect();
    }
    return visualRect(pSlider->direction, bar, rect);
}

void CStyle::DrawScrollBar(const QStyleOptionComplex *pOption, QPainter *pPainter, const QWidget *pWidget) const
{
    // Null when the option is not a slider option. Groove and arrows are still drawn then; only
    // the slider is skipped.
    const QStyleOptionSlider *pSlider = qstyleoption_cast<const QStyleOptionSlider *>(pOption);
    // save/restore keeps the brush origin change below from reaching the caller's painter.
    pPainter->save();
    // Parts missing from subControls get an invalid QRect, which each drawing step below skips.
    const auto partRect = [&](SubControl subControl) {
        return (pOption->subControls & subControl) ? proxy()->subControlRect(CC_ScrollBar, pOption, subControl, pWidget)
                                                   : QRect();
    };
    const QRect groove = partRect(SC_ScrollBarGroove);
    if (groove.isValid())
        pPainter->drawImage(groove.topLeft(), ScaledStyleImage(g_szScrollBarGrooveImage, groove.size()));
    // Each arrow cell is filled with the Base colour first, so transparent pixels of the arrow
    // image show it. The colour comes from the widget's palette, or the option's when there is no
    // widget.
    const QColor base = (nullptr != pWidget ? pWidget->palette() : pOption->palette).color(QPalette::Base);
    const struct {
        SubControl subControl;
        const char *pszImage;
    } aArrows[] = {{SC_ScrollBarSubLine, g_szScrollBarUpImage}, {SC_ScrollBarAddLine, g_szScrollBarDownImage}};
    for (const auto &arrow : aArrows) {
        const QRect rect = partRect(arrow.subControl);
        if (!rect.isValid())
            continue;
        pPainter->fillRect(rect, base);
        pPainter->drawImage(rect.topLeft(), ScaledStyleImage(arrow.pszImage, rect.size()));
    }

    if (nullptr != pSlider) {
        const bool bRequested = pOption->subControls & SC_ScrollBarSlider;
        const QRect slider = bRequested ? proxy()->subControlRect(CC_ScrollBar, pOption, SC_ScrollBarSlider, pWidget)
                                        : QRect();
        // An unrequested slider is still drawn at (0,0), SCROLL_BAR_EXTENT wide and 9 rows tall. A
        // requested slider that is invalid or shorter than 9 rows keeps its top-left corner but
        // takes that same width and height.
        const int x1 = bRequested ? slider.left() : 0;
        const int y1 = bRequested ? slider.top() : 0;
        int nRight = x1 + SCROLL_BAR_EXTENT - 1;
        int nSpan = SMALLEST_SLIDER_SPAN;
        if (bRequested && slider.isValid() && slider.height() - 1 >= SMALLEST_SLIDER_SPAN) {
            nRight = slider.right();
            nSpan = slider.height() - 1;
        }
        pPainter->setBrushOrigin(4, 0);
        const int nWidth = nRight - x1 + 1;
        const QImage top = LoadStyleImage(g_szScrollBarTopImage);
        const QImage bottom = LoadStyleImage(g_szScrollBarBottomImage);
        // nSpan counts the rows below the top, so the slider is nSpan + 1 rows tall. The mid piece
        // fills what two top-image heights leave, and is never negative. Example: span 65 with a
        // 4-row top image gives 66 - 8 = 58.
        const int nMidHeight = std::max(0, nSpan + 1 - 2 * top.height());
        // Top, mid and bottom pieces are stacked in that order, each stretched to the slider's
        // width.
        pPainter->drawImage(QRect(x1, y1, nWidth, top.height()), top);
        pPainter->drawImage(QRect(x1, y1 + top.height(), nWidth, nMidHeight), LoadStyleImage(g_szScrollBarMidImage));
        pPainter->drawImage(QRect(x1, y1 + top.height() + nMidHeight, nWidth, bottom.height()), bottom);
    }
    pPainter->restore();
}
