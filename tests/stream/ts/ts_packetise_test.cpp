// Packet layouts of single units, the table repetition, the audio delay ring
// and the video queue.
#include "stream/ts/ts_tables.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

int64_t DecodePCRBase(const BYTE *p)
{
    return (static_cast<int64_t>(p[0]) << 25) | (p[1] << 17) | (p[2] << 9) | (p[3] << 1) | (p[4] >> 7);
}

class TSPacketise : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_llTestClockUs = 1000000;
        m_pEnc->SetClockSource(TestClockUs);
    }

    void Unit(PACKET_TYPE enuType, const std::vector<BYTE> &vecData, int64_t llPTS, int64_t llDTS, bool bKey)
    {
        m_pEnc->PacketiseUnit(enuType, vecData.data(), static_cast<int>(vecData.size()), llPTS, llDTS, bKey);
    }
    const BYTE *Packet(int nSlot) { return m_pEnc->GetRingPacket(nSlot); }

    std::unique_ptr<CTSEncapsulator> m_pEnc = NewEncapsulator(H264);
};

} // namespace

TEST_F(TSPacketise, KeyFrameCarriesPcrAndPtsOnly)
{
    std::vector<BYTE> vecData = Payload(1000, 3);
    Unit(VIDEO_TAG, vecData, 90000, 90000, true);
    const BYTE *p = Packet(0);
    EXPECT_EQ(std::vector<BYTE>({0x47, 0x41, 0x00, 0x30, 0x07, 0x50}), std::vector<BYTE>(p, p + 6));
    EXPECT_EQ(90000 - 9000, DecodePCRBase(p + 6));
    EXPECT_EQ(0x7E, p[10] & 0x7F);
    EXPECT_EQ(0x00, p[11]);
    const int nPESLength = 3 + 5 + 1000;
    EXPECT_EQ(std::vector<BYTE>({0x00, 0x00, 0x01, 0xE0, BYTE(nPESLength >> 8), BYTE(nPESLength), 0x80, 0x80, 0x05}),
              std::vector<BYTE>(p + 12, p + 21));
    EXPECT_EQ(0x21, p[21] & 0xF1);
    EXPECT_EQ(90000 + 9000, DecodeStamp(p + 21));
    EXPECT_EQ(0, memcmp(p + 26, vecData.data(), 188 - 26));
    // 1000 bytes: 162 in the first packet, 4 full ones, 102 in the last.
    EXPECT_EQ(6u, m_pEnc->GetTSEncapsuCount());
    EXPECT_EQ(0x11, Packet(1)[3]);
    const BYTE *pLast = Packet(5);
    EXPECT_EQ(0x35, pLast[3]);
    EXPECT_EQ(184 - 102 - 1, pLast[4]);
    EXPECT_EQ(0, memcmp(pLast + 188 - 102, vecData.data() + 1000 - 102, 102));
}

TEST_F(TSPacketise, FrameWithDtsGetsBothStampsAndPcrFromTheProgramClock)
{
    Unit(VIDEO_TAG, Payload(500, 1), 90000, 90000, true);
    const int nAfterKey = m_pEnc->GetWriteTSIndex();
    // 10 ms later: no PCR due yet, no adaptation field; 3 + 10 + 500 bytes of PES.
    g_llTestClockUs += 10000;
    Unit(VIDEO_TAG, Payload(500, 2), 93600 + 3600, 93600, false);
    const BYTE *p = Packet(nAfterKey);
    EXPECT_EQ(0x40, p[1] & 0x40);
    EXPECT_EQ(0x10, p[3] & 0xF0);
    EXPECT_EQ(std::vector<BYTE>({0x00, 0x00, 0x01, 0xE0, 0x02, 0x01, 0x80, 0xC0, 0x0A}), std::vector<BYTE>(p + 4, p + 13));
    EXPECT_EQ(0x31, p[13] & 0xF1);
    EXPECT_EQ(97200 + 9000, DecodeStamp(p + 13));
    EXPECT_EQ(0x11, p[18] & 0xF1);
    EXPECT_EQ(93600 + 9000, DecodeStamp(p + 18));
    // 25 ms after the last PCR: the clock's PCR, without the random access
    // flag, whatever the unit's own stamps say.
    const int nThird = m_pEnc->GetWriteTSIndex();
    g_llTestClockUs += 15000;
    Unit(VIDEO_TAG, Payload(500, 3), 99000, 99000, false);
    p = Packet(nThird);
    EXPECT_EQ(0x30, p[3] & 0xF0);
    EXPECT_EQ(0x07, p[4]);
    EXPECT_EQ(0x10, p[5]);
    EXPECT_EQ(90000 - 9000 + 25 * 90, DecodePCRBase(p + 6));
}

