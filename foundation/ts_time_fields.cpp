/*
 * Packs and unpacks the transport stream's PTS, DTS and PCR fields bit by bit, masking every value
 * to 33 bits. The program-clock writer builds on the PCR writer, and the distance helper compares
 * PCR values across the field's wrap.
 */
#include "foundation/ts_time_fields.h"

namespace {

const uint64_t TIME_FIELD_MASK = 0x1FFFFFFFFULL;
// The values a PCR holds: 2^33 bases of 300 extensions.
const int64_t PROGRAM_CLOCK_RANGE = static_cast<int64_t>(TIME_FIELD_MASK + 1) * TS_CLOCK_PER_STAMP_TICK;

} // namespace

void WriteTSTimeStamp(BYTE *pby, BYTE byPrefix, uint64_t llStamp)
{
    const uint64_t ts = llStamp & TIME_FIELD_MASK;
    // Bits 32..30 go to bits 3..1 of the first byte, below the prefix; each later group ends in a
    // marker bit 1.
    pby[0] = static_cast<BYTE>((byPrefix << 4) | ((ts >> 29) & 0x0E) | 0x01);
    pby[1] = static_cast<BYTE>(ts >> 22);
    pby[2] = static_cast<BYTE>(((ts >> 14) & 0xFE) | 0x01);
    pby[3] = static_cast<BYTE>(ts >> 7);
    pby[4] = static_cast<BYTE>(((ts << 1) & 0xFE) | 0x01);
}

uint64_t ReadTSTimeStamp(const BYTE *pby)
{
    return (static_cast<uint64_t>((pby[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(pby[1]) << 22) |
           (static_cast<uint64_t>(pby[2] >> 1) << 15) | (static_cast<uint64_t>(pby[3]) << 7) | (pby[4] >> 1);
}

void WriteTSPCR(BYTE *pby, uint64_t llBase)
{
    const uint64_t base = llBase & TIME_FIELD_MASK;
    // Base bits 32..1 fill four bytes; bit 0 becomes the top bit of byte 4, followed by six
    // reserved 1 bits (0x7E) and a zero extension.
    pby[0] = static_cast<BYTE>(base >> 25);
    pby[1] = static_cast<BYTE>(base >> 17);
    pby[2] = static_cast<BYTE>(base >> 9);
    pby[3] = static_cast<BYTE>(base >> 1);
    pby[4] = static_cast<BYTE>(((base & 1) << 7) | 0x7E);
    pby[5] = 0x00;
}

void WriteTSProgramClock(BYTE *pby, int64_t llClock)
{
    // C++ keeps the sign in %, so a negative clock is lifted into range: -1 becomes the range
    // minus 1, which is base 2^33-1 and extension 299.
    int64_t llWrapped = llClock % PROGRAM_CLOCK_RANGE;
    if (llWrapped < 0)
        llWrapped += PROGRAM_CLOCK_RANGE;
    const uint64_t llExtension = static_cast<uint64_t>(llWrapped % TS_CLOCK_PER_STAMP_TICK);
    WriteTSPCR(pby, static_cast<uint64_t>(llWrapped / TS_CLOCK_PER_STAMP_TICK));
    // Extension bit 8 goes into the low bit of byte 4, which WriteTSPCR left 0; bits 7..0 fill
    // byte 5.
    pby[4] = static_cast<BYTE>(pby[4] | (llExtension >> 8));
    pby[5] = static_cast<BYTE>(llExtension & 0xFF);
}

int64_t ReadTSProgramClock(const BYTE *pby)
{
    const int64_t llBase =
        (static_cast<int64_t>(pby[0]) << 25) | (pby[1] << 17) | (pby[2] << 9) | (pby[3] << 1) | (pby[4] >> 7);
    return llBase * TS_CLOCK_PER_STAMP_TICK + (((pby[4] & 0x01) << 8) | pby[5]);
}

int64_t TSProgramClockDistance(int64_t llA, int64_t llB)
{
    int64_t llDiff = (llA - llB) % PROGRAM_CLOCK_RANGE;
    if (llDiff < 0)
        llDiff += PROGRAM_CLOCK_RANGE;
    // A difference above half the range counts as negative: A = 5 and B = range - 5 give 10, not
    // 10 minus the range.
    return llDiff > PROGRAM_CLOCK_RANGE / 2 ? llDiff - PROGRAM_CLOCK_RANGE : llDiff;
}
