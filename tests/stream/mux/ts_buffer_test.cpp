// The multiplex packetiser: packet layout around the packet boundaries, PES
// header, stuffing, continuity, PIDs of every channel, the delayed time base,
// the PCR rule, and what it refuses.
#include "ts_buffer_test_support.h"

#include <functional>
#include <ostream>

namespace {

enum SAMPLE_KIND {
    KIND_AUDIO,        // PTS only
    KIND_VIDEO_PTS,    // DTS equal to PTS: PTS only
    KIND_VIDEO_DTS,    // PTS and DTS, no PCR (FPGA 6)
    KIND_VIDEO_PCR,    // PTS and DTS, PCR in the first packet (FPGA 7, own PCR)
};

const char *KindName(SAMPLE_KIND enuKind)
{
    static const char *const apszNames[] = {"audio", "video PTS", "video PTS+DTS", "video PCR"};
    return apszNames[enuKind];
}

const ULONG BASE_PTS = 900000;
const ULONG BASE_DTS = 896400;
// GetTSDelayMs with no measured gap: 100 ms.
const ULONG BASE_DELAY_TICKS = 100 * 90;

struct tagKindSetup {
    bool bVideo;
    bool bIPFrame;
    ULONG lDts;
    uint32_t nFPGAVersion;
    int nHeader; // PES header bytes
    bool bPCR;
};

tagKindSetup KindSetup(SAMPLE_KIND enuKind)
{
    switch (enuKind) {
    case KIND_AUDIO:
        return {false, false, 0, 7, 14, false};
    case KIND_VIDEO_PTS:
        return {true, true, BASE_PTS, 6, 14, false};
    case KIND_VIDEO_DTS:
        return {true, true, BASE_DTS, 6, 19, false};
    case KIND_VIDEO_PCR:
        break;
    }
    return {true, true, BASE_DTS, 7, 19, true};
}

// Packets a sample should take: the first packet holds the PES header and
// 184 payload bytes less the PCR field; the others 184 each.
size_t ExpectedPackets(int nHeader, ULONG lLength, bool bPCR)
{
    const ULONG lFirstRoom = bPCR ? 176 : 184;
    const ULONG lTotal = static_cast<ULONG>(nHeader) + lLength;
    return lTotal <= lFirstRoom ? 1 : 1 + (lTotal - lFirstRoom + 183) / 184;
}

class CTSBufferLayoutTest : public CTSBufferTest
{
  protected:
    // One sample of a kind into a fresh buffer (channel index 1); its packets.
    BYTES WriteOne(SAMPLE_KIND enuKind, ULONG lLength, bool *pbWritten = nullptr)
    {
        const tagKindSetup setup = KindSetup(enuKind);
        g_nFPGAVersion = setup.nFPGAVersion;
        CTSBuffer buffer;
        CTestSample sample(lLength, BASE_PTS, setup.lDts);
        const int nPool = setup.bVideo ? 1 : 9;
        const bool bWritten = buffer.WriteTSPacket(sample.Get(), nPool, setup.bVideo, setup.bIPFrame, sample.BufferBytes());
        if (pbWritten)
            *pbWritten = bWritten;
        return DrainPool(buffer, nPool);
    }
};

} // namespace