TEST_F(TSPacketise, AudioFrameOf100Bytes)
{
    std::vector<BYTE> vecData = Payload(100, 9);
    Unit(AUDIO_TAG, vecData, 180000, 180000, false);
    ASSERT_EQ(1u, m_pEnc->GetTSEncapsuCount());
    const BYTE *p = Packet(0);
    EXPECT_EQ(std::vector<BYTE>({0x47, 0x41, 0x01, 0x30, 69, 0x00}), std::vector<BYTE>(p, p + 6));
    for (int i = 6; i < 74; ++i)
        ASSERT_EQ(0xFF, p[i]) << i;
    EXPECT_EQ(std::vector<BYTE>({0x00, 0x00, 0x01, 0xC0, 0x00, 108, 0x80, 0x80, 0x05}), std::vector<BYTE>(p + 74, p + 83));
    EXPECT_EQ(180000 + 9000, DecodeStamp(p + 83));
    EXPECT_EQ(0, memcmp(p + 88, vecData.data(), 100));
}

TEST_F(TSPacketise, StuffingAtTheEdges)
{
    // Audio: 170 bytes fill the first packet exactly; 169 leave one byte.
    struct {
        int nLength;
        int nPackets;
        BYTE byLastHeader;
        int nAdaptationLength;
    } const aCases[] = {{170, 1, 0x10, -1}, {169, 1, 0x30, 0}, {168, 1, 0x30, 1}, {354, 2, 0x10, -1}, {353, 2, 0x30, 0}};
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.nLength);
        m_pEnc = NewEncapsulator(H264);
        std::vector<BYTE> vecData = Payload(c.nLength, 5);
        Unit(AUDIO_TAG, vecData, 1000, 1000, false);
        ASSERT_EQ(static_cast<unsigned>(c.nPackets), m_pEnc->GetTSEncapsuCount());
        const BYTE *pLast = Packet(c.nPackets - 1);
        EXPECT_EQ(c.byLastHeader, pLast[3] & 0xF0);
        if (c.nAdaptationLength >= 0) {
            EXPECT_EQ(c.nAdaptationLength, pLast[4]);
        }
        EXPECT_EQ(vecData.back(), pLast[187]);
    }
    // A key frame whose first packet is also its last: the PCR field grows.
    m_pEnc = NewEncapsulator(H264);
    Unit(VIDEO_TAG, Payload(10, 1), 9000, 9000, true);
    const BYTE *p = Packet(0);
    EXPECT_EQ(7 + 152, p[4]);
    EXPECT_EQ(0x50, p[5]);
    for (int i = 12; i < 12 + 152; ++i)
        ASSERT_EQ(0xFF, p[i]) << i;
    EXPECT_EQ(0xE0, p[164 + 3]);
}

