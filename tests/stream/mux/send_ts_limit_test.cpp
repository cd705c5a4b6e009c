// The bit-rate limit thread of the multiplex sender, through its signals: the
// worked offsets at 38 Mbit/s with the coefficient at 3.0, an offset of 0
// asked for too, the effective coefficient reported once when it changes,
// nothing without a rate or an enabled channel, and a prompt stop.
#include "send_ts_test_support.h"

#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// What the channel query answers: per channel whether it has an output and
// its real-time rate.
typedef struct tagEncoderTable {
    std::atomic<bool> abEnabled[VIDEO_DEVICE_NUM];
    std::atomic<double> adKbps[VIDEO_DEVICE_NUM];
    std::atomic<int> nCalls;
} ENCODER_TABLE;

void GetEncoderPar(int nChannelIndex, bool &bEnabled, double &dRealTimeRateKbps, void *pUserData)
{
    ENCODER_TABLE *pTable = static_cast<ENCODER_TABLE *>(pUserData);
    bEnabled = pTable->abEnabled[nChannelIndex].load();
    dRealTimeRateKbps = pTable->adKbps[nChannelIndex].load();
    ++pTable->nCalls;
}

class CSendTSLimitTest : public CSendTSCardTest
{
  protected:
    void SetUp() override
    {
        CSendTSCardTest::SetUp();
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            m_Table.abEnabled[i] = false;
            m_Table.adKbps[i] = 0.0;
        }
        m_Table.nCalls = 0;
        SetRate(USER_SETTING, "38");
        // The send thread writes no round while the card's position is
        // unknown, so the stored coefficient stays at 3.0.
        m_pCard->FailRequest(CARD_TS_NODE, CARD_REQ_GET_TS_POINT, EIO);
        m_pSendTS->SetGetEncoderParCallBack(GetEncoderPar, &m_Table);
        m_pSendTS->IsStatMux(true);
    }

    // Channels 0 and 2 share the summed rate.
    void SetSumKbps(double dSum)
    {
        m_Table.abEnabled[0] = true;
        m_Table.abEnabled[2] = true;
        m_Table.adKbps[0] = dSum / 2;
        m_Table.adKbps[2] = dSum / 2;
    }

    // Waits (pumping events) until nPasses more passes have asked the channels.
    bool WaitPasses(int nPasses)
    {
        const int nTarget = m_Table.nCalls.load() + nPasses * VIDEO_DEVICE_NUM;
        return PumpUntil([&] { return m_Table.nCalls.load() >= nTarget; }, 10000);
    }

    ENCODER_TABLE m_Table;
};

} // namespace

TEST_F(CSendTSLimitTest, WorkedOffsetsAt38MbitPerSecond)
{
    typedef struct tagLimitCase {
        double dSumKbps;
        int nDeltaQP;
        int nAdjustMinQPDelta;
    } LIMIT_CASE;
    const LIMIT_CASE cases[] = {
        {24000, 0, 0}, // coefficient 3.9
        {36000, 0, 0}, // 6.6
        {48000, 1, 0}, // 6.6
        {60000, 3, 0}, // 6.6
    };
    CSendTSReceiver coefficients(m_pSendTS);
    CSendTSReceiver offsets(m_pSendTS);
    SetSumKbps(cases[0].dSumKbps);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    for (const LIMIT_CASE &tc : cases) {
        SCOPED_TRACE(tc.dSumKbps);
        SetSumKbps(tc.dSumKbps);
        ASSERT_TRUE(WaitPasses(2));
        offsets.Clear();
        ASSERT_TRUE(WaitPasses(3));
        PumpEvents(5);
        ASSERT_GE(offsets.m_vecDeltaQP.size(), 4u);
        int anSeen[VIDEO_DEVICE_NUM] = {};
        for (const CSendTSReceiver::DELTA_QP &deltaQP : offsets.m_vecDeltaQP) {
            ++anSeen[deltaQP.nChannel];
            EXPECT_EQ(deltaQP.nDeltaQP, tc.nDeltaQP);
            EXPECT_EQ(deltaQP.nAdjustMinQPDelta, tc.nAdjustMinQPDelta);
        }
        // Every pass asks each enabled channel, and only those.
        EXPECT_GE(anSeen[0], 2);
        EXPECT_LE(std::abs(anSeen[0] - anSeen[2]), 1);
        EXPECT_EQ(anSeen[0] + anSeen[2], int(offsets.m_vecDeltaQP.size()));
    }
    m_pSendTS->DestorySendTSThread();
    PumpEvents(5);
    // 3.9, then 6.6: reported once, when it changed.
    ASSERT_EQ(coefficients.m_vecCoeff.size(), 1u);
    EXPECT_NEAR(coefficients.m_vecCoeff[0], 6.6, 1e-9);
    EXPECT_TRUE(coefficients.m_vecRate.empty());
}

TEST_F(CSendTSLimitTest, CoefficientChangeReportedOnce)
{
    CSendTSReceiver receiver(m_pSendTS);
    SetSumKbps(22500); // c = 27000 >= 0.7 G: 3.6
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitPasses(5));
    PumpEvents(5);
    // The first pass reports no coefficient; the offset of 0 is asked for.
    EXPECT_TRUE(receiver.m_vecCoeff.empty());
    ASSERT_FALSE(receiver.m_vecDeltaQP.empty());
    EXPECT_EQ(receiver.m_vecDeltaQP.front().nDeltaQP, 0);
    SetSumKbps(60000); // c >= G: 6.6
    ASSERT_TRUE(WaitPasses(5));
    m_pSendTS->DestorySendTSThread();
    PumpEvents(5);
    ASSERT_EQ(receiver.m_vecCoeff.size(), 1u);
    EXPECT_NEAR(receiver.m_vecCoeff[0], 6.6, 1e-9);
    EXPECT_EQ(receiver.m_vecDeltaQP.back().nDeltaQP, 3);
}

TEST_F(CSendTSLimitTest, NothingWithoutAnEnabledChannelAndAPromptStop)
{
    CSendTSReceiver receiver(m_pSendTS);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitPasses(10));
    QElapsedTimer timer;
    timer.start();
    m_pSendTS->DestorySendTSThread();
    // Both threads end within their next wait: 90 ms and 10 ms.
    EXPECT_LT(timer.elapsed(), 1000);
    PumpEvents(20);
    EXPECT_TRUE(receiver.m_vecDeltaQP.empty());
    EXPECT_TRUE(receiver.m_vecCoeff.empty());
    // Stopped: the channels are no longer asked.
    const int nCalls = m_Table.nCalls.load();
    PumpEvents(50);
    EXPECT_EQ(m_Table.nCalls.load(), nCalls);
}

TEST_F(CSendTSLimitTest, NoRateOrNoStatMuxNoThread)
{
    CSendTSReceiver receiver(m_pSendTS);
    SetSumKbps(60000);
    // Rate 0: nothing starts, nothing is asked.
    SetRate(USER_SETTING, "0");
    EXPECT_FALSE(m_pSendTS->StartSendTSThread());
    PumpEvents(50);
    EXPECT_EQ(m_Table.nCalls.load(), 0);
    // Statistical multiplexing off at the start: no bit-rate limit thread.
    SetRate(USER_SETTING, "38");
    m_pSendTS->IsStatMux(false);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    PumpEvents(100);
    m_pSendTS->DestorySendTSThread();
    EXPECT_EQ(m_Table.nCalls.load(), 0);
    EXPECT_TRUE(receiver.m_vecDeltaQP.empty());
    EXPECT_TRUE(receiver.m_vecCoeff.empty());
}
