// A UDP or RTP datagram carries packets of one time base: where the program
// clock takes a new one (a unit far off the clock), the datagram in hand ends,
// completed with null packets, and the next begins with the PCR announcing
// the new base. So each RTP time stamp is the clock of the data its datagram
// carries, and a datagram without a new base in it is still seven packets.
// On an injected clock; sent both at the pace and by the close.
#include "stream/ts/ts_test_support.h"
#include "tools/tscheck/datagram_timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> g_llTimeBaseClockUs{1000000};

int64_t TimeBaseClockUs()
{
    return g_llTimeBaseClockUs.load();
}

const int64_t FRAME_TICKS = 3600; // 25 fps
const int64_t TICKS_PER_MS = 90;

// One datagram as received: its packets other than the null ones, and its
// RTP time stamp.
typedef struct {
    std::vector<BYTE> vecPackets;
    uint32_t nStamp = 0;
} RECEIVED_DATAGRAM;

size_t PacketCount(const RECEIVED_DATAGRAM &datagram)
{
    return datagram.vecPackets.size() / TS_PACKET_SIZE;
}

void ReceiveWaiting(int nReceiver, size_t nHeader, std::vector<RECEIVED_DATAGRAM> *pvecDatagrams, size_t *pnPackets)
{
    BYTE abyDatagram[2048];
    ssize_t nRead = 0;
    while ((nRead = recv(nReceiver, abyDatagram, sizeof(abyDatagram), MSG_DONTWAIT)) > 0) {
        RECEIVED_DATAGRAM datagram;
        if (nHeader > 0)
            datagram.nStamp = ReadRtpTimeStamp(abyDatagram);
        datagram.vecPackets = NonNullPackets(abyDatagram, static_cast<size_t>(nRead), nHeader);
        *pnPackets += PacketCount(datagram);
        pvecDatagrams->push_back(datagram);
    }
}

typedef struct {
    const char *pszName;
    PROTOCOL_TYPE enuType;
    // The new base's first unit against the old clock, milliseconds: over a
    // second behind, or over 700 ms ahead.
    int nJumpMs;
    // Packets of the old base written past its last whole datagram.
    int nOldRemainder;
    // Sent by the close on a clock that stands still (else at the pace, on
    // a clock that moves).
    bool bByTheClose;
} TIME_BASE_CASE;

const TIME_BASE_CASE TIME_BASE_CASES[] = {
    {"rtp_behind_3_left", RTP, -1500, 3, false},
    {"rtp_behind_6_left", RTP, -1200, 6, false},
    {"rtp_ahead_1_left", RTP, 1000, 1, false},
    {"rtp_whole_datagrams", RTP, -1500, 0, false},
    {"rtp_behind_4_left_by_the_close", RTP, -1500, 4, true},
    {"udp_behind_5_left", UDP, -1500, 5, false},
    {"udp_ahead_2_left_by_the_close", UDP, 1000, 2, true},
};

class TSDatagramTimeBase : public ::testing::TestWithParam<TIME_BASE_CASE>
{
};

} // namespace

