// A small transport-stream checker: sync bytes, CRC of the PAT and PMT
// sections, continuity counters, PCR spacing and PES layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

typedef struct tagTSCheckReport {
    int nPackets = 0;
    int nSyncErrors = 0;
    int nContinuityErrors = 0;
    int nCRCErrors = 0;
    int nPATCount = 0;
    int nPMTCount = 0;
    int nPMTPID = -1;
    int nPCRPID = -1;
    // stream_type by elementary PID, from the PMT
    std::map<int, int> mapStreamType;
    int nPCRCount = 0;
    int nPCRBackwards = 0;
    // Largest step between consecutive PCRs, in 90 kHz ticks.
    int64_t llMaxPCRGapTicks = 0;
    // PES units started, by PID
    std::map<int, int> mapPESCount;
    int nPESStartErrors = 0;
    int nPESLengthErrors = 0;
    std::string strFirstError;

    int ErrorCount() const { return nSyncErrors + nContinuityErrors + nCRCErrors + nPESStartErrors + nPESLengthErrors; }
} TS_CHECK_REPORT, *PTS_CHECK_REPORT;

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection).
uint32_t Crc32Mpeg2(const uint8_t *pData, size_t nLength);

// Checks nLength bytes of whole 188-byte packets (a trailing partial packet is
// ignored). Returns true when no error was found.
bool CheckTransportStream(const uint8_t *pData, size_t nLength, TS_CHECK_REPORT *pReport);

// One line per figure, for the tool and test failure messages.
std::string FormatTSCheckReport(const TS_CHECK_REPORT &report);
