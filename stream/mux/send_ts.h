// The card's ASI transport-stream output: the multiplex sender.
//
// Its send thread writes rounds of C 188-byte packets (C follows from the
// configured output rate: the packets the rate carries in 90 ms) into the
// card's 1 MiB output ring and tells the card how far it has written: every
// program's video and audio from the packet pools, one PMT per program, three
// SDT slots and one PAT, and null packets for the rest, scattered over the
// round in a fixed random order. A round is written as soon as the ring has
// room for all of it, so the rounds follow the card's own clock. The sender
// reports the measured payload rate about once a second, warns when the pools
// overfill, and, with statistical multiplexing, moves the regulation
// coefficient that its bit-rate limit thread turns into a common QP offset for
// the channels' H.264 encoders.
//
// Created, started, stopped and deleted on the GUI thread; its signals reach
// the GUI thread queued and carry values only.
#pragma once

#include "stream/mux/send_ts_overfill.h"
#include "stream/mux/send_ts_rules.h"

#include <QObject>
#include <QVector>

#include <pthread.h>

#include <atomic>

class CSendTSClock;
class CTSCaptureDevice;
class CSendTSRound;

// The channel query of the bit-rate limit thread: whether channel index
// nChannelIndex (0..7) has any output switched on and, if so, its encoder's
// real-time video rate in kbit/s. Runs on that thread.
typedef void (*PFN_GET_ENCODER_PAR_CALLBACK)(int nChannelIndex, bool &bEnabled, double &dRealTimeRateKbps,
                                             void *pUserData);

// The programs of the multiplex: channel numbers 1 to 8 in order, each
// channel with RTMP 1, RTMP 2, UDP/RTP or HTTP switched on, with its name.
QVector<tagSendTSChannelInfo> ReadSendTSChannelInfo();

class CSendTS : public QObject
{
    Q_OBJECT

  public:
    CSendTS();
    ~CSendTS() override;

    CSendTS(const CSendTS &) = delete;
    CSendTS &operator=(const CSendTS &) = delete;

    // The send thread's name; it runs above the encoders' weight where the
    // system allows it.
    static constexpr const char *SEND_THREAD_NAME = "ts-multiplex";

    // Builds the program list, reads the output rate, sets the card's ASI
    // rate and starts the send thread and, with statistical multiplexing, the
    // bit-rate limit thread. False, with a line saying why and nothing
    // started, for a rate the card cannot send, without a usable output
    // device, when the card refuses the rate or the thread cannot be created,
    // and when called from another thread than the object's. A start while
    // running changes nothing and returns true.
    bool StartSendTSThread();
    // Why the last start refused a setting, for the operator: names the bad
    // value (a QAMIndex outside the list); empty after a start that found
    // the settings usable.
    QString GetStartFaultText() const { return m_strStartFault; }
    // Clears the pools, stops and joins both threads. Called from the
    // object's thread; a call from another thread does nothing.
    void DestorySendTSThread();

    // Statistical multiplexing on or off. Decides whether the next start runs
    // the bit-rate limit thread; while running it only switches the send
    // thread's coefficient changes.
    void IsStatMux(bool bIsStatMux);
    // Registers the channel query; set before the start.
    void SetGetEncoderParCallBack(PFN_GET_ENCODER_PAR_CALLBACK fn, void *pUserData);
    // Creates the bit-rate limit thread unless it exists; false when it
    // cannot be created.
    bool CreateGlobalBitrateLimitThread();

    // The clock the send thread measures and waits with; null gives the
    // monotonic clock. False (nothing changed) while the sender runs.
    bool SetSendTSClock(CSendTSClock *pClock);
    // The stored regulation coefficient.
    double GetQPRegulationCoeff();
    bool IsSendTSRunning() const { return m_bStartSendTS.load(); }

  signals:
    void emitRefreshTSPlaySpeedButtonState(bool bWarn);
    void emitTSOutputRate(double dTSOutputRate, double dTSOutputRateSet);
    void emitAdjustGlobalDeltaQP(int nCurChannelIndex, int deltaQP, int nAdjustMinQPDelta);
    void emitQPRegulationCoeff(double dQPRegulationCoeff);

  private:
    static void *SendTSThread(void *pArg);
    static void *GlobalBitrateLimitThread(void *pArg);
    void RunSendTS();
    void RunGlobalBitrateLimit();
    // One round: shares, stat-mux increase, overfill handling, the packets,
    // stat-mux decrease, publication and rate report.
    void RunSendTSRound(CTSCaptureDevice *pDevice);
    // One pass of the bit-rate limit thread; *pdLastCoeff is the effective
    // coefficient of the last complete pass.
    void RunBitrateLimitPass(double *pdLastCoeff);
    // Whether the output device's ring can be used: mapped, 1 MiB or more.
    bool PrepareOutputRing();
    bool IsOwnerThread() const;
    void JoinThreads();
    void ClearPools();

    pthread_t m_SendTSThread;
    std::atomic<bool> m_bStartSendTS;
    int m_nSendTSChannelCount;
    int m_nSendTSStreamNums;
    unsigned char *m_pTSbase;
    // Next write position in the ring; kept from run to run while the output
    // device and its ring stay the same, since it is where the card's output
    // stopped.
    unsigned char *m_pDestMem;
    QVector<tagSendTSChannelInfo> m_vecSendTSChannelInfo;
    PFN_GET_ENCODER_PAR_CALLBACK m_pGetEncoderParCB;
    void *m_pGetUserData;
    std::atomic<bool> m_bIsStatMux;
    pthread_t m_GlobalBitrateLimitThread;
    pthread_mutex_t m_QPRegulationMutex;
    double m_dQPRegulationCoeff;
    double m_dTSOutputRateMbps;
    unsigned int m_nTSPacketSendCount;
    unsigned int m_nLastLeftPackSum;
    unsigned int m_nWarnedCount;
    // The overfill warning, on the send thread.
    CSendTSOverfill m_Overfill;

    CSendTSRound *m_pSendTSRound;
    // The output device the ring of the last run belonged to.
    CTSCaptureDevice *m_pTSDevice;
    CSendTSClock *m_pClock;
    CSendTSClock *m_pMonotonicClock;
    CTSRateMeter m_RateMeter;
    QString m_strStartFault;
};
