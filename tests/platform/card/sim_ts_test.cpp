// The simulated card plays the ASI output ring at the rate its wait-cycle
// count gives, with its own clock packets in its share of the output, counts
// underruns and overruns and dumps what it played.
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "platform/card/sim_card_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>

namespace {

// Fixture that brings the simulated card up through its V4L2-style calls: dump file, control and
// TS nodes, TS format, five mmap buffers mapped as the output ring, queueing, stream on and the
// MSI control.
class CSimTSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrently running test processes from sharing a dump file.
        m_strDump = "/tmp/korvane_sim_ts_" + std::to_string(getpid()) + ".ts";
        // The dump file is set before either node is opened.
        ASSERT_TRUE(m_Card.SetTSDumpFile(m_strDump.c_str()));
        m_nControlfd = m_Card.Open("/dev/video0", O_RDWR);
        m_nfd = m_Card.Open("/dev/video16", O_RDWR | O_NONBLOCK);
        ASSERT_GE(m_nControlfd, 0);
        ASSERT_GE(m_nfd, 0);
        struct v4l2_format fmt;
        std::memset(&fmt, 0, sizeof(fmt));
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = CARD_TS_FOURCC;
        ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_S_FMT, &fmt), 0);
        struct v4l2_requestbuffers req;
        std::memset(&req, 0, sizeof(req));
        req.count = 5;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_REQBUFS, &req), 0);
        struct v4l2_buffer buf;
        std::memset(&buf, 0, sizeof(buf));
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        // The zeroed buffer queries index 0; its mapping must be at least the ring's size and is
        // used as the whole ring.
        ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_QUERYBUF, &buf), 0);
        ASSERT_GE(buf.length, CARD_TS_RING_BYTES);
        // MAP_SHARED so bytes written here are the ones the card plays.
        void *pRing = m_Card.Mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_nfd, buf.m.offset);
        ASSERT_NE(pRing, MAP_FAILED);
        m_pRing = static_cast<uint8_t *>(pRing);
        m_nRingLength = buf.length;
        // All five indices are queued with the same structure, changing only the index.
        for (unsigned i = 0; i < 5; ++i) {
            buf.index = i;
            ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_QBUF, &buf), 0);
        }
        int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_STREAMON, &nType), 0);
        // MSI is switched on through the control node, while the ASI speed in SetCycles goes to
        // the TS node.
        struct v4l2_control ctrl = {CARD_CTRL_MSI_ON, 1};
        ASSERT_EQ(m_Card.Ioctl(m_nControlfd, VIDIOC_S_CTRL, &ctrl), 0);
    }

    void TearDown() override
    {
        // SetUp may fail before the ring is mapped, so it is unmapped only when present.
        if (m_pRing != nullptr) {
            m_Card.Munmap(m_pRing, m_nRingLength);
        }
        m_Card.Close(m_nfd);
        m_Card.Close(m_nControlfd);
        // Clears the dump file before deleting it, as the tests do before reading a dump back.
        m_Card.SetTSDumpFile(nullptr);
        std::remove(m_strDump.c_str());
    }

    void SetCycles(int32_t nCycles)
    {
        // Per the tests' arithmetic, the ring plays at 216,000,000 / ((cycles − 1) / 188 + 1)
        // bit/s: 1 cycle gives 216 Mbit/s, 883 about 37.95 Mbit/s.
        struct v4l2_control ctrl = {CARD_CTRL_ASI_SPEED, nCycles};
        ASSERT_EQ(m_Card.Ioctl(m_nfd, VIDIOC_S_CTRL, &ctrl), 0);
    }

    // Writes packets numbered from nFirst at byte offset nOffset (wrapping).
    size_t WritePackets(size_t nOffset, unsigned nFirst, unsigned nCount)
    {
        for (unsigned i = 0; i < nCount; ++i) {
            for (size_t b = 0; b < 188; ++b) {
                // Each packet starts with the 0x47 sync byte; byte b of packet n holds (n·7 + b)
                // mod 256, so byte 5 tells packets apart in the dump.
                uint8_t byValue = b == 0 ? 0x47 : static_cast<uint8_t>((nFirst + i) * 7 + b);
                m_pRing[(nOffset + b) % CARD_TS_RING_BYTES] = byValue;
            }
            // Offsets wrap modulo the ring size; the returned offset is just past the last packet,
            // ready for Send.
            nOffset = (nOffset + 188) % CARD_TS_RING_BYTES;
        }
        return nOffset;
    }

    int Send(size_t nOffset)
    {
        // The new end of written data is passed to the card as an int.
        int nValue = static_cast<int>(nOffset);
        return m_Card.Ioctl(m_nfd, CARD_REQ_SEND_TS_PACKET, &nValue);
    }

    int GetPoint()
    {
        int nUnit = 0;
        // Per the tests, the returned unit is the card's consumed byte count divided by 4096.
        EXPECT_EQ(m_Card.Ioctl(m_nfd, CARD_REQ_GET_TS_POINT, &nUnit), 0);
        return nUnit;
    }

    CSimCard m_Card;
    std::string m_strDump;
    int m_nControlfd = -1;
    int m_nfd = -1;
    uint8_t *m_pRing = nullptr;
    size_t m_nRingLength = 0;
};

double GetSeconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

TEST_F(CSimTSTest, PlaysAtTheRateOfTheCycleCount)
{
    SetCycles(883); // 38 Mbit/s less the card's 50134 bit/s
    // 216e6 / (882 / 188 + 1) / 8 ≈ 4,744,000 bytes per second.
    const double dBytesPerSecond = 216000000.0 / ((883 - 1) / 188.0 + 1.0) / 8;
    // At that rate the 80 ms wait plays about 380,000 bytes, well under what is written.
    size_t nEnd = WritePackets(0, 0, 5000); // 940,000 bytes: more than the test plays
    // Times taken on both sides of each call bound the played bytes: at least the rate times the
    // inner interval and at most the rate times the outer one, with one byte of slack.
    auto tBeforeSend = std::chrono::steady_clock::now();
    ASSERT_EQ(Send(nEnd), 0);
    auto tAfterSend = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    auto tBeforePoint = std::chrono::steady_clock::now();
    int nUnit = GetPoint();
    auto tAfterPoint = std::chrono::steady_clock::now();
    SIM_TS_COUNTERS counters = m_Card.GetTSCounters();
    EXPECT_EQ(counters.nCycles, 883u);
    EXPECT_LE(counters.nConsumedBytes, dBytesPerSecond * GetSeconds(tBeforeSend, tAfterPoint) + 1);
    EXPECT_GE(counters.nConsumedBytes, dBytesPerSecond * GetSeconds(tAfterSend, tBeforePoint) - 1);
    EXPECT_EQ(nUnit, static_cast<int>(counters.nConsumedBytes / 4096));
    EXPECT_EQ(counters.nUnderruns, 0u);
    EXPECT_EQ(counters.nOverruns, 0u);
}

