// The multiplex sender against the simulated card, for the tests and the
// benchmark: settings files for the programs and the output rate, the
// encoders' side feeding the pools with numbered samples at a steady pace,
// the packets of a stream by kind, a clock that runs the simulated card
// instead of sleeping, and the simulated card's ASI output set up as the
// process's transport-stream device.
#pragma once

#include "foundation/values.h"
#include "stream/mux/send_ts_clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CCardIO;
class CCardNode;
class CSimCard;
class CTSBuffer;
class CTSCaptureDevice;

typedef std::vector<uint8_t> TS_BYTES;

// Payload bytes that, behind a PES header with a PTS, fill one packet.
const ULONG ONE_PACKET_PAYLOAD = 170;

// config/channel_setting_config.xml with channels 1..8, UDP switched on for
// the given channel numbers, named "CH<number>"; false when not written.
bool WriteSendTSChannels(const std::vector<int> &vecChannels);
// config/global_setting_config.xml with the QAM type, the user rate text and
// the encode mode, the transport-stream output on.
bool WriteSendTSGlobal(int nQAMType, const std::string &strUserRate, int nEncodeMode = 0);

// The output rate and the programs through the settings stores (whose
// instances a long-lived holder may keep); false when a store is missing.
bool SetSendTSRate(QAM_TYPE enuType, const std::string &strUserRate);
bool SetSendTSPrograms(const std::vector<int> &vecChannels);

// One sample of lPayloadBytes into pool nPool (video 0..7, audio 8..15), its
// first four payload bytes the number nSeq, with PTS and DTS lPts.
bool WriteNumberedSample(CTSBuffer *pTSBuffer, int nPool, uint32_t nSeq, ULONG lPayloadBytes, ULONG lPts);
// nCount samples that fill one packet each, numbered from nFirstSeq, with
// PTS lPts + i x lPtsStep.
bool WriteNumberedPackets(CTSBuffer *pTSBuffer, int nPool, uint32_t nFirstSeq, int nCount, ULONG lPts = 0,
                          ULONG lPtsStep = 3600);

// The number a packet of WriteNumberedSample carries; -1 for another packet.
int64_t ReadPacketNumber(const uint8_t *pPacket);
// The PTS of a packet that starts a PES unit; -1 for another packet.
int64_t ReadPacketPTS(const uint8_t *pPacket);
int GetPacketPID(const uint8_t *pPacket);
// Packets of a stream per PID.
std::map<int, int> CountPIDs(const TS_BYTES &vecStream);

// The encoders' side at a steady pace: per stream one numbered sample of a
// fixed size every interval, its PTS the due time in 90 kHz units from the
// feeder's start.
typedef struct tagFeedStream {
    int nPool;
    uint64_t nIntervalUs;
    ULONG lPayloadBytes;
} FEED_STREAM;

class CPoolFeeder
{
  public:
    CPoolFeeder(CTSBuffer *pTSBuffer, const std::vector<FEED_STREAM> &vecStreams, uint64_t nStartUs);

    // Writes every sample due up to nNowUs (nothing once stopped); false
    // when the pools refused one.
    bool Feed(uint64_t nNowUs);
    void Stop() { m_bStopped = true; }
    uint32_t GetFedSamples(size_t nStream) const { return m_vecState[nStream].nSeq; }
    // The PTS the feeder gave sample nSeq of stream nStream.
    ULONG GetSamplePTS(size_t nStream, uint32_t nSeq) const;

  private:
    typedef struct tagFeedState {
        FEED_STREAM stream;
        uint64_t nNextUs;
        uint32_t nSeq;
    } FEED_STATE;

    CTSBuffer *m_pTSBuffer;
    std::vector<FEED_STATE> m_vecState;
    bool m_bStopped;
};

// The simulated card's manual clock as the sender's clock: a wait runs the
// card forward millisecond by millisecond, calling the feeder with the card's
// time after each step.
class CSimCardClock : public CSendTSClock
{
  public:
    explicit CSimCardClock(CSimCard *pCard);

    void SetFeeder(const std::function<void(uint64_t nNowUs)> &fnFeeder) { m_fnFeeder = fnFeeder; }
    uint64_t GetNowMs() override;
    void WaitMs(unsigned int nMs) override;

  private:
    CSimCard *m_pCard;
    std::function<void(uint64_t)> m_fnFeeder;
};

// The simulated card installed as the process's card with its interrupts on
// and its ASI output device as g_pTSCaptureDevice.
class CSimCardASI
{
  public:
    CSimCardASI();
    ~CSimCardASI();

    CSimCardASI(const CSimCardASI &) = delete;
    CSimCardASI &operator=(const CSimCardASI &) = delete;

    bool Open();
    void Close();
    // A new ASI output device in place of the old one (its initialisation
    // may fail: the device stays g_pTSCaptureDevice all the same).
    bool ReopenDevice();
    // Runs the card's manual clock forward until it has played all that was
    // written; false when it does not play.
    bool DrainCard();

    CSimCard *GetCard() { return m_pCard; }
    CTSCaptureDevice *GetDevice() { return m_pDevice; }

  private:
    CSimCard *m_pCard;
    CCardIO *m_pPreviousCard;
    CCardNode *m_pControl;
    CTSCaptureDevice *m_pDevice;
};
