/*
 * Edits the transport-stream output: an on/off switch, the modulation type with its output rate,
 * and one service name per channel. The rate typed for each modulation that takes one is kept in
 * its own member, so leaving a modulation and coming back shows that rate again; names are kept
 * per channel in m_strChannelNameList the same way. ShowMenu reloads all of this from the channel
 * and global stores, so Cancel only hides and the next opening drops the edits. Save validates,
 * writes the names, then the global record, and puts the names back when the global record fails.
 */
#include "ui/setting_ts_output_rate_menu.h"

#include "foundation/common_function.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/list_delegate.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/save_failure_notice.h"
#include "ui/ts_output_rate_rules.h"
#include "ui/utf8_length_validator.h"
#include "ui/widget_palette.h"
#include "ui/widget_style_id.h"

#include <QListWidget>
#include <QRegExp>
#include <QRegExpValidator>

namespace {

// Notices of a save that could not be written.
const char NAMES_NOT_SAVED[] = "Nothing was saved: the channel names cannot be written!";
// The two notices of a failed global write: the first when the names could be put back, the second
// when they could not.
const char OUTPUT_NOT_SAVED[] = "Output settings not saved: the global settings cannot be written!";
const char ONLY_NAMES_SAVED[] = "Only the channel names were saved: the global settings cannot be written!";

// Text colour of a field: white while it can be edited, black while it is disabled.
QColor EnableColour(bool bEnable)
{
    return bEnable ? QColor(Qt::white) : QColor(Qt::black);
}

// A field of the menu: its identifier, no context menu, the text two
// pixels higher.
void InitField(QLineEdit *pField, WIDGET_STYLE_ID id)
{
    SetWidgetStyleId(pField, id);
    pField->setContextMenuPolicy(Qt::NoContextMenu);
    pField->setContentsMargins(0, -2, 0, 0);
}

// Deletes an owned object and nulls the caller's pointer, so a later call on the same pointer
// deletes nothing.
template <typename OBJECT>
void DeleteOwned(OBJECT *&pObject)
{
    delete pObject;
    pObject = nullptr;
}

} // namespace

