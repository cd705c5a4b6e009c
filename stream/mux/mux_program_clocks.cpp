#include "stream/mux/mux_program_clocks.h"

#include "foundation/ts_time_fields.h"
#include "stream/mux/mux_types.h"
#include "stream/mux/ts_buffer_packet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t ADAPTATION_ONLY = 0x20;
const uint8_t ADAPTATION_PRESENT = 0x20;
const uint8_t FLAG_DISCONTINUITY = 0x80;
const uint8_t FLAG_PCR = 0x10;
const int PCR_FIELD_BYTES = 6;
// Where a PCR starts: after the header, the adaptation length and its flags.
const int PCR_FIELD_AT = 6;
const double CLOCK_HZ = 27000000.0;

int PacketPID(const uint8_t *pPacket)
{
    return ((pPacket[1] & 0x1F) << 8) | pPacket[2];
}

// The PCR field of a packet that carries one, else null.
uint8_t *FindPCRField(uint8_t *pPacket)
{
    return MuxPacketHasPCR(pPacket) ? pPacket + PCR_FIELD_AT : nullptr;
}

// The clock a packet's PCR asks for: the PCR less the receiver's headroom.
int64_t ReadWantedClock(const uint8_t *pPCRField)
{
    return ReadTSProgramClock(pPCRField) - CMuxProgramClocks::HEADROOM_TICKS;
}

const uint8_t UNIT_START = 0x40;
const uint8_t PAYLOAD_PRESENT = 0x10;
const int PES_HEADER_WITH_PTS = 14;
const uint8_t PTS_DTS_BOTH = 0xC0;
const uint8_t PTS_ONLY = 0x80;

// The DTS of the PES a unit-start packet begins (its PTS where it has no
// DTS), 90 kHz; false where it carries no time stamp.
bool ReadPESTime(const uint8_t *pPacket, int64_t *pllStamp)
{
    if (!(pPacket[1] & UNIT_START) || !(pPacket[3] & PAYLOAD_PRESENT))
        return false;
    const int nStart = 4 + ((pPacket[3] & ADAPTATION_PRESENT) ? 1 + pPacket[4] : 0);
    if (nStart + PES_HEADER_WITH_PTS + 5 > MUX_PACKET_SIZE)
        return false;
    const uint8_t *p = pPacket + nStart;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1)
        return false;
    const uint8_t byTimes = p[7] & PTS_DTS_BOTH;
    if (PTS_DTS_BOTH == byTimes)
        *pllStamp = static_cast<int64_t>(ReadTSTimeStamp(p + PES_HEADER_WITH_PTS));
    else if (PTS_ONLY == byTimes)
        *pllStamp = static_cast<int64_t>(ReadTSTimeStamp(p + 9));
    else
        return false;
    return true;
}

} // namespace

void CMuxProgramClocks::StartRun(double dPlayRateBps, const std::vector<int> &vecPCRPIDs)
{
    m_dTicksPerByte = dPlayRateBps > 0 ? 8.0 * CLOCK_HZ / dPlayRateBps : 0;
    m_llDueBytes = dPlayRateBps > 0 ? static_cast<uint64_t>(dPlayRateBps / 8.0 * PCR_DUE_TICKS / CLOCK_HZ) : 0;
    m_vecClocks.assign(vecPCRPIDs.size(), PROGRAM_CLOCK());
    for (size_t i = 0; i < vecPCRPIDs.size(); ++i)
        m_vecClocks[i].nPCRPID = dPlayRateBps > 0 ? vecPCRPIDs[i] : -1;
}

int64_t CMuxProgramClocks::BytesToTicks(uint64_t llBytes) const
{
    return static_cast<int64_t>(std::llround(static_cast<double>(llBytes) * m_dTicksPerByte));
}

bool CMuxProgramClocks::IsClockSet(int nProgram) const
{
    return nProgram >= 0 && static_cast<size_t>(nProgram) < m_vecClocks.size() &&
           m_vecClocks[static_cast<size_t>(nProgram)].bSet;
}

int64_t CMuxProgramClocks::ClockAt(int nProgram, uint64_t llBytePos) const
{
    const PROGRAM_CLOCK &clock = m_vecClocks[static_cast<size_t>(nProgram)];
    return clock.llBase + BytesToTicks(llBytePos - clock.llBasePos);
}

