// How a UDP or RTP transport stream arrived: the spacing of its datagrams
// against the stream's mean rate, its bursts, and for RTP how the time stamps
// move against the PCRs the datagrams carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One datagram as it arrived: its monotonic arrival time and its bytes.
typedef struct tagArrivedDatagram {
    int64_t llArrivalUs = 0;
    const uint8_t *pData = nullptr;
    size_t nSize = 0;
} ARRIVED_DATAGRAM;

typedef struct tagDatagramTiming {
    size_t nDatagrams = 0;
    double dSeconds = 0;
    double dMeanRateBps = 0;
    // Gaps between consecutive arrivals, microseconds: mean, quantiles and
    // the largest; the share below 0.5 ms.
    double dMeanGapUs = 0;
    double dGapP1Us = 0, dGapP10Us = 0, dGapP50Us = 0, dGapP90Us = 0, dGapP99Us = 0, dMaxGapUs = 0;
    double dShareBelowHalfMs = 0;
    // The longest run of datagrams each arriving within a quarter of the mean
    // gap after the one before, and that run's bytes in milliseconds of the
    // mean rate.
    size_t nLargestBurst = 0;
    double dLargestBurstMs = 0;
    // The longest run of datagrams each within 0.5 ms of the one before.
    size_t nLargestHalfMsRun = 0;
    // RTP: how far the program clock of the first PCR a datagram carries
    // (PCR / 300) is past its time stamp, milliseconds, over the datagrams
    // carrying one: the time stamp is the clock of the datagram's data, so
    // never past its PCR and behind it by no more than the datagram's
    // packets took to be written. Not measured: both 0, nRtpWithPCR 0.
    size_t nRtpWithPCR = 0;
    double dRtpBehindPCRMinMs = 0, dRtpBehindPCRMaxMs = 0;
    // Datagrams spanning a new time base: a PCR with the discontinuity
    // indicator after a packet that carried time (a PCR, or one of a PID
    // whose PES began) in the same datagram. Such a datagram holds data of
    // two clocks, so no RTP time stamp can be the clock of its data: each is
    // a fault, UDP or RTP, and is left out of the RTP figures above.
    size_t nSpanningTimeBases = 0;
    // The largest gap between the arrivals of consecutive datagrams carrying
    // a PCR, microseconds: how long the receiver went without one. 0 with
    // fewer than two.
    double dMaxPCRArrivalGapUs = 0;
    // When the datagram that ended it arrived, seconds after the first.
    double dMaxPCRArrivalGapEndS = 0;
} DATAGRAM_TIMING;

// nHeaderBytes: 12 for RTP (the time stamps are then followed), 0 for UDP.
// nPCRPID: the PID whose PCRs the RTP time stamps are compared with and
// whose discontinuity indicators mark a new time base.
DATAGRAM_TIMING AnalyseDatagramTiming(const std::vector<ARRIVED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes,
                                      int nPCRPID);

std::string FormatDatagramTiming(const DATAGRAM_TIMING &timing);

// The time stamp in an RTP datagram's header (its bytes 4 to 7).
uint32_t ReadRtpTimeStamp(const uint8_t *pDatagram);
