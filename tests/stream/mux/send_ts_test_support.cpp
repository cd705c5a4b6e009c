/*
 * Provides the pieces the sender's tests share: a process-wide QCoreApplication, event pumps
 * bounded by wall time, a recorder for the sender's four signals, and fixtures.
 * CSendTSSettingsTest writes the settings files and holds both stores for the test's span.
 * CSendTSCardTest adds the simulated card, a CSendTS and, on request, the card's manual clock as
 * both the sender's clock and the TS buffer's clock. Teardown runs in the reverse order of setup:
 * the sender is deleted before its clock and the card, and the stores are released last.
 */
#include "send_ts_test_support.h"

#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"
#include "platform/card/sim_card_clock.h"
#include "stream/mux/ts_buffer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// The card whose clock the multiplex writer judges late video by.
std::atomic<CSimCard *> g_pWriterClockCard{nullptr};

// SetClockSource takes a plain function, so the card reaches it through this global rather than a
// capture; it must be set before the buffer calls the function.
int64_t WriterCardClockUs()
{
    return static_cast<int64_t>(g_pWriterClockCard.load()->GetNowUs());
}

} // namespace

void EnsureTestCoreApplication()
{
    if (nullptr == QCoreApplication::instance()) {
        // Static, because QCoreApplication needs argc and argv to stay valid for its whole life;
        // the instance is built once for the test program.
        static int s_nArgc = 1;
        static char s_szName[] = "korvane_send_ts_test";
        static char *s_apArgv[] = {s_szName, nullptr};
        static QCoreApplication s_App(s_nArgc, s_apArgv);
    }
}

void PumpEvents(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    // Runs at least once, even for nMs 0, with each pass handling events for up to 5 ms and then
    // sleeping 1 ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (timer.elapsed() < nMs);
}

