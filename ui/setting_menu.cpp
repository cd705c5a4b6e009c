/*
 * Holds the channel settings menu: a working copy of every channel's settings record, one page of
 * widgets for the current channel, and switches that turn groups of fields on or off. ShowMenu
 * loads the copy from the channel store, picks the channel and fills the page through ResetShow.
 * Changing channel writes the page back into the old channel's record with UpdateCurSettingInfo,
 * then shows the new one. A switch keeps its on state in the button's default flag, which the
 * widget code reads back as the setting. The output switches and the codec drop-down recompute the
 * encode-mode choices through UpdateCBRIBR.
 */
#include "ui/setting_menu.h"

#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/list_delegate.h"
#include "ui/password_dialog.h"
#include "ui/setting_menu_validators.h"
#include "ui/widget_palette.h"
#include "ui/widget_style_id.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>

namespace
{

// The number of entries sets how many records LoadWorkingCopy builds and which indices ShowMenu
// accepts.
const QStringList g_listChannel = {"CH 1", "CH 2", "CH 3", "CH 4", "CH 5", "CH 6", "CH 7", "CH 8"};
// Index = QUALITY_ID.
const QStringList g_listQuality = {"Super", "Ultra", "Excellent", "Good", "Fair", "Poor", "Mobile"};
// Index = CODEC_ID.
const QStringList g_listCodec = {"h264", "h265"};
// Entry 0 is udp, so a record's bUdpOrRtpAddr true maps to that entry.
const QStringList g_listUdpOrRtp = {"udp://", "rtp://"};
const int UDP_SCHEME_INDEX = 0;

// A field of a switched group: enabled and white text while the switch is on,
// disabled and black text while it is off.
void SetFieldState(QWidget *pField, bool bState)
{
    // The text colour is set through the palette, so it follows the enabled state.
    pField->setEnabled(bState);
    SetPaletteColour(pField, QPalette::Text, bState ? Qt::white : Qt::black);
}

void SetEditState(QLineEdit *pLineEdit, bool bState)
{
    SetFieldState(pLineEdit, bState);
    // Fields that are off also leave the tab order, so the keyboard cannot reach them.
    pLineEdit->setFocusPolicy(bState ? Qt::StrongFocus : Qt::NoFocus);
}

// A field's number in base 10 from its whole text; 0 when it is none.
uint32_t FieldNumber(const QLineEdit &lineEdit)
{
    bool bOk = false;
    // Empty text or text that is no unsigned decimal number fails and gives 0: "" and "-5" give 0,
    // "1500" gives 1500.
    const uint32_t nValue = lineEdit.text().toUInt(&bOk, 10);
    return bOk ? nValue : 0;
}

void ShowNumber(QLineEdit *pLineEdit, uint32_t nValue)
{
    pLineEdit->setText(QString::number(nValue));
}

// A stored value outside the drop-down's choices shows none.
void ShowChoice(QComboBox *pComboBox, int nValue)
{
    // Example: with 7 choices a stored 9 gives index -1, an empty display.
    pComboBox->setCurrentIndex(nValue >= 0 && nValue < pComboBox->count() ? nValue : -1);
}

// The drop-down's index, or the record's value when the drop-down shows none
// (a stored value outside its choices).
template <typename ENUM> ENUM ChosenIndex(const QComboBox &comboBox, ENUM eStored)
{
    // Paired with ShowChoice: a value that showed as -1 goes back into the record unchanged
    // instead of being overwritten.
    return comboBox.currentIndex() < 0 ? eStored : static_cast<ENUM>(comboBox.currentIndex());
}

} // namespace

