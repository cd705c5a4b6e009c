/*
 * CStyle is a QCommonStyle that paints the application's widgets according to their style
 * identifiers. polish applies the style table's entry for a widget's identifier. drawControl and
 * drawComplexControl hand push buttons, progress bars, drop-down labels, frames, drop-down arrows
 * and scroll bars to helper functions. drawControl falls back to QCommonStyle when a helper
 * reports that it drew nothing. Primitives are suppressed except the background of styled line
 * edits, and content sizes come back unchanged; most other overrides pass straight to
 * QCommonStyle.
 */
#include "ui/style.h"

#include "ui/style_frames.h"
#include "ui/style_images.h"
#include "ui/style_measure.h"
#include "ui/style_table.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>

CStyle::CStyle() = default;
CStyle::~CStyle() = default;

void CStyle::polish(QWidget *pWidget)
{
    // The base polish runs first, so the per-identifier settings override its defaults.
    QCommonStyle::polish(pWidget);
    // Widgets whose identifier has no entry keep only the base polish.
    if (const STYLE_POLISH *pPolish = FindStylePolish(GetWidgetStyleId(pWidget)))
        ApplyStylePolish(pWidget, *pPolish);
}

void CStyle::unpolish(QWidget *pWidget)
{
    QCommonStyle::unpolish(pWidget);
}

void CStyle::polish(QApplication *pApplication)
{
    // The application font is set before the base polish of the application runs.
    QApplication::setFont(StyleFont(16));
    QCommonStyle::polish(pApplication);
}

void CStyle::unpolish(QApplication *pApplication)
{
    QCommonStyle::unpolish(pApplication);
}

void CStyle::polish(QPalette &palette)
{
    QCommonStyle::polish(palette);
}

QRect CStyle::itemTextRect(const QFontMetrics &fm, const QRect &r, int flags, bool enabled,
                           const QString &text) const
{
    return QCommonStyle::itemTextRect(fm, r, flags, enabled, text);
}

QRect CStyle::itemPixmapRect(const QRect &r, int flags, const QPixmap &pixmap) const
{
    return QCommonStyle::itemPixmapRect(r, flags, pixmap);
}

void CStyle::drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                          const QString &text, QPalette::ColorRole textRole) const
{
    QCommonStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
}

void CStyle::drawItemPixmap(QPainter *painter, const QRect &rect, int alignment, const QPixmap &pixmap) const
{
    QCommonStyle::drawItemPixmap(painter, rect, alignment, pixmap);
}

QPalette CStyle::standardPalette() const
{
    return QCommonStyle::standardPalette();
}

// The only primitive drawn is the text background of the styled line edits;
// every other primitive (frames, bevels, focus rectangles, arrows, check
// indicators) stays invisible, for every widget.
void CStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    if (PE_PanelLineEdit != pe || nullptr == opt || nullptr == p || !IsStyledLineEdit(GetWidgetStyleId(w)))
        return;
    // The background image is scaled to the line edit's rectangle on each paint.
    p->drawImage(opt->rect.topLeft(), ScaledStyleImage(g_szTextBackgroundImage, opt->rect.size()));
}

void CStyle::drawControl(ControlElement element, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    const int nId = GetWidgetStyleId(w);
    bool bDrawn = false;
    // An unknown identifier or a null painter leaves the drawing to the base style.
    if (IDW_UNKOWN != nId && nullptr != p) {
        switch (element) {
        case CE_PushButton:
            bDrawn = DrawPushButton(nId, opt, p, w);
            break;
        case CE_ProgressBar:
            bDrawn = DrawPinProgress(nId, opt, p);
            break;
        case CE_ComboBoxLabel:
            bDrawn = DrawDropDownLabel(nId, opt, p);
            break;
        case CE_ShapedFrame:
            bDrawn = DrawStyleFrame(nId, opt, p, w);
            break;
        default:
            break;
        }
    }
    // A helper returns false when it did not handle the element, and the base style then draws it.
    if (!bDrawn)
        QCommonStyle::drawControl(element, opt, p, w);
}

QRect CStyle::subElementRect(SubElement r, const QStyleOption *opt, const QWidget *widget) const
{
    return QCommonStyle::subElementRect(r, opt, widget);
}

void CStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                                const QWidget *w) const
{
    // A null option or painter skips the custom drawing entirely.
    if (nullptr == opt || nullptr == p) {
        QCommonStyle::drawComplexControl(cc, opt, p, w);
        return;
    }
    switch (cc) {
    case CC_ComboBox:
        // Drop-downs have no frame, edit field or focus of their own: only
        // the arrow of the styled ones (their text is the label element).
        DrawDropDownArrow(opt, p, w);
        break;
    case CC_ScrollBar:
        // The custom painting comes first, and the base drawing then runs over it.
        DrawScrollBar(opt, p, w);
        QCommonStyle::drawComplexControl(cc, opt, p, w);
        break;
    default:
        QCommonStyle::drawComplexControl(cc, opt, p, w);
        break;
    }
}

QStyle::SubControl CStyle::hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex *opt,
                                                 const QPoint &pt, const QWidget *w) const
{
    return QCommonStyle::hitTestComplexControl(cc, opt, pt, w);
}

QRect CStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                             const QWidget *w) const
{
    if (CC_ScrollBar == cc) {
        // Only slider options get the helper's rectangles; other options fall through to the base
        // style.
        if (const QStyleOptionSlider *pSlider = qstyleoption_cast<const QStyleOptionSlider *>(opt))
            return ScrollBarSubControlRect(pSlider, sc, w);
    }
    return QCommonStyle::subControlRect(cc, opt, sc, w);
}

int CStyle::pixelMetric(PixelMetric m, const QStyleOption *opt, const QWidget *widget) const
{
    // The fixed extent applies only when the widget is a QScrollBar itself.
    if (PM_ScrollBarExtent == m && nullptr != qobject_cast<const QScrollBar *>(widget))
        return SCROLL_BAR_EXTENT;
    return QCommonStyle::pixelMetric(m, opt, widget);
}

// Widgets are sized by the style table, never by their contents plus margins.
QSize CStyle::sizeFromContents(ContentsType, const QStyleOption *, const QSize &contentsSize, const QWidget *) const
{
    // No margins are added: contents of 100 x 30 give a widget of 100 x 30.
    return contentsSize;
}

int CStyle::styleHint(StyleHint sh, const QStyleOption *opt, const QWidget *w, QStyleHintReturn *shret) const
{
    return QCommonStyle::styleHint(sh, opt, w, shret);
}

QPixmap CStyle::standardPixmap(StandardPixmap sp, const QStyleOption *opt, const QWidget *widget) const
{
    return QCommonStyle::standardPixmap(sp, opt, widget);
}

QPixmap CStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap, const QStyleOption *opt) const
{
    return QCommonStyle::generatedIconPixmap(iconMode, pixmap, opt);
}