TEST_F(CTSBufferLayoutTest, SamplesAroundThePacketBoundaries)
{
    SaveGlobal(0, false);
    // Around the first packet's room (157 with a PCR, 165 with a DTS, 170
    // otherwise), exact multiples of 184 behind it, and around the largest
    // PES_packet_length (65535 with a DTS at 65522, without at 65527).
    const ULONG alLengths[] = {1,         100,       156,   157,   158,   165,   166,   167,   168,   169,
                               170,       171,       176,   183,   184,   185,   170 + 184, 170 + 368,
                               171 + 368, 165 + 736, 65522, 65523, 65527, 65528, 91000};
    for (SAMPLE_KIND enuKind : {KIND_AUDIO, KIND_VIDEO_PTS, KIND_VIDEO_DTS, KIND_VIDEO_PCR}) {
        const tagKindSetup setup = KindSetup(enuKind);
        const int nPID = setup.bVideo ? 190 : 191;
        for (ULONG lLength : alLengths) {
            SCOPED_TRACE(testing::Message() << KindName(enuKind) << ", " << lLength << " bytes");
            bool bWritten = false;
            const BYTES vecStream = WriteOne(enuKind, lLength, &bWritten);
            ASSERT_TRUE(bWritten);
            const std::vector<PARSED_PACKET> vecPackets = ParsePackets(vecStream);
            const size_t nExpected = ExpectedPackets(setup.nHeader, lLength, setup.bPCR);
            ASSERT_EQ(vecPackets.size(), nExpected);
            size_t nCarried = 0;
            for (size_t i = 0; i < vecPackets.size(); ++i) {
                const PARSED_PACKET &packet = vecPackets[i];
                SCOPED_TRACE(testing::Message() << "packet " << i);
                EXPECT_EQ(packet.nPID, nPID);
                EXPECT_EQ(packet.bUnitStart, 0 == i);
                EXPECT_EQ(packet.nCounter, static_cast<int>(i % 16));
                EXPECT_EQ(packet.bPCR, setup.bPCR && 0 == i);
                EXPECT_TRUE(packet.bStuffingValid);
                // Only the last packet is short of payload.
                if (i + 1 < vecPackets.size()) {
                    EXPECT_EQ(packet.nStuffing, 0);
                }
                nCarried += packet.vecPayload.size();
            }
            EXPECT_EQ(nCarried, setup.nHeader + lLength);

            const std::vector<PARSED_PES> vecUnits = ParsePES(vecStream);
            ASSERT_EQ(vecUnits.size(), 1u);
            const PARSED_PES &unit = vecUnits[0];
            EXPECT_EQ(unit.nStreamID, setup.bVideo ? 0xE0 : 0xC0);
            const ULONG lPESLength = lLength + setup.nHeader - 6;
            EXPECT_EQ(unit.nPESLength, lPESLength > 65535 ? 0 : static_cast<int>(lPESLength));
            EXPECT_EQ(unit.nHeaderData, setup.nHeader - 9);
            EXPECT_EQ(unit.nFlags, setup.nHeader == 19 ? 0xC0 : 0x80);
            EXPECT_TRUE(unit.vecPayload == CTestSample(lLength, 0, 0).Payload()) << "payload differs";

            TS_CHECK_REPORT report = CheckStream(WithTables(1, vecStream, 188, setup.bPCR));
            EXPECT_EQ(report.ErrorCount(), 0) << FormatTSCheckReport(report);
            EXPECT_EQ(report.mapPESCount[nPID], 1);
            EXPECT_EQ(report.nPCRCount, setup.bPCR ? 1 : 0);
        }
    }
}