// The widgets are members parented to the menu; the pointers start null and are filled below, and
// m_pGlobalConfig takes the global store for the menu's whole life.
CSettingTSOutputRateMenu::CSettingTSOutputRateMenu(QWidget *pParent)
    : QFrame(pParent)
    , m_QAMChooseComboBox(this)
    , m_pQAMListView(nullptr)
    , m_pQAMDelegate(nullptr)
    , m_TSOutputRateLineEdit(this)
    , m_enuQAMType(QPSK_8PSK)
    , m_pValidatorUrl(nullptr)
    , m_ChannelComboBox(this)
    , m_pChannelListView(nullptr)
    , m_pChannelDelegate(nullptr)
    , m_ChannelNameLineEdit(this)
    , m_pValidatorName(nullptr)
    , m_nLastChannelIndex(0)
    , m_SaveButton(this)
    , m_CancelButton(this)
    , m_pGlobalConfig(nullptr)
    , m_pPasswordDialog(nullptr)
    , m_TSOutputEnableButton(this)
{
    SetWidgetStyleId(this, IDW_SETTING_TS_OUTPUT_RATE_MENU);
    // Accepts digits with an optional fraction and no sign or exponent: "12" and "12.5" are
    // acceptable, while "12." is only Intermediate during typing.
    m_pValidatorUrl = new QRegExpValidator(QRegExp(QStringLiteral("^\\d+(\\.\\d+)?$"), Qt::CaseSensitive), this);

    // A list index equals the QAM_TYPE value: ShowMenu selects m_enuQAMType directly and the
    // handlers cast the index back.
    QStringList listQAMType;
    for (int i = 0; i < QAM_TYPE_NUM; ++i)
        listQAMType.append(QString::fromLatin1(g_apszQAMTypeName[i]));
    AssembleDropDown(&m_QAMChooseComboBox, IDW_QAM_COMBO_BOX, listQAMType, this, false, &m_pQAMListView,
                     &m_pQAMDelegate);
    connect(&m_QAMChooseComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSettingTSOutputRateMenu::ResponseQAMIndexChanged);
    InitField(&m_TSOutputRateLineEdit, IDW_TS_OUTPUT_RATE_LINE_EDIT);
    m_TSOutputRateLineEdit.setValidator(m_pValidatorUrl);

    // Entry i names channel i + 1 and indexes m_strChannelNameList.
    QStringList listChannel;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        listChannel.append(QStringLiteral("CH %1").arg(i + 1));
    AssembleDropDown(&m_ChannelComboBox, IDW_TS_CHANNEL_COMBO_BOX, listChannel, this, true, &m_pChannelListView,
                     &m_pChannelDelegate);
    connect(&m_ChannelComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSettingTSOutputRateMenu::ResponseChannelIndexChanged);
    InitField(&m_ChannelNameLineEdit, IDW_CHANNEL_NAME_LINEEDIT);
    // The SDT carries a service name of so many bytes and cuts the rest: the
    // field takes no more than that.
    const int nNameBytesMax = GetServiceNameBytesMax();
    m_pValidatorName = new CUtf8LengthValidator(nNameBytesMax, this);
    m_ChannelNameLineEdit.setValidator(m_pValidatorName);
    m_ChannelNameLineEdit.setPlaceholderText(QStringLiteral("max %1 bytes").arg(nNameBytesMax));
    m_ChannelNameLineEdit.setToolTip(
        QStringLiteral("Service name: at most %1 bytes of UTF-8 (accented and other non-ASCII letters take 2 to 4)")
            .arg(nNameBytesMax));

    struct tagButton {
        QPushButton *pButton;
        WIDGET_STYLE_ID id;
        void (CSettingTSOutputRateMenu::*pfnClick)();
    };
    const tagButton aButtons[] = {
        {&m_SaveButton, IDW_QAM_SAVE_BUTTON, &CSettingTSOutputRateMenu::ClickSaveButton},
        {&m_CancelButton, IDW_QAM_CANCEL_BUTTON, &CSettingTSOutputRateMenu::ClickCancelButton},
    };
    for (const tagButton &button : aButtons) {
        SetWidgetStyleId(button.pButton, button.id);
        button.pButton->setFocusPolicy(Qt::NoFocus);
        button.pButton->setDefault(true);
        connect(button.pButton, &QPushButton::clicked, this, button.pfnClick);
    }

    m_enuQAMType = QPSK_8PSK;
    // Held until the destructor; a null store leaves ShowMenu with its defaults and makes every
    // save of the global record fail.
    m_pGlobalConfig = CParseGlobalSettingConfig::NewInstance();
    // The switch keeps its on/off state in isDefault, which SetFieldStates sets and the click
    // handler and the save read.
    SetWidgetStyleId(&m_TSOutputEnableButton, IDW_TS_OUTPUT_ENABLE_BUTTON);
    m_TSOutputEnableButton.setFocusPolicy(Qt::NoFocus);
    connect(&m_TSOutputEnableButton, &QPushButton::clicked, this,
            &CSettingTSOutputRateMenu::ResponseTSOutputButtonClick);
    m_nLastChannelIndex = 0;
}

CSettingTSOutputRateMenu::~CSettingTSOutputRateMenu()
{
    // The views before their painters: a view keeps a guarded pointer to its
    // painter, not the other way round.
    DeleteOwned(m_pQAMListView);
    DeleteOwned(m_pChannelListView);
    DeleteOwned(m_pQAMDelegate);
    DeleteOwned(m_pChannelDelegate);
    m_TSOutputRateLineEdit.setValidator(nullptr);
    DeleteOwned(m_pValidatorUrl);
    m_ChannelNameLineEdit.setValidator(nullptr);
    DeleteOwned(m_pValidatorName);
    // The global store is given back only when it was obtained.
    if (nullptr != m_pGlobalConfig) {
        CParseGlobalSettingConfig::DestoryInstance();
        m_pGlobalConfig = nullptr;
    }
    DeleteOwned(m_pPasswordDialog);
}