CSettingMenu::CSettingMenu(QWidget *pParent)
    : QFrame(pParent)
    , m_ChannelComboBox(this)
    , m_pChannelListView(nullptr)
    , m_pChannelDelegate(nullptr)
    , m_QualityComboBox(this)
    , m_pQualityListView(nullptr)
    , m_pQualityDelegate(nullptr)
    , m_CodecComboBox(this)
    , m_pCodecListView(nullptr)
    , m_pCodecDelegate(nullptr)
    , m_RtmpEnableButton1(this)
    , m_RtmpUrlLineEdit1(this)
    , m_RtmpAudioDelay1(this)
    , m_HTTPEnableButton(this)
    , m_HTTPIPLineEdit(this)
    , m_HTTPNameLineEdit(this)
    , m_HTTPAudioDelay(this)
    , m_UdpEnableButton(this)
    , m_UdpComboBox(this)
    , m_pUdpOrRtpListView(nullptr)
    , m_pUdpOrRtpDelegate(nullptr)
    , m_UdpIPLineEdit(this)
    , m_UdpPortLineEdit(this)
    , m_UdpAudioDelay(this)
    , m_pOutput50_60Button(nullptr)
    , m_pOutput25_30Button(nullptr)
    , m_SaveButton(this)
    , m_CancelButton(this)
    , m_pValidatorIp(nullptr)
    , m_pValidatorAudioDelay(nullptr)
    , m_pValidatorPort(nullptr)
    , m_AddLogoEnableButton(this)
    , m_LogoXLineEdit(this)
    , m_LogoYLineEdit(this)
    , m_pValidatorX(nullptr)
    , m_pValidatorY(nullptr)
    , m_ErasureAreaEnableButton(this)
    , m_ErasureAreaXLineEdit(this)
    , m_ErasureAreaYLineEdit(this)
    , m_ErasureAreaWLineEdit(this)
    , m_ErasureAreaHLineEdit(this)
    , m_nCurIndex(0)
    , m_eCurOutputVideoFormat(OUTPUT_50_60)
    , m_pPasswordDialog(nullptr)
    , m_SwitchCBRWithVBRComboBox(this)
    , m_pSwitchCBRWithVBRListView(nullptr)
    , m_pSwitchCBRWithVBRDelegate(nullptr)
    , m_pValidatorTSAudioDelay(nullptr)
    , m_pPasswordShield(nullptr)
    , m_bEncoderParPending(false)
{
    // The validators come first because the group setup hands them to the line edits; before this
    // they are null, and a null validator is not set.
    SetWidgetStyleId(this, IDW_SETTING_MENU);
    InitValidators();
    InitEncoderGroup();
    InitRtmpGroup();
    InitHttpGroup();
    InitUdpGroup();
    InitOutputChoices();
    InitLogoGroup();
    InitErasureGroup();
    InitSaveCancel();
    InitEncodeMode();
}

CSettingMenu::~CSettingMenu()
{
    // Deleting a QObject detaches it from its parent, so the frame's own cleanup of its children
    // does not meet these objects again.
    delete m_pPasswordDialog;
    m_pPasswordDialog = nullptr;
    delete m_pPasswordShield;
    m_pPasswordShield = nullptr;
    QListWidget **appListView[] = {&m_pChannelListView, &m_pQualityListView, &m_pCodecListView,
                                   &m_pUdpOrRtpListView, &m_pSwitchCBRWithVBRListView};
    for (QListWidget **ppListView : appListView) {
        delete *ppListView;
        *ppListView = nullptr;
    }
    CListDelegate **appDelegate[] = {&m_pChannelDelegate, &m_pQualityDelegate, &m_pCodecDelegate,
                                     &m_pUdpOrRtpDelegate, &m_pSwitchCBRWithVBRDelegate};
    for (CListDelegate **ppDelegate : appDelegate) {
        delete *ppDelegate;
        *ppDelegate = nullptr;
    }
    QValidator **appValidator[] = {&m_pValidatorIp, &m_pValidatorAudioDelay, &m_pValidatorPort,
                                   &m_pValidatorX, &m_pValidatorY, &m_pValidatorTSAudioDelay};
    for (QValidator **ppValidator : appValidator) {
        delete *ppValidator;
        *ppValidator = nullptr;
    }
}