TEST_F(CTSBufferLayoutTest, StuffingBytesExactly)
{
    SaveGlobal(0, false);
    const ULONG lPts = BASE_PTS + BASE_DELAY_TICKS;
    const BYTE abyPts[] = {static_cast<BYTE>(0x21 | ((lPts >> 29) & 0x0E)), static_cast<BYTE>(lPts >> 22),
                           static_cast<BYTE>((lPts >> 14) | 1), static_cast<BYTE>(lPts >> 7),
                           static_cast<BYTE>((lPts << 1) | 1)};
    // Audio of channel index 1 on PID 191: 14 header bytes, so 170 payload
    // bytes fill the packet and every byte less is one byte of stuffing.
    typedef struct {
        ULONG lLength;
        BYTES vecAdaptation; // bytes 4.. before the PES header; byte 3 gains 0x20 when present
    } STUFFING_CASE;
    const STUFFING_CASE cases[] = {
        {170, {}},
        {169, {0x00}},
        {168, {0x01, 0x00}},
        {167, {0x02, 0x00, 0xFF}},
        {160, {0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const STUFFING_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.lLength << " bytes");
        const BYTES vecStream = WriteOne(KIND_AUDIO, tc.lLength);
        ASSERT_EQ(vecStream.size(), static_cast<size_t>(MUX_PACKET_SIZE));
        BYTES vecExpect = {0x47, 0x40, 0xBF, static_cast<BYTE>(tc.vecAdaptation.empty() ? 0x10 : 0x30)};
        vecExpect.insert(vecExpect.end(), tc.vecAdaptation.begin(), tc.vecAdaptation.end());
        const ULONG lPESLength = tc.lLength + 8;
        vecExpect.insert(vecExpect.end(), {0x00, 0x00, 0x01, 0xC0, static_cast<BYTE>(lPESLength >> 8),
                                           static_cast<BYTE>(lPESLength), 0x80, 0x80, 0x05});
        vecExpect.insert(vecExpect.end(), std::begin(abyPts), std::end(abyPts));
        const BYTES vecPayload = CTestSample(tc.lLength, 0, 0).Payload();
        vecExpect.insert(vecExpect.end(), vecPayload.begin(), vecPayload.end());
        EXPECT_TRUE(vecStream == vecExpect);
    }

    // A PCR packet that the sample does not fill: the stuffing extends the
    // PCR's adaptation field.
    const BYTES vecStream = WriteOne(KIND_VIDEO_PCR, 100);
    ASSERT_EQ(vecStream.size(), static_cast<size_t>(MUX_PACKET_SIZE));
    const int nStuffing = 176 - 19 - 100;
    EXPECT_EQ(vecStream[3], 0x30);
    EXPECT_EQ(vecStream[4], 7 + nStuffing);
    EXPECT_EQ(vecStream[5], 0x50);
    for (int i = 12; i < 12 + nStuffing; ++i)
        ASSERT_EQ(vecStream[i], 0xFF) << i;
    EXPECT_EQ(vecStream[12 + nStuffing], 0x00);
    EXPECT_EQ(vecStream[14 + nStuffing], 0x01);
    EXPECT_EQ(vecStream[15 + nStuffing], 0xE0);
    EXPECT_EQ(vecStream[187], CTestSample(100, 0, 0).Payload().back());
}

TEST_F(CTSBufferLayoutTest, ContinuityRunsOnPerPoolAcrossSamples)
{
    SaveGlobal(0, true);
    CTSBuffer buffer;
    buffer.SetClockSource(StillClockUs);
    for (int i = 0; i < 40; ++i) {
        CTestSample video(300 + i * 97, BASE_PTS + i * 3600, BASE_DTS + i * 3600);
        CTestSample audio(200 + i, BASE_PTS + i * 1920, 0);
        ASSERT_TRUE(buffer.WriteTSPacket(video.Get(), 4, true, i % 3 != 2, video.BufferBytes()));
        ASSERT_TRUE(buffer.WriteTSPacket(audio.Get(), 12, false, false, audio.BufferBytes()));
    }
    const BYTES vecVideo = DrainPool(buffer, 4);
    const BYTES vecAudio = DrainPool(buffer, 12);
    BYTES vecBoth = vecVideo;
    vecBoth.insert(vecBoth.end(), vecAudio.begin(), vecAudio.end());
    TS_CHECK_REPORT report = CheckStream(WithTables(4, vecBoth));
    EXPECT_EQ(report.ErrorCount(), 0) << FormatTSCheckReport(report);
    EXPECT_EQ(report.mapPESCount[196], 40);
    EXPECT_EQ(report.mapPESCount[197], 40);
    EXPECT_GT(vecVideo.size() / MUX_PACKET_SIZE, 16u); // the counters wrapped
}

TEST_F(CTSBufferTest, PIDsOfEveryChannel)
{
    SaveGlobal(0, true);
    for (int nStart : {188, 1000}) {
        CTSBuffer buffer;
        ASSERT_TRUE(buffer.SetVideoStartPID(nStart));
        for (int nChannel = 0; nChannel < VIDEO_DEVICE_NUM; ++nChannel) {
            SCOPED_TRACE(testing::Message() << "start " << nStart << ", channel index " << nChannel);
            CTestSample sample(50, BASE_PTS, BASE_DTS);
            ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), nChannel, true, true, sample.BufferBytes()));
            ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), nChannel + 8, false, false, sample.BufferBytes()));
            for (int nPool = 0; nPool < TS_POOL_NUM; ++nPool) {
                const bool bMine = nPool == nChannel || nPool == nChannel + 8;
                EXPECT_EQ(buffer.GetSampleCount(nPool), bMine ? 1u : 0u) << "pool " << nPool;
            }
            const std::vector<PARSED_PACKET> vecVideo = ParsePackets(DrainPool(buffer, nChannel));
            const std::vector<PARSED_PACKET> vecAudio = ParsePackets(DrainPool(buffer, nChannel + 8));
            ASSERT_EQ(vecVideo.size(), 1u);
            ASSERT_EQ(vecAudio.size(), 1u);
            EXPECT_EQ(vecVideo[0].nPID, nStart + 2 * nChannel);
            EXPECT_EQ(vecAudio[0].nPID, nStart + 2 * nChannel + 1);
        }
    }
}