TEST_F(CSimTSTest, DumpHoldsWhatWasPlayedAcrossTheWrapAndCountsUnderruns)
{
    // At one cycle the rate is 27,000,000 bytes/s; 5570 packets are 1,047,160 bytes.
    SetCycles(1); // 216 Mbit/s: the first megabyte plays in about 39 ms
    const unsigned nFirst = 5570, nSecond = 40;
    size_t nOffset = WritePackets(0, 0, nFirst); // up to 1416 bytes before the ring's end
    ASSERT_EQ(Send(nOffset), 0);
    // About 540,000 bytes play in these 20 ms, so the second batch is written while the first is
    // still playing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GetPoint();
    // 40 packets, 7520 bytes, starting 1416 bytes before the ring's end, so the rest lands at the
    // ring's start.
    nOffset = WritePackets(nOffset, nFirst, nSecond); // wraps
    ASSERT_EQ(Send(nOffset), 0);
    // The remaining half megabyte plays in under 20 ms, leaving the card starved for the rest of
    // the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(80)); // plays everything and starves
    GetPoint();
    SIM_TS_COUNTERS counters = m_Card.GetTSCounters();
    // (5570 + 40) × 188 = 1,054,680 bytes.
    const size_t nTotal = (nFirst + nSecond) * 188u;
    EXPECT_EQ(counters.nConsumedBytes, nTotal);
    EXPECT_EQ(counters.nOverruns, 0u);
    EXPECT_GE(counters.nUnderruns, 1u);
    m_Card.SetTSDumpFile(nullptr);
    std::ifstream dump(m_strDump, std::ios::binary);
    const std::vector<uint8_t> vecPlayed((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    // The card's clock came first and went on while it starved.
    ASSERT_GE(counters.nClockPackets, 1u);
    EXPECT_TRUE(IsCardClockPacket(vecPlayed.data()));
    // The dump holds the ring's bytes plus 188 bytes for each of the card's clock packets.
    EXPECT_EQ(vecPlayed.size(), nTotal + counters.nClockPackets * 188);
    const std::vector<uint8_t> vecDump = RemoveCardClockPackets(vecPlayed.data(), vecPlayed.size());
    ASSERT_EQ(vecDump.size(), nTotal);
    // With clock packets removed, byte 5 of every packet follows the written numbering, across the
    // wrap too.
    for (unsigned i = 0; i < nFirst + nSecond; ++i) {
        ASSERT_EQ(vecDump[i * 188], 0x47) << i;
        ASSERT_EQ(vecDump[i * 188 + 5], static_cast<uint8_t>(i * 7 + 5)) << i;
    }
}

TEST_F(CSimTSTest, CardPlaysItsClockAboutEveryThirtyMilliseconds)
{
    // 38 Mbit/s less the card's share, on the card's own clock.
    const uint64_t START_US = 1000000000;
    // A manual clock makes the 40 steps of 5000 µs below exactly 200 ms of card time.
    m_Card.SetManualClock(START_US);
    SetCycles(883);
    // About 4.744 bytes per microsecond for the ring's packets.
    const double dBytesPerUs = 216000000.0 / ((883 - 1) / 188.0 + 1.0) / 8 / 1e6;
    ASSERT_EQ(Send(WritePackets(0, 0, 5000)), 0); // more than 200 ms of output
    for (int i = 0; i < 40; ++i) {
        m_Card.AdvanceClock(5000);
        GetPoint();
    }
    m_Card.SetTSDumpFile(nullptr);
    std::ifstream dump(m_strDump, std::ios::binary);
    const std::vector<uint8_t> vecPlayed((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    const SIM_TS_COUNTERS counters = m_Card.GetTSCounters();
    // At 0, 30, ..., 180 ms of the 200 played.
    EXPECT_EQ(counters.nClockPackets, 7u);
    EXPECT_EQ(vecPlayed.size(), counters.nConsumedBytes + counters.nClockPackets * 188);
    unsigned nClock = 0;
    unsigned nRingPackets = 0;
    // Walks the dump in whole 188-byte packets, counting clock packets and ring packets
    // separately.
    for (size_t i = 0; i + 188 <= vecPlayed.size(); i += 188) {
        const uint8_t *p = &vecPlayed[i];
        if (!IsCardClockPacket(p)) {
            // The ring's packets in their order, none cut by the card's.
            ASSERT_EQ(p[5], static_cast<uint8_t>(nRingPackets * 7 + 5)) << nRingPackets;
            ++nRingPackets;
            continue;
        }
        SCOPED_TRACE(nClock);
        // Adaptation field only, with nothing but the PCR.
        EXPECT_EQ(p[3], 0x20);
        EXPECT_EQ(p[4], 183);
        EXPECT_EQ(p[5], 0x10);
        // The PCR's 33-bit base spans bytes 6..10 and its 9-bit extension the low bit of byte 10
        // plus byte 11; base × 300 + extension counts 27 MHz ticks.
        const int64_t llBase = (int64_t(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
        const int64_t llClock = llBase * 300 + (((p[10] & 1) << 8) | p[11]);
        // The card's clock when the packet went out: its time was due, and
        // the ring's packet on its way went out whole first.
        const int64_t llDueUs = START_US + nClock * CARD_CLOCK_INTERVAL_US;
        // Card time at which the ring packets counted so far had all been sent at the ring's rate.
        const double dPlayedUs = START_US + nRingPackets * 188 / dBytesPerUs;
        // Microseconds times 27 gives 27 MHz ticks; a clock packet never goes out before its due
        // time.
        EXPECT_GE(llClock, llDueUs * 27);
        // The PCR is within 1 µs of when the preceding ring packet finished.
        EXPECT_NEAR(static_cast<double>(llClock), dPlayedUs * 27, 27.0);
        // A clock packet waits past its due time by less than one ring packet's send time, about
        // 39.6 µs, plus 1 µs.
        EXPECT_LT(dPlayedUs - static_cast<double>(llDueUs), 188 / dBytesPerUs + 1);
        ++nClock;
    }
    EXPECT_EQ(nClock, counters.nClockPackets);
}

TEST_F(CSimTSTest, WritingPastTheCardCountsAnOverrun)
{
    // At two billion cycles the card plays almost nothing, so each send's distance ahead of it
    // just accumulates.
    SetCycles(2000000000); // a crawl: the card plays almost nothing
    ASSERT_EQ(Send(600000), 0);
    EXPECT_EQ(m_Card.GetTSCounters().nOverruns, 0u);
    // The end moves from 600,000 around the wrap to 100,000, a further 548,576 bytes, putting the
    // writer more than the ring ahead and counting one overrun.
    ASSERT_EQ(Send(100000), 0); // 600,000 + 548,576 bytes ahead of the card
    EXPECT_EQ(m_Card.GetTSCounters().nOverruns, 1u);
    // An end offset below zero or beyond the ring size is refused with -1.
    EXPECT_EQ(Send(-1), -1);
    EXPECT_EQ(Send(CARD_TS_RING_BYTES + 1), -1);
}
