/*
 * Creates the control widgets of CProcessImage and reacts to clicks on them and on the stream
 * tiles. Several buttons keep their on/off state in Qt's default property: start or stop,
 * auto-start, and whether the composite preview is shown. Everyone else reads that state back from
 * the buttons. Most handlers do nothing while the settings menu, the URL list or the TS output
 * rate menu is open. A single press on a tile while stopped opens the settings menu after a delay.
 * A double click cancels that delay and switches between the tile grid and one stream. The Init
 * methods only create what is missing, so calling one twice adds no second widget or connection.
 */
#include "app/process_image.h"

#include "app/control_widgets.h"
#include "app/controls_rules.h"
#include "app/global.h"
#include "app/stream_rect.h"
#include "capture/video_capture_device.h"
#include "encode/pipeline/pipeline_log.h"
#include "foundation/common_function.h"
#include "foundation/parse_global_setting_config.h"
#include "stream/mux/send_ts.h"
#include "ui/marquee_label.h"
#include "ui/message_box.h"
#include "ui/setting_menu.h"
#include "ui/setting_ts_output_rate_menu.h"
#include "ui/url_list.h"

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPushButton>

#include <string>

// The error-stream line of a missing pointer, then out of a void function.
#define RETURN_IF_NULL(p)                                                                                              \
    do {                                                                                                               \
        if (nullptr == (p)) {                                                                                          \
            PIPE_ERROR(MFX_ERR_NULL_PTR, std::string(#p) + " pointer is NULL");                                        \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

namespace {

// Long enough for the second press of a double click to arrive and stop the timer before the menu
// opens.
const int SHOW_SETTING_MENU_DELAY_MS = 400;
const char *const INFO_TEXT_COLOUR = "#ffff00";
const char *const AUTO_START_ON_COLOUR = "#ffffff";
const char *const AUTO_START_OFF_COLOUR = "#c0c0c0";

// The label gets a 12-point font with weight 75 (Qt 5's bold) and the given text colour. It is
// placed and sized by its style id.
QLabel *NewBoldLabel(QWidget *pParent, WIDGET_STYLE_ID id, const char *pszColour)
{
    QLabel *pLabel = NewControlLabel(pParent, id);
    QFont font = pLabel->font();
    font.setPointSize(12);
    font.setWeight(75);
    pLabel->setFont(font);
    SetTextColour(pLabel, QColor(pszColour));
    return pLabel;
}

// The label's colour alone tells the saved auto-start state; the label text never changes.
const char *AutoStartLabelColour(bool bAutoStart)
{
    return bAutoStart ? AUTO_START_ON_COLOUR : AUTO_START_OFF_COLOUR;
}

// A pop-up is open from its show() to its hide(), also while the window
// itself is minimised.
bool IsOpen(const QWidget *pWidget)
{
    return nullptr != pWidget && !pWidget->isHidden();
}

} // namespace

// ---- Creation

void CProcessImage::InitURLButton()
{
    // The clicked connection is made only when the button is first created, so repeated calls
    // cannot connect it twice.
    if (nullptr != m_pURLButton)
        return;
    m_pURLButton = NewControlButton(this, IDW_URL_BUTTON);
    connect(m_pURLButton, &QPushButton::clicked, this, &CProcessImage::URLButtonClicked);
}

void CProcessImage::InitInfoButton()
{
    // The info label is created here but starts in whatever visibility NewBoldLabel gives it.
    // InfoButtonClicked toggles it from there.
    if (nullptr == m_pInfoButton) {
        m_pInfoButton = NewControlButton(this, IDW_INFO_BUTTON);
        connect(m_pInfoButton, &QPushButton::clicked, this, &CProcessImage::InfoButtonClicked);
    }
    if (nullptr == m_pInfoLabel)
        m_pInfoLabel = NewBoldLabel(this, IDW_INFO_LABEL, INFO_TEXT_COLOUR);
}

void CProcessImage::InitAutoStartButtonAndLabel()
{
    // If the global settings cannot be copied, neither widget is created. Later code treats a
    // missing auto-start button as auto-start off.
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (!GetGlobalSettingCopy(&globalSettingInfo))
        return;
    if (nullptr == m_pAutoStartButton) {
        m_pAutoStartButton = NewControlButton(this, IDW_AUTOSTART_BUTTON);
        m_pAutoStartButton->setDefault(globalSettingInfo.bAutoStart);
        connect(m_pAutoStartButton, &QPushButton::clicked, this, &CProcessImage::AutoStartButtonClicked);
    }
    if (nullptr == m_pAutoStartLabel) {
        // The button is created first because the label's colour is taken from the button's state.
        m_pAutoStartLabel =
            NewBoldLabel(this, IDW_AUTOSTART_LABEL, AutoStartLabelColour(m_pAutoStartButton->isDefault()));
        m_pAutoStartLabel->setText("AutoStart");
    }
}

void CProcessImage::InitStartStopButton(bool bStart)
{
    // Exactly one of the two buttons starts as default. If the buttons already exist, bStart is
    // ignored and their current state is kept.
    if (nullptr == m_pStartButton) {
        m_pStartButton = NewControlButton(this, IDW_START_BUTTON);
        m_pStartButton->setDefault(bStart);
        connect(m_pStartButton, &QPushButton::clicked, this, &CProcessImage::StartButtonClicked);
    }
    if (nullptr == m_pStopButton) {
        m_pStopButton = NewControlButton(this, IDW_STOP_BUTTON);
        m_pStopButton->setDefault(!bStart);
        connect(m_pStopButton, &QPushButton::clicked, this, &CProcessImage::StopButtonClicked);
    }
    // The stopped flag follows the start button, so it is true whenever Start is the active
    // choice.
    m_bEncodingStopped = m_pStartButton->isDefault();
}

void CProcessImage::InitRuntimeLabel()
{
    if (nullptr != m_pRuntimeLabel)
        return;
    m_pRuntimeLabel = NewControlLabel(this, IDW_TIME_LABEL);
    m_pRuntimeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The runtime timer is connected only with the label's first creation, so RefreshTime runs
    // once per timeout.
    connect(&m_RefreshTime, &QTimer::timeout, this, &CProcessImage::RefreshTime);
}

void CProcessImage::InitStateShowButton()
{
    if (nullptr != m_pStateShowButton)
        return;
    // The marquee label starts hidden and gets its text at once from SetStateShowText.
    m_pStateShowButton = new CMarqueeLabel(this);
    SetWidgetStyleId(m_pStateShowButton, IDW_LOG_TEXT_BUTTON);
    m_pStateShowButton->hide();
    SetStateShowText();
}

void CProcessImage::InitCompositionShowButton()
{
    if (nullptr != m_pShowCompositeButton)
        return;
    // Create the auto-start button first if its state should count. Without it, the preview is
    // shown.
    m_pShowCompositeButton = NewControlButton(this, IDW_COMPOSITE_SHOW_BUTTON);
    // Shown unless the program starts encoding by itself.
    m_pShowCompositeButton->setDefault(nullptr == m_pAutoStartButton || !m_pAutoStartButton->isDefault());
    connect(m_pShowCompositeButton, &QPushButton::clicked, this, &CProcessImage::IsShowComposite);
}

bool CProcessImage::IsEncoding() const
{
    // The stop button is default exactly while encoding runs, as IsStartButtonClicked swaps the
    // two.
    return nullptr != m_pStopButton && m_pStopButton->isDefault();
}

// ---- Visibility

bool CProcessImage::IsOtherChildMenuShow()
{
    // Any one open pop-up is enough to block the handlers that check this.
    return IsOpen(m_pSettingMenu) || IsOpen(m_pUrlList) || IsOpen(m_pSettingTSOutputRateMenu);
}

void CProcessImage::SetOtherButtonVisible(bool bVisible)
{
    // Only widgets whose visibility actually differs are changed, and null ones, not yet created,
    // are skipped.
    QWidget *const apGroup[] = {m_pStateShowButton,    m_pStartButton, m_pStopButton,      m_pRuntimeLabel,
                                m_pShowCompositeButton, m_pURLButton,   m_pAutoStartButton, m_pAutoStartLabel};
    for (QWidget *pWidget : apGroup) {
        if (nullptr != pWidget && pWidget->isHidden() == bVisible)
            pWidget->setVisible(bVisible);
    }
    // The frame labels are members, not pointers, so they are always present and set without a
    // check.
    QWidget *const apFrames[] = {&m_LogFrameLabel, &m_ItemFrameLabel, &m_STM32IDLabel, &m_VersionLabel};
    for (QWidget *pWidget : apFrames)
        pWidget->setVisible(bVisible);

    if (!g_bIsSupportTSOutput)
        return;
    if (nullptr != m_pSetTSPlaySpeedButton) {
        if (bVisible) {
            // The TS speed button's object name is set to HILIGHT or DARK, by whether TS output is
            // enabled, before it is shown and repainted.
            m_pSetTSPlaySpeedButton->setObjectName(QString::number(IsTSOutputEnable() ? HILIGHT : DARK));
            m_pSetTSPlaySpeedButton->show();
            m_pSetTSPlaySpeedButton->update();
        } else {
            m_pSetTSPlaySpeedButton->hide();
        }
    }
    SetQPLabelVisible(bVisible);
}

// ---- Buttons

void CProcessImage::URLButtonClicked()
{
    // Only one pop-up is open at a time, so a click while another is open is ignored.
    if (IsOtherChildMenuShow())
        return;
    // The list is created once and reused on later clicks.
    if (nullptr == m_pUrlList)
        m_pUrlList = new CUrlList(this);
    // Centred once it has its size from the style, which it gets when shown.
    m_pUrlList->Show();
    MoveToParentCentre(m_pUrlList);
}

void CProcessImage::InfoButtonClicked()
{
    // Each click flips the label between shown and hidden.
    if (nullptr != m_pInfoLabel)
        m_pInfoLabel->setVisible(m_pInfoLabel->isHidden());
}

void CProcessImage::AutoStartButtonClicked()
{
    // The new state is the opposite of the saved one. The button and label change only when the
    // save succeeds. A note, if any, is shown whether or not the save succeeded.
    if (IsOtherChildMenuShow() || nullptr == m_pAutoStartButton)
        return;
    // The switch shows what is saved: it acts at the next program start.
    const bool bAutoStart = !m_pAutoStartButton->isDefault();
    QString strNote;
    if (SaveAutoStart(bAutoStart, &strNote)) {
        m_pAutoStartButton->setDefault(bAutoStart);
        if (nullptr != m_pAutoStartLabel)
            SetTextColour(m_pAutoStartLabel, QColor(AutoStartLabelColour(bAutoStart)));
    }
    if (!strNote.isEmpty())
        ShowNotice(this, strNote);
}

// pstrNote must not be null; it is written on every failure. On success it is written only when
// the replaced file was kept, and otherwise left untouched.
bool CProcessImage::SaveAutoStart(bool bAutoStart, QString *pstrNote)
{
    CParseGlobalSettingConfig *pGlobalConfig = CParseGlobalSettingConfig::NewInstance();
    GLOBAL_SETTING_INFO globalSettingInfo;
    // The store instance is destroyed on every path after NewInstance succeeded, including this
    // early failure.
    if (nullptr == pGlobalConfig || !pGlobalConfig->GetGlobalSettingInfo(&globalSettingInfo)) {
        if (nullptr != pGlobalConfig)
            CParseGlobalSettingConfig::DestoryInstance();
        *pstrNote = "AutoStart not saved: the global settings cannot be had.";
        return false;
    }
    // Only bAutoStart changes; every other field is saved as read.
    GLOBAL_SETTING_INFO changed = globalSettingInfo;
    changed.bAutoStart = bAutoStart;
    const bool bSaved = pGlobalConfig->SaveGlobalSettingInfo(changed);
    // The report is taken straight after the first save, before the restoring save can replace it.
    // The note therefore describes the failed write.
    const SETTINGS_SAVE_REPORT report = LastSettingsSaveReport();
    // A store whose file could not be written still holds the new record:
    // put the stored one back, so that no later save writes it unnoticed.
    if (!bSaved)
        pGlobalConfig->SaveGlobalSettingInfo(globalSettingInfo);
    CParseGlobalSettingConfig::DestoryInstance();
    if (!bSaved)
        *pstrNote = "AutoStart not saved: " + report.strError + ".";
    else if (!report.strKeptFile.isEmpty())
        *pstrNote = "AutoStart saved. The file it replaced is kept as " + report.strKeptFile + ".";
    return bSaved;
}

// Flips the composite preview's on/off state and repaints the widget so the change shows at once.
void CProcessImage::IsShowComposite()
{
    if (IsOtherChildMenuShow())
        return;
    RETURN_IF_NULL(m_pShowCompositeButton);
    m_pShowCompositeButton->setDefault(!m_pShowCompositeButton->isDefault());
    update();
}

// Shows the current minute count, then advances it for the next tick. Starting or stopping resets
// it to 0 and calls this at once, so the label shows 0 and the next 60-second tick shows 1.
void CProcessImage::RefreshTime()
{
    if (nullptr != m_pRuntimeLabel)
        m_pRuntimeLabel->setText(RuntimeClockText(m_nTimeMin));
    ++m_nTimeMin;
}

// ---- Tiles, the settings menu and the views

void CProcessImage::mousePressEvent(QMouseEvent *pEvt)
{
    RETURN_IF_NULL(pEvt);
    // Without the channels' settings there is nothing to select or edit.
    if (IsOtherChildMenuShow() || m_bShowOneStream || !m_strStartFault.isEmpty())
        return;
    // A negative result means the press hit no tile. A press outside the tiles or with another
    // button changes nothing.
    const int nTile = HitStreamRect(pEvt->localPos().toPoint());
    if (nTile < 0 || Qt::LeftButton != pEvt->button())
        return;
    m_nCurSetIndex = nTile;
    // The frame sits one pixel up and left of the tile. A tile at (100, 50) puts it at (99, 49),
    // so its border surrounds the tile.
    m_ItemFrameLabel.move(g_VecStreamRect[nTile].topLeft() - QPoint(1, 1));
    // While encoding, or with no stop button, only the state text is refreshed for the newly
    // selected tile. While stopped, the menu is due after the delay.
    if (nullptr == m_pStopButton || m_pStopButton->isDefault())
        SetStateShowText();
    else
        m_ShowSettingMenuTimer.start(SHOW_SETTING_MENU_DELAY_MS);
}

void CProcessImage::ResponseShowSettingMenuTimer()
{
    // Stopped first so the timer fires once per press.
    m_ShowSettingMenuTimer.stop();
    // Within the 400 ms the operator may have started encoding or opened
    // another pop-up: the menu edits settings only while stopped, and never
    // over another pop-up.
    if (IsEncoding() || IsOtherChildMenuShow())
        return;
    if (nullptr == m_pSettingMenu) {
        m_pSettingMenu = new CSettingMenu(this);
        connect(m_pSettingMenu, &CSettingMenu::HideMenu, this, &CProcessImage::ResponseHideSettingMenu);
    }
    // The menu opens for the tile chosen by the last press and is centred once it is shown.
    m_pSettingMenu->ShowMenu(m_nCurSetIndex, IsH265());
    MoveToParentCentre(m_pSettingMenu);
}

void CProcessImage::ResponseHideSettingMenu(int)
{
    // The int argument from HideMenu is not used.
    if (nullptr != m_pSettingMenu)
        m_pSettingMenu->hide();
    if (!g_bIsSupportTSOutput)
        return;
    // The menu may have changed the encode mode or a codec.
    if (nullptr != m_pSendTS)
        m_pSendTS->IsStatMux(2 == EncodeMode() && !IsH265());
    SetQPLabelVisible(true);
}

void CProcessImage::mouseDoubleClickEvent(QMouseEvent *pEvt)
{
    RETURN_IF_NULL(pEvt);
    // buttons() is compared, so the double click must be made with the left button alone.
    if (Qt::LeftButton != pEvt->buttons() || !m_strStartFault.isEmpty())
        return;
    // With the composite preview off, or another pop-up open, the view is not switched.
    if ((nullptr != m_pShowCompositeButton && !m_pShowCompositeButton->isDefault()) || IsOtherChildMenuShow())
        return;
    // The double click's first press started the settings menu's timer.
    if (nullptr != m_pStopButton && !m_pStopButton->isDefault())
        m_ShowSettingMenuTimer.stop();

    // Entering the single view needs a hit tile. Leaving it works anywhere, as nTile is then not
    // used.
    const int nTile = HitStreamRect(pEvt->localPos().toPoint());
    if (nTile < 0 && !m_bShowOneStream)
        return;
    const bool bShowOneStream = !m_bShowOneStream;
    // The preview thread rebuilds its layout from the selection and the view
    // once it sees the flag, so the flag comes last.
    if (bShowOneStream)
        m_nCurSetIndex = nTile;
    m_bShowOneStream = bShowOneStream;
    // The double-click flag is left set here for whatever reads it later.
    m_bMouseDoubleClick = true;

    // In the single view the frames, the hardware info and the other controls give way to the one
    // stream. Leaving restores them.
    m_LogFrameLabel.setVisible(!bShowOneStream);
    m_ItemFrameLabel.setVisible(!bShowOneStream);
    SetHardwareInfo();
    SetOtherButtonVisible(!bShowOneStream);
    if (bShowOneStream)
        ShowErasureFrame(nTile);
    else
        m_ErasureAreaLabel.hide();
}

// nChannelIndex must be a valid channel index. The frame is hidden when the channel's settings
// cannot be read or erasure is off.
void CProcessImage::ShowErasureFrame(int nChannelIndex)
{
    CHANNEL_SETTING_INFO channelSettingInfo;
    if (!m_ChannelProcessVec[nChannelIndex].GetChannelSettingInfo(&channelSettingInfo) ||
        !channelSettingInfo.bErasureAreaEnable) {
        m_ErasureAreaLabel.hide();
        return;
    }
    CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[nChannelIndex];
    if (nullptr != pDevice) {
        unsigned short nWidth = 0;
        unsigned short nHeight = 0;
        bool bInputVideoResolutionInvalid = false;
        // The capture size is needed to map the erasure area, given in the channel's settings,
        // onto the widget.
        pDevice->GetCaptureOutputVideoFormat(nWidth, nHeight, bInputVideoResolutionInvalid);
        QRect frame;
        // A failed mapping hides the frame rather than leaving it at an old place.
        if (!ErasureFrameRect(channelSettingInfo.nErasureAreaX, channelSettingInfo.nErasureAreaY,
                              channelSettingInfo.nErasureAreaW, channelSettingInfo.nErasureAreaH, nWidth, nHeight,
                              &frame)) {
            m_ErasureAreaLabel.hide();
            return;
        }
        m_ErasureAreaLabel.move(frame.topLeft());
        m_ErasureAreaLabel.resize(frame.size());
    }
    m_ErasureAreaLabel.show();
}

// ---- The window hidden and shown again

void CProcessImage::hideEvent(QHideEvent *pEvt)
{
    // No preview is drawn while nobody can see it.
    if (nullptr != m_pShowCompositeButton && m_pShowCompositeButton->isDefault() && !m_bShowComposite) {
        // The flag is set before the toggle so showEvent knows to turn the preview back on.
        m_bShowComposite = true;
        IsShowComposite();
    }
    QOpenGLWidget::hideEvent(pEvt);
}

void CProcessImage::showEvent(QShowEvent *pEvt)
{
    // Restores the preview only if hideEvent turned it off, then clears the reminder.
    if (m_bShowComposite) {
        IsShowComposite();
        m_bShowComposite = false;
    }
    QOpenGLWidget::showEvent(pEvt);
}
