/*
 * Walks a transport stream packet by packet and checks sync bytes, continuity counters, section
 * CRCs, PES starts and PES lengths. Each error is counted in the report, and the first one is also
 * described. PAT sections show which PIDs carry PMTs, and PMTs register stream types, so a PID's
 * PES units are checked only after a PMT has listed it. PCRs and PES time stamps go to a
 * CTSTimingTracker that writes into the same report. Audio units are buffered per PID, and their
 * play time is passed on when the next unit on that PID starts.
 */
#include "tools/tscheck/ts_check.h"

#include "tools/tscheck/ts_check_timing.h"

#include <set>
#include <sstream>
#include <vector>

namespace {

const size_t PACKET_SIZE = 188;
const int PID_PAT = 0;
const int PID_NULL = 0x1FFF;

struct tagPIDState {
    // Stays -1 until the PID's first packet, so that packet gets no continuity check.
    int nLastContinuity = -1;
    // PES bytes seen since the unit began, and the length its header promised
    // (header included; 0 when unbounded).
    long lPESBytes = 0;
    // PES_packet_length plus the 6 bytes before it; a field of 2000 expects 2006 payload bytes
    // before the next unit starts.
    long lPESExpected = 0;
    // An audio unit's elementary stream so far (at most AUDIO_UNIT_BYTES_MAX),
    // read for what its frames play when the next unit starts.
    bool bAudioUnit = false;
    // The current audio unit's payload after its PES header, read only once the unit has ended.
    std::vector<uint8_t> vecAudioUnit;
};

// More than any audio PES unit carries.
const size_t AUDIO_UNIT_BYTES_MAX = 65536;

void CollectAudio(tagPIDState *pState, const uint8_t *pData, size_t nLength)
{
    // A chunk that would take the buffer past AUDIO_UNIT_BYTES_MAX is dropped whole; nothing is
    // gathered for units that are not audio.
    if (pState->bAudioUnit && pState->vecAudioUnit.size() + nLength <= AUDIO_UNIT_BYTES_MAX)
        pState->vecAudioUnit.insert(pState->vecAudioUnit.end(), pData, pData + nLength);
}

void NoteError(TS_CHECK_REPORT *pReport, int &nCounter, size_t nPacket, const char *pszWhat, int nPID)
{
    // Every error is counted, but only the first in the stream is described, with its packet index
    // and its PID in hex (-1 where no PID was read).
    ++nCounter;
    if (pReport->strFirstError.empty()) {
        std::ostringstream os;
        os << "packet " << nPacket << " PID 0x" << std::hex << nPID << std::dec << ": " << pszWhat;
        pReport->strFirstError = os.str();
    }
}

// What the sections seen so far say about the stream's layout.
typedef struct tagTSLayout {
    std::set<int> setPMTPIDs;
    // A later PAT overwrites the program number for a PMT PID; PMT PIDs are never removed from the
    // set.
    std::map<int, int> mapPMTProgram; // PMT PID -> program_number
} TS_LAYOUT;

void ReadPAT(const uint8_t *pSection, size_t nBodyEnd, TS_LAYOUT *pLayout, CTSTimingTracker *pTiming,
             TS_CHECK_REPORT *pReport)
{
    ++pReport->nPATCount;
    // Program entries start after the 8-byte section header and take 4 bytes each up to the CRC;
    // program 0 names the network PID rather than a PMT and is skipped.
    for (size_t i = 8; i + 4 <= nBodyEnd; i += 4) {
        const int nProgram = (pSection[i] << 8) | pSection[i + 1];
        if (0 == nProgram)
            continue;
        const int nPMTPID = ((pSection[i + 2] & 0x1F) << 8) | pSection[i + 3];
        // With several programs, the report keeps the PMT PID of the last entry read.
        pReport->nPMTPID = nPMTPID;
        pLayout->setPMTPIDs.insert(nPMTPID);
        pLayout->mapPMTProgram[nPMTPID] = nProgram;
        pTiming->SetProgram(nProgram, nPMTPID);
    }
}

void ReadPMT(const uint8_t *pSection, size_t nBodyEnd, CTSTimingTracker *pTiming, TS_CHECK_REPORT *pReport)
{
    ++pReport->nPMTCount;
    const int nProgram = (pSection[3] << 8) | pSection[4];
    // The report holds the PCR PID of the last PMT read, while the tracker is given one per
    // program.
    pReport->nPCRPID = ((pSection[8] & 0x1F) << 8) | pSection[9];
    pTiming->SetPCRPID(nProgram, pReport->nPCRPID);
    // Stream entries begin after the 12-byte fixed part and the program descriptors, and each
    // entry takes 5 bytes plus its own descriptors.
    size_t i = 12 + (((pSection[10] & 0x0F) << 8) | pSection[11]);
    while (i + 5 <= nBodyEnd) {
        const int nPIDOut = ((pSection[i + 1] & 0x1F) << 8) | pSection[i + 2];
        pReport->mapStreamType[nPIDOut] = pSection[i];
        pTiming->SetStream(nProgram, nPIDOut, pSection[i]);
        i += 5 + (((pSection[i + 3] & 0x0F) << 8) | pSection[i + 4]);
    }
}

// One section in a packet's payload; returns false on a CRC or layout error.
bool CheckSection(const uint8_t *pPayload, size_t nPayload, int nPID, TS_LAYOUT *pLayout, CTSTimingTracker *pTiming,
                  TS_CHECK_REPORT *pReport)
{
    // The pointer_field byte skips to the section's start; it, plus the three header bytes, must
    // fit in this payload.
    if (nPayload < 1 || 1 + static_cast<size_t>(pPayload[0]) + 3 > nPayload)
        return false;
    const uint8_t *pSection = pPayload + 1 + pPayload[0];
    const size_t nRoom = nPayload - 1 - pPayload[0];
    const size_t nSectionLength = ((pSection[1] & 0x0F) << 8) | pSection[2];
    // Only sections lying wholly inside this packet's payload pass; one that continues into the
    // next packet is reported as a CRC or layout error.
    if (nSectionLength < 9 || 3 + nSectionLength > nRoom)
        return false;
    // Running the MPEG-2 CRC over the section including its own CRC field gives zero when the
    // section is intact.
    if (0 != Crc32Mpeg2(pSection, 3 + nSectionLength))
        return false;
    const size_t nBodyEnd = 3 + nSectionLength - 4;
    // Table id 0 is read as a PAT only on PID 0, and table id 2 on PID 0 or any PMT PID is read as
    // a PMT; other tables pass the CRC check and are otherwise ignored.
    if (PID_PAT == nPID && 0x00 == pSection[0])
        ReadPAT(pSection, nBodyEnd, pLayout, pTiming, pReport);
    else if (0x02 == pSection[0])
        ReadPMT(pSection, nBodyEnd, pTiming, pReport);
    return true;
}

// A 33-bit time stamp in its 5-byte form.
int64_t ReadStamp(const uint8_t *p)
{
    // The 33 bits come in groups of 3, 15 and 15, separated by marker bits; the lowest bit of
    // bytes 0, 2 and 4 is dropped.
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] >> 1) << 15) | (p[3] << 7) | (p[4] >> 1);
}

