/*
 * Pure rules of the controls: the run-time clock text from encoding minutes, the position that
 * centres one size in another, and an erasure rectangle mapped from capture-picture pixels onto
 * the fixed 1280x720 window.
 */
#include "app/controls_rules.h"

namespace {

const int MINUTES_PER_HOUR = 60;
const int MINUTES_PER_DAY = 24 * MINUTES_PER_HOUR;
const float WINDOW_WIDTH = 1280.0f;
const float WINDOW_HEIGHT = 720.0f;

QString TwoDigits(int nValue)
{
    return QString("%1").arg(nValue, 2, 10, QChar('0'));
}

} // namespace

QString RuntimeClockText(int nMinutes)
{
    const int nDays = nMinutes / MINUTES_PER_DAY;
    // Hours wrap at 24 because whole days already went into nDays: 1565 minutes are 26 hours,
    // shown as 02.
    const int nHours = (nMinutes / MINUTES_PER_HOUR) % 24;
    const int nMins = nMinutes % MINUTES_PER_HOUR;
    return QString("Runtime: %1d:%2:%3").arg(nDays).arg(TwoDigits(nHours)).arg(TwoDigits(nMins));
}

QPoint CentredPosition(const QSize &outer, const QSize &inner)
{
    // Odd differences truncate toward zero: outer 101 and inner 50 give 25.
    return QPoint((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
}

bool ErasureFrameRect(unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH,
                      unsigned short nCaptureWidth, unsigned short nCaptureHeight, QRect *pRect)
{
    if (nullptr == pRect || 0 == nCaptureWidth || 0 == nCaptureHeight)
        return false;
    // Example: a 1920-wide capture gives a scale of 1.5, so an X of 300 becomes 200 window pixels.
    const float fScaleX = nCaptureWidth / WINDOW_WIDTH;
    const float fScaleY = nCaptureHeight / WINDOW_HEIGHT;
    *pRect = QRect(static_cast<int>(nX / fScaleX), static_cast<int>(nY / fScaleY), static_cast<int>(nW / fScaleX),
                   static_cast<int>(nH / fScaleY));
    return true;
}