TEST_F(TSPacketise, PesLengthZeroBeyond65535)
{
    struct {
        int nLength;
        bool bWithDTS;
        int nExpected;
    } const aCases[] = {{65527, false, 65535}, {65528, false, 0}, {65522, true, 65535}, {65523, true, 0}};
    for (const auto &c : aCases) {
        m_pEnc = NewEncapsulator(H264);
        Unit(VIDEO_TAG, Payload(c.nLength, 0), c.bWithDTS ? 3600 : 0, 0, false);
        const BYTE *p = Packet(0);
        const int nOffset = (p[3] & 0x20) ? 5 + p[4] : 4;
        EXPECT_EQ(c.nExpected, (p[nOffset + 4] << 8) | p[nOffset + 5]) << c.nLength;
        EXPECT_EQ(0u, m_pEnc->GetSenderResyncCount());
    }
    m_pEnc = NewEncapsulator(H264);
    Unit(VIDEO_TAG, {}, 0, 0, false);
    EXPECT_EQ(0, m_pEnc->GetWriteTSIndex());
}

TEST(TSPacketiseTables, RepeatedEvery800PacketsWithTheirOwnCounter)
{
    CGlobalSettingsScope settings(false);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H265);
    std::vector<BYTE> vecFrame = Payload(170, 1); // exactly one packet
    int nExpectedSlot = 0;
    for (int nUnit = 1; nUnit <= 12800; ++nUnit) {
        pEnc->PacketiseUnit(AUDIO_TAG, vecFrame.data(), 170, nUnit * 1920, nUnit * 1920, false);
        ++nExpectedSlot;
        if (0 == nUnit % 800) {
            const BYTE byCounter = static_cast<BYTE>((nUnit / 800) & 0x0F);
            const BYTE *pPAT = pEnc->GetRingPacket(nExpectedSlot);
            const BYTE *pPMT = pEnc->GetRingPacket(nExpectedSlot + 1);
            ASSERT_EQ(0x10 | byCounter, pPAT[3]) << nUnit;
            ASSERT_EQ(0, memcmp(PAT_TABLE + 4, pPAT + 4, TS_PACKET_SIZE - 4));
            ASSERT_EQ(0x10 | byCounter, pPMT[3]) << nUnit;
            ASSERT_EQ(0, memcmp(PMT_H265_TABLE_MP3 + 4, pPMT + 4, TS_PACKET_SIZE - 4));
            nExpectedSlot += 2;
        }
    }
    EXPECT_EQ(0x10, pEnc->GetRingPacket(12800 + 2 * 15)[3]); // the 16th repetition wraps to 0
    EXPECT_EQ(12800u, pEnc->GetTSEncapsuCount());
    EXPECT_EQ(12800 + 32, pEnc->GetWriteTSIndex());
}

TEST(TSAudioDelay, MillisecondsToFrames)
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    const int aaCases[][2] = {{0, 0}, {62, 0}, {63, 1}, {100, 2}, {8441, 399}, {8442, 400}, {9000, 400}, {1000000, 400}};
    for (const auto &c : aaCases) {
        EXPECT_TRUE(pEnc->SetAudioDelay(c[0]));
        EXPECT_EQ(c[1], pEnc->GetAudioDelayFrames()) << c[0];
    }
    EXPECT_TRUE(pEnc->SetAudioDelay(100));
    EXPECT_FALSE(pEnc->SetAudioDelay(-1));
    EXPECT_FALSE(pEnc->SetAudioDelay(-100000));
    EXPECT_EQ(2, pEnc->GetAudioDelayFrames());
}

