// The multiplex sender's rules: packets per round for a rate and for every
// QAM type from the settings, the refused rates, the ring's free units and
// the wait for room, the statistical-multiplexing steps, the overfill
// thresholds and the rate report.
#include "stream/mux/send_ts_rules.h"

#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

TEST(SendTSRules, PacketsPerRoundForARate)
{
    const struct {
        double dRate;
        unsigned int nCount;
    } cases[] = {{38.0, 2270}, {10.0, 595}, {1.0, 56}, {50.686274, 3030}, {0.05, 0}, {0.050134, 0}, {-3.0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(GetTSPacketSendCount(c.dRate), c.nCount) << c.dRate;
    EXPECT_EQ(GetTSPacketSendCount(std::nan("")), 0u);
}

namespace {

class CSendTSRateSettings : public CSettingsTest
{
  protected:
    void WriteGlobal(int nQAMIndex, const std::string &strQPSK, const std::string &strOFDM, const std::string &strUser)
    {
        const std::string strText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n  <QAMIndex>" +
                                    std::to_string(nQAMIndex) + "</QAMIndex>\n  <QPSK8PSKValue>" + strQPSK +
                                    "</QPSK8PSKValue>\n  <OFDMValue>" + strOFDM + "</OFDMValue>\n  <QAMUserSettingValue>" +
                                    strUser + "</QAMUserSettingValue>\n</configs>\n";
        WriteText(QStringLiteral("config/global_setting_config.xml"), QByteArray::fromStdString(strText));
    }
};

} // namespace

TEST_F(CSendTSRateSettings, EveryQAMTypeFromTheSettings)
{
    const struct {
        int nType;
        double dRate;
        unsigned int nCount;
    } cases[] = {
        {QPSK_8PSK, 27.5, 1642},  {OFDM, 19.9, 1187},      {USER_SETTING, 38.0, 2270}, {QAM_4, 12.671568, 755},
        {QAM_16, 25.343137, 1513}, {QAM_32, 31.678921, 1892}, {QAM_64, 38.014705, 2271}, {QAM_128, 44.35049, 2650},
        {QAM_256, 50.686274, 3030}, {42, 0.0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nType);
        WriteGlobal(c.nType, "27.5", " 19.9 ", "38");
        GLOBAL_SETTING_INFO info;
        ASSERT_TRUE(GetGlobalSettingCopy(&info));
        const double dRate = GetTSOutputRateMbps(info);
        EXPECT_DOUBLE_EQ(dRate, c.dRate);
        EXPECT_EQ(GetTSPacketSendCount(dRate), c.nCount);
        EXPECT_EQ(CheckTSOutputRate(dRate, 8), c.nCount > 0 ? SEND_TS_RATE_OK : SEND_TS_RATE_NOT_SENDABLE);
    }
    // A text that is not a number is no rate.
    WriteGlobal(USER_SETTING, "", "", "38 Mbit/s");
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(GetGlobalSettingCopy(&info));
    EXPECT_EQ(GetTSOutputRateMbps(info), 0.0);
}

TEST(SendTSRules, RatesTheCardCannotCarryAreRefused)
{
    const struct {
        double dRate;
        int nPrograms;
        SEND_TS_RATE_CHECK enuExpect;
    } cases[] = {
        {0.01, 0, SEND_TS_RATE_NOT_SENDABLE},
        {0.0, 0, SEND_TS_RATE_NOT_SENDABLE},
        {-1.0, 0, SEND_TS_RATE_NOT_SENDABLE},
        {216.5, 0, SEND_TS_RATE_NOT_SENDABLE},  // beyond the card's clock
        {std::numeric_limits<double>::infinity(), 0, SEND_TS_RATE_NOT_SENDABLE},
        {std::nan(""), 0, SEND_TS_RATE_NOT_SENDABLE},
        {100.0, 0, SEND_TS_RATE_ROUND_TOO_BIG}, // sendable, but a round is larger than the ring
        {92.6, 8, SEND_TS_RATE_ROUND_TOO_BIG},
        {92.5, 8, SEND_TS_RATE_OK},             // the largest round that fits
        {0.134, 0, SEND_TS_RATE_OK},            // C = 5: one packet beside the four tables
        {0.134, 1, SEND_TS_RATE_TOO_SMALL},     // C = 5 = N + 4
        {0.2, 4, SEND_TS_RATE_TOO_SMALL},       // C = 8
        {0.2, 3, SEND_TS_RATE_OK},
        {1.0, 8, SEND_TS_RATE_OK},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CheckTSOutputRate(c.dRate, c.nPrograms), c.enuExpect) << c.dRate << " with " << c.nPrograms;
        EXPECT_STRNE(GetTSOutputRateCheckText(c.enuExpect), "unknown");
    }
}

TEST(SendTSRules, RingFreeUnitsAndRoomForARound)
{
    // p > n: p - n; otherwise p - n + 255 (the card in the writer's unit: empty).
    EXPECT_EQ(GetRingFreeUnits(10, 4096 * 4 + 100), 6);
    EXPECT_EQ(GetRingFreeUnits(4, 4096 * 4 + 100), 255);
    EXPECT_EQ(GetRingFreeUnits(3, 4096 * 4), 254);
    EXPECT_EQ(GetRingFreeUnits(0, 0), 255);
    EXPECT_EQ(GetRingFreeUnits(255, 0), 255);
    EXPECT_EQ(GetRingFreeUnits(0, SEND_TS_RING_BYTES - 1), 0);
    EXPECT_EQ(GetRingFreeUnits(1, SEND_TS_RING_BYTES - 1), 1);
    // The units of a round, rounded up.
    EXPECT_EQ(GetRoundUnits(3030), 140); // 569,640 bytes
    EXPECT_EQ(GetRoundUnits(2270), 105);
    EXPECT_EQ(GetRoundUnits(56), 3);
    EXPECT_EQ(GetRoundUnits(0), 0);
    // At QAM 256 a round takes more than the 116 free units the ring keeps:
    // the whole round must fit.
    EXPECT_FALSE(IsRoundRoomAvailable(140, 140));
    EXPECT_TRUE(IsRoundRoomAvailable(141, 140));
    // 38 Mbit/s: more than 116 units free.
    EXPECT_FALSE(IsRoundRoomAvailable(116, 105));
    EXPECT_TRUE(IsRoundRoomAvailable(117, 105));
    // 1 Mbit/s: no more than two rounds waiting.
    EXPECT_FALSE(IsRoundRoomAvailable(249, 3));
    EXPECT_TRUE(IsRoundRoomAvailable(250, 3));
}

TEST(SendTSRules, WaitForRoom)
{
    // Room now: no wait.
    EXPECT_EQ(GetSendTSWaitMs(141, 140, 50.686274), 0u);
    // One unit missing at 50.636 Mbit/s of play: 32768 bits take 0.65 ms.
    EXPECT_EQ(GetSendTSWaitMs(140, 140, 50.686274), 1u);
    // 20 units: 12.9 ms.
    EXPECT_EQ(GetSendTSWaitMs(121, 140, 50.686274), 13u);
    // Never more than a round's 90 ms.
    EXPECT_EQ(GetSendTSWaitMs(0, 140, 50.686274), 90u);
    EXPECT_EQ(GetSendTSWaitMs(100, 3, 1.0), 90u);
    EXPECT_EQ(GetSendTSWaitMs(100, 3, 0.0), 90u);
}

TEST(SendTSRules, StatMuxIncreaseSteps)
{
    const unsigned int C = 595;
    const struct {
        unsigned int nPackSum;
        unsigned int nLastLeft;
        double dStep;
        unsigned int nLastLeftAfter;
    } cases[] = {
        {4 * C, 0, 0.4, 3 * C},         // overfill 3 C
        {4 * C, 3 * C, 0.4, 3 * C},     // as large as before: grows again
        {4 * C, 3 * C + 1, 0.0, 3 * C}, // shrinking: only noted
        {2 * C, 0, 0.3, C},             // overfill C
        {2 * C, C + 1, 0.0, C},
        {C + 357, 0, 0.2, 357},         // (int)(0.6 C) = 357
        {C + 356, 0, 0.15, 356},
        {C + 238, 0, 0.15, 238},        // (int)(0.4 C) = 238
        {C + 237, 0, 0.1, 237},
        {C + 119, 0, 0.1, 119},         // (int)(0.2 C) = 119
        {C + 118, 0, 0.0, 118},
        {C + 1487, 0, 0.4, 1487},       // (int)(2.5 C) = 1487
        {C + 1486, 0, 0.3, 1486},
        {C, 500, 0.0, 0},               // nothing left over
        {0, 500, 0.0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nPackSum << " last " << c.nLastLeft);
        unsigned int nLastLeft = c.nLastLeft;
        EXPECT_DOUBLE_EQ(GetStatMuxIncreaseStep(c.nPackSum, C, &nLastLeft), c.dStep);
        EXPECT_EQ(nLastLeft, c.nLastLeftAfter);
    }
    // The coefficient grows with the step, within its bound.
    EXPECT_DOUBLE_EQ(ApplyStatMuxIncrease(3.0, 0.4), 3.4);
    EXPECT_DOUBLE_EQ(ApplyStatMuxIncrease(9.9, 0.4), 10.0);
}

TEST(SendTSRules, StatMuxDecreaseSteps)
{
    const struct {
        uint64_t nTotal;
        uint64_t nNull;
        double dStep;
    } cases[] = {
        {1000, 400, 0.3}, {1000, 350, 0.3}, {1000, 349, 0.2}, {1000, 300, 0.2},
        {1000, 299, 0.1}, {1000, 250, 0.1}, {1000, 249, 0.0}, {0, 0, 0.3},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(GetStatMuxDecreaseStep(c.nTotal, c.nNull), c.dStep) << c.nTotal << " " << c.nNull;
    // 40 % null packets lower the coefficient by 0.3, never to 1.35 or below.
    EXPECT_DOUBLE_EQ(ApplyStatMuxDecrease(3.0, 0.3), 2.7);
    EXPECT_DOUBLE_EQ(ApplyStatMuxDecrease(1.66, 0.3), 1.36);
    EXPECT_DOUBLE_EQ(ApplyStatMuxDecrease(1.65, 0.3), 1.65);
    EXPECT_DOUBLE_EQ(ApplyStatMuxDecrease(1.5, 0.3), 1.5);
    EXPECT_DOUBLE_EQ(ApplyStatMuxDecrease(1.5, 0.0), 1.5);
}

TEST(SendTSRules, OverfillThresholds)
{
    const unsigned int C = 595;
    EXPECT_FALSE(IsOverfillWarning(2676, C)); // (int)(4.5 C) = 2677
    EXPECT_TRUE(IsOverfillWarning(2677, C));
    EXPECT_FALSE(IsOverfillClear(5949, C));
    EXPECT_TRUE(IsOverfillClear(5950, C));
}

TEST(SendTSRules, RateReportAboutOnceASecond)
{
    CTSRateMeter meter;
    double dRate = -1;
    // Rounds 90 ms apart, 450,000 bytes each: the first notes the time.
    EXPECT_FALSE(meter.AddRound(1000, 450000, &dRate));
    for (uint64_t nMs = 1090; nMs < 1990; nMs += 90)
        EXPECT_FALSE(meter.AddRound(nMs, 450000, &dRate)) << nMs;
    // The round ending 990 ms after the first reports eleven rounds' bytes.
    ASSERT_TRUE(meter.AddRound(1990, 450000, &dRate));
    EXPECT_DOUBLE_EQ(dRate, 40.0); // 11 x 450,000 x 8 bits / 0.99 s
    // The next sum starts with that round's bytes.
    for (uint64_t nMs = 2080; nMs < 2980; nMs += 90)
        EXPECT_FALSE(meter.AddRound(nMs, 100000, &dRate));
    ASSERT_TRUE(meter.AddRound(2980, 100000, &dRate));
    EXPECT_DOUBLE_EQ(dRate, std::round((450000 + 10 * 100000) * 8 / 1e6 / 0.99 * 10) / 10);
    // A restart notes the time again.
    meter.Reset();
    EXPECT_FALSE(meter.AddRound(5000, 1, &dRate));
    EXPECT_FALSE(meter.AddRound(5989, 1, &dRate));
    EXPECT_TRUE(meter.AddRound(5990, 1, &dRate));
}