TEST_F(CTSBufferTest, VideoStartPIDOutsideThePlanIsRefused)
{
    CTSBuffer buffer;
    EXPECT_EQ(buffer.GetVideoStartPID(), 188);
    ASSERT_TRUE(buffer.SetVideoStartPID(208));
    for (int nStart : {-1, 0, 24, 39, 8172, 8190, 0x2000}) {
        EXPECT_FALSE(buffer.SetVideoStartPID(nStart)) << nStart;
        EXPECT_EQ(buffer.GetVideoStartPID(), 208);
    }
    // Both ends of the plan: PMTs from 0x20, the last stream PID 0x1FFA.
    EXPECT_TRUE(buffer.SetVideoStartPID(40));
    EXPECT_TRUE(buffer.SetVideoStartPID(8171));
}

TEST_F(CTSBufferTest, RefusedSamplesWriteNothing)
{
    SaveGlobal(0, true);
    CTSBuffer buffer;
    // The samples share their stamps: on the real clock the last would be
    // late once writing the large one took long (a busy machine).
    buffer.SetClockSource(StillClockUs);
    CTestSample sample(100, BASE_PTS, BASE_DTS);
    CTestSample lying(100, BASE_PTS, BASE_DTS);
    lying.Get()->lSampleLength = 101; // more than its buffer holds
    // The largest video sample the pool holds: 2000 full packets less the PES header.
    const ULONG lPoolFull = 2000 * 184 - 19;
    CTestSample fits(lPoolFull, BASE_PTS, BASE_DTS);
    CTestSample tooBig(lPoolFull + 1, BASE_PTS, BASE_DTS);
    CTestSample empty(0, BASE_PTS, BASE_DTS);
    typedef struct {
        const char *pszName;
        tagSample *pSample;
        int nIndex;
        bool bVideo;
        ULONG lBufferBytes;
    } REFUSED_CASE;
    const REFUSED_CASE cases[] = {
        {"null sample", nullptr, 0, true, 1000},
        {"index -1", sample.Get(), -1, true, sample.BufferBytes()},
        {"index 16", sample.Get(), 16, false, sample.BufferBytes()},
        {"index 1000", sample.Get(), 1000, false, sample.BufferBytes()},
        {"video into an audio pool", sample.Get(), 8, true, sample.BufferBytes()},
        {"audio into a video pool", sample.Get(), 7, false, sample.BufferBytes()},
        {"length beyond the buffer", lying.Get(), 0, true, lying.BufferBytes()},
        {"buffer smaller than a header", sample.Get(), 0, true, SAMPLE_HEADER_SIZE - 1},
        {"larger than the pool", tooBig.Get(), 0, true, tooBig.BufferBytes()},
        {"length 0", empty.Get(), 0, true, empty.BufferBytes()},
    };
    for (const REFUSED_CASE &tc : cases) {
        EXPECT_FALSE(buffer.WriteTSPacket(tc.pSample, tc.nIndex, tc.bVideo, true, tc.lBufferBytes)) << tc.pszName;
        for (int nPool = 0; nPool < TS_POOL_NUM; ++nPool)
            ASSERT_EQ(buffer.GetSampleCount(nPool), 0u) << tc.pszName << ", pool " << nPool;
    }
    // No counter moved: the first packet written carries counter 0.
    ASSERT_TRUE(buffer.WriteTSPacket(fits.Get(), 0, true, true, fits.BufferBytes()));
    EXPECT_EQ(buffer.GetSampleCount(0), 2000u);
    EXPECT_EQ(buffer.GetDropCount(0), 0u);
    const std::vector<PARSED_PES> vecUnits = ParsePES(DrainPool(buffer, 0));
    ASSERT_EQ(vecUnits.size(), 1u);
    EXPECT_TRUE(vecUnits[0].vecPayload == fits.Payload());
    BYTE abyPacket[MUX_PACKET_SIZE];
    ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), 0, true, true, sample.BufferBytes()));
    ASSERT_TRUE(buffer.GetTSPacket(0, abyPacket));
    EXPECT_EQ(abyPacket[3] & 0x0F, 2000 % 16);
}

