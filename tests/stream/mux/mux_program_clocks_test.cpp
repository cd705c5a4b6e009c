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
