// Whole streams of real H.264/H.265 with AAC/MP3: checked with tscheck and
// decoded by ffmpeg, from the ring and over UDP and RTP on 127.0.0.1.
#include "stream/ts/ts_test_support.h"
#include "tools/tscheck/datagram_timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

struct tagCombination {
    CODEC_ID enuCodec;
    bool bAAC;
    const char *pszCodecs;
    int nVideoType;
    int nAudioType;
};

const tagCombination COMBINATIONS[] = {
    {H264, true, "h264,aac", 0x1B, 0x0F},
    {H264, false, "h264,mp3", 0x1B, 0x03},
    {H265, true, "hevc,aac", 0x24, 0x0F},
    {H265, false, "hevc,mp3", 0x24, 0x03},
};

// The checks every produced stream must pass.
void ExpectSoundStream(const std::vector<BYTE> &vecBytes, const tagCombination &combination, const std::string &strName)
{
    ASSERT_FALSE(vecBytes.empty());
    TS_CHECK_REPORT report;
    std::string strReport;
    EXPECT_TRUE(CheckStream(vecBytes, &report, &strReport)) << strReport;
    EXPECT_GE(report.nPATCount, 1);
    EXPECT_EQ(report.nPATCount, report.nPMTCount);
    EXPECT_EQ(0x100, report.nPCRPID);
    EXPECT_EQ(combination.nVideoType, report.mapStreamType[0x100]);
    EXPECT_EQ(combination.nAudioType, report.mapStreamType[0x101]);
    EXPECT_GT(report.nPCRCount, 0);
    EXPECT_EQ(0, report.nPCRBackwards);
    EXPECT_LE(report.llMaxPCRGapTicks, 9000) << strReport;
    const std::string strPath = TestTempPath(strName + ".ts");
    ASSERT_TRUE(WriteBytes(strPath, vecBytes));
    EXPECT_EQ(combination.pszCodecs, ProbeCodecs(strPath));
    std::string strErrors;
    EXPECT_TRUE(DecodesCleanly(strPath, &strErrors)) << strErrors;
    unlink(strPath.c_str());
}

