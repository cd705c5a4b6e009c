/*
 * Keeps a table of send statuses for each channel and turns the current channel's row into the
 * text of the state button. The two Init methods fill every channel with disabled entries and zero
 * bitrates. ResponseShowSendLog replaces one channel's row from a report and then redraws.
 * SetStateShowText gives a start fault precedence over everything else. Otherwise it lays the HTTP
 * server error over a copy of the row, adds the TS output and encoder faults, and passes the
 * result to BuildStateText.
 */
#include "app/process_image.h"

#include "app/state_text_rule.h"
#include "stream/driver/send_log_table.h"
#include "ui/marquee_label.h"

#include <QPushButton>

void CProcessImage::InitVecChannelSendError()
{
    // One entry for each of the SEND_CLIENT_NUM send clients, each starting disabled.
    ONE_CHANNEL_LOG_INFO sendInfo(SEND_CLIENT_NUM);
    for (tagLogInfo &info : sendInfo) {
        info.sendStatus = SEND_DISABLE;
        info.strMsg = "send disable";
    }
    m_vecChannelSendInfo.fill(sendInfo, VIDEO_DEVICE_NUM);
}

void CProcessImage::InitVecBitrate()
{
    m_vecBitRate.fill(0, VIDEO_DEVICE_NUM);
}

void CProcessImage::ResponseShowSendLog(int nCurChannelIndex, QStringList SendStatusList, QStringList strMsgList)
{
    // A report for a channel outside the table is dropped, and the display is not redrawn.
    if (nCurChannelIndex < 0 || nCurChannelIndex >= m_vecChannelSendInfo.size())
        return;
    m_vecChannelSendInfo[nCurChannelIndex] = SendInfoFromReport(SendStatusList, strMsgList);
    SetStateShowText();
}

ONE_CHANNEL_LOG_INFO CProcessImage::GetShownSendLog(int nChannel) const
{
    // value() returns an empty row for an unknown channel, so the size test below skips the
    // overlay.
    ONE_CHANNEL_LOG_INFO sendInfo = m_vecChannelSendInfo.value(nChannel);
    // A server-level HTTP error overrides only a success, so an entry already in error keeps its
    // own message. The stored table is not changed, because the edit is made on the copy.
    if (!m_strHttpServerError.isEmpty() && sendInfo.size() > HTTP_SEND &&
        SEND_SUCCES == sendInfo[HTTP_SEND].sendStatus) {
        sendInfo[HTTP_SEND].sendStatus = SEND_ERROR;
        sendInfo[HTTP_SEND].strMsg = m_strHttpServerError;
    }
    return sendInfo;
}

void CProcessImage::SetStateShowText()
{
    if (nullptr == m_pStateShowButton)
        return;
    // Nothing runs: why is all there is to say.
    if (!m_strStartFault.isEmpty()) {
        m_pStateShowButton->setFlat(true);
        m_pStateShowButton->SetText("Capture not started: " + m_strStartFault);
        return;
    }
    const int nChannel = m_nCurSetIndex;
    // When the selected channel is outside the table, the button keeps its previous text.
    if (nChannel < 0 || nChannel >= m_vecChannelSendInfo.size())
        return;
    const ONE_CHANNEL_LOG_INFO sendInfo = GetShownSendLog(nChannel);
    // The card multiplex carries every channel: its fault is each one's.
    const QString strEncoderFault = m_vecEncoderNotStarted.value(nChannel, false)
                                        ? QString("Channel %1 encoder did not start! ").arg(nChannel + 1)
                                        : QString();
    const QString strChannelFault = m_strTSOutputFault + strEncoderFault;
    const bool bStopped = nullptr != m_pStopButton && !m_pStopButton->isDefault();
    const STATE_TEXT state = BuildStateText(sendInfo, bStopped, strChannelFault);
    m_pStateShowButton->setFlat(state.bFlat);
    m_pStateShowButton->SetText(state.strText);
}
