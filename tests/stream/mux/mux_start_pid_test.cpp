// The start PID file: which texts are accepted, and that no accepted value
// lets a program PID meet a reserved PID or run past 13 bits.
#include "stream/mux/mux_start_pid.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

namespace {

typedef struct tagStartPIDCase {
    const char *pszText;
    uint32_t nFPGAVersion;
    uint32_t nExpectPMTStart;
} START_PID_CASE;

const START_PID_CASE START_PID_CASES[] = {
    {"200", 7, 200},
    {"200\n", 9, 200},
    {"  \t+200", 7, 200},
    {"200abc", 7, 200},
    {"32", 7, 32},             // first value above the service-information PIDs
    {"8163", 7, 8163},         // streams end on 0x1FFA
    {"200", 6, 180},           // older FPGA: defaults whatever the file says
    {"", 7, 180},
    {"abc", 7, 180},
    {"0", 7, 180},
    {"5", 7, 180},
    {"16", 7, 180},            // PMT on 0x11 would collide with the SDT
    {"31", 7, 180},
    {"8164", 7, 180},          // streams would reach 0x1FFB
    {"8189", 7, 180},
    {"8190", 7, 180},
    {"-5", 7, 180},
    {"-200", 7, 180},
    {"4294967496", 7, 180},    // 2^32 + 200 must not wrap to 200
    {"99999999999999999999", 7, 180},
    {"                   200", 7, 180}, // the number lies beyond the 20 bytes read
    {"+", 7, 180},
};

TEST(MuxStartPID, AcceptedAndRefusedTexts)
{
    for (const START_PID_CASE &tc : START_PID_CASES) {
        SCOPED_TRACE(std::string("\"") + tc.pszText + "\" FPGA " + std::to_string(tc.nFPGAVersion));
        const MUX_START_PID startPID = ParseStartPID(QByteArray(tc.pszText), tc.nFPGAVersion);
        EXPECT_EQ(startPID.nPMTStartPID, tc.nExpectPMTStart);
        EXPECT_EQ(startPID.nVideoStartPID, tc.nExpectPMTStart + 8);
    }
}

// Every number a file can hold gives a plan of 24 distinct PIDs clear of
// 0x0000..0x001F and of 0x1FFB..0x1FFF.
TEST(MuxStartPID, EveryResultKeepsPIDsValid)
{
    for (uint32_t nValue = 0; nValue <= 8300; ++nValue) {
        const MUX_START_PID startPID = ParseStartPID(QByteArray::number(nValue), 7);
        const bool bAccepted = nValue >= 32 && nValue <= 8163;
        ASSERT_EQ(startPID.nPMTStartPID, bAccepted ? nValue : 180u) << nValue;
        std::set<uint32_t> setPIDs;
        for (uint32_t c = 0; c < 8; ++c) {
            setPIDs.insert(startPID.nPMTStartPID + c);
            setPIDs.insert(startPID.nVideoStartPID + 2 * c);
            setPIDs.insert(startPID.nVideoStartPID + 2 * c + 1);
        }
        ASSERT_EQ(setPIDs.size(), 24u) << nValue;
        ASSERT_GE(*setPIDs.begin(), 0x20u) << nValue;
        ASSERT_LE(*setPIDs.rbegin(), 0x1FFAu) << nValue;
    }
}

TEST(MuxStartPID, ReadsTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strPath = dir.filePath("start_pid.txt");
    EXPECT_EQ(LoadStartPID(strPath, 7).nPMTStartPID, 180u); // no file
    QFile file(strPath);
    ASSERT_TRUE(file.open(QFile::WriteOnly));
    ASSERT_EQ(file.write("  300\n"), 6);
    file.close();
    const MUX_START_PID startPID = LoadStartPID(strPath, 7);
    EXPECT_EQ(startPID.nPMTStartPID, 300u);
    EXPECT_EQ(startPID.nVideoStartPID, 308u);
    EXPECT_EQ(LoadStartPID(strPath, 6).nPMTStartPID, 180u);
    ASSERT_TRUE(file.open(QFile::WriteOnly | QFile::Truncate));
    file.close();
    EXPECT_EQ(LoadStartPID(strPath, 7).nPMTStartPID, 180u); // empty file
}

} // namespace