TEST(TSAudioDelay, FramesLeaveLateWithTheStampsOfTheArrivingOnes)
{
    // Up to the largest delay: frame k is released by frame k + n, stamped
    // with that frame's time, and none is lost or released early.
    for (int nDelayMs : {100, 9000}) {
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetClockSource(TestClockUs); // standing still: no PCR-only packet comes between
        ASSERT_TRUE(pEnc->SetAudioDelay(nDelayMs));
        // The program starts with a video unit of one packet, late enough
        // that every audio frame's time has come (none waits for the clock).
        const std::vector<BYTE> vecVideo = Payload(10, 1);
        const int64_t llVideoDTS = 2000000;
        pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), 10, llVideoDTS, llVideoDTS, true);
        const int nDelay = pEnc->GetAudioDelayFrames();
        const int nFrames = nDelay + 450;
        for (int k = 1; k <= nFrames; ++k) {
            std::vector<BYTE> vecFrame = Payload(150, static_cast<BYTE>(k));
            vecFrame[0] = static_cast<BYTE>(k >> 8);
            vecFrame[1] = static_cast<BYTE>(k);
            pEnc->OnAudioESReady(vecFrame.data(), 150, k * 1920L);
            pEnc->ReleaseDueAudio();
            ASSERT_EQ(1u + (k <= nDelay ? 0u : static_cast<unsigned>(k - nDelay)), pEnc->GetTSEncapsuCount()) << k;
        }
        // One packet per frame: 14 bytes of PES header + 150 payload + 20 of stuffing.
        for (int nReleased = 1; nReleased <= nFrames - nDelay; ++nReleased) {
            const BYTE *p = pEnc->GetRingPacket(nReleased + 2 * (nReleased / 800));
            const int nPES = 5 + p[4];
            ASSERT_EQ(nReleased, (p[188 - 150] << 8) | p[188 - 149]) << nDelayMs;
            ASSERT_EQ((nReleased + nDelay) * 1920 + 9000, DecodeStamp(p + nPES + 9)) << nReleased;
        }
    }
}

TEST(TSVideoQueue, OversizeAndOverrunFramesAreDroppedUpToTheNextKeyFrame)
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    // A clock that stands still: every frame is handed over at its time, so
    // none is late however long the packetising thread takes to come.
    g_llTestClockUs = 1000000;
    pEnc->SetClockSource(TestClockUs);
    pEnc->SetOutType(HTTP);
    pEnc->SetVideoParam(64, 32, 12, 25);
    ASSERT_EQ(96 * 32, pEnc->GetVideoBufferSize());
    std::vector<BYTE> vecFrame = Payload(1000, 1);
    std::vector<BYTE> vecHuge = Payload(96 * 32 + 1, 1);
    long lPTS = 0;
    auto queue = [&](const std::vector<BYTE> &vec, bool bKey) {
        lPTS += 3600;
        pEnc->OnVideoESReady(const_cast<BYTE *>(vec.data()), static_cast<int>(vec.size()), lPTS, lPTS, bKey);
    };
    // No packetising thread yet: four entries fit, the fifth overruns.
    queue(vecFrame, true);
    queue(vecFrame, false);
    queue(vecFrame, false);
    queue(vecFrame, false);
    EXPECT_EQ(0u, pEnc->GetDroppedVideoFrames());
    queue(vecFrame, false);
    EXPECT_EQ(1u, pEnc->GetDroppedVideoFrames());
    ASSERT_EQ(0, pEnc->Initialize());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pEnc->GetTSEncapsuCount() < 4 * 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(4u * 6, pEnc->GetTSEncapsuCount());
    queue(vecFrame, false); // still waiting for a key frame
    queue(vecHuge, true);   // does not fit its buffer
    queue(vecFrame, false);
    EXPECT_EQ(4u, pEnc->GetDroppedVideoFrames());
    queue(vecFrame, true);
    queue(vecFrame, false);
    while (pEnc->GetTSEncapsuCount() < 6 * 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pEnc->Close();
    EXPECT_EQ(6u * 6, pEnc->GetTSEncapsuCount());
    TS_CHECK_REPORT report;
    std::string strReport;
    EXPECT_TRUE(CheckStream(RingBytes(*pEnc), &report, &strReport)) << strReport;
    EXPECT_EQ(6, report.mapPESCount[TS_PID_VIDEO]);
}

