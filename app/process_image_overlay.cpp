#include "app/process_image.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QTimer>

#include <cstdio>

void CProcessImage::PaintLoadingState(QPainter *pPainter)
{
    if (nullptr == pPainter) {
        std::fprintf(stderr, "\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), %s, pPainter pointer is NULL at %s:%d\n",
                     "PaintLoadingState", __FILE__, __LINE__);
        return;
    }
    const QRect rect(QPoint(0, 0), QPoint(width() - 1, height() - 1));
    pPainter->setFont(QFont("Arial", 24));
    pPainter->setPen(QColor("#64c8ff"));
    pPainter->drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, "Loading...");
    m_bLoading = false;
    QTimer::singleShot(100, this, &CProcessImage::StartCaptureAndEncoder);
}

void CProcessImage::PaintEveryChannelEncodeInfo(QPainter *) {}
void CProcessImage::PaintChannelSendInfo(QPainter *) {}
