// The channel settings menu.
#pragma once

#include <QFrame>

class CSettingMenu : public QFrame
{
    Q_OBJECT

public:
    explicit CSettingMenu(QWidget *pParent);
    ~CSettingMenu() override;

    void ShowMenu(int nCurIndex, bool bH265);

signals:
    void HideMenu(int nCurSetIndex);
};
