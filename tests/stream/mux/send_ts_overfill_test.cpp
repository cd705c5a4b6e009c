// The overfill warning follows the pools' real backlog: a round warns when
// the programs' pools dropped packets since the round before or hold 4.5
// rounds, and the warning holds until a round carries every packet waiting.
// The rule on its own, and the sender on the simulated card's clock at QAM 64
// and QAM 256 with one and with eight programs, the first program fed far
// beyond the output for two seconds and then well below it: the pools of a
// program hold less than a round at these rates, so only their drops tell.
#include "send_ts_test_support.h"

#include "app/global.h"
#include "foundation/common_function.h"
#include "platform/card/sim_card.h"
#include "stream/mux/send_ts_overfill.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SendTSOverfill, WarnsOnDropsAndHoldsUntilTheBacklogIsGone)
{
    // C = 2270 packets a round, 4.5 rounds = 10215 packets.
    const unsigned int C = 2270;
    typedef struct tagOverfillStep {
        unsigned int nPackSum;
        bool bAllFit;
        uint64_t nDropTotal;
        bool bWarn;
        const char *pszWhat;
    } OVERFILL_STEP;
    const OVERFILL_STEP steps[] = {
        {1500, true, 700, false, "drops from before the run"},
        {2500, false, 700, false, "more than a round waiting, nothing dropped"},
        {2500, false, 701, true, "one packet dropped"},
        {2300, false, 701, true, "the backlog stays"},
        {2200, true, 701, false, "every packet waiting fits the round"},
        {10214, false, 701, false, "just below 4.5 rounds"},
        {10215, false, 701, true, "4.5 rounds waiting"},
        {5000, false, 701, true, "still more than a round"},
        {0, true, 701, false, "the pools emptied"},
        {0, true, 30, true, "pools made anew, 30 of theirs dropped"},
        {0, true, 30, false, "nothing more dropped"},
    };
    CSendTSOverfill overfill;
    overfill.StartRun(700);
    for (const OVERFILL_STEP &step : steps) {
        EXPECT_EQ(overfill.Round(step.nPackSum, C, step.bAllFit, step.nDropTotal), step.bWarn) << step.pszWhat;
        EXPECT_EQ(overfill.IsWarning(), step.bWarn) << step.pszWhat;
    }
}

typedef struct tagOverfillRun {
    const char *pszName;
    QAM_TYPE enuQAMType;
    int nPrograms;
} OVERFILL_RUN;

// What the sender saw in a round, read on its thread as it warned: the
// pools do not change between its sharing of the round and the warning.
typedef struct tagRoundSeen {
    bool bWarn;
    unsigned int nPackSum; // waiting in the programs' pools
    uint64_t nDrops;       // dropped by the programs' pools so far
} ROUND_SEEN;

const uint64_t OVERLOAD_US = 2000000;
const uint64_t RUN_MS = 4000;
const uint64_t HEAVY_INTERVAL_US = 10000;

// Channel 1's video: every 10 ms a sample of a share of the round's room
// (1.5 times the room while overloaded, a third of it after), and audio.
// The other programs: a small video sample every 40 ms and audio.
class COverloadFeeder
{
  public:
    COverloadFeeder(CTSBuffer *pTSBuffer, int nPrograms, unsigned int nRoom, uint64_t nStartUs)
        : m_pTSBuffer(pTSBuffer), m_nStartUs(nStartUs),
          m_LightFeeder(pTSBuffer, LightStreams(nPrograms), nStartUs)
    {
        const double dPacketsPer10ms = nRoom / 9.0;
        m_lHeavyBytes = static_cast<ULONG>(1.5 * dPacketsPer10ms * MUX_PACKET_PAYLOAD) - 14;
        m_lCalmBytes = static_cast<ULONG>(dPacketsPer10ms / 3 * MUX_PACKET_PAYLOAD) - 14;
    }

    void Feed(uint64_t nNowUs)
    {
        for (; m_nStartUs + m_nSeq * HEAVY_INTERVAL_US <= nNowUs; ++m_nSeq) {
            const uint64_t nDueUs = m_nSeq * HEAVY_INTERVAL_US;
            m_bFed = WriteNumberedSample(m_pTSBuffer, 0, m_nSeq, nDueUs < OVERLOAD_US ? m_lHeavyBytes : m_lCalmBytes,
                                         static_cast<ULONG>(nDueUs * 9 / 100)) &&
                     m_bFed;
        }
        m_LightFeeder.Feed(nNowUs);
    }

    bool IsFed() const { return m_bFed; }

