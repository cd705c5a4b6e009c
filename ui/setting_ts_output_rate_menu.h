// The menu of the card's multiplexed transport-stream output.
#pragma once

#include <QFrame>

class CSettingTSOutputRateMenu : public QFrame
{
    Q_OBJECT

public:
    explicit CSettingTSOutputRateMenu(QWidget *pParent);
    ~CSettingTSOutputRateMenu() override;

    void ShowMenu();

signals:
    void emitTSOutputEnable(bool bEnable);
};
