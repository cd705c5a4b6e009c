// Save and Cancel of the channel settings menu. A save checks the whole
// working copy first and writes nothing when a rule is broken; then it writes
// the eight channel records, the encode mode when it changed, and regenerates
// the encoder parameter file when the encode mode or a codec changed. A save
// that cannot be written says so and leaves the menu open with every edit.
#include "ui/setting_menu.h"

#include "capture/video_capture_device.h"
#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/message_box.h"
#include "ui/save_failure_notice.h"

namespace
{

// Notices of a save that could not be written (each fits the message box).
const char CHANNEL_NOT_SAVED[] = "Nothing was saved: the channel settings cannot be written!";
// The encode mode is saved after the channel records: when it fails, the
// notice says that the channel records were kept.
const char MODE_NOT_SAVED[] = "Channel settings saved. Encode mode not saved: the global file cannot be written!";
const char ENCODER_PAR_NOT_REGENERATED[] = "Saved, but the encoder parameters were not regenerated!";
const char MODE_AND_ENCODER_PAR_NOT_SAVED[] = "Channel settings saved; encode mode and encoder parameters not written!";

} // namespace

void CSettingMenu::ClickCancelButton()
{
    emit HideMenu(static_cast<int>(m_nCurIndex));
}

void CSettingMenu::ClickSaveButton()
{
    UpdateCurSettingInfo();
    if (IsInvalidSetting())
        return;
    if (!IsValidErasureArea())
        return;
    bool bCodecChanged = false;
    if (!SaveChannelRecords(&bCodecChanged))
        return;
    if (!SaveEncodeMode(bCodecChanged))
        return;
    emit HideMenu(static_cast<int>(m_nCurIndex));
}

void CSettingMenu::ShowMessage(const QString &strMessage)
{
    ShowNotice(this, strMessage);
}

bool CSettingMenu::IsInvalidSetting()
{
    QString strMessage = CheckOutputPairs(m_vecCurSettingInfo);
    if (strMessage.isEmpty())
        strMessage = CheckChannelFields(m_vecCurSettingInfo);
    if (strMessage.isEmpty())
        return false;
    ShowMessage(strMessage);
    return true;
}

bool CSettingMenu::IsValidErasureArea()
{
    const QString strMessage = CheckPictureAreas(m_vecCurSettingInfo, PictureLimits());
    if (strMessage.isEmpty())
        return true;
    ShowMessage(strMessage);
    return false;
}

QVector<CHANNEL_PICTURE_LIMITS> CSettingMenu::PictureLimits() const
{
    QVector<CHANNEL_PICTURE_LIMITS> vecLimits;
    for (int i = 0; i < m_vecCurSettingInfo.size() && i < VIDEO_DEVICE_NUM; ++i) {
        CHANNEL_PICTURE_LIMITS limits;
        PictureSizeOfInputFormat(m_vecCurSettingInfo[i].nInputVideoFormat, &limits.nPictureWidth,
                                 &limits.nPictureHeight);
        if (nullptr != g_pVideoCaptureDeviceVec[i]) {
            unsigned short nWidth = static_cast<unsigned short>(limits.nPictureWidth);
            unsigned short nHeight = static_cast<unsigned short>(limits.nPictureHeight);
            bool bInvalid = false;
            g_pVideoCaptureDeviceVec[i]->GetCaptureOutputVideoFormat(nWidth, nHeight, bInvalid);
            limits.nPictureWidth = nWidth;
            limits.nPictureHeight = nHeight;
        }
        limits.nLogoWidth = g_pOSDStation[i].YData ? g_pOSDStation[i].width : 0;
        limits.nLogoHeight = g_pOSDStation[i].YData ? g_pOSDStation[i].height : 0;
        vecLimits.append(limits);
    }
    return vecLimits;
}

bool CSettingMenu::SaveChannelRecords(bool *pbCodecChanged)
{
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pConfig) {
        ShowMessage(QString::fromLatin1(CHANNEL_NOT_SAVED));
        return false;
    }
    QVector<tagChannelSettingInfo> vecStored;
    bool bCodecChanged = false;
    for (int i = 0; i < m_vecCurSettingInfo.size(); ++i) {
        tagChannelSettingInfo stored;
        if (!pConfig->GetChannelSettingInfo(static_cast<unsigned int>(i + 1), &stored, true)) {
            bCodecChanged = true;
            continue;
        }
        vecStored.append(stored);
        bCodecChanged = bCodecChanged || stored.enuCodec != m_vecCurSettingInfo[i].enuCodec;
    }
    ClearSettingsSaveReport();
    const bool bSaved = pConfig->SaveChannelSettingInfo(m_vecCurSettingInfo);
    // Why not, before the put-back below saves again.
    const SETTINGS_SAVE_REPORT report = LastSettingsSaveReport();
    // A store whose file could not be written still holds the new records:
    // put the stored ones back, so that nothing takes effect unsaved.
    if (!bSaved && vecStored.size() == m_vecCurSettingInfo.size())
        pConfig->SaveChannelSettingInfo(vecStored);
    CParseChannelSettingConfig::DestoryInstance();
    if (!bSaved) {
        ShowMessage(SaveFailureNotice(CHANNEL_NOT_SAVED, report));
        return false;
    }
    *pbCodecChanged = bCodecChanged;
    return true;
}

bool CSettingMenu::SaveEncodeMode(bool bCodecChanged)
{
    // The channel records are written by now: a changed codec owes the
    // encoder parameter file a regeneration, whatever becomes of the mode.
    m_bEncoderParPending = m_bEncoderParPending || bCodecChanged;
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (nullptr == pConfig || !pConfig->GetGlobalSettingInfo(&globalSettingInfo)) {
        if (nullptr != pConfig)
            CParseGlobalSettingConfig::DestoryInstance();
        ShowMessage(QString::fromLatin1(m_bEncoderParPending ? MODE_AND_ENCODER_PAR_NOT_SAVED : MODE_NOT_SAVED));
        return false;
    }
    // The mode the global file holds once this save is over.
    int nStoredMode = globalSettingInfo.nEncodeMode;
    const int nNewMode = m_SwitchCBRWithVBRComboBox.currentIndex();
    bool bModeSaved = true;
    SETTINGS_SAVE_REPORT report;
    if (nNewMode != nStoredMode) {
        GLOBAL_SETTING_INFO changed = globalSettingInfo;
        changed.nEncodeMode = nNewMode;
        bModeSaved = pConfig->SaveGlobalSettingInfo(changed);
        report = LastSettingsSaveReport();
        if (bModeSaved) {
            nStoredMode = nNewMode;
            m_bEncoderParPending = true;
        } else {
            // Keep the live record as the file holds it.
            pConfig->SaveGlobalSettingInfo(globalSettingInfo);
        }
    }
    CParseGlobalSettingConfig::DestoryInstance();
    // The encoder parameter file follows the mode and the codecs as the
    // files hold them, also when the mode could not be stored.
    if (m_bEncoderParPending)
        m_bEncoderParPending = !ChangedEncoderMethod(nStoredMode);
    const char *pszNotice = nullptr;
    if (!bModeSaved)
        pszNotice = m_bEncoderParPending ? MODE_AND_ENCODER_PAR_NOT_SAVED : MODE_NOT_SAVED;
    else if (m_bEncoderParPending)
        pszNotice = ENCODER_PAR_NOT_REGENERATED;
    if (nullptr != pszNotice)
        ShowMessage(SaveFailureNotice(pszNotice, report));
    return bModeSaved;
}