// The PTS and DTS of a PES header (-1 where absent).
void ReadPESStamps(const uint8_t *pPayload, size_t nPayload, int64_t *pllPTS, int64_t *pllDTS)
{
    *pllPTS = -1;
    *pllDTS = -1;
    // The two PTS_DTS_flags bits mean PTS only when 2 and PTS then DTS when 3; the size checks
    // keep each 5-byte read inside the payload.
    const int nFlags = pPayload[7] >> 6;
    if ((nFlags & 0x2) && nPayload >= 14)
        *pllPTS = ReadStamp(pPayload + 9);
    if (0x3 == nFlags && nPayload >= 19)
        *pllDTS = ReadStamp(pPayload + 14);
}

} // namespace

int64_t ReadPCRField(const uint8_t *p)
{
    // A 33-bit base is followed by 6 reserved bits and a 9-bit extension; the 27 MHz value is
    // base*300 + extension, so base 90000 with extension 0 gives 27000000, one second.
    const int64_t llBase =
        (static_cast<int64_t>(p[0]) << 25) | (p[1] << 17) | (p[2] << 9) | (p[3] << 1) | (p[4] >> 7);
    const int64_t llExtension = ((p[4] & 0x01) << 8) | p[5];
    return llBase * 300 + llExtension;
}

uint32_t Crc32Mpeg2(const uint8_t *pData, size_t nLength)
{
    uint32_t nCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < nLength; ++i) {
        nCrc ^= static_cast<uint32_t>(pData[i]) << 24;
        for (int b = 0; b < 8; ++b)
            nCrc = (nCrc & 0x80000000u) ? (nCrc << 1) ^ 0x04C11DB7u : nCrc << 1;
    }
    return nCrc;
}

