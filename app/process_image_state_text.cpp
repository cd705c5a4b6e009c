#include "app/process_image.h"

void CProcessImage::InitVecChannelSendError()
{
    m_vecChannelSendInfo.clear();
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        ONE_CHANNEL_LOG_INFO sendInfo;
        for (int j = 0; j < SEND_CLIENT_NUM; ++j) {
            tagLogInfo logInfo;
            logInfo.sendStatus = SEND_DISABLE;
            logInfo.strMsg = "send disable";
            sendInfo.append(logInfo);
        }
        m_vecChannelSendInfo.append(sendInfo);
    }
}

void CProcessImage::InitVecBitrate()
{
    m_vecBitRate.fill(0, VIDEO_DEVICE_NUM);
}

void CProcessImage::ResponseShowSendLog(int, QStringList, QStringList) {}

void CProcessImage::SetStateShowText() {}
