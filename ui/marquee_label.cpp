/*
 * Shows one line of text on a push button. In flat mode a text wider than the widget scrolls left
 * one pixel per timer tick and re-enters from the right edge; otherwise a too-wide text is passed,
 * with the width and font, to HandleLongString and is not scrolled. SetText resets the offset and
 * starts or stops the timer, timerEvent moves the offset, and paintEvent draws at it. m_nTextWidth
 * is measured again with the current font on set, start, show and paint.
 */
#include "ui/marquee_label.h"

#include "foundation/common_function.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimerEvent>

CMarqueeLabel::CMarqueeLabel(QWidget *pParent)
    : QPushButton(pParent)
    , m_nXoffset(0)
    , m_nTimerId(0)
    , m_nTextWidth(0)
{
    setFocusPolicy(Qt::NoFocus);
}

CMarqueeLabel::~CMarqueeLabel()
{
    StopScroll();
}

void CMarqueeLabel::StopScroll()
{
    // A timer id of 0 means that no timer runs, so repeated calls are harmless.
    if (0 != m_nTimerId) {
        killTimer(m_nTimerId);
        m_nTimerId = 0;
    }
}

void CMarqueeLabel::SetText(const QString &text)
{
    // The same text again keeps the offset and the timer, so the scroll does not jump back to the
    // start.
    if (text == m_strText)
        return;
    m_strText = text;
    m_nXoffset = 0;
    m_nTextWidth = QFontMetrics(font()).horizontalAdvance(m_strText);
    StopScroll();
    // Example: a 180-pixel text in a 120-pixel flat widget starts the timer. Outside flat mode no
    // timer is ever started here.
    if (isFlat()) {
        if (width() < m_nTextWidth)
            m_nTimerId = startTimer(SCROLL_TICK_MS, Qt::CoarseTimer);
        else
            update();
    } else {
        if (width() < m_nTextWidth)
            HandleLongString(m_strText, width(), font());
        update();
    }
}

void CMarqueeLabel::StartScroll()
{
    m_nTextWidth = QFontMetrics(font()).horizontalAdvance(m_strText);
    // Leaves the offset where it is, and starts nothing while a timer already runs, so a second
    // call does not add a second timer.
    if (width() < m_nTextWidth && 0 == m_nTimerId)
        m_nTimerId = startTimer(SCROLL_TICK_MS, Qt::CoarseTimer);
}

void CMarqueeLabel::timerEvent(QTimerEvent *pEvent)
{
    // Ticks of other timers go to the base class.
    if (nullptr == pEvent || pEvent->timerId() != m_nTimerId || 0 == m_nTimerId) {
        QPushButton::timerEvent(pEvent);
        return;
    }
    // Wrapped here too, not only where the text is painted: a label that is
    // not painted (hidden by the single-channel view) would otherwise move
    // past the point of return and stay blank for good once shown again.
    if (--m_nXoffset < -m_nTextWidth)
        m_nXoffset = width();
    // Example: a 180-pixel text in a 120-pixel widget. The offset runs from 0 down to -180; the
    // next tick gives -181, which restarts it at 120.
    update();
}

void CMarqueeLabel::paintEvent(QPaintEvent *)
{
    // An empty text has width 0 and draws nothing.
    if (m_nTextWidth <= 0)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(isFlat() ? QPalette::HighlightedText : QPalette::WindowText));
    m_nTextWidth = QFontMetrics(font()).horizontalAdvance(m_strText);
    // A text at least as wide as the widget is drawn at the scroll offset. Outside flat mode the
    // offset stays 0, so the text is drawn from the left and clipped.
    if (width() - 1 < m_nTextWidth) {
        painter.drawText(QRect(QPoint(m_nXoffset, 0), QPoint(m_nXoffset + m_nTextWidth - 1, height() - 1)),
                         Qt::AlignLeft | Qt::AlignVCenter, m_strText);
        // Because of <=, painting wraps already at exactly -m_nTextWidth, one tick before
        // timerEvent would.
        if (m_nXoffset <= -m_nTextWidth)
            m_nXoffset = width();
    } else {
        painter.drawText(QRect(QPoint(0, 0), QPoint(m_nTextWidth - 1, height() - 1)), Qt::AlignLeft | Qt::AlignVCenter,
                         m_strText);
    }
}

void CMarqueeLabel::showEvent(QShowEvent *pEvent)
{
    // Shortening runs again when the widget is shown, with the width it has at that moment.
    if (!isFlat())
        HandleLongString(m_strText, width(), font());
    m_nTextWidth = QFontMetrics(font()).horizontalAdvance(m_strText);
    QPushButton::showEvent(pEvent);
}