bool CheckTransportStream(const uint8_t *pData, size_t nLength, TS_CHECK_REPORT *pReport,
                          const TS_CHECK_OPTIONS &options)
{
    std::map<int, tagPIDState> mapState;
    TS_LAYOUT layout;
    CTSTimingTracker timing(options, pReport);
    // Packets are taken at 188-byte steps from the start of the data, and trailing bytes short of
    // a packet are ignored.
    for (size_t nPacket = 0; (nPacket + 1) * PACKET_SIZE <= nLength; ++nPacket) {
        const uint8_t *p = pData + nPacket * PACKET_SIZE;
        ++pReport->nPackets;
        if (0x47 != p[0]) {
            NoteError(pReport, pReport->nSyncErrors, nPacket, "sync byte", -1);
            // A bad sync byte skips only this packet; the next packet is still looked for 188
            // bytes further on.
            continue;
        }
        const int nPID = ((p[1] & 0x1F) << 8) | p[2];
        const bool bStart = 0 != (p[1] & 0x40);
        const int nAFC = (p[3] >> 4) & 0x03;
        const int nCC = p[3] & 0x0F;
        // Null packets are dropped before any continuity or payload handling.
        if (PID_NULL == nPID)
            continue;
        size_t nOffset = 4;
        bool bDiscontinuity = false;
        if (nAFC & 0x02) {
            const size_t nAFLength = p[4];
            // A length above 183 would run past the 188-byte packet; such a packet is counted with
            // the sync errors.
            if (nAFLength > 183) {
                NoteError(pReport, pReport->nSyncErrors, nPacket, "adaptation field length", nPID);
                continue;
            }
            if (nAFLength > 0) {
                bDiscontinuity = 0 != (p[5] & 0x80);
                // The PCR goes to the tracker before the continuity check, so it is seen even on a
                // packet whose counter is wrong.
                if ((p[5] & 0x10) && nAFLength >= 7)
                    timing.OnPCR(nPID, nPacket, ReadPCRField(p + 6), bDiscontinuity);
            }
            nOffset += 1 + nAFLength;
        }
        tagPIDState &state = mapState[nPID];
        const bool bPayload = 0 != (nAFC & 0x01);
        // A set discontinuity indicator excuses any counter. Otherwise a packet without payload
        // must repeat the counter, and one with payload must step it by one modulo 16, as in 15
        // then 0.
        if (state.nLastContinuity >= 0 && !bDiscontinuity) {
            const int nExpected = bPayload ? (state.nLastContinuity + 1) & 0x0F : state.nLastContinuity;
            // A repeated counter on a payload packet is an allowed duplicate.
            if (nCC != nExpected && !(bPayload && nCC == state.nLastContinuity))
                NoteError(pReport, pReport->nContinuityErrors, nPacket, "continuity counter", nPID);
        }
        state.nLastContinuity = nCC;
        // The counter was recorded above, so packets without payload still set the value the next
        // packet is compared with.
        if (!bPayload || nOffset >= PACKET_SIZE)
            continue;
        const uint8_t *pPayload = p + nOffset;
        const size_t nPayload = PACKET_SIZE - nOffset;
        // On PSI PIDs only unit-start packets are parsed, and continuation packets of a section
        // are passed over.
        if (PID_PAT == nPID || layout.setPMTPIDs.count(nPID)) {
            if (bStart && !CheckSection(pPayload, nPayload, nPID, &layout, &timing, pReport))
                NoteError(pReport, pReport->nCRCErrors, nPacket, "section CRC or layout", nPID);
            continue;
        }
        // PIDs that no PMT has listed yet are skipped, so PES units sent before the first PMT are
        // not counted.
        if (0 == pReport->mapStreamType.count(nPID))
            continue;
        if (bStart) {
            // Closes the previous unit on this PID; unbounded units (length 0) and a PID's first
            // unit are not checked.
            if (state.lPESExpected > 0 && state.lPESBytes != state.lPESExpected)
                NoteError(pReport, pReport->nPESLengthErrors, nPacket, "PES_packet_length", nPID);
            AUDIO_PAYLOAD_TIME previous;
            // The finished audio unit's frames are read now, before the buffer is cleared below,
            // and handed to OnUnit together with this unit's stamps.
            const bool bPrevious =
                state.bAudioUnit && ReadAudioPayload(state.vecAudioUnit.data(), state.vecAudioUnit.size(), &previous);
            state.bAudioUnit = false;
            state.vecAudioUnit.clear();
            // Needs the 9 fixed header bytes and the 00 00 01 prefix; a bad start leaves the unit
            // unbounded, so no length error follows for it, and audio collection stays off until
            // the next start.
            if (nPayload < 9 || 0 != pPayload[0] || 0 != pPayload[1] || 1 != pPayload[2]) {
                NoteError(pReport, pReport->nPESStartErrors, nPacket, "PES start code", nPID);
                state.lPESExpected = 0;
            } else {
                const long lLength = (pPayload[4] << 8) | pPayload[5];
                state.lPESExpected = lLength > 0 ? lLength + 6 : 0;
                ++pReport->mapPESCount[nPID];
                int64_t llPTS = -1;
                int64_t llDTS = -1;
                ReadPESStamps(pPayload, nPayload, &llPTS, &llDTS);
                timing.OnUnit(nPID, nPacket, llPTS, llDTS, bPrevious ? &previous : nullptr);
                // The header is 9 fixed bytes plus PES_header_data_length, so an audio unit is
                // collected only when its whole header lies in this first packet.
                const size_t nHeader = 9 + static_cast<size_t>(pPayload[8]);
                state.bAudioUnit = IsAudioStreamType(pReport->mapStreamType[nPID]) && nHeader <= nPayload;
                if (state.bAudioUnit)
                    CollectAudio(&state, pPayload + nHeader, nPayload - nHeader);
            }
            // Reset before the addition below, so the start packet's own payload is the first part
            // counted.
            state.lPESBytes = 0;
        } else {
            CollectAudio(&state, pPayload, nPayload);
        }
        // The whole payload is counted, PES header included, to match lPESExpected, which includes
        // it too.
        state.lPESBytes += static_cast<long>(nPayload);
    }
    // The stream is sound only when the report's ErrorCount is zero after the walk.
    return 0 == pReport->ErrorCount();
}

