// Bit reader, HEVC configuration record, address parsing, audio delay and the
// write side of the video ring, without a network.
#include "foundation/loop_list_buffer.h"
#include "stream/rtmp/audio_delay_ring.h"
#include "stream/rtmp/bit_stream.h"
#include "stream/rtmp/hevc_record.h"
#include "foundation/key_frame_ring_writer.h"
#include "stream/rtmp/rtmp_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(RtmpBitStream, ReadsMostSignificantBitFirstAndZeroPastTheEnd)
{
    unsigned char abyData[] = {0xAB, 0xCD, 0xEF};
    int nErr = 0;
    CMyBitStream bits(abyData, sizeof(abyData), &nErr);
    EXPECT_EQ(0xAu, bits.getbits(4, &nErr));
    EXPECT_EQ(0xBu, bits.getbits(4, &nErr));
    EXPECT_EQ(0xCDu, bits.getbits(8, &nErr));
    EXPECT_EQ(0xEFu, bits.getbits(8, &nErr));
    EXPECT_EQ(0u, bits.getbits(8, &nErr));
    EXPECT_GT(nErr, 0);
    EXPECT_EQ(0u, bits.getbits(0, &nErr));
    EXPECT_EQ(0u, bits.getbits(25, &nErr));
}

namespace {
// profile_tier_level: space 0, tier, profile_idc 1, compatibility, constraints, level.
std::vector<uint8_t> Ptl(int nTier, uint8_t byLevel, uint8_t byCompat)
{
    return {static_cast<uint8_t>(nTier << 5 | 1), byCompat, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, byLevel};
}

std::vector<uint8_t> Vps(int nTier, uint8_t byLevel, uint8_t byCompat = 0x60)
{
    std::vector<uint8_t> vecNal = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
    const std::vector<uint8_t> vecPtl = Ptl(nTier, byLevel, byCompat);
    vecNal.insert(vecNal.end(), vecPtl.begin(), vecPtl.end());
    vecNal.push_back(0x80);
    return vecNal;
}

std::vector<uint8_t> Sps(int nTier, uint8_t byLevel, uint8_t byCompat = 0x60)
{
    std::vector<uint8_t> vecNal = {0x42, 0x01, 0x01};
    const std::vector<uint8_t> vecPtl = Ptl(nTier, byLevel, byCompat);
    vecNal.insert(vecNal.end(), vecPtl.begin(), vecPtl.end());
    vecNal.push_back(0xA0);
    return vecNal;
}

std::vector<uint8_t> BuildRecord(const std::vector<uint8_t> &vecVps, const std::vector<uint8_t> &vecSps,
                                 const std::vector<uint8_t> &vecPps)
{
    CHevcRecordBuilder builder;
    builder.OnParameterSet(vecVps.data(), static_cast<unsigned int>(vecVps.size()));
    builder.OnParameterSet(vecSps.data(), static_cast<unsigned int>(vecSps.size()));
    builder.OnParameterSet(vecPps.data(), static_cast<unsigned int>(vecPps.size()));
    std::vector<uint8_t> vecRecord;
    builder.WriteRecord(vecRecord, vecVps, vecSps, vecPps);
    return vecRecord;
}
} // namespace

