/*
 * Connects the TS sender to the window. It lazily creates the sender, the output-rate button and
 * the QP labels. It answers the sender's encoder-parameter callback from the channel processes and
 * shows the rate, warnings and regulation coefficient that the sender reports. The menu's enable
 * switch writes the encode mode to the global settings, then refreshes which labels are visible
 * and the button's state. That state is kept as a number in the button's object name. Statistical
 * multiplexing applies only when the encode mode is 2 and no channel with an output uses H.265.
 */
#include "app/process_image.h"

#include "app/control_widgets.h"
#include "app/global.h"
#include "app/ts_output_rules.h"
#include "foundation/common_function.h"
#include "foundation/diag.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "stream/mux/send_ts.h"
#include "ui/message_box.h"
#include "ui/setting_ts_output_rate_menu.h"

#include <QColor>
#include <QPixmap>
#include <QPushButton>

namespace {

const char *const TS_RATE_TEXT_COLOUR = "#41bfe0";
const int ENCODE_MODE_STAT_MUX = 2;

// Whether any of the channel's outputs is switched on.
bool HasOutput(const CHANNEL_SETTING_INFO &info)
{
    return info.bRtmpEnable1 || info.bRtmpEnable2 || info.bUdpOrRtpEnable || info.bHttpEnable;
}

} // namespace

// ---- Creation

void CProcessImage::InitTSOutput()
{
    // Repeated calls keep the first sender, so its signals are never connected twice.
    if (nullptr != m_pSendTS)
        return;
    m_pSendTS = new CSendTS();
    // Emitted on the sender's threads: delivered queued on the GUI thread.
    connect(m_pSendTS, &CSendTS::emitRefreshTSPlaySpeedButtonState, this,
            &CProcessImage::ResponseRefreshTSPlaySpeedButtonState);
    connect(m_pSendTS, &CSendTS::emitTSOutputRate, this, &CProcessImage::ResponseTSOutputRate);
    connect(m_pSendTS, &CSendTS::emitAdjustGlobalDeltaQP, this, &CProcessImage::ResponseAdjustGlobalDeltaQP);
    connect(m_pSendTS, &CSendTS::emitQPRegulationCoeff, this, &CProcessImage::ResponseQPRegulationCoeff);
    // GetEncoderPar is static, so the window is passed as user data for the callback to find its
    // channels.
    m_pSendTS->SetGetEncoderParCallBack(GetEncoderPar, this);
    // Statistical multiplexing is requested only for encode mode 2 with no H.265 channel that has
    // an output.
    m_pSendTS->IsStatMux(ENCODE_MODE_STAT_MUX == EncodeMode() && !IsH265());
}

void CProcessImage::InitTSPlaySpeedButton()
{
    // Like the sender, the button is created and connected at most once.
    if (nullptr != m_pSetTSPlaySpeedButton)
        return;
    m_pSetTSPlaySpeedButton = NewControlButton(this, IDW_SET_TS_PALY_SPEED_BUTTON);
    connect(m_pSetTSPlaySpeedButton, &QPushButton::clicked, this, &CProcessImage::ResponseSetTSPlaySpeedButtonClick);
}

void CProcessImage::InitQPLabel()
{
    struct tagLabel {
        QLabel **ppLabel;
        WIDGET_STYLE_ID id;
        const char *pszPicture;
    };
    const tagLabel aLabels[] = {
        {&m_pQPLabel, IDW_QP_LABEL, nullptr},
        {&m_pQPRegulationCoeffBgLabel, IDW_QP_REGULATION_COEFF_BG_LABEL, "img/bg_color.png"},
        {&m_pCurQPRegulationCoeffLabel, IDW_CUR_QP_REGULATION_COEFF_LABEL, "img/split.png"},
    };
    for (const tagLabel &label : aLabels) {
        // Labels that already exist are kept, so a repeated call creates only the missing ones.
        if (nullptr != *label.ppLabel)
            continue;
        QLabel *pLabel = NewControlLabel(this, label.id);
        if (nullptr != label.pszPicture)
            pLabel->setPixmap(QPixmap(label.pszPicture));
        *label.ppLabel = pLabel;
    }
}