void CSettingMenu::InitValidators()
{
    // Each validator takes this menu as its parent. The ranges come from the limits of the
    // settings code.
    m_pValidatorAudioDelay = new CNumberValidator(0, RTMP_AUDIO_DELAY_MAX_MS, this);
    m_pValidatorTSAudioDelay = new CNumberValidator(0, TS_AUDIO_DELAY_MAX_MS, this);
    m_pValidatorIp = new CIPv4Validator(this);
    m_pValidatorPort = new CNumberValidator(UDP_PORT_MIN, UDP_PORT_MAX, this);
    // The X and Y validators also serve the erasure area's width and height.
    m_pValidatorX = new CNumberValidator(0, PICTURE_WIDTH_MAX, this);
    m_pValidatorY = new CNumberValidator(0, PICTURE_HEIGHT_MAX, this);
}

void CSettingMenu::InitLineEdit(QLineEdit *pLineEdit, int nStyleId, const QValidator *pValidator)
{
    pLineEdit->setProperty(WIDGET_STYLE_ID_PROPERTY, nStyleId);
    pLineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    pLineEdit->setContentsMargins(0, -2, 0, 0);
    // Without a validator the field takes any text, as the RTMP address and the HTTP name do.
    if (nullptr != pValidator)
        pLineEdit->setValidator(pValidator);
}

void CSettingMenu::InitSwitch(QPushButton *pButton, int nStyleId)
{
    // Switches take no focus, so the keyboard cannot toggle them.
    pButton->setProperty(WIDGET_STYLE_ID_PROPERTY, nStyleId);
    pButton->setFocusPolicy(Qt::NoFocus);
}

void CSettingMenu::InitEncoderGroup()
{
    // The menu owns the list view and the delegate; true makes the pop-up borderless.
    AssembleDropDown(&m_ChannelComboBox, IDW_CHANNEL_COMBO_BOX, g_listChannel, this, true, &m_pChannelListView,
                     &m_pChannelDelegate);
    // Changing channel writes back the page and shows the other record.
    connect(&m_ChannelComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSettingMenu::ResponseChannelIndexChanged);
    AssembleDropDown(&m_QualityComboBox, IDW_QUALITY_COMBO_BOX, g_listQuality, this, true, &m_pQualityListView,
                     &m_pQualityDelegate);
    AssembleDropDown(&m_CodecComboBox, IDW_CODEC_COMBO_BOX, g_listCodec, this, true, &m_pCodecListView,
                     &m_pCodecDelegate);
    // A codec change recomputes the encode-mode list.
    connect(&m_CodecComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSettingMenu::ResponseCodecChanged);
}

void CSettingMenu::InitRtmpGroup()
{
    InitSwitch(&m_RtmpEnableButton1, IDW_RTMP_ENABLE_BUTTON1);
    connect(&m_RtmpEnableButton1, &QPushButton::clicked, this, &CSettingMenu::ResponseRtmpButtonClick1);
    InitLineEdit(&m_RtmpUrlLineEdit1, IDW_RTMP_URL_LINE_EDIT1, nullptr);
    InitLineEdit(&m_RtmpAudioDelay1, IDW_RTMP_AUDIO_DELAY_LINE_EDIT1, m_pValidatorAudioDelay);
    // The groups start off until ResetShow shows a real record.
    SetRtmpState1(false);
}

void CSettingMenu::InitHttpGroup()
{
    InitSwitch(&m_HTTPEnableButton, IDW_HTTP_ENABLE);
    connect(&m_HTTPEnableButton, &QPushButton::clicked, this, &CSettingMenu::ResponseHTTPButtonClick);
    InitLineEdit(&m_HTTPIPLineEdit, IDW_HTTP_IP_LINEEDIT, m_pValidatorIp);
    // The HTTP address field is always disabled and unfocused: it shows the local address,
    // SetHTTPState leaves it alone, and UpdateCurSettingInfo never reads it.
    SetFieldState(&m_HTTPIPLineEdit, false);
    m_HTTPIPLineEdit.setFocusPolicy(Qt::NoFocus);
    InitLineEdit(&m_HTTPNameLineEdit, IDW_HTTP_NAME_LINEEDIT, nullptr);
    InitLineEdit(&m_HTTPAudioDelay, IDW_HTTP_AUDIO_DELAY_LINE_EDIT, m_pValidatorTSAudioDelay);
    SetHTTPState(false);
}

