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

namespace
{

// Notices of a save that could not be written (two lines of the message box).
const char CHANNEL_NOT_SAVED[] = "Nothing was saved: the channel settings cannot be written!";
const char MODE_NOT_SAVED[] = "Encode mode not saved: the global settings cannot be written!";
const char ENCODER_PAR_NOT_REGENERATED[] = "Saved, but the encoder parameters were not regenerated!";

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
    const bool bSaved = pConfig->SaveChannelSettingInfo(m_vecCurSettingInfo);
    // A store whose file could not be written still holds the new records:
    // put the stored ones back, so that nothing takes effect unsaved.
    if (!bSaved && vecStored.size() == m_vecCurSettingInfo.size())
        pConfig->SaveChannelSettingInfo(vecStored);
    CParseChannelSettingConfig::DestoryInstance();
    if (!bSaved) {
        ShowMessage(QString::fromLatin1(CHANNEL_NOT_SAVED));
        return false;
    }
    *pbCodecChanged = bCodecChanged;
    return true;
}

bool CSettingMenu::SaveEncodeMode(bool bCodecChanged)
{
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (nullptr == pConfig || !pConfig->GetGlobalSettingInfo(&globalSettingInfo)) {
        if (nullptr != pConfig)
            CParseGlobalSettingConfig::DestoryInstance();
        ShowMessage(QString::fromLatin1(MODE_NOT_SAVED));
        return false;
    }
    const int nOldMode = globalSettingInfo.nEncodeMode;
    const int nNewMode = m_SwitchCBRWithVBRComboBox.currentIndex();
    bool bRegenerate = bCodecChanged || m_bEncoderParPending;
    if (nNewMode != nOldMode) {
        GLOBAL_SETTING_INFO changed = globalSettingInfo;
        changed.nEncodeMode = nNewMode;
        if (!pConfig->SaveGlobalSettingInfo(changed)) {
            // Keep the live record as the file holds it.
            pConfig->SaveGlobalSettingInfo(globalSettingInfo);
            CParseGlobalSettingConfig::DestoryInstance();
            ShowMessage(QString::fromLatin1(MODE_NOT_SAVED));
            return false;
        }
        bRegenerate = true;
    }
    CParseGlobalSettingConfig::DestoryInstance();
    if (bRegenerate) {
        m_bEncoderParPending = !ChangedEncoderMethod(nNewMode);
        if (m_bEncoderParPending)
            ShowMessage(QString::fromLatin1(ENCODER_PAR_NOT_REGENERATED));
    }
    return true;
}
