/*
 * Turns a driver's report into a fixed four-entry send table and reduces that table to the
 * selected channel's state line; BuildStateText applies its rules as later assignments overwriting
 * earlier ones.
 */
#include "app/state_text_rule.h"

namespace {

const int SEND_ENTRY_NUM = 4;

} // namespace

QVector<tagLogInfo> SendInfoFromReport(const QStringList &sendStatusList, const QStringList &strMsgList)
{
    // Sized to four before the loop, so entries beyond a short report keep tagLogInfo's default
    // values.
    QVector<tagLogInfo> vecSendInfo(SEND_ENTRY_NUM);
    for (int i = 0; i < SEND_ENTRY_NUM && i < sendStatusList.size(); ++i) {
        bool bNumber = false;
        const int nStatus = sendStatusList[i].toInt(&bNumber);
        vecSendInfo[i].sendStatus = bNumber ? static_cast<SEND_STATUS>(nStatus) : SEND_STATUS_INIT;
        vecSendInfo[i].strMsg = i < strMsgList.size() ? strMsgList[i] : QString();
    }
    return vecSendInfo;
}

STATE_TEXT BuildStateText(const QVector<tagLogInfo> &vecSendInfo, bool bStopped, const QString &strChannelFault)
{
    STATE_TEXT state;
    bool bError = !strChannelFault.isEmpty();
    bool bSuccess = false;
    // Starts true only for a full table, so a shorter one can never read as all disabled; the loop
    // then clears it at the first entry that is not disabled.
    bool bAllDisabled = vecSendInfo.size() >= SEND_ENTRY_NUM;
    QString strErrors = strChannelFault;
    for (int i = 0; i < vecSendInfo.size() && i < SEND_ENTRY_NUM; ++i) {
        const tagLogInfo &info = vecSendInfo[i];
        if (SEND_ERROR == info.sendStatus) {
            bError = true;
            strErrors += info.strMsg;
        }
        bSuccess = bSuccess || SEND_SUCCES == info.sendStatus;
        bAllDisabled = bAllDisabled && SEND_DISABLE == info.sendStatus;
    }
    if (bError) {
        state.strText = strErrors;
        state.bFlat = true;
    }
    if (bSuccess && !bError)
        state.strText = "Running !";
    if (bAllDisabled) {
        state.strText = "Send disable !";
        state.bFlat = false;
    }
    if (bStopped) {
        state.strText = "Stop encoder !";
        state.bFlat = false;
    }
    return state;
}