void CSettingMenu::InitUdpGroup()
{
    InitSwitch(&m_UdpEnableButton, IDW_UDP_OR_RTP_ENABLE_BUTTON);
    connect(&m_UdpEnableButton, &QPushButton::clicked, this, &CSettingMenu::ResponseUpdOrRtpButtonClick);
    AssembleDropDown(&m_UdpComboBox, IDW_UDP_OR_RTP_COMBO_BOX, g_listUdpOrRtp, this, true, &m_pUdpOrRtpListView,
                     &m_pUdpOrRtpDelegate);
    InitLineEdit(&m_UdpIPLineEdit, IDW_IP_LINEEDIT, m_pValidatorIp);
    InitLineEdit(&m_UdpPortLineEdit, IDW_PORT_LINEEDIT, m_pValidatorPort);
    InitLineEdit(&m_UdpAudioDelay, IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT, m_pValidatorTSAudioDelay);
    SetUdpState(false);
}

void CSettingMenu::InitLogoGroup()
{
    InitSwitch(&m_AddLogoEnableButton, IDW_ADD_LOGO_ENABLE_BUTTON);
    connect(&m_AddLogoEnableButton, &QPushButton::clicked, this, &CSettingMenu::ResponseAddLogoButtonClick);
    InitLineEdit(&m_LogoXLineEdit, IDW_LOGO_X_LINE_EDIT, m_pValidatorX);
    InitLineEdit(&m_LogoYLineEdit, IDW_LOGO_Y_LINE_EDIT, m_pValidatorY);
}

void CSettingMenu::InitErasureGroup()
{
    InitSwitch(&m_ErasureAreaEnableButton, IDW_ERASURE_AREA_ENABLE_BUTTON);
    connect(&m_ErasureAreaEnableButton, &QPushButton::clicked, this,
            &CSettingMenu::ResponseErasureAreaButtonClick);
    InitLineEdit(&m_ErasureAreaXLineEdit, IDW_ERASURE_AREA_X_LINE_EDIT, m_pValidatorX);
    InitLineEdit(&m_ErasureAreaYLineEdit, IDW_ERASURE_AREA_Y_LINE_EDIT, m_pValidatorY);
    InitLineEdit(&m_ErasureAreaWLineEdit, IDW_ERASURE_AREA_W_LINE_EDIT, m_pValidatorX);
    InitLineEdit(&m_ErasureAreaHLineEdit, IDW_ERASURE_AREA_H_LINE_EDIT, m_pValidatorY);
}

void CSettingMenu::InitSaveCancel()
{
    InitSwitch(&m_SaveButton, IDW_SAVE_BUTTON);
    m_SaveButton.setDefault(true);
    connect(&m_SaveButton, &QPushButton::clicked, this, &CSettingMenu::ClickSaveButton);
    InitSwitch(&m_CancelButton, IDW_CANCEL_BUTTON);
    m_CancelButton.setDefault(true);
    connect(&m_CancelButton, &QPushButton::clicked, this, &CSettingMenu::ClickCancelButton);
}

void CSettingMenu::ShowMenu(int nCurIndex, bool bH265)
{
    // An index outside the channel list leaves the menu hidden and loads nothing.
    if (nCurIndex < 0 || nCurIndex >= m_ChannelComboBox.count())
        return;
    LoadWorkingCopy();
    GLOBAL_SETTING_INFO globalSettingInfo;
    // The encode mode comes from the global settings; when that copy cannot be had, the
    // drop-down's current index is kept.
    const int nMode = GetGlobalSettingCopy(&globalSettingInfo) ? globalSettingInfo.nEncodeMode
                                                               : m_SwitchCBRWithVBRComboBox.currentIndex();
    SetEncodeModeList(bH265, nMode);
    // m_nCurIndex is set before the combo box moves, so ResponseChannelIndexChanged sees the same
    // index and returns. It therefore does not write the page's old widgets into the freshly
    // loaded copy; ResetShow fills the page instead.
    m_nCurIndex = static_cast<unsigned int>(nCurIndex);
    m_ChannelComboBox.setCurrentIndex(nCurIndex);
    ResetShow();
    show();
}