// Feeds both lists through the channel's own entry points, at a pace the
// packetising thread keeps up with.
void FeedLive(CTSEncapsulator *pEnc, const std::vector<ACCESS_UNIT> &vecVideo, const std::vector<ACCESS_UNIT> &vecAudio)
{
    FeedInTimeOrder(vecVideo, vecAudio, [&](const ACCESS_UNIT &unit, bool bVideo) {
        BYTE *pData = const_cast<BYTE *>(unit.vecData.data());
        if (bVideo) {
            pEnc->OnVideoESReady(pData, static_cast<int>(unit.vecData.size()), unit.llPTS, unit.llDTS, unit.bKeyFrame);
            for (int i = 0; i < 2000 && pEnc->GetQueuedVideoFrames() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            pEnc->OnAudioESReady(pData, static_cast<int>(unit.vecData.size()), unit.llPTS);
        }
    });
}

const size_t RECEIVE_BATCH = 64;

// Every datagram that arrives until none came for nQuietMs.
std::vector<std::vector<BYTE>> ReceiveDatagrams(int nSocket, size_t nExpected, int nQuietMs)
{
    std::vector<std::vector<BYTE>> vecDatagrams;
    while (vecDatagrams.size() < nExpected) {
        pollfd pfd = {nSocket, POLLIN, 0};
        if (poll(&pfd, 1, nQuietMs) <= 0)
            break;
        std::vector<BYTE> vecDatagram(2048);
        ssize_t n = recv(nSocket, vecDatagram.data(), vecDatagram.size(), 0);
        if (n < 0)
            break;
        vecDatagram.resize(static_cast<size_t>(n));
        vecDatagrams.push_back(std::move(vecDatagram));
    }
    return vecDatagrams;
}

// Runs one channel in UDP or RTP mode to a local receiver; the datagrams.
std::vector<std::vector<BYTE>> RunDatagramChannel(const tagCombination &combination, PROTOCOL_TYPE enuType)
{
    unsigned int nPort = 0;
    int nReceiver = OpenUdpReceiver(&nPort);
    EXPECT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(combination.enuCodec);
    pEnc->SetServerIP("127.0.0.1");
    pEnc->SetServerPort(nPort);
    pEnc->SetOutType(enuType);
    EXPECT_EQ(0, pEnc->Initialize());
    pEnc->SetVideoParam(320, 240, 12, 25);
    // Received while the channel runs, so the receiver's buffer never overflows.
    const std::vector<ACCESS_UNIT> &vecVideo = VideoUnits(combination.enuCodec);
    const std::vector<ACCESS_UNIT> &vecAudio = AudioUnits(combination.bAAC);
    std::vector<std::vector<BYTE>> vecDatagrams;
    std::atomic<size_t> nExpected{SIZE_MAX};
    std::thread receiver([&] {
        while (vecDatagrams.size() < nExpected.load()) {
            // In batches: a live output's PCRs keep its datagrams coming, so
            // the count to reach is read again between them.
            std::vector<std::vector<BYTE>> vecMore = ReceiveDatagrams(
                nReceiver, std::min<size_t>(nExpected.load() - vecDatagrams.size(), RECEIVE_BATCH), 100);
            if (vecMore.empty() && nExpected.load() != SIZE_MAX)
                break;
            for (auto &vecDatagram : vecMore)
                vecDatagrams.push_back(std::move(vecDatagram));
        }
    });
    FeedLive(pEnc.get(), vecVideo, vecAudio);
    nExpected = pEnc->GetWrittenPacketCount() / TS_PACKETS_PER_DATAGRAM;
    receiver.join();
    EXPECT_EQ(0u, pEnc->GetDroppedVideoFrames());
    EXPECT_EQ(0u, pEnc->GetSenderResyncCount());
    pEnc->Close();
    close(nReceiver);
    // Every datagram of the fed units arrived; the program clock's PCRs may
    // have added some.
    EXPECT_GE(vecDatagrams.size(), nExpected.load());
    return vecDatagrams;
}

} // namespace

TEST(TSStream, RingDecodesForEveryCodecCombination)
{
    for (const tagCombination &combination : COMBINATIONS) {
        SCOPED_TRACE(combination.pszCodecs);
        CGlobalSettingsScope settings(combination.bAAC);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(combination.enuCodec);
        pEnc->SetOutType(HTTP);
        ASSERT_EQ(0, pEnc->Initialize());
        const std::vector<ACCESS_UNIT> &vecVideo = VideoUnits(combination.enuCodec);
        const std::vector<ACCESS_UNIT> &vecAudio = AudioUnits(combination.bAAC);
        ASSERT_GE(vecVideo.size(), 50u);
        ASSERT_GE(vecAudio.size(), 40u);
        ASSERT_TRUE(vecVideo[0].bKeyFrame);
        FeedInTimeOrder(vecVideo, vecAudio, [&](const ACCESS_UNIT &unit, bool bVideo) {
            pEnc->PacketiseUnit(bVideo ? VIDEO_TAG : AUDIO_TAG, unit.vecData.data(),
                                static_cast<int>(unit.vecData.size()), unit.llPTS, unit.llDTS, unit.bKeyFrame);
        });
        pEnc->Close();
        EXPECT_GT(pEnc->GetTSEncapsuCount(), 800u); // a table repetition inside
        ExpectSoundStream(RingBytes(*pEnc), combination, std::string("ring_") + combination.pszCodecs);
    }
}

