#include "ui/setting_menu.h"

CSettingMenu::CSettingMenu(QWidget *pParent)
    : QFrame(pParent)
{
}

CSettingMenu::~CSettingMenu() = default;

void CSettingMenu::ShowMenu(int, bool)
{
    show();
}