void CSettingMenu::LoadWorkingCopy()
{
    // One record per channel entry, in channel order.
    const int nCount = m_ChannelComboBox.count();
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    if (nullptr != pConfig) {
        QVector<tagChannelSettingInfo> vecInfo;
        for (int n = 1; n <= nCount; ++n) {
            tagChannelSettingInfo info;
            // Channel numbers start at 1, so entry n - 1 holds channel n.
            if (!pConfig->GetChannelSettingInfo(static_cast<unsigned int>(n), &info, true)) {
                // Shown with the defaults; a save of it is refused by the store.
                info = tagChannelSettingInfo();
                info.nChannelNum = static_cast<uint32_t>(n);
            }
            vecInfo.append(info);
        }
        // The copy is replaced as a whole only when the store is there; otherwise the copy from an
        // earlier opening stays.
        m_vecCurSettingInfo = vecInfo;
        // The store instance is released right after the read.
        CParseChannelSettingConfig::DestoryInstance();
    }
    // Without the store at the first opening: defaults, so that every
    // channel has a record to show.
    while (m_vecCurSettingInfo.size() < nCount) {
        tagChannelSettingInfo info;
        // The channel number is the position plus one, so the third record gets 3;
        // UpdateCurSettingInfo checks this.
        info.nChannelNum = static_cast<uint32_t>(m_vecCurSettingInfo.size() + 1);
        m_vecCurSettingInfo.append(info);
    }
}

void CSettingMenu::ResetShow()
{
    // An index past the copy shows nothing and leaves the page as it was.
    if (m_nCurIndex >= static_cast<unsigned int>(m_vecCurSettingInfo.size()))
        return;
    // A copy of the record: showing it never changes the working copy.
    const tagChannelSettingInfo info = m_vecCurSettingInfo[static_cast<int>(m_nCurIndex)];
    ShowChoice(&m_QualityComboBox, info.enuQuality);
    {
        // Showing another channel does not recompute the encode-mode list.
        const QSignalBlocker blocker(&m_CodecComboBox);
        ShowChoice(&m_CodecComboBox, info.enuCodec);
    }

    m_RtmpEnableButton1.setDefault(info.bRtmpEnable1);
    // The address goes through RtmpAddressForEditing for the field, and comes back through
    // RtmpAddressFromEditing, which also gets the old address.
    m_RtmpUrlLineEdit1.setText(RtmpAddressForEditing(info.strRtmpAddr1));
    ShowNumber(&m_RtmpAudioDelay1, info.nRtmpAudioDelay1);
    SetRtmpState1(info.bRtmpEnable1);

    m_HTTPEnableButton.setDefault(info.bHttpEnable);
    // The field shows the local address, not a value from the record.
    m_HTTPIPLineEdit.setText(g_strLocalIP);
    m_HTTPNameLineEdit.setText(info.strUrlChannelName);
    ShowNumber(&m_HTTPAudioDelay, info.nHTTPAudioDelay);
    SetHTTPState(info.bHttpEnable);

    m_UdpEnableButton.setDefault(info.bUdpOrRtpEnable);
    // true selects udp (entry 0) and false selects rtp (entry 1).
    m_UdpComboBox.setCurrentIndex(info.bUdpOrRtpAddr ? UDP_SCHEME_INDEX : 1);
    m_UdpIPLineEdit.setText(info.strUdpOrRtpIp);
    ShowNumber(&m_UdpPortLineEdit, info.nUdpOrRtpPort);
    ShowNumber(&m_UdpAudioDelay, info.nUdpOrRtpAudioDelay);
    SetUdpState(info.bUdpOrRtpEnable);

    // The stored number is cast to the format enum, and SetVideoFormatCheckButton then marks the
    // matching button.
    m_eCurOutputVideoFormat = static_cast<OUTPUT_VIDEO_FORMAT>(info.nOutputVideoFormat);
    SetVideoFormatCheckButton();

    SetAddLogoState(info.bAddLogoEnable);
    ShowNumber(&m_LogoXLineEdit, info.nLogoX);
    ShowNumber(&m_LogoYLineEdit, info.nLogoY);

    SetErasureAreaState(info.bErasureAreaEnable);
    ShowNumber(&m_ErasureAreaXLineEdit, info.nErasureAreaX);
    ShowNumber(&m_ErasureAreaYLineEdit, info.nErasureAreaY);
    ShowNumber(&m_ErasureAreaWLineEdit, info.nErasureAreaW);
    ShowNumber(&m_ErasureAreaHLineEdit, info.nErasureAreaH);
}

