/*
 * Keeps each output's last send status and message, one entry per SEND_CLIENT_INDEX, behind one
 * mutex. Set returns a snapshot of the whole table taken under the same lock as its write, so the
 * lists always include the entry just written.
 */
#include "stream/driver/send_log_table.h"

CSendLogTable::CSendLogTable()
{
    Init();
}

void CSendLogTable::Init()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clearing first means a repeated Init still leaves exactly SEND_CLIENT_NUM entries.
    m_vecSendLog.clear();
    for (int i = 0; i < SEND_CLIENT_NUM; ++i) {
        m_vecSendLog.append(tagLogInfo());
    }
}

void CSendLogTable::Set(SEND_CLIENT_INDEX sendClientIndex, SEND_STATUS sendStatus, const QString &strMsg,
                        QStringList *pStatusList, QStringList *pMsgList)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An out-of-range index changes nothing and appends nothing, so the caller's lists stay as
    // passed.
    if (sendClientIndex < 0 || sendClientIndex >= m_vecSendLog.size()) {
        return;
    }
    tagLogInfo &entry = m_vecSendLog[sendClientIndex];
    entry.sendStatus = sendStatus;
    entry.strMsg = strMsg;
    // The lists are appended to, not cleared, so the caller must pass empty ones to get exactly
    // SEND_CLIENT_NUM items in each.
    for (const tagLogInfo &info : m_vecSendLog) {
        pStatusList->append(QString::number(static_cast<int>(info.sendStatus)));
        pMsgList->append(info.strMsg);
    }
}

tagLogInfo CSendLogTable::Get(SEND_CLIENT_INDEX sendClientIndex)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An out-of-range index returns a default-constructed entry.
    if (sendClientIndex < 0 || sendClientIndex >= m_vecSendLog.size()) {
        return tagLogInfo();
    }
    return m_vecSendLog[sendClientIndex];
}