namespace {

// One video pattern of the program-clock cases: frames every nPeriodMs of
// stamps and wall time, none from nHoleFromMs for nHoleMs (a capture stall
// or a starved encoder), and from nJumpAtMs on the stamps nJumpMs ahead of
// the wall (a new time base).
typedef struct tagClockCase {
    const char *pszName;
    int nPeriodMs;
    int nHoleFromMs;
    int nHoleMs;
    int nJumpAtMs;
    int nJumpMs;
    int nExpectedDiscontinuities;
    bool bVideoThreadRuns; // its pass every millisecond; else only the send thread's step
    int nMaxPCRGapMs;
} CLOCK_CASE;

// Runs two seconds of the pattern with audio every 21 ms, the packetising
// thread's pass (or, where it is starved, the send thread's step) every
// millisecond; the stream it wrote.
std::vector<BYTE> RunClockCase(const CLOCK_CASE &c)
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetClockSource(TestClockUs);
    g_llTestClockUs = 5000000;
    const std::vector<BYTE> vecVideo = Payload(3000, 1);
    const std::vector<BYTE> vecAudio = Payload(300, 2);
    const int64_t llStampBase = 450000; // 5 s in 90 kHz ticks
    for (int nMs = 0; nMs < 2000; ++nMs, g_llTestClockUs += 1000) {
        const int64_t llStamp = llStampBase + nMs * 90 + (nMs >= c.nJumpAtMs ? c.nJumpMs * 90 : 0);
        const bool bInHole = nMs >= c.nHoleFromMs && nMs < c.nHoleFromMs + c.nHoleMs;
        if (0 == nMs % c.nPeriodMs && !bInHole) {
            pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                0 == nMs % 500);
        }
        if (0 == nMs % 21)
            pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), static_cast<int>(vecAudio.size()), llStamp);
        if (c.bVideoThreadRuns) {
            pEnc->ReleaseDueAudio();
            pEnc->InsertPCRIfDue();
        } else {
            EXPECT_TRUE(pEnc->TryKeepClockPace());
        }
    }
    return RingWithTables(*pEnc);
}

class TSProgramClock : public ::testing::TestWithParam<CLOCK_CASE>
{
};

} // namespace

// Whatever the video does, the program clock puts a PCR at most 21 ms apart
// (20 ms, plus the millisecond of a thread pass; the send thread keeps the
// pace where the packetising thread waits for the processor), never steps
// back, and every unit keeps its place against it: the stamps lead the clock
// by the 200 ms of the first unit (up to one PCR interval more, the checker
// reading the clock at the last PCR). A new time base is announced by a
// discontinuity.
TEST_P(TSProgramClock, PcrAtMost21MsApartWhateverTheVideoDoes)
{
    const CLOCK_CASE &c = GetParam();
    const std::vector<BYTE> vecStream = RunClockCase(c);
    TS_CHECK_REPORT report;
    ASSERT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    ASSERT_EQ(1u, report.mapPrograms.count(1)) << FormatTSCheckReport(report);
    const TS_PROGRAM_TIMING &program = report.mapPrograms.at(1);
    EXPECT_EQ(0, report.TimingErrorCount()) << FormatTSCheckReport(report);
    EXPECT_LE(program.llMaxPCRGapTicks, c.nMaxPCRGapMs * 90) << FormatTSCheckReport(report);
    EXPECT_GE(program.nPCRCount, 2000 / c.nMaxPCRGapMs) << FormatTSCheckReport(report);
    EXPECT_EQ(c.nExpectedDiscontinuities, program.nDiscontinuities);
    for (const auto &entry : program.mapStreams) {
        SCOPED_TRACE(entry.first);
        EXPECT_GE(entry.second.llMinLeadTicks, 18000);
        EXPECT_LE(entry.second.llMaxLeadTicks, 18000 + c.nMaxPCRGapMs * 90);
    }
    double dAudioStartMs = 0;
    ASSERT_TRUE(program.GetAudioStartMs(&dAudioStartMs));
    EXPECT_EQ(0.0, dAudioStartMs);
}

