// The encode-mode list of the channel settings menu and the output
// frame-rate choice behind the PIN.
#include "ui/setting_menu.h"

#include "ui/list_delegate.h"
#include "ui/password_dialog.h"
#include "ui/widget_palette.h"
#include "ui/widget_style_id.h"

#include <QStringList>

namespace
{

// Index = nEncodeMode of the global settings.
const QStringList g_listEncodeMode = {"CBR", "IBR"};
const int ENCODE_MODE_IBR = 1;
const int ENCODE_MODE_STATMUX = 2;
const char STATMUX_ITEM[] = "StatMUX";

} // namespace

void CSettingMenu::InitOutputChoices()
{
    m_pOutput50_60Button = new QPushButton(this);
    InitSwitch(m_pOutput50_60Button, IDW_OUTPUT_50_60_BUTTON);
    connect(m_pOutput50_60Button, &QPushButton::clicked, this, &CSettingMenu::ResponseOutput50_60ButtonClick);
    m_pOutput25_30Button = new QPushButton(this);
    InitSwitch(m_pOutput25_30Button, IDW_OUTPUT_25_30_BUTTON);
    connect(m_pOutput25_30Button, &QPushButton::clicked, this, &CSettingMenu::ResponseOutput25_30ButtonClick);
}

void CSettingMenu::InitEncodeMode()
{
    AssembleDropDown(&m_SwitchCBRWithVBRComboBox, IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX, g_listEncodeMode, this, true,
                     &m_pSwitchCBRWithVBRListView, &m_pSwitchCBRWithVBRDelegate);
    connect(&m_SwitchCBRWithVBRComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSettingMenu::ResponseSwitchCBRWithVBRButtonClick);
}

void CSettingMenu::SetVideoFormatCheckButton()
{
    if (m_nCurIndex < static_cast<unsigned int>(m_vecCurSettingInfo.size()))
        setObjectName(QString::number(m_vecCurSettingInfo[static_cast<int>(m_nCurIndex)].nInputVideoFormat));
    m_pOutput50_60Button->setDefault(OUTPUT_50_60 == m_eCurOutputVideoFormat);
    m_pOutput25_30Button->setDefault(OUTPUT_25_30 == m_eCurOutputVideoFormat);
}

void CSettingMenu::UpdateCBRIBR(bool bEncode)
{
    bool bH265 = false;
    for (int i = 0; i < m_vecCurSettingInfo.size(); ++i) {
        if (static_cast<unsigned int>(i) == m_nCurIndex)
            bH265 = bH265 || (bEncode && H265 == m_CodecComboBox.currentIndex());
        else
            bH265 = bH265 || (IsAnyOutputOn(m_vecCurSettingInfo[i]) && H265 == m_vecCurSettingInfo[i].enuCodec);
    }
    SwitchCBRIBR(bH265);
    update();
}

void CSettingMenu::SwitchCBRIBR(bool bH265)
{
    // The operator's choice stands; only the list follows the codecs.
    SetEncodeModeList(bH265, m_SwitchCBRWithVBRComboBox.currentIndex());
}

void CSettingMenu::SetEncodeModeList(bool bH265, int nMode)
{
    // Statistical multiplexing is offered only while no active channel uses H.265.
    if (bH265) {
        if (m_SwitchCBRWithVBRComboBox.count() > ENCODE_MODE_STATMUX)
            m_SwitchCBRWithVBRComboBox.removeItem(ENCODE_MODE_STATMUX);
        if (ENCODE_MODE_STATMUX == nMode)
            nMode = ENCODE_MODE_IBR;
    } else if (m_SwitchCBRWithVBRComboBox.count() == ENCODE_MODE_STATMUX) {
        m_SwitchCBRWithVBRComboBox.insertItem(ENCODE_MODE_STATMUX, QString::fromLatin1(STATMUX_ITEM));
    }
    // Any mode but 0 encodes with a ceiling, as IBR does.
    if (nMode < 0 || nMode >= m_SwitchCBRWithVBRComboBox.count())
        nMode = ENCODE_MODE_IBR;
    m_SwitchCBRWithVBRComboBox.setCurrentIndex(nMode);
    SetPaletteColour(&m_SwitchCBRWithVBRComboBox, QPalette::Text, Qt::white);
    m_SwitchCBRWithVBRComboBox.setEnabled(true);
}

void CSettingMenu::ResponseSwitchCBRWithVBRButtonClick(int nCurIndex)
{
    m_SwitchCBRWithVBRComboBox.setCurrentIndex(nCurIndex);
}

void CSettingMenu::ResponseOutput50_60ButtonClick()
{
    RequestOutputFormat(OUTPUT_50_60);
}

void CSettingMenu::ResponseOutput25_30ButtonClick()
{
    RequestOutputFormat(OUTPUT_25_30);
}

void CSettingMenu::RequestOutputFormat(OUTPUT_VIDEO_FORMAT eFormat)
{
    const QPushButton *pChoice = OUTPUT_50_60 == eFormat ? m_pOutput50_60Button : m_pOutput25_30Button;
    if (pChoice->isDefault())
        return;
    m_eCurOutputVideoFormat = eFormat;
    if (nullptr == m_pPasswordDialog) {
        // The PIN frame is modal over the menu: a transparent shield under it
        // takes every click meant for the menu's other widgets.
        m_pPasswordShield = new QWidget(this);
        m_pPasswordShield->setGeometry(rect());
        m_pPasswordShield->show();
        m_pPasswordDialog = new CPasswordDialog(this);
        connect(m_pPasswordDialog, &CPasswordDialog::EmitClose, this, &CSettingMenu::ResponsePasswordMenuClose);
    }
    m_pPasswordDialog->show();
    m_pPasswordDialog->raise();
}

void CSettingMenu::ResponsePasswordMenuClose(bool bSave)
{
    if (bSave) {
        SetVideoFormatCheckButton();
        m_pOutput50_60Button->setEnabled(true);
        m_pOutput25_30Button->setEnabled(true);
        update();
    }
    // Each attempt starts with a new frame. The frame is the sender and may
    // still be inside its own key handler: it goes once control is back.
    if (nullptr != m_pPasswordDialog) {
        m_pPasswordDialog->hide();
        m_pPasswordDialog->deleteLater();
        m_pPasswordDialog = nullptr;
    }
    delete m_pPasswordShield;
    m_pPasswordShield = nullptr;
}