void CSettingMenu::UpdateCurSettingInfo()
{
    if (m_nCurIndex >= static_cast<unsigned int>(m_vecCurSettingInfo.size()))
        return;
    tagChannelSettingInfo &info = m_vecCurSettingInfo[static_cast<int>(m_nCurIndex)];
    // A record whose channel number does not match its position is left untouched.
    if (info.nChannelNum != m_nCurIndex + 1)
        return;
    // ChosenIndex keeps a stored value that was out of range.
    info.enuQuality = ChosenIndex(m_QualityComboBox, info.enuQuality);
    info.enuCodec = ChosenIndex(m_CodecComboBox, info.enuCodec);

    // A switch's default flag is its on state, as the Set*State methods keep it.
    info.bRtmpEnable1 = m_RtmpEnableButton1.isDefault();
    info.strRtmpAddr1 = RtmpAddressFromEditing(m_RtmpUrlLineEdit1.text(), info.strRtmpAddr1);
    // An empty or unreadable number field is stored as 0.
    info.nRtmpAudioDelay1 = FieldNumber(m_RtmpAudioDelay1);

    info.bHttpEnable = m_HTTPEnableButton.isDefault();
    // simplified() trims the name and collapses inner runs of whitespace: "  my   cam " becomes
    // "my cam".
    info.strUrlChannelName = m_HTTPNameLineEdit.text().simplified();
    info.nHTTPAudioDelay = FieldNumber(m_HTTPAudioDelay);

    info.bUdpOrRtpEnable = m_UdpEnableButton.isDefault();
    info.bUdpOrRtpAddr = UDP_SCHEME_INDEX == m_UdpComboBox.currentIndex();
    info.strUdpOrRtpIp = m_UdpIPLineEdit.text();
    info.nUdpOrRtpPort = FieldNumber(m_UdpPortLineEdit);
    info.nUdpOrRtpAudioDelay = FieldNumber(m_UdpAudioDelay);

    // When neither format button is marked, the stored format stays as it was.
    if (m_pOutput50_60Button->isDefault())
        info.nOutputVideoFormat = OUTPUT_50_60;
    else if (m_pOutput25_30Button->isDefault())
        info.nOutputVideoFormat = OUTPUT_25_30;

    info.bAddLogoEnable = m_AddLogoEnableButton.isDefault();
    info.nLogoX = FieldNumber(m_LogoXLineEdit);
    info.nLogoY = FieldNumber(m_LogoYLineEdit);

    info.bErasureAreaEnable = m_ErasureAreaEnableButton.isDefault();
    info.nErasureAreaX = FieldNumber(m_ErasureAreaXLineEdit);
    info.nErasureAreaY = FieldNumber(m_ErasureAreaYLineEdit);
    info.nErasureAreaW = FieldNumber(m_ErasureAreaWLineEdit);
    info.nErasureAreaH = FieldNumber(m_ErasureAreaHLineEdit);
}

void CSettingMenu::SetRtmpState1(bool bState)
{
    m_RtmpEnableButton1.setDefault(bState);
    SetEditState(&m_RtmpUrlLineEdit1, bState);
    SetEditState(&m_RtmpAudioDelay1, bState);
}