TEST(RtmpHevcRecord, MainProfileRecordLayout)
{
    const std::vector<uint8_t> vecVps = Vps(0, 123, 0x60);
    const std::vector<uint8_t> vecSps = Sps(0, 123, 0x40);
    const std::vector<uint8_t> vecPps = {0x44, 0x01, 0xC1, 0x72};
    const std::vector<uint8_t> vecRecord = BuildRecord(vecVps, vecSps, vecPps);

    ASSERT_EQ(23u + 3 * 5 + vecVps.size() + vecSps.size() + vecPps.size(), vecRecord.size());
    EXPECT_EQ(0x01, vecRecord[0]);
    EXPECT_EQ(0x01, vecRecord[1]);
    EXPECT_EQ(std::vector<uint8_t>({0x40, 0, 0, 0}), std::vector<uint8_t>(vecRecord.begin() + 2, vecRecord.begin() + 6));
    EXPECT_EQ(0x90, vecRecord[6]);
    EXPECT_EQ(123, vecRecord[12]);
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8}),
              std::vector<uint8_t>(vecRecord.begin() + 13, vecRecord.begin() + 19));
    EXPECT_EQ(0x0F, vecRecord[21]);
    EXPECT_EQ(3, vecRecord[22]);
    // Arrays: type, one unit, its length, the unit itself.
    size_t nPos = 23;
    for (const std::vector<uint8_t> *pNal : {&vecVps, &vecSps, &vecPps}) {
        EXPECT_EQ((pNal->at(0) >> 1) & 0x3F, vecRecord[nPos]);
        EXPECT_EQ(0x00, vecRecord[nPos + 1]);
        EXPECT_EQ(0x01, vecRecord[nPos + 2]);
        EXPECT_EQ(pNal->size(), static_cast<size_t>(vecRecord[nPos + 3] << 8 | vecRecord[nPos + 4]));
        EXPECT_EQ(*pNal, std::vector<uint8_t>(vecRecord.begin() + static_cast<long>(nPos + 5),
                                              vecRecord.begin() + static_cast<long>(nPos + 5 + pNal->size())));
        nPos += 5 + pNal->size();
    }
}

TEST(RtmpHevcRecord, TierAndLevelMerge)
{
    struct {
        int nSpsTier;
        uint8_t bySpsLevel;
        uint8_t byTierProfile;
        uint8_t byLevel;
    } const aCases[] = {{1, 90, 0x21, 90}, {0, 123, 0x01, 123}, {0, 60, 0x01, 120}};
    for (const auto &c : aCases) {
        const std::vector<uint8_t> vecRecord = BuildRecord(Vps(0, 120), Sps(c.nSpsTier, c.bySpsLevel), {});
        EXPECT_EQ(c.byTierProfile, vecRecord[1]) << int(c.bySpsLevel);
        EXPECT_EQ(c.byLevel, vecRecord[12]) << int(c.bySpsLevel);
    }
}

TEST(RtmpHevcRecord, MissingParameterSetIsAnEmptyArray)
{
    const std::vector<uint8_t> vecRecord = BuildRecord(Vps(0, 93), Sps(0, 93), {});
    const size_t nPpsArray = vecRecord.size() - 5;
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 1, 0, 0}), std::vector<uint8_t>(vecRecord.begin() + static_cast<long>(nPpsArray), vecRecord.end()));
}

TEST(RtmpHevcRecord, EmulationPreventionRemoved)
{
    CHevcRecordBuilder builder;
    const uint8_t abySrc[] = {0x11, 0x22, 0x00, 0x00, 0x03, 0x01, 0x05, 0x00, 0x00, 0x03};
    const uint8_t *pOut = builder.Nal_Unit_Extract_rbsp(abySrc, sizeof(abySrc));
    const std::vector<uint8_t> vecExpected = {0x11, 0x22, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00};
    ASSERT_EQ(vecExpected.size(), builder.GetRbspLength());
    EXPECT_EQ(vecExpected, std::vector<uint8_t>(pOut, pOut + builder.GetRbspLength()));
    // Larger than the scratch buffer: cut at its size, never beyond.
    std::vector<uint8_t> vecLarge(3000, 0x55);
    builder.Nal_Unit_Extract_rbsp(vecLarge.data(), static_cast<unsigned int>(vecLarge.size()));
    EXPECT_EQ(PARAMETER_SET_MAX_BYTES, builder.GetRbspLength());
}