// ---- Queries

bool CProcessImage::IsH265()
{
    // Every successful NewInstance is paired with the DestoryInstance below. When no instance is
    // available, the answer is "not H.265".
    CParseChannelSettingConfig *pChannelConfig = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pChannelConfig)
        return false;
    bool bH265 = false;
    // Channels are numbered from 1. The loop stops at the first readable channel that has an
    // output and uses H.265. For example, channel 1 on H.265 with no output and channel 2 on H.264
    // with RTMP give false.
    for (unsigned int nChannelNum = 1; nChannelNum <= VIDEO_DEVICE_NUM && !bH265; ++nChannelNum) {
        CHANNEL_SETTING_INFO info;
        bH265 = pChannelConfig->GetChannelSettingInfo(nChannelNum, &info, true) && HasOutput(info) &&
                H265 == info.enuCodec;
    }
    CParseChannelSettingConfig::DestoryInstance();
    return bH265;
}

void CProcessImage::GetEncoderPar(int nChannelIndex, bool &bEnabled, double &dRealTimeRateKbps, void *pUserData)
{
    CProcessImage *pThis = static_cast<CProcessImage *>(pUserData);
    // On a missing window or a bad index, both outputs are left as the caller set them.
    if (nullptr == pThis || nChannelIndex < 0 || nChannelIndex >= VIDEO_DEVICE_NUM)
        return;
    COneChannelProcess &channel = pThis->m_ChannelProcessVec[nChannelIndex];
    CHANNEL_SETTING_INFO info;
    if (!channel.GetChannelSettingInfo(&info)) {
        bEnabled = false;
        return;
    }
    if (info.bHttpEnable)
        pThis->m_bIsHttpEnable = true;
    bEnabled = HasOutput(info);
    // The rate is written only for an enabled channel. A disabled channel leaves the caller's
    // value untouched.
    if (bEnabled)
        dRealTimeRateKbps = channel.GetRealTimeRateKbps();
}

// ---- Display

void CProcessImage::SetQPLabelVisible(bool bVisible)
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    const bool bGlobal = GetGlobalSettingCopy(&globalSettingInfo);
    bool bLabelShown = false;
    if (nullptr != m_pQPLabel) {
        // The label is shown only when asked for, when the global settings could be read, and when
        // TS output is enabled in them.
        bLabelShown = bVisible && bGlobal && globalSettingInfo.bTSOutputEnable;
        if (bLabelShown) {
            SetTextColour(m_pQPLabel, QColor(TS_RATE_TEXT_COLOUR));
            // Each time the label is shown, it restarts from the idle text until the first rate
            // report arrives.
            m_pQPLabel->setText(TSOutputRateIdleText());
        }
        m_pQPLabel->setVisible(bLabelShown);
    }
    // The regulation is shown only under statistical multiplexing.
    const bool bBarShown = bLabelShown && ENCODE_MODE_STAT_MUX == globalSettingInfo.nEncodeMode && !IsH265();
    for (QLabel *pLabel : {m_pQPRegulationCoeffBgLabel, m_pCurQPRegulationCoeffLabel}) {
        if (nullptr != pLabel)
            pLabel->setVisible(bBarShown);
    }
}

// ---- The output button and the menu

void CProcessImage::ResponseSetTSPlaySpeedButtonClick()
{
    // The click is ignored while another child menu is open, and refused while encoding.
    if (IsOtherChildMenuShow())
        return;
    if (IsEncoding()) {
        ShowNotice(this, "Please stop the encoder first!");
        return;
    }
    // The menu is created and connected on the first click only, then reused.
    if (nullptr == m_pSettingTSOutputRateMenu) {
        m_pSettingTSOutputRateMenu = new CSettingTSOutputRateMenu(this);
        connect(m_pSettingTSOutputRateMenu, &CSettingTSOutputRateMenu::emitTSOutputEnable, this,
                &CProcessImage::ResponseTSOutputEnable);
    }
    m_pSettingTSOutputRateMenu->ShowMenu();
    // The menu is centred after ShowMenu, so the position applies to the shown menu.
    MoveToParentCentre(m_pSettingTSOutputRateMenu);
}

