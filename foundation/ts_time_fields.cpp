#include "foundation/ts_time_fields.h"

namespace {

const uint64_t TIME_FIELD_MASK = 0x1FFFFFFFFULL;

} // namespace

void WriteTSTimeStamp(BYTE *pby, BYTE byPrefix, uint64_t llStamp)
{
    const uint64_t ts = llStamp & TIME_FIELD_MASK;
    pby[0] = static_cast<BYTE>((byPrefix << 4) | ((ts >> 29) & 0x0E) | 0x01);
    pby[1] = static_cast<BYTE>(ts >> 22);
    pby[2] = static_cast<BYTE>(((ts >> 14) & 0xFE) | 0x01);
    pby[3] = static_cast<BYTE>(ts >> 7);
    pby[4] = static_cast<BYTE>(((ts << 1) & 0xFE) | 0x01);
}

void WriteTSPCR(BYTE *pby, uint64_t llBase)
{
    const uint64_t base = llBase & TIME_FIELD_MASK;
    pby[0] = static_cast<BYTE>(base >> 25);
    pby[1] = static_cast<BYTE>(base >> 17);
    pby[2] = static_cast<BYTE>(base >> 9);
    pby[3] = static_cast<BYTE>(base >> 1);
    pby[4] = static_cast<BYTE>(((base & 1) << 7) | 0x7E);
    pby[5] = 0x00;
}

void WriteTSProgramClock(BYTE *pby, int64_t llClock)
{
    const int64_t llRange = static_cast<int64_t>(TIME_FIELD_MASK + 1) * TS_CLOCK_PER_STAMP_TICK;
    int64_t llWrapped = llClock % llRange;
    if (llWrapped < 0)
        llWrapped += llRange;
    const uint64_t llExtension = static_cast<uint64_t>(llWrapped % TS_CLOCK_PER_STAMP_TICK);
    WriteTSPCR(pby, static_cast<uint64_t>(llWrapped / TS_CLOCK_PER_STAMP_TICK));
    pby[4] = static_cast<BYTE>(pby[4] | (llExtension >> 8));
    pby[5] = static_cast<BYTE>(llExtension & 0xFF);
}