void CSettingMenu::SetHTTPState(bool bState)
{
    m_HTTPEnableButton.setDefault(bState);
    SetEditState(&m_HTTPNameLineEdit, bState);
    SetEditState(&m_HTTPAudioDelay, bState);
}

void CSettingMenu::SetUdpState(bool bState)
{
    m_UdpEnableButton.setDefault(bState);
    SetFieldState(&m_UdpComboBox, bState);
    SetEditState(&m_UdpIPLineEdit, bState);
    SetEditState(&m_UdpPortLineEdit, bState);
    SetEditState(&m_UdpAudioDelay, bState);
}

void CSettingMenu::SetAddLogoState(bool bState)
{
    m_AddLogoEnableButton.setDefault(bState);
    SetFieldState(&m_LogoXLineEdit, bState);
    SetFieldState(&m_LogoYLineEdit, bState);
}

void CSettingMenu::SetErasureAreaState(bool bState)
{
    m_ErasureAreaEnableButton.setDefault(bState);
    // The erasure area's four fields follow its switch together.
    for (QLineEdit *pLineEdit :
         {&m_ErasureAreaXLineEdit, &m_ErasureAreaYLineEdit, &m_ErasureAreaWLineEdit, &m_ErasureAreaHLineEdit})
        SetFieldState(pLineEdit, bState);
}

// Reads the current channel's record in the working copy, not the switches on the page; pbExcept
// names the one flag not to count. An index past the copy gives false.
bool CSettingMenu::HasOtherOutputOn(bool tagChannelSettingInfo::*pbExcept) const
{
    if (m_nCurIndex >= static_cast<unsigned int>(m_vecCurSettingInfo.size()))
        return false;
    return IsAnyOutputOn(m_vecCurSettingInfo[static_cast<int>(m_nCurIndex)], pbExcept);
}

void CSettingMenu::ResponseChannelIndexChanged(int ChannelIndex)
{
    // A cleared combo box (-1) and the channel already shown are ignored; this is also what keeps
    // ShowMenu's setCurrentIndex from writing back.
    if (ChannelIndex < 0 || static_cast<unsigned int>(ChannelIndex) == m_nCurIndex)
        return;
    // The edits of the channel being left stay in the working copy.
    UpdateCurSettingInfo();
    m_nCurIndex = static_cast<unsigned int>(ChannelIndex);
    ResetShow();
    update();
}

void CSettingMenu::ResponseRtmpButtonClick1()
{
    // The new state is the opposite of the default flag. Example: RTMP off, click gives on, and
    // UpdateCBRIBR gets true whatever the other outputs of the record hold.
    const bool bState = !m_RtmpEnableButton1.isDefault();
    SetRtmpState1(bState);
    UpdateCBRIBR(bState || HasOtherOutputOn(&tagChannelSettingInfo::bRtmpEnable1));
}

void CSettingMenu::ResponseHTTPButtonClick()
{
    const bool bState = !m_HTTPEnableButton.isDefault();
    SetHTTPState(bState);
    UpdateCBRIBR(bState || HasOtherOutputOn(&tagChannelSettingInfo::bHttpEnable));
}

void CSettingMenu::ResponseUpdOrRtpButtonClick()
{
    const bool bState = !m_UdpEnableButton.isDefault();
    SetUdpState(bState);
    UpdateCBRIBR(bState || HasOtherOutputOn(&tagChannelSettingInfo::bUdpOrRtpEnable));
}

void CSettingMenu::ResponseCodecChanged(int)
{
    // A null exception counts every output of the record.
    UpdateCBRIBR(HasOtherOutputOn(nullptr));
}

void CSettingMenu::ResponseAddLogoButtonClick()
{
    // The logo and erasure switches only enable their fields; they do not touch the encode mode.
    SetAddLogoState(!m_AddLogoEnableButton.isDefault());
}

void CSettingMenu::ResponseErasureAreaButtonClick()
{
    SetErasureAreaState(!m_ErasureAreaEnableButton.isDefault());
}