  private:
    static std::vector<FEED_STREAM> LightStreams(int nPrograms)
    {
        std::vector<FEED_STREAM> vecStreams = {{TS_AUDIO_POOL_OFFSET, 24000, 384}};
        for (int c = 1; c < nPrograms; ++c) {
            vecStreams.push_back({c, 40000, 2000});
            vecStreams.push_back({c + TS_AUDIO_POOL_OFFSET, 24000, 384});
        }
        return vecStreams;
    }

    CTSBuffer *m_pTSBuffer;
    uint64_t m_nStartUs;
    CPoolFeeder m_LightFeeder;
    ULONG m_lHeavyBytes = 0;
    ULONG m_lCalmBytes = 0;
    uint32_t m_nSeq = 0;
    bool m_bFed = true;
};

class CSendTSOverfillRun : public CSendTSCardTest, public ::testing::WithParamInterface<OVERFILL_RUN>
{
};

} // namespace

TEST_P(CSendTSOverfillRun, WarningFollowsTheDropsAndTheBacklog)
{
    const OVERFILL_RUN &run = GetParam();
    std::vector<int> vecChannels;
    for (int c = 1; c <= run.nPrograms; ++c)
        vecChannels.push_back(c);
    SetPrograms(vecChannels);
    SetRate(run.enuQAMType, "");
    const unsigned int C = GetTSPacketSendCount(GetQAMValue(run.enuQAMType).toDouble());
    const unsigned int nRoom = C - SEND_TS_FIXED_TABLE_SLOTS - static_cast<unsigned int>(run.nPrograms);
    UseSimCardClock();
    COverloadFeeder feeder(g_pTSBuffer, run.nPrograms, nRoom, m_pCard->GetNowUs());
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) { feeder.Feed(nNowUs); });
    std::vector<ROUND_SEEN> vecRounds;
    QObject context;
    QObject::connect(
        m_pSendTS, &CSendTS::emitRefreshTSPlaySpeedButtonState, &context,
        [&](bool bWarn) {
            ROUND_SEEN round = {bWarn, 0, 0};
            for (int c = 0; c < run.nPrograms; ++c) {
                for (int nPool : {c, c + TS_AUDIO_POOL_OFFSET}) {
                    round.nPackSum += g_pTSBuffer->GetSampleCount(nPool);
                    round.nDrops += g_pTSBuffer->GetDropCount(nPool);
                }
            }
            vecRounds.push_back(round);
        },
        Qt::DirectConnection);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(RUN_MS, 120000)) << "the card's clock did not run " << RUN_MS << " ms";
    m_pSendTS->DestorySendTSThread();
    m_pSimClock->SetFeeder(nullptr);
    EXPECT_TRUE(feeder.IsFed());

    ASSERT_GT(vecRounds.size(), 30u);
    ASSERT_GT(vecRounds.back().nDrops, 0u) << "the overload dropped nothing";
    std::string strRounds;
    int nWarnings = 0;
    for (size_t i = 0; i < vecRounds.size(); ++i) {
        const ROUND_SEEN &round = vecRounds[i];
        const bool bNewDrops = round.nDrops > (i > 0 ? vecRounds[i - 1].nDrops : 0);
        const bool bWasWarned = i > 0 && vecRounds[i - 1].bWarn;
        strRounds += std::to_string(round.nPackSum) + (bNewDrops ? "d" : "") + (round.bWarn ? "W " : " ");
        EXPECT_TRUE(round.bWarn || !bNewDrops) << "round " << i << " dropped packets without a warning";
        if (round.bWarn && !bWasWarned) {
            ++nWarnings;
            EXPECT_TRUE(bNewDrops || IsOverfillWarning(round.nPackSum, C)) << "round " << i << " warned for nothing";
        }
        if (bWasWarned && !round.bWarn) {
            EXPECT_LE(round.nPackSum, nRoom) << "round " << i << " cleared the warning with a backlog";
        }
    }
    EXPECT_EQ(nWarnings, 1) << "one warning, held through the overload: " << strRounds;
    EXPECT_FALSE(vecRounds.back().bWarn) << "the backlog is gone at the end: " << strRounds;
}

const OVERFILL_RUN OVERFILL_RUNS[] = {
    {"qam64_one_program", QAM_64, 1},
    {"qam64_eight_programs", QAM_64, 8},
    {"qam256_one_program", QAM_256, 1},
    {"qam256_eight_programs", QAM_256, 8},
};

INSTANTIATE_TEST_SUITE_P(Rates, CSendTSOverfillRun, ::testing::ValuesIn(OVERFILL_RUNS),
                         [](const ::testing::TestParamInfo<OVERFILL_RUN> &info) { return info.param.pszName; });
