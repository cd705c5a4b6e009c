// The state line of the selected channel, from its copy of the channel
// driver's four-entry send status table (indexed by SEND_CLIENT_INDEX).
#pragma once

#include "foundation/values.h"

#include <QString>
#include <QStringList>
#include <QVector>

typedef struct tagStateText {
    QString strText;
    bool bFlat = false; // the scrolling look of a line of error messages
} STATE_TEXT, *PSTATE_TEXT;

// One table from a driver's report: the statuses as decimal numbers and the
// messages, both in SEND_CLIENT_INDEX order. Always four entries: missing
// ones stay {SEND_STATUS_INIT, ""}, extra ones are ignored, a status that is
// not a number reads as SEND_STATUS_INIT.
QVector<tagLogInfo> SendInfoFromReport(const QStringList &sendStatusList, const QStringList &strMsgList);

// Later rules override earlier ones:
//  1. any entry SEND_ERROR: the messages of the failed entries in table
//     order, with nothing between them, on a flat line;
//  2. a success and no error: "Running !";
//  3. all four disabled: "Send disable !";
//  4. bStopped (a stop button exists and encoding is stopped): "Stop encoder !".
// No rule: an empty line. strChannelFault, when not empty, is a fault of the
// channel beyond its outputs (its encoder did not come up): it counts as an
// error and leads the messages.
STATE_TEXT BuildStateText(const QVector<tagLogInfo> &vecSendInfo, bool bStopped, const QString &strChannelFault);
