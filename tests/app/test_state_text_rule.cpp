/*
 * Tests the rule behind the status line of the selected channels. BuildStateText takes a
 * four-entry table of send statuses, the stopped flag and an encoder fault, and returns the text
 * together with a flag, bFlat, that is set in these cases exactly when the text is made of fault
 * or error messages. SendInfoFromReport builds that table from a report's status and message
 * strings, always producing four entries.
 */
#include "app/state_text_rule.h"

#include <gtest/gtest.h>

namespace {

// Builds a table with one entry per pair, in the given order. Order matters because error messages
// are joined in table order.
QVector<tagLogInfo> Table(std::initializer_list<std::pair<SEND_STATUS, const char *>> entries)
{
    QVector<tagLogInfo> vecSendInfo;
    for (const auto &entry : entries) {
        tagLogInfo info;
        info.sendStatus = entry.first;
        info.strMsg = entry.second;
        vecSendInfo.append(info);
    }
    return vecSendInfo;
}

// Shorthand entries: a disabled output, a running one, and one that has not reported yet.
const std::pair<SEND_STATUS, const char *> DISABLED = {SEND_DISABLE, "send disable"};
const std::pair<SEND_STATUS, const char *> RUNNING = {SEND_SUCCES, "Running "};
const std::pair<SEND_STATUS, const char *> UNREPORTED = {SEND_STATUS_INIT, ""};

} // namespace

TEST(StateTextRule, SelectedChannelsLine)
{
    struct {
        const char *pszName;
        QVector<tagLogInfo> vecSendInfo;
        bool bStopped;
        const char *pszFault;
        const char *pszText;
        // Expected bFlat, true only where the text lists a fault or errors.
        bool bFlat;
    } const aCases[] = {
        {"running", Table({DISABLED, DISABLED, DISABLED, RUNNING}), false, "", "Running !", false},
        {"send disable (never reported)", Table({DISABLED, DISABLED, DISABLED, DISABLED}), false, "",
         "Send disable !", false},
        {"stopped beats everything", Table({{SEND_ERROR, "Rtmp1 client connect falied! "}, DISABLED, DISABLED, RUNNING}),
         true, "", "Stop encoder !", false},
        {"RTMP failed, UDP running", Table({{SEND_ERROR, "Rtmp1 client connect falied! "}, DISABLED, DISABLED, RUNNING}),
         false, "", "Rtmp1 client connect falied! ", true},
        {"errors concatenated in table order",
         Table({{SEND_ERROR, "Rtmp1 client connect falied! "}, DISABLED, DISABLED,
                {SEND_ERROR, "UDP or RTP initialize failed!"}}),
         false, "", "Rtmp1 client connect falied! UDP or RTP initialize failed!", true},
        {"HTTP alone failed", Table({DISABLED, DISABLED, {SEND_ERROR, "HTTP initialize failed!"}, DISABLED}), false, "",
         "HTTP initialize failed!", true},
        {"a driver's first report", Table({RUNNING, UNREPORTED, DISABLED, RUNNING}), false, "", "Running !", false},
        {"nothing reported yet", Table({UNREPORTED, UNREPORTED, UNREPORTED, UNREPORTED}), false, "", "", false},
        {"initial and disabled mixed", Table({UNREPORTED, DISABLED, DISABLED, DISABLED}), false, "", "", false},
        {"encoder did not come up", Table({DISABLED, DISABLED, DISABLED, RUNNING}), false,
         "Channel 3 encoder did not start! ", "Channel 3 encoder did not start! ", true},
        {"encoder fault leads the output errors",
         Table({{SEND_ERROR, "Rtmp1 url is empty! "}, DISABLED, DISABLED, DISABLED}), false, "Channel 1 encoder did not start! ",
         "Channel 1 encoder did not start! Rtmp1 url is empty! ", true},
        {"stopped hides the encoder fault", Table({DISABLED, DISABLED, DISABLED, RUNNING}), true,
         "Channel 3 encoder did not start! ", "Stop encoder !", false},
    };
    for (const auto &stateCase : aCases) {
        const STATE_TEXT state = BuildStateText(stateCase.vecSendInfo, stateCase.bStopped, stateCase.pszFault);
        EXPECT_EQ(state.strText, QString(stateCase.pszText)) << stateCase.pszName;
        EXPECT_EQ(state.bFlat, stateCase.bFlat) << stateCase.pszName;
    }
}

TEST(StateTextRule, ReportBecomesAFourEntryTable)
{
    // Status strings map as "1" to success, "-1" to not yet reported, "0" to disabled, and "2" to
    // error. Each message goes to the entry at the same position.
    QVector<tagLogInfo> vecSendInfo =
        SendInfoFromReport({"1", "-1", "0", "1"}, {"Running ", "", "send disable", "Running "});
    ASSERT_EQ(vecSendInfo.size(), 4);
    EXPECT_EQ(vecSendInfo[0].sendStatus, SEND_SUCCES);
    EXPECT_EQ(vecSendInfo[1].sendStatus, SEND_STATUS_INIT);
    EXPECT_EQ(vecSendInfo[2].sendStatus, SEND_DISABLE);
    EXPECT_EQ(vecSendInfo[3].strMsg, QString("Running "));
    EXPECT_EQ(BuildStateText(vecSendInfo, false, QString()).strText, QString("Running !"));

    // A short or malformed report never leaves a table of the wrong size.
    vecSendInfo = SendInfoFromReport({"2", "x"}, {"Rtmp1 url is empty! "});
    ASSERT_EQ(vecSendInfo.size(), 4);
    EXPECT_EQ(vecSendInfo[0].sendStatus, SEND_ERROR);
    EXPECT_EQ(vecSendInfo[0].strMsg, QString("Rtmp1 url is empty! "));
    EXPECT_EQ(vecSendInfo[1].sendStatus, SEND_STATUS_INIT);
    EXPECT_EQ(vecSendInfo[3].sendStatus, SEND_STATUS_INIT);
    // Entries past the fourth are dropped, so five statuses still give a table of four.
    EXPECT_EQ(SendInfoFromReport({"1", "1", "1", "1", "2"}, {}).size(), 4);
}