void CSettingTSOutputRateMenu::ShowMenu()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    bool bEnable = false;
    // Defaults first: output off, QPSK_8PSK and no typed rates, kept when the global record cannot
    // be read.
    m_enuQAMType = QPSK_8PSK;
    m_strQPSK8PSKValue.clear();
    m_strOFDMValue.clear();
    m_strQAMUserSettingValue.clear();
    if (nullptr != m_pGlobalConfig && m_pGlobalConfig->GetGlobalSettingInfo(&globalSettingInfo)) {
        m_enuQAMType = globalSettingInfo.enuQAMType;
        m_strQPSK8PSKValue = globalSettingInfo.strQPSK8PSKValue;
        m_strOFDMValue = globalSettingInfo.strOFDMValue;
        m_strQAMUserSettingValue = globalSettingInfo.strQAMUserSetttingValue;
        bEnable = globalSettingInfo.bTSOutputEnable;
    }

    // When the channel store cannot be had, the names of the previous opening stay in the list.
    CParseChannelSettingConfig *pChannelConfig = CParseChannelSettingConfig::NewInstance();
    if (nullptr != pChannelConfig) {
        m_strChannelNameList.clear();
        for (const QString &strName : pChannelConfig->GetChannelName())
            m_strChannelNameList.append(GetServiceNameShown(strName));
    }
    CParseChannelSettingConfig::DestoryInstance();
    // A store without channels still leaves one (empty) name per channel.
    while (m_strChannelNameList.size() < VIDEO_DEVICE_NUM)
        m_strChannelNameList.append(QString());

    m_TSOutputEnableButton.setDefault(bEnable);
    // m_enuQAMType already holds this index, so a change signal that follows returns at the
    // handler's guard and no field text is taken as a typed rate.
    m_QAMChooseComboBox.setCurrentIndex(m_enuQAMType);
    SetRateText();
    // Likewise the index equals m_nLastChannelIndex, so the channel handler returns; the padding
    // above keeps the name lookup that follows in range.
    m_ChannelComboBox.setCurrentIndex(m_nLastChannelIndex);
    m_ChannelNameLineEdit.setText(m_strChannelNameList[m_nLastChannelIndex]);
    SetFieldStates(bEnable);
    show();
}

// The member holding the rate typed for a modulation that takes one; null for the others, whose
// text comes from GetQAMValue.
QString *CSettingTSOutputRateMenu::TypedRate(int nQAMType)
{
    switch (nQAMType) {
    case QPSK_8PSK:
        return &m_strQPSK8PSKValue;
    case OFDM:
        return &m_strOFDMValue;
    case USER_SETTING:
        return &m_strQAMUserSettingValue;
    default:
        return nullptr;
    }
}

void CSettingTSOutputRateMenu::SetRateText()
{
    const QString *pTypedRate = TypedRate(m_enuQAMType);
    m_TSOutputRateLineEdit.setText(nullptr != pTypedRate ? GetTypedRateText(*pTypedRate)
                                                         : GetQAMValue(m_enuQAMType));
}

// The switch and the enabling and colour of the modulation list, channel list and name field
// follow bEnable; the rate field also depends on the modulation.
void CSettingTSOutputRateMenu::SetFieldStates(bool bEnable)
{
    m_TSOutputEnableButton.setDefault(bEnable);
    m_QAMChooseComboBox.setEnabled(bEnable);
    m_ChannelComboBox.setEnabled(bEnable);
    m_ChannelNameLineEdit.setEnabled(bEnable);
    m_ChannelNameLineEdit.setFocusPolicy(bEnable ? Qt::StrongFocus : Qt::NoFocus);
    for (QWidget *pWidget : {static_cast<QWidget *>(&m_QAMChooseComboBox), static_cast<QWidget *>(&m_ChannelComboBox),
                             static_cast<QWidget *>(&m_ChannelNameLineEdit)})
        SetPaletteColour(pWidget, QPalette::Text, EnableColour(bEnable));
    SetRateFieldState(bEnable);
}

void CSettingTSOutputRateMenu::SetRateFieldState(bool bEnable)
{
    // The rate can be typed only while the output is on and the modulation takes a typed rate;
    // focus then goes to the rate field, otherwise to the name field, and is not moved while the
    // output is off.
    const bool bTyped = bEnable && IsTypedRateQAMType(m_enuQAMType);
    SetPaletteColour(&m_TSOutputRateLineEdit, QPalette::Text, EnableColour(bTyped));
    m_TSOutputRateLineEdit.setEnabled(bTyped);
    if (bTyped) {
        m_TSOutputRateLineEdit.setFocus();
    } else if (bEnable) {
        m_ChannelNameLineEdit.setEnabled(true);
        m_ChannelNameLineEdit.setFocus();
    }
}

