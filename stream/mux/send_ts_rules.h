// The rules of the card multiplex sender, free of threads and devices: the
// packets of one 90 ms round for an output rate, which rates the card and its
// output ring can carry, how much of the ring is free and how long to wait
// for room, the statistical-multiplexing steps taken around each round, the
// overfill thresholds and the measured-rate report.
#pragma once

#include "foundation/values.h"

#include <cstdint>

// One round of the multiplex covers 90 ms of output.
const unsigned int SEND_TS_ROUND_MS = 90;
// Bit/s of the output rate that the card keeps for itself.
const double SEND_TS_CARD_OVERHEAD_BPS = 50134.0;
// Packets every round carries besides the streams: three SDT slots and one
// PAT, plus one PMT per program.
const int SEND_TS_SDT_SLOTS = 3;
const int SEND_TS_FIXED_TABLE_SLOTS = SEND_TS_SDT_SLOTS + 1;
// The card's output ring: 256 units of 4096 bytes.
const int SEND_TS_RING_UNITS = 256;
const unsigned long SEND_TS_RING_UNIT_BYTES = 4096;
const unsigned long SEND_TS_RING_BYTES = SEND_TS_RING_UNITS * SEND_TS_RING_UNIT_BYTES;
// A round is written only while more than 116 units are free: the ring never
// holds much more than half a mebibyte of output ahead of the card.
const int SEND_TS_MIN_FREE_UNITS = 117;
// Reports of the measured rate come at least this far apart.
const uint64_t SEND_TS_RATE_REPORT_MS = 990;

// Packets per round: the integer part of (rate - 50134 bit/s) x 90 ms / 1504
// bits; 0 for a rate at or below the card's own share or not a number.
unsigned int GetTSPacketSendCount(double dRateMbps);

// The rate in bit/s at which the card plays the output for a configured rate:
// what its wait-cycle count gives (slightly above the rate less the card's
// own share, the count being rounded down). 0 when the card has no count
// for the rate.
double GetTSPlayRateBps(double dRateMbps);

// The output rate the global settings choose, in Mbit/s: the text of the
// selected QAM type (the operator's texts for QPSK/8PSK, OFDM and the user
// setting, the DVB-C rate for QAM 4 to 256) read as a number; 0 when it is
// not one or the type is unknown.
double GetTSOutputRateMbps(const GLOBAL_SETTING_INFO &globalSettingInfo);

enum SEND_TS_RATE_CHECK : int32_t {
    SEND_TS_RATE_OK = 0,
    // The card has no wait-cycle count for the rate (0 or less, at or below
    // its own 50134 bit/s, above its maximum, not a number).
    SEND_TS_RATE_NOT_SENDABLE = 1,
    // A round has no room for the programs' tables.
    SEND_TS_RATE_TOO_SMALL = 2,
    // A round does not fit the card's output ring.
    SEND_TS_RATE_ROUND_TOO_BIG = 3,
};

// Whether the multiplex can run at the rate with nPrograms programs: the card
// must have a wait-cycle count for it, a round must carry more than the
// nPrograms + 4 table packets, and a whole round must fit the output ring.
SEND_TS_RATE_CHECK CheckTSOutputRate(double dRateMbps, int nPrograms);
// The reason in words, for the refusal line.
const char *GetTSOutputRateCheckText(SEND_TS_RATE_CHECK enuCheck);

// Free units of the ring from the card's read unit and the sender's write
// offset: p - n when the card is ahead (p > n), else p - n + 255. When the
// card's unit holds the write position the ring counts as empty, which it is,
// since the sender never fills it to the last unit.
int GetRingFreeUnits(int nCardUnit, unsigned long lWriteOffset);
// Units a round of nCount packets spans (rounded up).
int GetRoundUnits(unsigned int nCount);
// Free units the ring must have before a round is written: room for the whole
// round with one unit to spare (the card's unit is only known to the unit),
// more than 116, and at most two rounds already waiting.
int GetRoundMinFreeUnits(int nRoundUnits);
bool IsRoundRoomAvailable(int nFreeUnits, int nRoundUnits);
// How long the sender waits before it looks at the ring again: 0 when a round
// fits now, else the time the card needs at the rate to play the missing
// units, at least 1 and at most SEND_TS_ROUND_MS milliseconds.
unsigned int GetSendTSWaitMs(int nFreeUnits, int nRoundUnits, double dRateMbps);

// Statistical multiplexing, the pools overfilling: the step the regulation
// coefficient grows by for a round whose pools hold nPackSum packets against
// nCount packets per round, keeping the overfill of the last round in
// *pnLastLeftPackSum. The step is 0.4, 0.3, 0.2, 0.15 or 0.1 from an overfill
// of 2.5, 0.8, 0.6, 0.4 or 0.2 rounds on, and 0 when the overfill shrank.
double GetStatMuxIncreaseStep(unsigned int nPackSum, unsigned int nCount, unsigned int *pnLastLeftPackSum);
// Statistical multiplexing, the output carrying null packets: the step the
// coefficient falls by for a round of nTotalBytes with nNullBytes of null
// packets: 0.3, 0.2 or 0.1 from a null share of 35, 30 or 25 % on.
double GetStatMuxDecreaseStep(uint64_t nTotalBytes, uint64_t nNullBytes);
// The coefficient raised by an increase step, within its bounds.
double ApplyStatMuxIncrease(double dCoeff, double dStep);
// The coefficient lowered by a decrease step, only when it stays above the
// floor of 1.35.
double ApplyStatMuxDecrease(double dCoeff, double dStep);

// The pools hold 4.5 rounds or more: the operator is warned (so is he when
// they drop packets, see CSendTSOverfill).
bool IsOverfillWarning(unsigned int nPackSum, unsigned int nCount);
// The pools hold ten rounds or more: they are emptied so the output catches
// up. Where the programs' pools cannot hold ten rounds (few programs, high
// rates) their capacity keeps the lag below that: every stream's share of a
// round follows its pool, so the pools drain in equal rounds, and a full
// pool gives up its oldest packets.
bool IsOverfillClear(unsigned int nPackSum, unsigned int nCount);

// The measured payload rate (stream and table packets, not null packets),
// reported about once a second: the first round notes the time; the first
// round that ends 990 ms or more after the noted time reports the bytes summed
// since, over the time passed, and starts the next sum with its own bytes.
class CTSRateMeter
{
  public:
    CTSRateMeter();

    void Reset();
    // Adds a round of nBytes ending at nNowMs; true with the rate in Mbit/s,
    // rounded to one decimal, when a report is due.
    bool AddRound(uint64_t nNowMs, uint64_t nBytes, double *pdRateMbps);

  private:
    bool m_bStarted;
    uint64_t m_nNotedMs;
    uint64_t m_nBytes;
};
