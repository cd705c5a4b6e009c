// The fixed program tables: bytes, CRCs, and which PMT a channel writes.
#include "stream/ts/ts_tables.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One PMT expectation: the codec and audio setting that select it, the address of the table it
// names, the two stream-type bytes, and the four bytes expected at the table's end.
struct tagPMTCase {
    CODEC_ID enuCodec;
    bool bAAC;
    const BYTE *const *ppTable;
    BYTE byVideoType;
    BYTE byAudioType;
    std::vector<BYTE> vecCrc;
};

// Four cases cover every pairing of H.264 or H.265 with AAC or MP3. The stream tests and the ring
// test later in this file reuse them.
const tagPMTCase PMT_CASES[] = {
    {H264, true, &PMT_H264_TABLE_AAC, 0x1B, 0x0F, {0x2F, 0x44, 0xB9, 0x9B}},
    {H264, false, &PMT_H264_TABLE_MP3, 0x1B, 0x03, {0x4E, 0x59, 0x3D, 0x1E}},
    {H265, true, &PMT_H265_TABLE_AAC, 0x24, 0x0F, {0xC7, 0x72, 0xB7, 0xCB}},
    {H265, false, &PMT_H265_TABLE_MP3, 0x24, 0x03, {0xA6, 0x6F, 0x33, 0x4E}},
};

// An ASSERT failure inside this helper stops only the helper, at the first byte that is not 0xFF.
// The calling test goes on to its next check.
void ExpectTailIsFF(const BYTE *pTable, int nFrom)
{
    for (int i = nFrom; i < TS_PACKET_SIZE; ++i)
        ASSERT_EQ(0xFF, pTable[i]) << "byte " << i;
}

} // namespace

TEST(TSTables, PatBytesAndCrc)
{
    // These are the 21 bytes expected at the head of the PAT. Every byte from 21 up to
    // TS_PACKET_SIZE must be 0xFF.
    const std::vector<BYTE> vecHead = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                       0x00, 0x00, 0x00, 0x01, 0xF0, 0x01, 0x2E, 0x70, 0x19, 0x05};
    EXPECT_EQ(vecHead, std::vector<BYTE>(PAT_TABLE, PAT_TABLE + vecHead.size()));
    ExpectTailIsFF(PAT_TABLE, static_cast<int>(vecHead.size()));
    // The CRC over the section including its own CRC leaves 0.
    EXPECT_EQ(0u, Crc32Mpeg2(PAT_TABLE + 5, 16));
    // The 12 bytes from offset 5 end at byte 16, so the CRC over them must equal the four bytes at
    // offsets 17 to 20, the last four of vecHead.
    EXPECT_EQ(0x2E701905u, Crc32Mpeg2(PAT_TABLE + 5, 12));
}

TEST(TSTables, PmtBytesAndCrcForEveryCombination)
{
    for (const tagPMTCase &pmtCase : PMT_CASES) {
        // The trace names the case, so a failure inside the loop shows which of the four tables
        // broke.
        SCOPED_TRACE(::testing::Message() << "codec " << pmtCase.enuCodec << " aac " << pmtCase.bAAC);
        const BYTE *pTable = *pmtCase.ppTable;
        // This is the common head, with the case's stream types placed at bytes 17 and 22. The
        // case's CRC is then appended, making 31 bytes in all.
        std::vector<BYTE> vecHead = {0x47, 0x50, 0x01, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1,
                                     0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00, pmtCase.byVideoType, 0xE1, 0x00, 0xF0,
                                     0x00, pmtCase.byAudioType, 0xE1, 0x01, 0xF0, 0x00};
        vecHead.insert(vecHead.end(), pmtCase.vecCrc.begin(), pmtCase.vecCrc.end());
        EXPECT_EQ(vecHead, std::vector<BYTE>(pTable, pTable + vecHead.size()));
        ExpectTailIsFF(pTable, static_cast<int>(vecHead.size()));
        // 5 + 26 = 31, so this CRC runs through the appended CRC bytes and must come out 0.
        EXPECT_EQ(0u, Crc32Mpeg2(pTable + 5, 26));
        EXPECT_EQ(pTable, SelectPMTTable(pmtCase.enuCodec, pmtCase.bAAC));
    }
}

