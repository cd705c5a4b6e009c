// The timing side of the checker: follows each program's clock (its PCRs)
// and the time stamps of its elementary streams packet by packet, and writes
// the figures into the report's programs.
#pragma once

#include "tools/tscheck/audio_frames.h"
#include "tools/tscheck/ts_check.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Differences of the 33-bit 90 kHz fields and of the 27 MHz program clock,
// taken across their wrap as the nearest signed value.
int64_t StampDifference(int64_t llA, int64_t llB);
int64_t ClockDifference(int64_t llA, int64_t llB);

// Whether a stream_type carries video or audio.
bool IsVideoStreamType(int nStreamType);
bool IsAudioStreamType(int nStreamType);

class CTSTimingTracker
{
public:
    CTSTimingTracker(const TS_CHECK_OPTIONS &options, TS_CHECK_REPORT *pReport);

    // From the PAT and the PMTs.
    void SetProgram(int nProgram, int nPMTPID);
    void SetPCRPID(int nProgram, int nPCRPID);
    void SetStream(int nProgram, int nPID, int nStreamType);

    // A PCR (27 MHz) on nPID in packet nPacket.
    void OnPCR(int nPID, size_t nPacket, int64_t llPCR, bool bDiscontinuity);
    // A PES unit starting on nPID in packet nPacket; a stamp of -1 is absent.
    // pPrevious: what the frames of the PID's unit before it play (audio),
    // null when unknown.
    void OnUnit(int nPID, size_t nPacket, int64_t llPTS, int64_t llDTS, const AUDIO_PAYLOAD_TIME *pPrevious = nullptr);

private:
    typedef struct tagClockState {
        bool bHavePCR = false;
        int64_t llLastPCR = 0;
        size_t nLastPacket = 0;
        bool bHaveReference = false;
        int64_t llReferencePCR = 0;
        size_t nReferencePacket = 0;
        int nDiscontinuities = 0;
    } CLOCK_STATE;

    typedef struct tagStreamState {
        int nProgram = 0;
        bool bHaveLead = false;
        int64_t llLastLead = 0;
        bool bHaveStamp = false;
        int64_t llLastStamp = 0;
        int nDiscontinuitiesSeen = 0;
    } STREAM_STATE;

    // The program clock at packet nPacket (27 MHz); false before its first PCR.
    bool ClockAt(const CLOCK_STATE &clock, size_t nPacket, int64_t *pllPCR) const;
    int64_t PacketsToClock(int64_t llPackets) const;

    TS_CHECK_OPTIONS m_Options;
    TS_CHECK_REPORT *m_pReport;
    std::map<int, CLOCK_STATE> m_mapClocks;          // by program
    std::map<int, std::vector<int>> m_mapPCRPrograms; // PCR PID -> programs
    std::map<int, STREAM_STATE> m_mapStreams;        // by elementary PID
};