TEST_P(TSDatagramTimeBase, ADatagramEndsBeforeANewTimeBase)
{
    const TIME_BASE_CASE &c = GetParam();
    const size_t nHeader = RTP == c.enuType ? TS_RTP_HEADER_SIZE : 0;
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(c.enuType, nPort, TimeBaseClockUs);
    ASSERT_TRUE(pEnc);

    // At one instant: three pictures of the old base, then audio frames of
    // one packet each up to the remainder, then a key frame off the clock by
    // the jump and two pictures after it. Every packet of a base carries the
    // clock of that instant, that of the base's PCR.
    const int64_t llStartUs = g_llTimeBaseClockUs.load();
    const std::vector<BYTE> vecVideo = Payload(1500, 3);
    const std::vector<BYTE> vecAudio = Payload(100, 4);
    const int64_t llFirstStamp = 900000;
    for (int nFrame = 0; nFrame < 3; ++nFrame) {
        const int64_t llStamp = llFirstStamp + nFrame * FRAME_TICKS;
        pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                            0 == nFrame);
    }
    while (static_cast<int>(pEnc->GetWrittenPacketCount() % TS_PACKETS_PER_DATAGRAM) != c.nOldRemainder)
        pEnc->PacketiseUnit(AUDIO_TAG, vecAudio.data(), static_cast<int>(vecAudio.size()), llFirstStamp,
                            llFirstStamp, false);
    const uint64_t ullOldPackets = pEnc->GetWrittenPacketCount();
    const int64_t llNewStamp = llFirstStamp + 3 * FRAME_TICKS + c.nJumpMs * TICKS_PER_MS;
    for (int nFrame = 0; nFrame < 3; ++nFrame) {
        const int64_t llStamp = llNewStamp + nFrame * FRAME_TICKS;
        pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                            0 == nFrame);
    }
    const uint64_t ullNewPackets = pEnc->GetWrittenPacketCount() - ullOldPackets;

    std::vector<RECEIVED_DATAGRAM> vecDatagrams;
    size_t nReceived = 0;
    if (!c.bByTheClose) {
        // The clock moves on while the sender paces the datagrams out; the
        // send thread adds PCR-only packets as it goes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (nReceived < ullOldPackets + ullNewPackets && std::chrono::steady_clock::now() < deadline) {
            g_llTimeBaseClockUs.fetch_add(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ReceiveWaiting(nReceiver, nHeader, &vecDatagrams, &nReceived);
        }
    }
    pEnc->Close();
    ReceiveWaiting(nReceiver, nHeader, &vecDatagrams, &nReceived);
    close(nReceiver);

    // Everything written arrived, in order.
    const std::vector<BYTE> vecWritten = RingBytes(*pEnc);
    std::vector<BYTE> vecReceived;
    for (const RECEIVED_DATAGRAM &datagram : vecDatagrams)
        vecReceived.insert(vecReceived.end(), datagram.vecPackets.begin(), datagram.vecPackets.end());
    ASSERT_TRUE(vecWritten == vecReceived) << vecWritten.size() / TS_PACKET_SIZE << " packets written, "
                                           << nReceived << " received";

    // The datagrams of the old base are whole but the last, which holds the
    // remainder; the new base begins a datagram, and its datagrams are whole
    // as far as its packets written at once reach.
    const size_t nOldWhole = static_cast<size_t>(ullOldPackets / TS_PACKETS_PER_DATAGRAM);
    const size_t nOldDatagrams = nOldWhole + (0 == c.nOldRemainder ? 0 : 1);
    const size_t nNewWhole = static_cast<size_t>(ullNewPackets / TS_PACKETS_PER_DATAGRAM);
    ASSERT_GE(nNewWhole, 1u);
    ASSERT_GE(vecDatagrams.size(), nOldDatagrams + nNewWhole);
    for (size_t i = 0; i < nOldDatagrams + nNewWhole; ++i) {
        const bool bRemainder = i + 1 == nOldDatagrams && 0 != c.nOldRemainder;
        EXPECT_EQ(bRemainder ? static_cast<size_t>(c.nOldRemainder) : size_t(TS_PACKETS_PER_DATAGRAM),
                  PacketCount(vecDatagrams[i]))
            << "datagram " << i;
    }
    const BYTE *pbyNewFirst = vecDatagrams[nOldDatagrams].vecPackets.data();
    EXPECT_TRUE(HasVideoPCR(pbyNewFirst) && (pbyNewFirst[5] & 0x80)) << "the new base's PCR does not begin a datagram";

    if (RTP != c.enuType)
        return;
    // Each time stamp is the clock of its datagram's first packet: the last
    // PCR written before it or with it (the tables of the start take the
    // first). Every PCR a datagram carries is of the stamp's time base: never
    // before the stamp, and past it by no more than the clock moved while
    // the case ran (a short datagram at the stream's low rate gathers
    // PCR-only packets of some hundred milliseconds).
    const int64_t llRunTicks = (g_llTimeBaseClockUs.load() - llStartUs) * TICKS_PER_MS / 1000;
    int64_t llClock = -1;
    for (size_t i = 0; i < vecDatagrams.size(); ++i) {
        const RECEIVED_DATAGRAM &datagram = vecDatagrams[i];
        int64_t llFirstClock = -1;
        for (size_t n = 0; n < PacketCount(datagram); ++n) {
            const BYTE *p = &datagram.vecPackets[n * TS_PACKET_SIZE];
            if (HasVideoPCR(p)) {
                llClock = ReadPCRField(p + 6);
                const int64_t llPastStamp = llClock / 300 - static_cast<int64_t>(datagram.nStamp);
                EXPECT_GE(llPastStamp, 0) << "datagram " << i << " packet " << n;
                EXPECT_LE(llPastStamp, llRunTicks) << "datagram " << i << " packet " << n;
            }
            const bool bTable = TS_PID_PAT == PacketPID(p) || TS_PID_PMT == PacketPID(p);
            if (llFirstClock < 0 && llClock >= 0 && !bTable)
                llFirstClock = llClock;
        }
        ASSERT_GE(llFirstClock, 0) << "datagram " << i;
        EXPECT_EQ(static_cast<uint32_t>(llFirstClock / 300), datagram.nStamp) << "datagram " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TSDatagramTimeBase, ::testing::ValuesIn(TIME_BASE_CASES),
                         [](const ::testing::TestParamInfo<TIME_BASE_CASE> &info) { return info.param.pszName; });
