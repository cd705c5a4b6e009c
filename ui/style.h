// The application style: places, sizes, colours and paints every widget by
// its identifier (see widget_style_id.h). Installed once for the whole
// application before the first widget is shown; it keeps no data, so every
// paint reads the identifier, the artwork and the object name afresh.
#pragma once

#include <QCommonStyle>

class QStyleOptionSlider;

class CStyle : public QCommonStyle
{
    Q_OBJECT

public:
    // Width of every scroll bar, the width of its pictures.
    static constexpr int SCROLL_BAR_EXTENT = 16;

    CStyle();
    ~CStyle() override;

    void polish(QWidget *pWidget) override;
    void unpolish(QWidget *pWidget) override;
    void polish(QApplication *pApplication) override;
    void unpolish(QApplication *pApplication) override;
    void polish(QPalette &palette) override;

    QRect itemTextRect(const QFontMetrics &fm, const QRect &r, int flags, bool enabled,
                       const QString &text) const override;
    QRect itemPixmapRect(const QRect &r, int flags, const QPixmap &pixmap) const override;
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                      const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawItemPixmap(QPainter *painter, const QRect &rect, int alignment, const QPixmap &pixmap) const override;
    QPalette standardPalette() const override;

    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                       const QWidget *w = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *opt, QPainter *p,
                     const QWidget *w = nullptr) const override;
    QRect subElementRect(SubElement r, const QStyleOption *opt, const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                            const QWidget *w = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, const QPoint &pt,
                                     const QWidget *w = nullptr) const override;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                         const QWidget *w = nullptr) const override;
    int pixelMetric(PixelMetric m, const QStyleOption *opt = nullptr, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType ct, const QStyleOption *opt, const QSize &contentsSize,
                           const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint sh, const QStyleOption *opt = nullptr, const QWidget *w = nullptr,
                  QStyleHintReturn *shret = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap sp, const QStyleOption *opt = nullptr,
                           const QWidget *widget = nullptr) const override;
    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap, const QStyleOption *opt) const override;

private:
    // Controls (style_controls.cpp); each returns false when the base style
    // is to paint the element instead.
    bool DrawPushButton(int nId, const QStyleOption *pOption, QPainter *pPainter, const QWidget *pWidget) const;
    bool DrawPinProgress(int nId, const QStyleOption *pOption, QPainter *pPainter) const;
    bool DrawDropDownLabel(int nId, const QStyleOption *pOption, QPainter *pPainter) const;
    void DrawDropDownArrow(const QStyleOptionComplex *pOption, QPainter *pPainter, const QWidget *pWidget) const;

    // The image scroll bar (style_scroll_bar.cpp).
    void DrawScrollBar(const QStyleOptionComplex *pOption, QPainter *pPainter, const QWidget *pWidget) const;
    QRect ScrollBarSubControlRect(const QStyleOptionSlider *pSlider, SubControl subControl,
                                  const QWidget *pWidget) const;
};
