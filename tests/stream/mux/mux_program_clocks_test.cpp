// The multiplex's program clocks on hand-made packets: a program's clock is
// set by its first video packet with a PCR, every later PCR is the clock at
// the packet's byte position, a PCR-only packet is due 30 ms after the last
// PCR, and a packet whose time base has moved sets the clock anew with the
// discontinuity indicator. A program whose clock the card carries is left
// alone.
#include "stream/mux/mux_program_clocks.h"

#include "foundation/ts_time_fields.h"
#include "stream/mux/mux_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One packet a millisecond.
const double RATE_BPS = 1504000.0;
const int64_t PER_MS = 27000;

std::vector<uint8_t> PacketWithPCR(int nPID, int nCounter, int64_t llPCR)
{
    std::vector<uint8_t> vecPacket(MUX_PACKET_SIZE, 0x33);
    vecPacket[0] = 0x47;
    vecPacket[1] = static_cast<uint8_t>(0x40 | (nPID >> 8));
    vecPacket[2] = static_cast<uint8_t>(nPID);
    vecPacket[3] = static_cast<uint8_t>(0x30 | nCounter);
    vecPacket[4] = 7;
    vecPacket[5] = 0x50;
    WriteTSProgramClock(vecPacket.data() + 6, llPCR);
    return vecPacket;
}

int64_t ReadPCR(const std::vector<uint8_t> &vecPacket)
{
    return ReadTSProgramClock(vecPacket.data() + 6);
}

uint64_t At(int nMs)
{
    return static_cast<uint64_t>(nMs) * MUX_PACKET_SIZE;
}

} // namespace

TEST(MuxProgramClocks, PCRsFollowTheBytePosition)
{
    CMuxProgramClocks clocks;
    clocks.StartRun(RATE_BPS, {0x100, -1});
    const int64_t llFirst = 900000LL * 300;
    const int64_t llClock = llFirst - CMuxProgramClocks::HEADROOM_TICKS;

    std::vector<uint8_t> vecFirst = PacketWithPCR(0x100, 4, llFirst);
    clocks.OnPacket(vecFirst.data(), At(10));
    EXPECT_EQ(llClock, ReadPCR(vecFirst));
    EXPECT_EQ(0x50, vecFirst[5]);
    EXPECT_EQ(-1, clocks.GetDueProgram(At(39)));
    ASSERT_EQ(0, clocks.GetDueProgram(At(40)));

    std::vector<uint8_t> vecOnly(MUX_PACKET_SIZE, 0);
    clocks.WritePCRPacket(0, At(40), vecOnly.data());
    EXPECT_EQ(std::vector<uint8_t>({0x47, 0x01, 0x00, 0x24, 183, 0x10}), std::vector<uint8_t>(vecOnly.begin(), vecOnly.begin() + 6));
    EXPECT_EQ(llClock + 30 * PER_MS, ReadPCR(vecOnly));
    EXPECT_EQ(0xFF, vecOnly[187]);
    EXPECT_EQ(-1, clocks.GetDueProgram(At(69)));

    // A frame whose own PCR is 150 ms off the clock still gets the clock's.
    std::vector<uint8_t> vecLater = PacketWithPCR(0x100, 5, llFirst + 200 * PER_MS);
    clocks.OnPacket(vecLater.data(), At(60));
    EXPECT_EQ(llClock + 50 * PER_MS, ReadPCR(vecLater));
    EXPECT_EQ(0x50, vecLater[5]);

    // A new time base, 5 s ahead: the clock follows it, announced.
    std::vector<uint8_t> vecMoved = PacketWithPCR(0x100, 6, llFirst + 5000 * PER_MS);
    clocks.OnPacket(vecMoved.data(), At(70));
    EXPECT_EQ(llFirst + 5000 * PER_MS - CMuxProgramClocks::HEADROOM_TICKS, ReadPCR(vecMoved));
    EXPECT_EQ(0xD0, vecMoved[5]);
    EXPECT_EQ(llFirst + 5010 * PER_MS - CMuxProgramClocks::HEADROOM_TICKS, clocks.ClockAt(0, At(80)));

    // The second program's clock is the card's: nothing set, nothing due.
    std::vector<uint8_t> vecCard = PacketWithPCR(0x200, 1, llFirst);
    const std::vector<uint8_t> vecCardBefore = vecCard;
    clocks.OnPacket(vecCard.data(), At(71));
    EXPECT_EQ(vecCardBefore, vecCard);
    EXPECT_FALSE(clocks.IsClockSet(1));
    EXPECT_EQ(-1, clocks.GetDueProgram(At(99)));
    EXPECT_EQ(0, clocks.GetDueProgram(At(100)));
}

