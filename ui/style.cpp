#include "ui/style.h"

#include <QApplication>
#include <QFont>

CStyle::CStyle() = default;
CStyle::~CStyle() = default;

void CStyle::polish(QWidget *pWidget)
{
    QCommonStyle::polish(pWidget);
}

void CStyle::polish(QApplication *pApplication)
{
    QFont font;
    font.setPixelSize(16);
    QApplication::setFont(font);
    QCommonStyle::polish(pApplication);
}