TEST(RtmpAddress, CredentialsParsedOnceForConnectionAndDisplay)
{
    struct {
        const char *pszAddress;
        RTMP_ADDRESS_ERROR enuResult;
        const char *pszDisplay;  // also the server part of a valid address
        const char *pszUser;     // of a valid address
        const char *pszPassword; // of a valid address; never part of a display
    } const aCases[] = {
        {"host/live/a", RTMP_ADDRESS_OK, "host/live/a", "", ""},
        {"host:1935/live/a", RTMP_ADDRESS_OK, "host:1935/live/a", "", ""},
        {"host:1/live/a", RTMP_ADDRESS_OK, "host:1/live/a", "", ""},
        {"host:65535/live/a/b", RTMP_ADDRESS_OK, "host:65535/live/a/b", "", ""},
        {"host/live/a@b", RTMP_ADDRESS_OK, "host/live/a@b", "", ""},
        {"host/live/a@b/c/d", RTMP_ADDRESS_OK, "host/live/a@b/c/d", "", ""},
        {"bob:secret@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", "secret"},
        {"bob:p:a@ss@host:1936/live/a@b", RTMP_ADDRESS_OK, "host:1936/live/a@b", "bob", "p:a@ss"},
        {"bob@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", ""},
        {"bob:@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", ""},
        {"bob:pa/ss@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", "pa/ss"},
        {"bob:12/ab@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", "12/ab"},
        {"bob:1935/live/x@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "bob", "1935/live/x"},
        {"bob:s/e:c@r/et@host:1936/live/a", RTMP_ADDRESS_OK, "host:1936/live/a", "bob", "s/e:c@r/et"},
        {"me@example.com:secret@host/live/a", RTMP_ADDRESS_OK, "host/live/a", "me@example.com", "secret"},
        {"", RTMP_ADDRESS_EMPTY, "", nullptr, nullptr},
        {"bob:pa ss@host/live/a", RTMP_ADDRESS_BAD_CHARACTER, "host/live/a", nullptr, "pa ss"},
        {"host/live/a b", RTMP_ADDRESS_BAD_CHARACTER, "host/live/a b", nullptr, nullptr},
        {"host/live/a\tb", RTMP_ADDRESS_BAD_CHARACTER, "host/live/a\tb", nullptr, nullptr},
        {"host/live/a\x01", RTMP_ADDRESS_BAD_CHARACTER, "host/live/a\x01", nullptr, nullptr},
        {":secret@host/live/a", RTMP_ADDRESS_NO_USER, "host/live/a", nullptr, "secret"},
        {"bob:secret@/live/a", RTMP_ADDRESS_NO_SERVER, "/live/a", nullptr, "secret"},
        {":1935/live/a", RTMP_ADDRESS_NO_SERVER, ":1935/live/a", nullptr, nullptr},
        {"/live/a", RTMP_ADDRESS_NO_SERVER, "/live/a", nullptr, nullptr},
        {"host:99999/live/a", RTMP_ADDRESS_BAD_PORT, "host:99999/live/a", nullptr, nullptr},
        {"host:-1/live/a", RTMP_ADDRESS_BAD_PORT, "host:-1/live/a", nullptr, nullptr},
        {"host:0/live/a", RTMP_ADDRESS_BAD_PORT, "host:0/live/a", nullptr, nullptr},
        {"host:/live/a", RTMP_ADDRESS_BAD_PORT, "host:/live/a", nullptr, nullptr},
        {"host:01935/live/a", RTMP_ADDRESS_BAD_PORT, "host:01935/live/a", nullptr, nullptr},
        {"bob:secret@host:99999/live/a", RTMP_ADDRESS_BAD_PORT, "host:99999/live/a", nullptr, "secret"},
        {"host", RTMP_ADDRESS_NO_STREAM, "host", nullptr, nullptr},
        {"host/live", RTMP_ADDRESS_NO_STREAM, "host/live", nullptr, nullptr},
        {"host//a", RTMP_ADDRESS_NO_STREAM, "host//a", nullptr, nullptr},
        {"host/live/", RTMP_ADDRESS_NO_STREAM, "host/live/", nullptr, nullptr},
        {"bob:secret@host", RTMP_ADDRESS_NO_STREAM, "host", nullptr, "secret"},
        {"rtmp://host/live/a", RTMP_ADDRESS_SCHEME, "rtmp://host/live/a", nullptr, nullptr},
        {"rtmp://bob:secret@host/live/a", RTMP_ADDRESS_SCHEME, "host/live/a", nullptr, "secret"},
        {"rtmp://bob:pa/ss@host/live/a", RTMP_ADDRESS_SCHEME, "host/live/a", nullptr, "pa/ss"},
        {"RTMP://bob:p@ss@host:1935/live/a", RTMP_ADDRESS_SCHEME, "host:1935/live/a", nullptr, "p@ss"},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszAddress);
        tagRtmpAddress address;
        const QString strAddress = QString::fromLatin1(c.pszAddress);
        ASSERT_EQ(c.enuResult, ParseRtmpAddress(strAddress, &address));
        const QString strDisplay = RtmpAddressForDisplay(strAddress);
        EXPECT_EQ(QString(c.pszDisplay), strDisplay);
        if (RTMP_ADDRESS_OK == c.enuResult) {
            EXPECT_EQ(strDisplay, address.strServerPart);
            EXPECT_EQ(QString(c.pszUser), address.strUser);
            EXPECT_EQ(QString(c.pszPassword), address.strPassword);
            EXPECT_EQ(*c.pszUser != '\0', address.bHasCredentials);
        }
        if (nullptr != c.pszPassword && '\0' != *c.pszPassword) {
            EXPECT_FALSE(strDisplay.contains(QString(c.pszPassword)));
        }
    }
}