void CSettingTSOutputRateMenu::ResponseQAMIndexChanged(int nQAMIndex)
{
    if (nQAMIndex == m_enuQAMType || nQAMIndex < 0 || nQAMIndex >= QAM_TYPE_NUM)
        return;
    // The rate typed for the modulation being left is kept for it.
    QString *pTypedRate = TypedRate(m_enuQAMType);
    const QString strRate = m_TSOutputRateLineEdit.text();
    // A text that ReadRateMbps reads as 0.0 leaves the kept rate as it was.
    if (nullptr != pTypedRate && 0.0 != ReadRateMbps(strRate))
        *pTypedRate = strRate;
    m_enuQAMType = static_cast<QAM_TYPE>(nQAMIndex);
    SetRateText();
    // The list can be changed by the operator only while it is enabled, that is while the output
    // is on.
    SetRateFieldState(true);
}

void CSettingTSOutputRateMenu::ResponseTSOutputButtonClick()
{
    // Flips the switch and every field with it; nothing is written until Save.
    SetFieldStates(!m_TSOutputEnableButton.isDefault());
}

void CSettingTSOutputRateMenu::ResponseChannelIndexChanged(int ChannelIndex)
{
    // Ignores a repeat of the shown channel, which covers the signal re-emitted by the
    // setCurrentIndex below, and any index without a name.
    if (ChannelIndex < 0 || ChannelIndex >= m_ChannelComboBox.count() || ChannelIndex == m_nLastChannelIndex ||
        ChannelIndex >= m_strChannelNameList.size())
        return;
    // The name typed for the channel being left is kept before the field shows the new one.
    if (m_nLastChannelIndex < m_strChannelNameList.size())
        m_strChannelNameList[m_nLastChannelIndex] = m_ChannelNameLineEdit.text();
    m_nLastChannelIndex = ChannelIndex;
    m_ChannelNameLineEdit.setText(m_strChannelNameList[ChannelIndex]);
    m_ChannelComboBox.setCurrentIndex(ChannelIndex);
    m_ChannelNameLineEdit.setEnabled(true);
    m_ChannelNameLineEdit.setFocus();
}

void CSettingTSOutputRateMenu::ClickCancelButton()
{
    // Only hides: the edits stay in members, and the next ShowMenu reloads them from the stores,
    // keeping only the chosen channel.
    hide();
}

void CSettingTSOutputRateMenu::ClickSaveButton()
{
    // The shown channel's name and the rate field are taken into the lists first, so validation
    // and writing see what is on screen.
    if (m_nLastChannelIndex < m_strChannelNameList.size())
        m_strChannelNameList[m_nLastChannelIndex] = m_ChannelNameLineEdit.text();
    const int nQAMType = m_QAMChooseComboBox.currentIndex();
    const QString strRate = m_TSOutputRateLineEdit.text();
    QString *pTypedRate = TypedRate(nQAMType);
    // Unlike a modulation change, the field text is kept here even when it reads as zero, so the
    // check below judges it.
    if (nullptr != pTypedRate)
        *pTypedRate = strRate;
    if (IsInvalidSetting(m_strChannelNameList, nQAMType, strRate))
        return;
    // A save that cannot be written says so and leaves the menu open with
    // every edit; the stores keep what their files hold.
    QStringList listStored;
    // SaveGlobalSettings fills this only when its write fails; when the global record cannot even
    // be read, the notice carries the report of the names write.
    SETTINGS_SAVE_REPORT report;
    if (!SaveChannelNames(&listStored, &report)) {
        ShowNotice(this, SaveFailureNotice(NAMES_NOT_SAVED, report));
        return;
    }
    if (!SaveGlobalSettings(nQAMType, &report)) {
        // The names written a moment ago go back, so that nothing of this
        // save is on disk; failing that, the operator is told what is.
        const bool bRestored = RestoreChannelNames(listStored);
        ShowNotice(this, SaveFailureNotice(bRestored ? OUTPUT_NOT_SAVED : ONLY_NAMES_SAVED, report));
        return;
    }
    hide();
}