TEST(TSStream, UdpDatagramsOfSevenPacketsDecode)
{
    for (const tagCombination &combination : {COMBINATIONS[0], COMBINATIONS[3]}) {
        SCOPED_TRACE(combination.pszCodecs);
        CGlobalSettingsScope settings(combination.bAAC);
        std::vector<BYTE> vecStream;
        for (const std::vector<BYTE> &vecDatagram : RunDatagramChannel(combination, UDP)) {
            ASSERT_EQ(static_cast<size_t>(TS_UDP_DATAGRAM_SIZE), vecDatagram.size());
            vecStream.insert(vecStream.end(), vecDatagram.begin(), vecDatagram.end());
        }
        TrimToWholeUnits(&vecStream);
        ExpectSoundStream(vecStream, combination, std::string("udp_") + combination.pszCodecs);
    }
}

// The RTP time stamp is the program clock of the datagram's data on the
// MPEG-2 transport stream's 90 kHz clock: it never steps back (the units are
// fed faster than real time here, so the clock may take a new time base
// ahead; TSRtpTimeStamp compares the stamps with the PCRs).
TEST(TSStream, RtpDatagramsCarryTheHeaderAndGaplessSequenceNumbers)
{
    const tagCombination &combination = COMBINATIONS[2];
    CGlobalSettingsScope settings(combination.bAAC);
    std::vector<BYTE> vecStream;
    uint32_t nLastTime = 0;
    int nIndex = 0;
    const std::vector<std::vector<BYTE>> vecDatagrams = RunDatagramChannel(combination, RTP);
    for (const std::vector<BYTE> &vecDatagram : vecDatagrams) {
        ASSERT_EQ(static_cast<size_t>(TS_RTP_DATAGRAM_SIZE), vecDatagram.size());
        EXPECT_EQ(0x80, vecDatagram[0]);
        EXPECT_EQ(0x21, vecDatagram[1]);
        ASSERT_EQ(nIndex & 0xFFFF, (vecDatagram[2] << 8) | vecDatagram[3]) << "datagram " << nIndex;
        const uint32_t nTime = ReadRtpTimeStamp(vecDatagram.data());
        if (0 == nIndex)
            nLastTime = nTime;
        EXPECT_LE(static_cast<int32_t>(nLastTime - nTime), 0) << "datagram " << nIndex;
        nLastTime = nTime;
        EXPECT_EQ(0, vecDatagram[8] | vecDatagram[9] | vecDatagram[10] | vecDatagram[11]);
        vecStream.insert(vecStream.end(), vecDatagram.begin() + 12, vecDatagram.end());
        ++nIndex;
    }
    TrimToWholeUnits(&vecStream);
    ExpectSoundStream(vecStream, combination, "rtp");
}

TEST(TSStream, TimeToLiveReachesTheSocket)
{
    struct {
        const char *pszAddress;
        int nTTL;
        int nOption;
    } const aCases[] = {{"127.0.0.1", 7, IP_TTL}, {"239.255.10.1", 3, IP_TTL}, {"239.255.10.1", 3, IP_MULTICAST_TTL}};
    for (const auto &c : aCases) {
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetServerIP(c.pszAddress);
        pEnc->SetServerPort(5999);
        pEnc->SetOutType(UDP);
        pEnc->SetTTL(c.nTTL);
        ASSERT_EQ(0, pEnc->Initialize()) << c.pszAddress;
        int nValue = 0;
        socklen_t nLength = sizeof(nValue);
        ASSERT_EQ(0, getsockopt(pEnc->GetSocket(), IPPROTO_IP, c.nOption, &nValue, &nLength));
        EXPECT_EQ(c.nTTL, nValue) << c.pszAddress << " option " << c.nOption;
        pEnc->Close();
    }
}