TEST_F(CTSBufferTest, TimeStampsCarryTheChannelAndPCRDelay)
{
    // Channel index 5; the other channels' measured gaps must not count.
    typedef struct {
        uint64_t lGapUs;     // the channel's measured audio-to-video gap
        uint32_t nPCRDelay;  // global setting, ms
        ULONG lPts;
        ULONG lDelayMs;
    } DELAY_CASE;
    const DELAY_CASE cases[] = {
        {0, 0, BASE_PTS, 100},
        {1999, 0, BASE_PTS, 101},
        {2000000, 0, BASE_PTS, 2100},
        {200000, 5000, BASE_PTS, 2300},
        {0, 2000, BASE_PTS, 2100},
        {0, 1999, BASE_PTS, 2099},
        {0, 0, TIME_STAMP_MASK - 1000, 100}, // wraps past 2^33
    };
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        g_PCRDelayTimeUs[i].store(7000000);
    g_nFPGAVersion = 7;
    for (const DELAY_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << tc.lGapUs << " us, PCR delay " << tc.nPCRDelay);
        SaveGlobal(tc.nPCRDelay, false);
        g_PCRDelayTimeUs[5].store(tc.lGapUs);
        CTSBuffer buffer;
        CTestSample video(500, tc.lPts, tc.lPts - 3600);
        CTestSample audio(500, tc.lPts, 0);
        const BYTES vecBefore(reinterpret_cast<BYTE *>(video.Get()),
                              reinterpret_cast<BYTE *>(video.Get()) + video.BufferBytes());
        ASSERT_TRUE(buffer.WriteTSPacket(video.Get(), 5, true, true, video.BufferBytes()));
        ASSERT_TRUE(buffer.WriteTSPacket(audio.Get(), 13, false, false, audio.BufferBytes()));
        EXPECT_TRUE(BYTES(reinterpret_cast<BYTE *>(video.Get()),
                          reinterpret_cast<BYTE *>(video.Get()) + video.BufferBytes()) == vecBefore)
            << "the caller's sample is left as it was";
        const ULONG lDelay = tc.lDelayMs * 90;
        const std::vector<PARSED_PES> vecVideo = ParsePES(DrainPool(buffer, 5));
        const std::vector<PARSED_PES> vecAudio = ParsePES(DrainPool(buffer, 13));
        ASSERT_EQ(vecVideo.size(), 1u);
        ASSERT_EQ(vecAudio.size(), 1u);
        EXPECT_EQ(vecVideo[0].lPts, (tc.lPts + lDelay) & TIME_STAMP_MASK);
        ASSERT_TRUE(vecVideo[0].bDts);
        EXPECT_EQ(vecVideo[0].lDts, (tc.lPts - 3600 + lDelay) & TIME_STAMP_MASK);
        ASSERT_TRUE(vecVideo[0].bPCR);
        EXPECT_EQ(vecVideo[0].lPCRBase, (tc.lPts - 3600 + lDelay - 9000) & TIME_STAMP_MASK);
        EXPECT_EQ(vecAudio[0].lPts, (tc.lPts + lDelay) & TIME_STAMP_MASK);
        EXPECT_FALSE(vecAudio[0].bDts);
    }
}