namespace {

void FormatProgram(std::ostringstream &os, int nProgram, const TS_PROGRAM_TIMING &program)
{
    // Tick values print in milliseconds by dividing by 90, so 3600 ticks print as 40 ms.
    os << "program " << nProgram << " (PMT 0x" << std::hex << program.nPMTPID << ", PCR PID 0x" << program.nPCRPID
       << std::dec << "): PCR " << program.nPCRCount << " (backwards " << program.nPCRBackwards << ", discontinuities "
       << program.nDiscontinuities << ", largest interval " << program.llMaxPCRGapTicks / 90.0 << " ms before PCR "
       << program.nMaxPCRGapAt << ", against position " << program.dMaxPCRPositionErrorMs << " ms)";
    double dAudioStartMs = 0;
    if (program.GetAudioStartMs(&dAudioStartMs))
        os << ", audio starts " << dAudioStartMs << " ms after video";
    os << "\n";
    for (const auto &entry : program.mapStreams) {
        const TS_STREAM_TIMING &stream = entry.second;
        os << "  PID 0x" << std::hex << entry.first << " type 0x" << stream.nStreamType << std::dec << ": units "
           << stream.nUnits << ", jumps " << stream.nJumps << ", backwards " << stream.nBackwards
           << ", largest step " << stream.llMaxStepTicks / 90.0 << " ms";
        if (IsAudioStreamType(stream.nStreamType))
            os << ", missing frames " << stream.nMissingFrames;
        if (stream.llMinLeadTicks <= stream.llMaxLeadTicks)
            os << ", lead over PCR " << stream.llMinLeadTicks / 90.0 << " to " << stream.llMaxLeadTicks / 90.0
               << " ms (" << stream.nFarAhead << " units too far ahead)";
        os << "\n";
    }
}

} // namespace

std::string FormatTSCheckReport(const TS_CHECK_REPORT &report)
{
    std::ostringstream os;
    os << "packets " << report.nPackets << "\nsync errors " << report.nSyncErrors << "\ncontinuity errors "
       << report.nContinuityErrors << "\nCRC errors " << report.nCRCErrors << "\nPAT " << report.nPATCount << "\nPMT "
       << report.nPMTCount << "\nPCR " << report.nPCRCount << " (backwards " << report.nPCRBackwards
       << ", largest gap " << report.llMaxPCRGapTicks / 90.0 << " ms)\nPES start errors " << report.nPESStartErrors
       << "\nPES length errors " << report.nPESLengthErrors << "\n";
    // mapPESCount is a std::map, so the per-PID lines come out in ascending PID order.
    for (const auto &entry : report.mapPESCount)
        os << "PES units on PID 0x" << std::hex << entry.first << std::dec << " " << entry.second << "\n";
    for (const auto &entry : report.mapPrograms)
        FormatProgram(os, entry.first, entry.second);
    // The first error's text, when there is one, is the report's last line.
    if (!report.strFirstError.empty())
        os << "first error: " << report.strFirstError << "\n";
    return os.str();
}