// The writer marks the PCR of a unit whose stamps took a new time base of its
// own, however little they moved: the clock follows it, announced. The mark
// on the first PCR of a run, with nothing to break from, is taken off.
TEST(MuxProgramClocks, AMarkedPCRSetsTheClockAnew)
{
    CMuxProgramClocks clocks;
    clocks.StartRun(RATE_BPS, {0x100});
    const int64_t llFirst = 900000LL * 300;

    std::vector<uint8_t> vecFirst = PacketWithPCR(0x100, 0, llFirst);
    vecFirst[5] |= 0x80;
    clocks.OnPacket(vecFirst.data(), At(0));
    EXPECT_EQ(llFirst - CMuxProgramClocks::HEADROOM_TICKS, ReadPCR(vecFirst));
    EXPECT_EQ(0x50, vecFirst[5]);

    // 300 ms back, well within the deviation the clock tolerates unmarked.
    std::vector<uint8_t> vecBack = PacketWithPCR(0x100, 1, llFirst - 300 * PER_MS);
    vecBack[5] |= 0x80;
    clocks.OnPacket(vecBack.data(), At(100));
    EXPECT_EQ(llFirst - 300 * PER_MS - CMuxProgramClocks::HEADROOM_TICKS, ReadPCR(vecBack));
    EXPECT_EQ(0xD0, vecBack[5]);
    EXPECT_EQ(llFirst - 280 * PER_MS - CMuxProgramClocks::HEADROOM_TICKS, clocks.ClockAt(0, At(120)));
}

namespace {

// The first packet of a PES on nPID with a PTS (and a DTS where llDts >= 0),
// 90 kHz, and a PCR where llPCR >= 0.
std::vector<uint8_t> PESStart(int nPID, int64_t llPts, int64_t llDts, int64_t llPCR = -1)
{
    std::vector<uint8_t> vecPacket(MUX_PACKET_SIZE, 0xAA);
    if (llPCR >= 0)
        vecPacket = PacketWithPCR(nPID, 0, llPCR);
    else
        vecPacket[3] = 0x10;
    vecPacket[0] = 0x47;
    vecPacket[1] = static_cast<uint8_t>(0x40 | (nPID >> 8));
    vecPacket[2] = static_cast<uint8_t>(nPID);
    uint8_t *p = vecPacket.data() + (llPCR >= 0 ? 12 : 4);
    const uint8_t abyStart[] = {0, 0, 1, 0xE0, 0, 0, 0x80, static_cast<uint8_t>(llDts >= 0 ? 0xC0 : 0x80),
                                static_cast<uint8_t>(llDts >= 0 ? 10 : 5)};
    std::copy(std::begin(abyStart), std::end(abyStart), p);
    WriteTSTimeStamp(p + 9, llDts >= 0 ? 3 : 2, static_cast<uint64_t>(llPts));
    if (llDts >= 0)
        WriteTSTimeStamp(p + 14, 1, static_cast<uint64_t>(llDts));
    return vecPacket;
}

} // namespace

