// A channel's send status table: one entry per output, indexed by
// SEND_CLIENT_INDEX, written from the thread that starts the channel and from
// the RTMP sender under one lock.
#pragma once

#include "foundation/values.h"

#include <QStringList>
#include <QVector>

#include <mutex>

enum SEND_CLIENT_INDEX : int32_t {
    RTMP1 = 0,
    RTMP2 = 1,
    HTTP_SEND = 2,
    UDP_RTP = 3,
};
const int SEND_CLIENT_NUM = 4;

class CSendLogTable
{
public:
    CSendLogTable();

    // Four entries {SEND_STATUS_INIT, ""}.
    void Init();
    // Replaces one entry and gives copies of the whole table: statuses as
    // decimal numbers, then messages, in SEND_CLIENT_INDEX order.
    void Set(SEND_CLIENT_INDEX sendClientIndex, SEND_STATUS sendStatus, const QString &strMsg,
             QStringList *pStatusList, QStringList *pMsgList);
    tagLogInfo Get(SEND_CLIENT_INDEX sendClientIndex);

private:
    std::mutex m_Mutex;
    QVector<tagLogInfo> m_vecSendLog;
};