bool PumpUntil(const std::function<bool()> &bDone, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!bDone()) {
        // The timeout is checked only while bDone is false, so a condition already met succeeds
        // however late.
        if (timer.elapsed() > nTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A last pass delivers signals posted just before bDone held.
    QCoreApplication::processEvents();
    return true;
}

CSendTSReceiver::CSendTSReceiver(CSendTS *pSendTS)
{
    // Each slot appends to its own vector, so each vector keeps its signal's arrival order.
    connect(pSendTS, &CSendTS::emitRefreshTSPlaySpeedButtonState, this,
            &CSendTSReceiver::OnRefreshTSPlaySpeedButtonState);
    connect(pSendTS, &CSendTS::emitTSOutputRate, this, &CSendTSReceiver::OnTSOutputRate);
    connect(pSendTS, &CSendTS::emitAdjustGlobalDeltaQP, this, &CSendTSReceiver::OnAdjustGlobalDeltaQP);
    connect(pSendTS, &CSendTS::emitQPRegulationCoeff, this, &CSendTSReceiver::OnQPRegulationCoeff);
}

void CSendTSReceiver::Clear()
{
    m_vecWarn.clear();
    m_vecRate.clear();
    m_vecDeltaQP.clear();
    m_vecCoeff.clear();
}

void CSendTSReceiver::OnRefreshTSPlaySpeedButtonState(bool bWarn)
{
    m_vecWarn.push_back(bWarn);
}

void CSendTSReceiver::OnTSOutputRate(double dTSOutputRate, double dTSOutputRateSet)
{
    m_vecRate.emplace_back(dTSOutputRate, dTSOutputRateSet);
}

void CSendTSReceiver::OnAdjustGlobalDeltaQP(int nCurChannelIndex, int deltaQP, int nAdjustMinQPDelta)
{
    m_vecDeltaQP.push_back({nCurChannelIndex, deltaQP, nAdjustMinQPDelta});
}

void CSendTSReceiver::OnQPRegulationCoeff(double dQPRegulationCoeff)
{
    m_vecCoeff.push_back(dQPRegulationCoeff);
}

void CSendTSSettingsTest::SetUp()
{
    CSettingsTest::SetUp();
    // The FPGA version is saved here and restored in TearDown.
    m_nOldFPGAVersion = g_nFPGAVersion;
    g_nFPGAVersion = 7;
    ASSERT_TRUE(WriteSendTSChannels({1, 3}));
    ASSERT_TRUE(WriteSendTSGlobal(QAM_64, ""));
    // Both store instances stay alive until TearDown destroys them in reverse order.
    ASSERT_NE(CParseGlobalSettingConfig::NewInstance(), nullptr);
    ASSERT_NE(CParseChannelSettingConfig::NewInstance(), nullptr);
}

void CSendTSSettingsTest::TearDown()
{
    CParseChannelSettingConfig::DestoryInstance();
    CParseGlobalSettingConfig::DestoryInstance();
    g_nFPGAVersion = m_nOldFPGAVersion;
    CSettingsTest::TearDown();
}

void CSendTSCardTest::SetUp()
{
    CSendTSSettingsTest::SetUp();
    EnsureTestCoreApplication();
    // The card is installed before the sender is constructed.
    ASSERT_TRUE(m_CardASI.Open());
    m_pCard = m_CardASI.GetCard();
    m_pSendTS = new CSendTS();
    // Constructing the sender is expected to create g_pTSBuffer; TearDown expects deleting it to
    // clear the buffer again.
    ASSERT_NE(g_pTSBuffer, nullptr);
}

void CSendTSCardTest::TearDown()
{
    // The sender goes first, because it may still use the simulated clock, the writer's clock card
    // and the card.
    delete m_pSendTS;
    m_pSendTS = nullptr;
    g_pWriterClockCard = nullptr;
    EXPECT_EQ(g_pTSBuffer, nullptr);
    delete m_pSimClock;
    m_pSimClock = nullptr;
    m_CardASI.Close();
    m_pCard = nullptr;
    CSendTSSettingsTest::TearDown();
}

void CSendTSCardTest::UseSimCardClock()
{
    // Switches the card to its manual clock, which only moves when CSimCardClock or DrainCard
    // advance it.
    m_pCard->SetManualClock(1000000000);
    m_pSimClock = new CSimCardClock(m_pCard);
    ASSERT_TRUE(m_pSendTS->SetSendTSClock(m_pSimClock));
    // The samples' time is the card's: the writer judges late video by it,
    // not by how fast this machine runs the card on.
    g_pWriterClockCard = m_pCard;
    g_pTSBuffer->SetClockSource(WriterCardClockUs);
}

void CSendTSCardTest::StartDump()
{
    m_strDump = m_strDir + "/played.ts";
    ASSERT_TRUE(m_pCard->SetTSDumpFile(m_strDump.c_str()));
}

TS_BYTES CSendTSCardTest::ReadPlayedDump()
{
    // The dump is stopped before reading, so the file holds every byte played so far.
    EXPECT_TRUE(m_pCard->SetTSDumpFile(nullptr));
    std::ifstream file(m_strDump, std::ios::binary);
    return TS_BYTES((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TS_BYTES CSendTSCardTest::ReadDump()
{
    const TS_BYTES vecPlayed = ReadPlayedDump();
    return RemoveCardClockPackets(vecPlayed.data(), vecPlayed.size());
}

bool CSendTSCardTest::WaitCardMs(uint64_t nMs, int nTimeoutMs)
{
    // The end time is fixed before pumping; card time advances only as the sender's waits run the
    // clock, and nTimeoutMs bounds the wall time.
    const uint64_t nEndUs = m_pCard->GetNowUs() + nMs * 1000;
    return PumpUntil([&] { return m_pCard->GetNowUs() >= nEndUs; }, nTimeoutMs);
}

CSendTSCardTest::RUNNING_COUNTERS CSendTSCardTest::ReadRunningCounters(uint64_t nStartUs)
{
    RUNNING_COUNTERS run;
    // Card time is read on both sides of the counters, since the sender may advance the card in
    // between.
    run.dFromSeconds = static_cast<double>(m_pCard->GetNowUs() - nStartUs) / 1e6;
    run.counters = m_pCard->GetTSCounters();
    run.dToSeconds = static_cast<double>(m_pCard->GetNowUs() - nStartUs) / 1e6;
    return run;
}

void CSendTSCardTest::ExpectPlayedInRun(uint64_t nPlayedBytes, double dPlayBps, const RUNNING_COUNTERS &run)
{
    // Bytes times 8 over the rate: 4750000 bytes at 38e6 bps take 1.0 s, which must fall within
    // 0.1 s of the run's window.
    const double dPlayedSeconds = static_cast<double>(nPlayedBytes) * 8 / dPlayBps;
    EXPECT_GE(dPlayedSeconds, run.dFromSeconds - 0.1);
    EXPECT_LE(dPlayedSeconds, run.dToSeconds + 0.1);
}