void CProcessImage::ResponseTSOutputEnable(bool bEnable)
{
    // Without TS output support, neither the settings nor the display change.
    if (!g_bIsSupportTSOutput)
        return;
    CParseGlobalSettingConfig *pGlobalConfig = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pGlobalConfig)
        return;
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (pGlobalConfig->GetGlobalSettingInfo(&globalSettingInfo)) {
        const int nEncodeMode = EncodeModeForTSOutput(globalSettingInfo.nEncodeMode, bEnable, IsH265());
        // The file is written only when the mode actually changes. A failed save is only logged.
        if (nEncodeMode != globalSettingInfo.nEncodeMode) {
            globalSettingInfo.nEncodeMode = nEncodeMode;
            if (!pGlobalConfig->SaveGlobalSettingInfo(globalSettingInfo))
                DIAG_PRINTF("%s:%d encode mode not written to the global settings file\n", __func__, __LINE__);
        }
    }
    CParseGlobalSettingConfig::DestoryInstance();

    // Label visibility and the button state follow bEnable even when the settings could not be
    // read or saved.
    SetQPLabelVisible(bEnable);
    if (nullptr != m_pSetTSPlaySpeedButton) {
        // The state number stored here is what ResponseRefreshTSPlaySpeedButtonState later reads
        // back with toInt.
        m_pSetTSPlaySpeedButton->setObjectName(QString::number(bEnable ? HILIGHT : DARK));
        m_pSetTSPlaySpeedButton->update();
    }
}

// ---- The sender's reports (queued from its threads)

void CProcessImage::ResponseRefreshTSPlaySpeedButtonState(bool bWarn)
{
    if (!IsEncoding() || !g_bIsSupportTSOutput || nullptr == m_pSetTSPlaySpeedButton)
        return;
    // A name that is not a number reads as 0.
    const int nCurrent = m_pSetTSPlaySpeedButton->objectName().toInt();
    // The settings are read only when the answer depends on them.
    const int nNext = NextTSPlaySpeedButtonState(nCurrent, bWarn, !bWarn && IsTSOutputEnable());
    // When the state has not changed, the button is neither renamed nor repainted.
    if (nNext == nCurrent)
        return;
    m_pSetTSPlaySpeedButton->setObjectName(QString::number(nNext));
    m_pSetTSPlaySpeedButton->update();
}

void CProcessImage::ResponseTSOutputRate(double dTSOutputRate, double dTSOutputRateSet)
{
    if (!IsEncoding() || !g_bIsSupportTSOutput)
        return;
    // A hidden label is not updated, so it keeps its idle text until it is shown again.
    if (nullptr != m_pQPLabel && !m_pQPLabel->isHidden())
        m_pQPLabel->setText(TSOutputRateText(dTSOutputRate, dTSOutputRateSet));
}

void CProcessImage::ResponseAdjustGlobalDeltaQP(int nCurChannelIndex, int deltaQP, int nAdjustMinQPDelta)
{
    if (nCurChannelIndex < 0 || nCurChannelIndex >= VIDEO_DEVICE_NUM)
        return;
    // An offset of 0 is passed on too: it ends the previous offset once the
    // regulation lets go.
    m_ChannelProcessVec[nCurChannelIndex].AdjustGlobalDeltaQP(deltaQP, nAdjustMinQPDelta);
}

void CProcessImage::ResponseQPRegulationCoeff(double dQPRegulationCoeff)
{
    if (!IsEncoding() || !g_bIsSupportTSOutput || nullptr == m_pQPRegulationCoeffBgLabel ||
        nullptr == m_pCurQPRegulationCoeffLabel || m_pCurQPRegulationCoeffLabel->isHidden())
        return;
    // The coefficient is mapped onto the background bar's span between its left and right edges,
    // allowing for the marker's width.
    const QRect bar = m_pQPRegulationCoeffBgLabel->geometry();
    int nX = 0;
    if (QPRegulationMarkerX(dQPRegulationCoeff, bar.left(), bar.right(), m_pCurQPRegulationCoeffLabel->width(),
                            &nX))
        m_pCurQPRegulationCoeffLabel->move(nX, m_pCurQPRegulationCoeffLabel->y());
}