const CLOCK_CASE CLOCK_CASES[] = {
    {"frames_25", 40, -1, 0, 10000, 0, 0, true, 21},
    {"frames_5", 200, -1, 0, 10000, 0, 0, true, 21},
    {"stall_400ms", 40, 600, 400, 10000, 0, 0, true, 21},
    {"start_up_gap", 40, 20, 1500, 10000, 0, 0, true, 21},
    {"new_time_base", 40, -1, 0, 1000, 1500, 1, true, 21},
    {"video_thread_starved", 40, 600, 400, 10000, 0, 0, false, 21},
};

INSTANTIATE_TEST_SUITE_P(VideoPatterns, TSProgramClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const ::testing::TestParamInfo<CLOCK_CASE> &info) { return info.param.pszName; });

// The PCR-only packet: the video PID, the last video packet's counter,
// adaptation field only, the clock's PCR with its 27 MHz extension.
TEST_F(TSPacketise, PcrOnlyPacketBetweenFrames)
{
    Unit(VIDEO_TAG, Payload(1000, 3), 90000, 90000, true); // six packets, counters 0..5
    const int nSlot = m_pEnc->GetWriteTSIndex();
    g_llTestClockUs += 19999;
    m_pEnc->InsertPCRIfDue();
    EXPECT_EQ(nSlot, m_pEnc->GetWriteTSIndex());
    g_llTestClockUs += 1;
    m_pEnc->InsertPCRIfDue();
    ASSERT_EQ(nSlot + 1, m_pEnc->GetWriteTSIndex());
    const BYTE *p = Packet(nSlot);
    EXPECT_EQ(std::vector<BYTE>({0x47, 0x01, 0x00, 0x25, 183, 0x10}), std::vector<BYTE>(p, p + 6));
    EXPECT_EQ(81000 + 20 * 90, DecodePCRBase(p + 6));
    EXPECT_EQ(0, ((p[10] & 0x01) << 8) | p[11]);
    g_llTestClockUs += 20001;
    m_pEnc->InsertPCRIfDue();
    p = Packet(nSlot + 1);
    EXPECT_EQ(81000 + 40 * 90, DecodePCRBase(p + 6));
    EXPECT_EQ(27, ((p[10] & 0x01) << 8) | p[11]); // 1 us of 27 MHz
    EXPECT_EQ(6u, m_pEnc->GetTSEncapsuCount());   // PCR-only packets are not stream packets
}

// The program starts with its first video frame: audio handed over before
// it is not sent; audio after it waits for the program clock, which the
// video starts, and then goes out.
TEST_F(TSPacketise, AudioBeforeTheFirstVideoFrameIsNotSent)
{
    std::vector<BYTE> vecAudio = Payload(100, 4);
    m_pEnc->OnAudioESReady(vecAudio.data(), 100, 90000);
    EXPECT_EQ(0u, m_pEnc->GetTSEncapsuCount());
    EXPECT_EQ(0u, m_pEnc->GetHeldAudioFrames());
    m_pEnc->SetVideoParam(64, 32, 12, 25);
    std::vector<BYTE> vecVideo = Payload(100, 5);
    m_pEnc->OnVideoESReady(vecVideo.data(), 100, 91920, 91920, true);
    m_pEnc->OnAudioESReady(vecAudio.data(), 100, 91920);
    // The video waits in the queue for the packetising thread (none here).
    EXPECT_EQ(0u, m_pEnc->GetTSEncapsuCount());
    EXPECT_EQ(1u, m_pEnc->GetHeldAudioFrames());
    m_pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), 100, 91920, 91920, true);
    m_pEnc->ReleaseDueAudio();
    EXPECT_EQ(2u, m_pEnc->GetTSEncapsuCount());
    EXPECT_EQ(0u, m_pEnc->GetHeldAudioFrames());
}