// A PES leaves at most 900 ms ahead of its program's clock by its DTS (its
// PTS without one), across the stamps' wrap too, also with the program's PCR
// unless that PCR sets the clock anew; a packet that is no PES start and any
// packet of a program whose clock is not set leave at once.
TEST(MuxProgramClocks, APESLeavesNoMoreThan900MsAheadOfItsClock)
{
    CMuxProgramClocks clocks;
    clocks.StartRun(RATE_BPS, {0x100, 0x200});
    const int64_t STAMP_WRAP = int64_t(1) << 33;
    // Program 0's clock is set at packet 0 to half a second past the stamps'
    // wrap; at packet 100 it reads llAt100 (90 kHz).
    const int64_t llBase = STAMP_WRAP - 45000;
    std::vector<uint8_t> vecFirst = PacketWithPCR(0x100, 0, (llBase + 90000) * 300 + CMuxProgramClocks::HEADROOM_TICKS);
    clocks.OnPacket(vecFirst.data(), At(0));
    const int64_t llAt100 = llBase + 99000;

    struct {
        const char *pszCase;
        std::vector<uint8_t> vecPacket;
        int nProgram;
        bool bMayLeave;
    } cases[] = {
        {"audio 900 ms ahead", PESStart(0x101, (llAt100 + 81000) % STAMP_WRAP, -1), 0, true},
        {"audio 901 ms ahead", PESStart(0x101, (llAt100 + 81090) % STAMP_WRAP, -1), 0, false},
        {"audio behind the clock", PESStart(0x101, llAt100 - 9000, -1), 0, true},
        {"video by its DTS", PESStart(0x100, (llAt100 + 180000) % STAMP_WRAP, (llAt100 + 72000) % STAMP_WRAP), 0,
         true},
        {"video DTS too far ahead", PESStart(0x100, (llAt100 + 180000) % STAMP_WRAP, (llAt100 + 90000) % STAMP_WRAP),
         0, false},
        {"with the program's PCR far off the clock",
         PESStart(0x100, (llAt100 + 900000) % STAMP_WRAP, -1, ((llAt100 + 810000) % STAMP_WRAP) * 300), 0, true},
        // Its PCR asks for the clock 720 ms on, within the deviation the
        // clock keeps: the unit is judged by its DTS, 1010 ms ahead.
        {"with the program's PCR near the clock, DTS too far ahead",
         PESStart(0x100, (llAt100 + 99000) % STAMP_WRAP, (llAt100 + 90900) % STAMP_WRAP,
                  ((llAt100 + 64800) % STAMP_WRAP) * 300 + CMuxProgramClocks::HEADROOM_TICKS),
         0, false},
        {"with the program's PCR near the clock, marked",
         PESStart(0x100, (llAt100 + 99000) % STAMP_WRAP, (llAt100 + 90900) % STAMP_WRAP,
                  ((llAt100 + 64800) % STAMP_WRAP) * 300 + CMuxProgramClocks::HEADROOM_TICKS),
         0, true},
        {"with the program's PCR near the clock, DTS within 900 ms",
         PESStart(0x100, (llAt100 + 81000) % STAMP_WRAP, (llAt100 + 72000) % STAMP_WRAP,
                  ((llAt100 + 9000) % STAMP_WRAP) * 300 + CMuxProgramClocks::HEADROOM_TICKS),
         0, true},
        {"no PES start", PacketWithPCR(0x101, 3, 0), 0, true},
        {"program without a clock", PESStart(0x201, (llAt100 + 900000) % STAMP_WRAP, -1), 1, true},
    };
    cases[7].vecPacket[5] |= 0x80; // the writer's mark of a new time base
    // No PES start: unit start cleared.
    cases[9].vecPacket[1] &= static_cast<uint8_t>(~0x40);
    cases[9].vecPacket[5] = 0x00;
    for (const auto &c : cases)
        EXPECT_EQ(c.bMayLeave, clocks.MayLeave(c.nProgram, c.vecPacket.data(), At(100))) << c.pszCase;
}
