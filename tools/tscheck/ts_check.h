// A small transport-stream checker: sync bytes, CRC of the PAT and PMT
// sections, continuity counters and PES layout, and the timing a receiver
// relies on, per program: PCR spacing, the PCR against the packet's place in
// a constant-rate stream, time stamps that move with the program clock,
// where the audio starts against the video, and audio frames missing.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

typedef struct tagTSCheckOptions {
    // Rate of a constant-rate stream in bit/s (the card's output): every PCR
    // is then compared with the one its byte position gives. 0: unknown.
    double dRateBps = 0;
    // A unit whose lead over the program clock differs from the previous
    // unit's of its PID by more than this (90 kHz ticks) is a time-stamp
    // jump, unless a PCR discontinuity came between them.
    int64_t llJumpTicks = 27000;
    // A unit whose decode stamp leads the program clock at its arrival by
    // more than this (90 kHz) is too far ahead for a receiver's buffer.
    int64_t llMaxLeadTicks = 90000;
} TS_CHECK_OPTIONS;

// One elementary stream of a program.
typedef struct tagTSStreamTiming {
    int nStreamType = 0;
    int nUnits = 0;
    int64_t llFirstPTS = -1; // of the first unit, 90 kHz
    // Time stamps that leave the program clock (see llJumpTicks), and decode
    // stamps (the PTS where there is no DTS) that do not move forward.
    int nJumps = 0;
    int nBackwards = 0;
    // Largest forward step between consecutive units' decode stamps (a hole
    // in the stream: pictures missing), 90 kHz ticks.
    int64_t llMaxStepTicks = 0;
    // DTS (else PTS) minus the program clock at the unit's first packet,
    // over the units that came after the program's first PCR, 90 kHz ticks.
    int64_t llMinLeadTicks = INT64_MAX;
    int64_t llMaxLeadTicks = INT64_MIN;
    // Units that led the clock by more than the option's llMaxLeadTicks.
    int nFarAhead = 0;
    // Audio (AAC in ADTS, MPEG audio): frames missing between consecutive
    // units, where a unit's stamp steps past what the frames of the unit
    // before it play by one or more frames (rounded to whole frames), with
    // no PCR discontinuity between them.
    int nMissingFrames = 0;
} TS_STREAM_TIMING;

typedef struct tagTSProgramTiming {
    int nPMTPID = -1;
    int nPCRPID = -1;
    int nPCRCount = 0;
    int nPCRBackwards = 0;
    int nDiscontinuities = 0; // PCRs with the discontinuity indicator
    // Largest step between consecutive PCRs, 90 kHz ticks, and the number
    // of the program's PCR that ended it (from 1) with its packet's index in
    // the stream: where in the stream it was.
    int64_t llMaxPCRGapTicks = 0;
    int nMaxPCRGapAt = 0;
    size_t nMaxPCRGapPacket = 0;
    // With a known rate: the largest distance of a PCR from the value its
    // byte position gives (counted from the first PCR, or the last
    // discontinuity), in milliseconds.
    double dMaxPCRPositionErrorMs = 0;
    // Elementary streams by PID.
    std::map<int, TS_STREAM_TIMING> mapStreams;

    // First audio PTS minus first video PTS in milliseconds; false when the
    // program lacks one of them.
    bool GetAudioStartMs(double *pdMs) const;
    int JumpCount() const;
    int StampBackwardsCount() const;
    int FarAheadCount() const;
    int MissingAudioFrameCount() const;
} TS_PROGRAM_TIMING;

typedef struct tagTSCheckReport {
    int nPackets = 0;
    int nSyncErrors = 0;
    int nContinuityErrors = 0;
    int nCRCErrors = 0;
    int nPATCount = 0;
    int nPMTCount = 0;
    // The last program's PMT PID and the last PMT's PCR PID (the only ones
    // of a single-program stream).
    int nPMTPID = -1;
    int nPCRPID = -1;
    // stream_type by elementary PID, from the PMTs
    std::map<int, int> mapStreamType;
    // Over all programs.
    int nPCRCount = 0;
    int nPCRBackwards = 0;
    int64_t llMaxPCRGapTicks = 0;
    // PES units started, by PID
    std::map<int, int> mapPESCount;
    int nPESStartErrors = 0;
    int nPESLengthErrors = 0;
    // Timing per program, by program_number.
    std::map<int, TS_PROGRAM_TIMING> mapPrograms;
    std::string strFirstError;

    int ErrorCount() const { return nSyncErrors + nContinuityErrors + nCRCErrors + nPESStartErrors + nPESLengthErrors; }
    // PCRs stepping back and time stamps leaving the clock or stepping back,
    // none of them announced by a discontinuity.
    int TimingErrorCount() const;
    // Units too far ahead of their program's clock, over all programs.
    int FarAheadCount() const;
    // Audio frames missing, over all programs.
    int MissingAudioFrameCount() const;
    double MaxPCRPositionErrorMs() const;
} TS_CHECK_REPORT, *PTS_CHECK_REPORT;

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection).
uint32_t Crc32Mpeg2(const uint8_t *pData, size_t nLength);

// The 27 MHz value of a PCR field (the 6 bytes after an adaptation field's
// flags).
int64_t ReadPCRField(const uint8_t *p);

// Checks nLength bytes of whole 188-byte packets (a trailing partial packet is
// ignored). Returns true when no structural error (ErrorCount) was found.
bool CheckTransportStream(const uint8_t *pData, size_t nLength, TS_CHECK_REPORT *pReport,
                          const TS_CHECK_OPTIONS &options = TS_CHECK_OPTIONS());

// One line per figure, for the tool and test failure messages.
std::string FormatTSCheckReport(const TS_CHECK_REPORT &report);
