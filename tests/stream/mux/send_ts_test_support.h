// What the multiplex sender's tests share beyond the simulation: a receiver
// for the sender's signals, an event pump for their queued delivery, and a
// fixture with a settings directory, the simulated card's ASI output and a
// sender.
#pragma once

#include "foundation/settings_test_support.h"
#include "platform/card/sim_node.h"
#include "send_ts_sim.h"
#include "stream/mux/send_ts.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

// One QCoreApplication for the test program, and a pump for queued signals.
void EnsureTestCoreApplication();
void PumpEvents(int nMs);
// Pumps events until bDone holds or nTimeoutMs passes.
bool PumpUntil(const std::function<bool()> &bDone, int nTimeoutMs);

// Records every signal of a sender in the order they arrive (queued).
class CSendTSReceiver : public QObject
{
    Q_OBJECT

  public:
    explicit CSendTSReceiver(CSendTS *pSendTS);

    typedef struct tagDeltaQP {
        int nChannel;
        int nDeltaQP;
        int nAdjustMinQPDelta;
    } DELTA_QP;

    std::vector<bool> m_vecWarn;
    std::vector<std::pair<double, double>> m_vecRate;
    std::vector<DELTA_QP> m_vecDeltaQP;
    std::vector<double> m_vecCoeff;

    void Clear();

  public slots:
    void OnRefreshTSPlaySpeedButtonState(bool bWarn);
    void OnTSOutputRate(double dTSOutputRate, double dTSOutputRateSet);
    void OnAdjustGlobalDeltaQP(int nCurChannelIndex, int deltaQP, int nAdjustMinQPDelta);
    void OnQPRegulationCoeff(double dQPRegulationCoeff);
};

// A settings directory with programs 1 and 3 at QAM 64, both settings stores
// held (as the running program holds them), an FPGA that writes the PCR.
class CSendTSSettingsTest : public CSettingsTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    void SetRate(QAM_TYPE enuType, const std::string &strUserRate)
    {
        ASSERT_TRUE(SetSendTSRate(enuType, strUserRate));
    }
    void SetPrograms(const std::vector<int> &vecChannels) { ASSERT_TRUE(SetSendTSPrograms(vecChannels)); }

  private:
    uint32_t m_nOldFPGAVersion = 0;
};

// The settings, the simulated card's ASI output and a sender.
class CSendTSCardTest : public CSendTSSettingsTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The sender on the card's manual clock, which is also the clock the
    // multiplex writer judges late video by.
    void UseSimCardClock();
    // Starts capturing every byte the card plays into a file of the
    // directory; ReadPlayedDump stops it and returns them, ReadDump returns
    // them without the card's own clock packets (what the sender wrote).
    void StartDump();
    TS_BYTES ReadPlayedDump();
    TS_BYTES ReadDump();
    // Waits (pumping events) until the card's clock has run nMs further.
    bool WaitCardMs(uint64_t nMs, int nTimeoutMs);
    // The card's counters while the sender runs it, with the card's time
    // since nStartUs just before and just after the read: the sender may run
    // the card on in between.
    typedef struct tagRunningCounters {
        SIM_TS_COUNTERS counters;
        double dFromSeconds;
        double dToSeconds;
    } RUNNING_COUNTERS;
    RUNNING_COUNTERS ReadRunningCounters(uint64_t nStartUs);
    // Expects nPlayedBytes at dPlayBps to take the run's time, within 0.1 s.
    static void ExpectPlayedInRun(uint64_t nPlayedBytes, double dPlayBps, const RUNNING_COUNTERS &run);

    CSimCardASI m_CardASI;
    CSimCard *m_pCard = nullptr;
    CSendTS *m_pSendTS = nullptr;
    CSimCardClock *m_pSimClock = nullptr;

  private:
    std::string m_strDump;
};