TEST(RtmpAudioDelay, FramesFromMilliseconds)
{
    struct {
        unsigned int dwMs;
        bool bAAC;
        int nFrames;
    } const aCases[] = {{0, true, 0},      {40, true, 0},    {42, true, 0},        {63, true, 1}, {100, true, 2},
                        {100, false, 2},   {47, false, 0},   {30000, true, 1199}, {1000, false, 39}};
    for (const auto &c : aCases)
        EXPECT_EQ(c.nFrames, CAudioDelayRing::FramesForDelay(c.dwMs, c.bAAC)) << c.dwMs << " " << c.bAAC;
}

TEST(RtmpAudioDelay, HoldsBackByTheDelayAndRefusesOversizedFrames)
{
    for (int nDelay : {1, 2, 5, AUDIO_DELAY_MAX_FRAMES}) {
        CAudioDelayRing ring;
        ring.SetDelayFrames(nDelay);
        int nReleased = 0;
        for (int i = 0; i < nDelay + 1300; ++i) {
            uint8_t abyFrame[4];
            std::memcpy(abyFrame, &i, sizeof(i));
            bool bRefused = true;
            const tagAudioPacketData *pOut = ring.Push(abyFrame, sizeof(abyFrame), &bRefused);
            EXPECT_FALSE(bRefused);
            if (i < nDelay) {
                EXPECT_EQ(nullptr, pOut);
                continue;
            }
            ASSERT_NE(nullptr, pOut);
            int nValue = -1;
            std::memcpy(&nValue, pOut->m_abyAudioData, sizeof(nValue));
            EXPECT_EQ(i - nDelay, nValue);
            ++nReleased;
        }
        EXPECT_EQ(1300, nReleased);
    }
    CAudioDelayRing ring;
    ring.SetDelayFrames(2);
    std::vector<uint8_t> vecLarge(3000, 1);
    bool bRefused = false;
    EXPECT_EQ(nullptr, ring.Push(vecLarge.data(), static_cast<int>(vecLarge.size()), &bRefused));
    EXPECT_TRUE(bRefused);
}

TEST(RtmpVideoRingWriter, FullRingResumesAtTheNextKeyFrame)
{
    CLoopListBuffer ring(2000);
    CKeyFrameRingWriter writer(&ring);
    std::vector<uint8_t> vecRecord(SAMPLE_HEADER_SIZE + 400, 0);
    PSAMPLE pSample = reinterpret_cast<PSAMPLE>(vecRecord.data());
    pSample->lSampleLength = 400;
    // Frame types: key, then inter frames until the ring is full.
    int nStored = 0;
    for (int i = 0; i < 6; ++i) {
        pSample->FrameType = 0 == i ? 1 : 0;
        pSample->lTimeStamp = static_cast<ULONG>(i);
        nStored += writer.Write(pSample) ? 1 : 0;
    }
    EXPECT_EQ(4, nStored);
    std::vector<uint8_t> vecOut(SAMPLE_HEADER_SIZE + 400);
    PSAMPLE pOut = reinterpret_cast<PSAMPLE>(vecOut.data());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ring.Get(pOut, true));
    // Room again, but an inter frame after the loss is still dropped.
    pSample->FrameType = 0;
    EXPECT_FALSE(writer.Write(pSample));
    pSample->FrameType = 1;
    pSample->lTimeStamp = 100;
    EXPECT_TRUE(writer.Write(pSample));
    pSample->FrameType = 0;
    EXPECT_TRUE(writer.Write(pSample));
    EXPECT_EQ(3u, writer.GetDroppedCount());
}