TEST(TSStream, BadDestinationFailsInitialisation)
{
    const std::string strLong(120, '1');
    struct {
        const char *pszAddress;
        unsigned int nPort;
    } const aCases[] = {{"", 5000},          {"256.0.0.1", 5000}, {"1.2.3", 5000},        {"10.0.0.1 ", 5000},
                        {"localhost", 5000}, {"1.2.3.4.5", 5000}, {"127.0.0.1", 0},       {"127.0.0.1", 70000},
                        {strLong.c_str(), 5000}, {"127.0.0.1", 5000}};
    for (const auto &c : aCases) {
        for (PROTOCOL_TYPE enuType : {UDP, RTP}) {
            std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
            pEnc->SetServerIP(c.pszAddress);
            pEnc->SetServerPort(c.nPort);
            pEnc->SetOutType(enuType);
            const bool bValid = 0 == strcmp(c.pszAddress, "127.0.0.1") && 5000 == c.nPort;
            EXPECT_EQ(bValid ? 0 : -1, pEnc->Initialize()) << "'" << c.pszAddress << "' port " << c.nPort;
            EXPECT_EQ(bValid, pEnc->GetSocket() >= 0);
            pEnc->Close();
            EXPECT_EQ(-1, pEnc->GetSocket());
        }
    }
}

TEST(TSStream, LappedSenderResynchronisesWithoutTearingDatagrams)
{
    // Audio units written far faster than the sender can keep up: it is
    // lapped, starts again at the writer, and every datagram it sends holds
    // packets in ring order. Units of some 90 packets keep the writer ahead
    // also where every instruction is slowed (ThreadSanitizer on a busy
    // machine), which units of one packet did not: their per-unit work let
    // the sender keep up.
    unsigned int nPort = 0;
    int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetServerIP("127.0.0.1");
    pEnc->SetServerPort(nPort);
    pEnc->SetOutType(UDP);
    ASSERT_EQ(0, pEnc->Initialize());
    const int nUnitBytes = 17000;
    const int nUnitPackets = nUnitBytes / (TS_PACKET_SIZE - 4); // the fewest a unit takes
    std::vector<BYTE> vecFrame(nUnitBytes, 0x55);
    // Bursts of three rings' worth until the sender has been lapped (a busy
    // machine may let it keep up with one burst).
    long lUnit = 0;
    for (int nBurst = 0; nBurst < 20 && 0 == pEnc->GetSenderResyncCount(); ++nBurst) {
        for (int i = 0; i < 3 * TS_RING_PACKETS / nUnitPackets; ++i, ++lUnit)
            pEnc->PacketiseUnit(AUDIO_TAG, vecFrame.data(), nUnitBytes, lUnit * 1920L, lUnit * 1920L, false);
    }
    // A sender that got no time at all during the bursts starts again at the
    // writer and finds nothing after it: once it has, give it something to send.
    for (int nWait = 0; nWait < 200 && 0 == pEnc->GetSenderResyncCount(); ++nWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < TS_RING_PACKETS / 4 / nUnitPackets; ++i, ++lUnit)
        pEnc->PacketiseUnit(AUDIO_TAG, vecFrame.data(), nUnitBytes, lUnit * 1920L, lUnit * 1920L, false);
    std::vector<std::vector<BYTE>> vecDatagrams = ReceiveDatagrams(nReceiver, 100000, 300);
    pEnc->Close();
    close(nReceiver);
    EXPECT_GE(pEnc->GetSenderResyncCount(), 1u);
    ASSERT_FALSE(vecDatagrams.empty());
    for (const std::vector<BYTE> &vecDatagram : vecDatagrams) {
        int nLastCC = -1;
        for (int i = 0; i < TS_PACKETS_PER_DATAGRAM; ++i) {
            const BYTE *p = vecDatagram.data() + i * TS_PACKET_SIZE;
            if (0x01 != (p[1] & 0x1F) || 0x01 != p[2])
                continue; // the tables
            const int nCC = p[3] & 0x0F;
            if (nLastCC >= 0) {
                ASSERT_EQ((nLastCC + 1) & 0x0F, nCC);
            }
            nLastCC = nCC;
        }
    }
}