// Every sample and every taking check read the buffer's kept copy of the
// global settings: with no store held, when each read of the store would
// build it from the file again, a run of samples builds none; a save reaches
// the next check.
TEST_F(CTSBufferTest, SamplesReadTheKeptSettingsUntilASave)
{
    const bool bOldSupport = g_bIsSupportTSOutput;
    g_bIsSupportTSOutput = true;
    g_nFPGAVersion = 7;
    SaveGlobal(0, false);
    CParseGlobalSettingConfig::DestoryInstance();
    m_pStore = nullptr;
    CTSBuffer buffer;
    buffer.SetClockSource(StillClockUs);
    EXPECT_TRUE(buffer.IsTakingSamples());
    const uint64_t nChanges = CParseGlobalSettingConfig::GetChangeCount();
    for (ULONG i = 0; i < 20; ++i) {
        CTestSample video(500, BASE_PTS + i * 3600, BASE_PTS - 3600 + i * 3600);
        EXPECT_TRUE(buffer.IsTakingSamples());
        EXPECT_TRUE(buffer.WriteTSPacket(video.Get(), 5, true, true, video.BufferBytes())) << i;
    }
    EXPECT_EQ(CParseGlobalSettingConfig::GetChangeCount(), nChanges) << "a sample built the store from its file";
    EXPECT_EQ(ParsePES(DrainPool(buffer, 5)).size(), 20u);
    SaveGlobal(0, false, false);
    EXPECT_FALSE(buffer.IsTakingSamples());
    g_bIsSupportTSOutput = bOldSupport;
}

TEST_F(CTSBufferTest, PCROnlyWhereTheCardWantsIt)
{
    typedef struct {
        uint32_t nFPGAVersion;
        bool bPCRShare;
        bool bVideo;
        bool bIPFrame;
        bool bPCR;
    } PCR_CASE;
    const PCR_CASE cases[] = {
        {6, false, true, true, false},   // the card inserts the clock
        {6, true, true, true, false},
        {7, false, true, true, true},    // I and P frames carry it
        {7, false, true, false, false},  // B frames do not
        {7, true, true, true, false},    // PCR sharing on
        {7, false, false, false, false}, // audio never
        {12, false, true, true, true},
    };
    for (const PCR_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << "FPGA " << tc.nFPGAVersion << " share " << tc.bPCRShare << " video "
                                        << tc.bVideo << " I/P " << tc.bIPFrame);
        SaveGlobal(300, tc.bPCRShare);
        g_nFPGAVersion = tc.nFPGAVersion;
        CTSBuffer buffer;
        // Long enough for several packets: only the first may carry the PCR.
        CTestSample sample(1000, BASE_PTS, BASE_DTS);
        const int nPool = tc.bVideo ? 2 : 10;
        ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), nPool, tc.bVideo, tc.bIPFrame, sample.BufferBytes()));
        const std::vector<PARSED_PACKET> vecPackets = ParsePackets(DrainPool(buffer, nPool));
        ASSERT_GT(vecPackets.size(), 1u);
        EXPECT_EQ(vecPackets[0].bPCR, tc.bPCR);
        if (tc.bPCR) {
            EXPECT_EQ(vecPackets[0].nAdaptationLength, 7);
            EXPECT_EQ(vecPackets[0].lPCRBase, BASE_DTS + (100 + 300) * 90 - 9000);
        }
        for (size_t i = 1; i < vecPackets.size(); ++i)
            EXPECT_FALSE(vecPackets[i].bPCR) << "packet " << i;
    }
}