void CMuxProgramClocks::OnPacket(uint8_t *pPacket, uint64_t llBytePos)
{
    const int nPID = PacketPID(pPacket);
    for (size_t i = 0; i < m_vecClocks.size(); ++i) {
        PROGRAM_CLOCK &clock = m_vecClocks[i];
        if (clock.nPCRPID != nPID)
            continue;
        clock.nLastCounter = pPacket[3] & 0x0F;
        uint8_t *pField = FindPCRField(pPacket);
        if (nullptr == pField)
            continue;
        const int64_t llWanted = ReadWantedClock(pField);
        const bool bNewTimeBase = clock.bSet && StartsTimeBase(static_cast<int>(i), pPacket, llBytePos);
        if (!clock.bSet || bNewTimeBase) {
            clock.bSet = true;
            clock.llBase = llWanted;
            clock.llBasePos = llBytePos;
        }
        // The first PCR of the program's run has nothing to break from.
        pPacket[5] = static_cast<uint8_t>(bNewTimeBase ? pPacket[5] | FLAG_DISCONTINUITY
                                                       : pPacket[5] & ~FLAG_DISCONTINUITY);
        WriteTSProgramClock(pField, ClockAt(static_cast<int>(i), llBytePos));
        clock.llLastPCRPos = llBytePos;
    }
}

int CMuxProgramClocks::GetDueProgram(uint64_t llBytePos) const
{
    int nDue = -1;
    uint64_t llOldest = 0;
    for (size_t i = 0; i < m_vecClocks.size(); ++i) {
        const PROGRAM_CLOCK &clock = m_vecClocks[i];
        if (!clock.bSet || llBytePos - clock.llLastPCRPos < m_llDueBytes)
            continue;
        if (nDue < 0 || clock.llLastPCRPos < llOldest) {
            nDue = static_cast<int>(i);
            llOldest = clock.llLastPCRPos;
        }
    }
    return nDue;
}

void CMuxProgramClocks::WritePCRPacket(int nProgram, uint64_t llBytePos, uint8_t *pPacket)
{
    PROGRAM_CLOCK &clock = m_vecClocks[static_cast<size_t>(nProgram)];
    // Adaptation field only: the continuity counter stays that of the PID's
    // last packet.
    pPacket[0] = 0x47;
    pPacket[1] = static_cast<uint8_t>((clock.nPCRPID >> 8) & 0x1F);
    pPacket[2] = static_cast<uint8_t>(clock.nPCRPID & 0xFF);
    pPacket[3] = static_cast<uint8_t>(ADAPTATION_ONLY | clock.nLastCounter);
    pPacket[4] = MUX_PACKET_SIZE - 5;
    pPacket[5] = FLAG_PCR;
    WriteTSProgramClock(pPacket + PCR_FIELD_AT, ClockAt(nProgram, llBytePos));
    std::memset(pPacket + PCR_FIELD_AT + PCR_FIELD_BYTES, 0xFF, MUX_PACKET_SIZE - PCR_FIELD_AT - PCR_FIELD_BYTES);
    clock.llLastPCRPos = llBytePos;
}

bool CMuxProgramClocks::StartsTimeBase(int nProgram, const uint8_t *pPacket, uint64_t llBytePos) const
{
    // The writer marks the PCR of a unit whose stamps start a new time base
    // of its own; a PCR far off the clock is one whatever its mark.
    if (MuxPacketAnnouncesTimeBase(pPacket))
        return true;
    const int64_t llWanted = ReadWantedClock(pPacket + PCR_FIELD_AT);
    return std::llabs(TSProgramClockDistance(llWanted, ClockAt(nProgram, llBytePos))) > MAX_DEVIATION;
}

bool CMuxProgramClocks::MayLeave(int nProgram, const uint8_t *pPacket, uint64_t llBytePos) const
{
    if (!IsClockSet(nProgram))
        return true;
    const PROGRAM_CLOCK &clock = m_vecClocks[static_cast<size_t>(nProgram)];
    // A PCR that sets the clock anew goes: the unit it comes with is then
    // on time by the new clock. Any other is judged with its unit.
    if (PacketPID(pPacket) == clock.nPCRPID && MuxPacketHasPCR(pPacket) && StartsTimeBase(nProgram, pPacket, llBytePos))
        return true;
    int64_t llStamp = 0;
    if (!ReadPESTime(pPacket, &llStamp))
        return true;
    const int64_t llLead =
        TSProgramClockDistance(llStamp * TS_CLOCK_PER_STAMP_TICK, ClockAt(nProgram, llBytePos)) / TS_CLOCK_PER_STAMP_TICK;
    return llLead <= MAX_LEAD_STAMP_TICKS;
}
