#include "ui/setting_ts_output_rate_menu.h"

CSettingTSOutputRateMenu::CSettingTSOutputRateMenu(QWidget *pParent)
    : QFrame(pParent)
{
}

CSettingTSOutputRateMenu::~CSettingTSOutputRateMenu() = default;

void CSettingTSOutputRateMenu::ShowMenu()
{
    show();
}
