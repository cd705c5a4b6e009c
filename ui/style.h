// The application style: places, sizes, colours and paints every widget by
// its identifier (see widget_style_id.h).
#pragma once

#include <QCommonStyle>

class CStyle : public QCommonStyle
{
    Q_OBJECT

public:
    CStyle();
    ~CStyle() override;

    void polish(QWidget *pWidget) override;
    void polish(QApplication *pApplication) override;
};