bool CSettingTSOutputRateMenu::SaveChannelNames(QStringList *plistStored, SETTINGS_SAVE_REPORT *pReport)
{
    CParseChannelSettingConfig *pChannelConfig = CParseChannelSettingConfig::NewInstance();
    bool bSaved = false;
    if (nullptr != pChannelConfig) {
        *plistStored = pChannelConfig->GetChannelName();
        // Cleared first, so the report read after the write describes this write only.
        ClearSettingsSaveReport();
        bSaved = pChannelConfig->SaveChannelName(m_strChannelNameList);
        *pReport = LastSettingsSaveReport();
        // A store whose file could not be written still holds the new names:
        // put the stored ones back, so that none takes effect unsaved.
        if (!bSaved && plistStored->size() == m_strChannelNameList.size())
            pChannelConfig->SaveChannelName(*plistStored);
    }
    CParseChannelSettingConfig::DestoryInstance();
    return bSaved;
}

bool CSettingTSOutputRateMenu::RestoreChannelNames(const QStringList &listStored)
{
    CParseChannelSettingConfig *pChannelConfig = CParseChannelSettingConfig::NewInstance();
    bool bRestored = false;
    if (nullptr != pChannelConfig) {
        // True only when the old names reached the file.
        bRestored = pChannelConfig->SaveChannelName(listStored);
        // The file still holds the names just saved: so does the store.
        if (!bRestored)
            pChannelConfig->SaveChannelName(m_strChannelNameList);
    }
    CParseChannelSettingConfig::DestoryInstance();
    return bRestored;
}

bool CSettingTSOutputRateMenu::SaveGlobalSettings(int nQAMType, SETTINGS_SAVE_REPORT *pReport)
{
    // Start from the record as it is now, not as it was when the menu
    // opened: only the menu's own fields are replaced.
    GLOBAL_SETTING_INFO globalSettingInfo;
    // False, with pReport untouched, when there is no store or the record cannot be read.
    if (nullptr == m_pGlobalConfig || !m_pGlobalConfig->GetGlobalSettingInfo(&globalSettingInfo))
        return false;
    const bool bEnable = m_TSOutputEnableButton.isDefault();
    const bool bEnableChanged = globalSettingInfo.bTSOutputEnable != bEnable;
    const bool bChanged = bEnableChanged || globalSettingInfo.enuQAMType != nQAMType ||
                          globalSettingInfo.strQPSK8PSKValue != m_strQPSK8PSKValue ||
                          globalSettingInfo.strOFDMValue != m_strOFDMValue ||
                          globalSettingInfo.strQAMUserSetttingValue != m_strQAMUserSettingValue;
    // An unchanged record is not written and counts as saved.
    if (!bChanged)
        return true;
    GLOBAL_SETTING_INFO changed = globalSettingInfo;
    changed.enuQAMType = static_cast<QAM_TYPE>(nQAMType);
    changed.strQPSK8PSKValue = m_strQPSK8PSKValue;
    changed.strOFDMValue = m_strOFDMValue;
    changed.strQAMUserSetttingValue = m_strQAMUserSettingValue;
    changed.bTSOutputEnable = bEnable;
    if (!m_pGlobalConfig->SaveGlobalSettingInfo(changed)) {
        *pReport = LastSettingsSaveReport();
        // The menu holds the store for its whole life: without this the
        // unsaved values would act at the next start of encoding.
        m_pGlobalConfig->SaveGlobalSettingInfo(globalSettingInfo);
        return false;
    }
    // The signal goes only after a written change of the enable state.
    if (bEnableChanged)
        emit emitTSOutputEnable(bEnable);
    return true;
}

bool CSettingTSOutputRateMenu::IsInvalidSetting(const QStringList &listChannelName, int nQAMType,
                                                const QString &strRate)
{
    // An empty message means every rule holds; bTop is handed to ShowNotice with the message.
    const TS_OUTPUT_SETTING_ERROR error = GetTSOutputSettingError(listChannelName, nQAMType, strRate);
    if (error.strMessage.isEmpty())
        return false;
    ShowNotice(this, error.strMessage, error.bTop);
    return true;
}