namespace {

// Channel index 2 through the pools as its encoders feed them: a video frame
// every 40 ms (a key frame every 5th) and an audio frame every 20 ms, the
// audio of a frame's time ahead of it (the video leaves its encoder later),
// from frame nFirst to nLast; the PTS of each unit that got in, per pool.
typedef struct tagGateFeed {
    std::vector<ULONG> vecVideo;
    std::vector<ULONG> vecAudio;
} GATE_FEED;

const ULONG GATE_BASE_PTS = 900000;

ULONG FramePts(int nFrame)
{
    return GATE_BASE_PTS + static_cast<ULONG>(nFrame) * 3600;
}

GATE_FEED FeedChannel(CTSBuffer &buffer, int nFirst, int nLast, const std::function<void(int nFrame)> &fnBefore)
{
    for (int nFrame = nFirst; nFrame <= nLast; ++nFrame) {
        fnBefore(nFrame);
        for (int nAudio = 0; nAudio < 2; ++nAudio) {
            CTestSample audio(100, FramePts(nFrame) + static_cast<ULONG>(nAudio) * 1800, 0);
            buffer.WriteTSPacket(audio.Get(), 10, false, false, audio.BufferBytes());
        }
        CTestSample video(300, FramePts(nFrame), FramePts(nFrame), 0 == nFrame % 5 ? 1 : 2);
        buffer.WriteTSPacket(video.Get(), 2, true, true, video.BufferBytes());
    }
    GATE_FEED feed;
    for (const PARSED_PES &unit : ParsePES(DrainPool(buffer, 2)))
        feed.vecVideo.push_back(unit.lPts);
    for (const PARSED_PES &unit : ParsePES(DrainPool(buffer, 10)))
        feed.vecAudio.push_back(unit.lPts);
    return feed;
}

} // namespace

// A run the channel driver announces enters the multiplex at the first key
// frame once the audio hold-back has settled, its audio from that frame's
// time on (also the audio that came before the frame), with the delay of that
// moment; the delay holds through later measurements and through a restart
// of the channel, until the multiplex forgets it at the start of its own run.
// A channel whose audio never settles starts after five seconds of video.
// Unannounced channels pass.
TEST_F(CTSBufferTest, AnnouncedRunStartsAtAKeyFrameWithTheSettledDelay)
{
    g_nFPGAVersion = 7;
    SaveGlobal(0, false);
    CTSBuffer buffer;
    buffer.SetClockSource(StillClockUs);
    const ULONG lSettledDelay = (300 + 100) * 90;

    // Unannounced: everything, with the delay of the moment (100 ms).
    GATE_FEED feed = FeedChannel(buffer, 0, 2, [](int) {});
    ASSERT_EQ(3u, feed.vecVideo.size());
    EXPECT_EQ(FramePts(0) + 9000, feed.vecVideo[0]);
    EXPECT_EQ(6u, feed.vecAudio.size());

    // Announced: nothing until frame 10, the first key frame after the
    // hold-back settled at frame 7.
    buffer.StartChannelRun(2);
    feed = FeedChannel(buffer, 3, 14, [](int nFrame) {
        if (7 == nFrame) {
            g_PCRDelayTimeUs[2].store(300000);
            g_bPCRDelaySettled[2].store(true);
        }
    });
    ASSERT_EQ(5u, feed.vecVideo.size());
    for (size_t i = 0; i < feed.vecVideo.size(); ++i)
        EXPECT_EQ(FramePts(10 + static_cast<int>(i)) + lSettledDelay, feed.vecVideo[i]) << i;
    ASSERT_EQ(10u, feed.vecAudio.size());
    for (size_t i = 0; i < feed.vecAudio.size(); ++i)
        EXPECT_EQ(FramePts(10) + static_cast<ULONG>(i) * 1800 + lSettledDelay, feed.vecAudio[i]) << i;

    // A new measurement and a restart of the channel keep the delay.
    g_PCRDelayTimeUs[2].store(900000);
    buffer.StartChannelRun(2);
    feed = FeedChannel(buffer, 15, 20, [](int) {});
    ASSERT_EQ(6u, feed.vecVideo.size());
    EXPECT_EQ(FramePts(15) + lSettledDelay, feed.vecVideo.front());

    // A new run of the multiplex takes the delay in force at the next start.
    buffer.ForgetChannelDelays();
    buffer.StartChannelRun(2);
    feed = FeedChannel(buffer, 21, 25, [](int) {});
    ASSERT_EQ(1u, feed.vecVideo.size());
    EXPECT_EQ(FramePts(25) + (900 + 100) * 90, feed.vecVideo.front());

    // Audio that never settles: five seconds of video (125 frames), then the
    // next key frame.
    g_bPCRDelaySettled[2].store(false);
    buffer.StartChannelRun(2);
    feed = FeedChannel(buffer, 26, 160, [](int) {});
    ASSERT_FALSE(feed.vecVideo.empty());
    EXPECT_EQ(FramePts(155) + (900 + 100) * 90, feed.vecVideo.front());
}