TEST(TSTables, ContinuityCounterIsTheOnlyByteChanged)
{
    BYTE abyPacket[TS_PACKET_SIZE];
    // 0x1D is an arbitrary counter. Putting the template's byte 3 back and comparing the whole
    // packet proves no other byte differs.
    WriteTablePacket(abyPacket, PMT_H265_TABLE_MP3, 0x1D);
    EXPECT_EQ(0x1D, abyPacket[3]);
    abyPacket[3] = PMT_H265_TABLE_MP3[3];
    EXPECT_EQ(0, memcmp(abyPacket, PMT_H265_TABLE_MP3, TS_PACKET_SIZE));
}

TEST(TSTables, InitializedRingStartsWithPatAndThePmtOfTheSettings)
{
    for (const tagPMTCase &pmtCase : PMT_CASES) {
        CGlobalSettingsScope settings(pmtCase.bAAC);
        std::unique_ptr<CTSEncapsulator> pEncapsulator = NewEncapsulator(pmtCase.enuCodec);
        pEncapsulator->SetOutType(HTTP);
        ASSERT_EQ(0, pEncapsulator->Initialize());
        pEncapsulator->Close();
        // After Initialize the ring's write index sits just past the PAT and PMT slots. No unit
        // has been counted.
        EXPECT_EQ(2, pEncapsulator->GetWriteTSIndex());
        EXPECT_EQ(0u, pEncapsulator->GetTSEncapsuCount());
        // The first tables of a packetiser announce their counter: an
        // adaptation field of the discontinuity indicator alone, then the
        // template's payload, shortened by the field's two bytes.
        const BYTE *apbyTemplates[] = {PAT_TABLE, *pmtCase.ppTable};
        for (int nSlot = 0; nSlot < 2; ++nSlot) {
            const BYTE *pbyTemplate = apbyTemplates[nSlot];
            const BYTE *pbyPacket = pEncapsulator->GetRingPacket(nSlot);
            EXPECT_EQ(0, memcmp(pbyTemplate, pbyPacket, 3));
            EXPECT_EQ(0x30, pbyPacket[3]);
            EXPECT_EQ(0x01, pbyPacket[4]);
            EXPECT_EQ(0x80, pbyPacket[5]);
            // The template's payload from byte 4 appears two bytes later, at byte 6. Its last two
            // bytes fall off the packet's end.
            EXPECT_EQ(0, memcmp(pbyTemplate + 4, pbyPacket + 6, TS_PACKET_SIZE - 6));
        }
    }
}

TEST(TSTables, ARestartedOutputsTablesContinueWithoutAnnouncement)
{
    CGlobalSettingsScope settings(true);
    std::unique_ptr<CTSEncapsulator> pEncapsulator = NewEncapsulator(H264);
    pEncapsulator->SetOutType(HTTP);
    ASSERT_EQ(0, pEncapsulator->Initialize());
    pEncapsulator->Reset();
    pEncapsulator->SetOutType(HTTP);
    ASSERT_EQ(0, pEncapsulator->Initialize());
    pEncapsulator->Close();
    BYTE abyExpected[TS_PACKET_SIZE];
    WriteTablePacket(abyExpected, PAT_TABLE, 1);
    // After Reset and a second Initialize, the tables are plain template copies with counter 1,
    // with no adaptation field in front.
    EXPECT_EQ(0, memcmp(abyExpected, pEncapsulator->GetRingPacket(0), TS_PACKET_SIZE));
    WriteTablePacket(abyExpected, PMT_H264_TABLE_AAC, 1);
    EXPECT_EQ(0, memcmp(abyExpected, pEncapsulator->GetRingPacket(1), TS_PACKET_SIZE));
}
