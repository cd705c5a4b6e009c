/*
 * Holds the fixed tile rectangles and maps a window point to the first tile whose range holds it.
 */
#include "app/stream_rect.h"

const QRect g_VecStreamRect[VIDEO_DEVICE_NUM] = {
    QRect(QPoint(80, 50), QPoint(439, 249)),   QRect(QPoint(460, 50), QPoint(819, 249)),
    QRect(QPoint(840, 50), QPoint(1199, 249)), QRect(QPoint(80, 260), QPoint(439, 459)),
    QRect(QPoint(840, 260), QPoint(1199, 459)), QRect(QPoint(80, 470), QPoint(439, 669)),
    QRect(QPoint(460, 470), QPoint(819, 669)), QRect(QPoint(840, 470), QPoint(1199, 669)),
};

int HitStreamRect(const QPoint &point)
{
    for (int n = 0; n < VIDEO_DEVICE_NUM; ++n) {
        const QRect &rect = g_VecStreamRect[n];
        // The +1 on right and bottom lets edge points hit; e.g. (440, 100) hits tile 0, whose
        // right is 439.
        if (point.x() >= rect.left() && point.x() <= rect.right() + 1 && point.y() >= rect.top() &&
            point.y() <= rect.bottom() + 1)
            return n;
    }
    return -1;
}
