// The multiplex tables as packets: layout, CRCs, PIDs and program numbers,
// continuity counters, the SDT cycle, service names at their bound, and
// ffprobe's reading of the result.
#include "stream/mux/mux_section_reader.h"
#include "stream/mux/ts_table.h"
#include "tools/tscheck/ts_check.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <cstdio>
#include <ostream>
#include <set>

namespace {

typedef std::vector<uint8_t> BYTES;

// Keeps the given order; each pair's first member is the one-based channel number, so {3, "Sport"}
// is channel index 2.
QVector<tagSendTSChannelInfo> Programs(const std::vector<std::pair<int, QString>> &vecPrograms)
{
    QVector<tagSendTSChannelInfo> vec;
    for (const auto &program : vecPrograms) {
        tagSendTSChannelInfo info;
        info.nChannelIndex = program.first;
        info.strChannelName = program.second;
        vec.append(info);
    }
    return vec;
}

// The counters a sender keeps for one run.
typedef struct tagTableCounters {
    // Counters carried across rounds so each table's counter keeps advancing; anPMT is indexed by
    // position in the program list, not by channel number.
    int nPAT = 0;
    int nSDT = 0;
    int anPMT[MUX_PROGRAM_MAX] = {};
} TABLE_COUNTERS;

void Append(BYTES *pvecStream, const BYTE *pbyPacket)
{
    pvecStream->insert(pvecStream->end(), pbyPacket, pbyPacket + MUX_PACKET_SIZE);
}

// One round's tables: PAT, one PMT per program, three SDT slots, then two null packets.
BYTES TableRound(CTSTable *pTable, TABLE_COUNTERS *pCounters, const QVector<tagSendTSChannelInfo> &vecPrograms,
                 const std::vector<MUX_PMT_INFO> &vecPMTInfo)
{
    BYTES vecStream;
    BYTE abyPacket[MUX_PACKET_SIZE];
    pTable->GenPATTable(abyPacket, pCounters->nPAT, vecPrograms);
    Append(&vecStream, abyPacket);
    for (int i = 0; i < vecPrograms.size(); ++i) {
        // Channel numbers are one-based, while GenPMTTable takes a zero-based index.
        const int nIndex = vecPrograms[i].nChannelIndex - 1;
        EXPECT_TRUE(pTable->GenPMTTable(abyPacket, pCounters->anPMT[i], nIndex, vecPMTInfo[static_cast<size_t>(i)]));
        Append(&vecStream, abyPacket);
    }
    // GenSDTTable's result is ignored here: a slot that carries no section still fills the packet
    // with a null packet, so every slot adds one packet.
    for (int i = 0; i < 3; ++i) {
        pTable->GenSDTTable(abyPacket, pCounters->nSDT, vecPrograms);
        Append(&vecStream, abyPacket);
    }
    Append(&vecStream, TS_NULL_TABLE);
    Append(&vecStream, TS_NULL_TABLE);
    return vecStream;
}

// One plan under test; nExpectPMTStart is the PMT PID of channel 1, and the test checks that video
// PIDs start 8 above it.
typedef struct tagTableCase {
    const char *pszName;
    std::vector<std::pair<int, QString>> vecPrograms;
    uint32_t nFPGAVersion;
    bool bPCRShare;
    std::set<int> setHevcChannels; // channel numbers
    bool bAAC;
    const char *pszStartPID; // nullptr: defaults
    uint32_t nExpectPMTStart;
} TABLE_CASE;

// The FPGA 6 case passes "200" yet expects 180, so ParseStartPID keeps the default for that
// version; in the last case channel 8's audio lands at 8163 + 8 + 2 * 7 + 1 = 8186 = 0x1FFA, the
// bound checked below.
const TABLE_CASE TABLE_CASES[] = {
    {"channels 1 and 3, FPGA 7, own PCR",
     {{1, QStringLiteral("News")}, {3, QStringLiteral("Sport")}}, 7, false, {}, true, nullptr, 180},
    {"FPGA 6 leaves the PCR to the card",
     {{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}, {8, QStringLiteral("Eight")}}, 6, false, {2}, false,
     "200", 180},
    {"PCR sharing on",
     {{4, QStringLiteral("Vier")}}, 9, true, {4}, false, nullptr, 180},
    {"all eight channels moved to 200",
     {{1, QStringLiteral("A1")}, {2, QStringLiteral("Ä2")}, {3, QStringLiteral("三")}, {4, QStringLiteral("D4")},
      {5, QStringLiteral("E5")}, {6, QStringLiteral("F6")}, {7, QStringLiteral("G7")}, {8, QStringLiteral("H8")}},
     7, false, {1, 5}, true, "200", 200},
    {"top of the accepted range",
     {{2, QStringLiteral("x")}, {8, QStringLiteral("y")}}, 7, false, {}, true, "8163", 8163},
};

// Lets gtest print a parameter by its readable name, for instance in failure messages.
void PrintTo(const TABLE_CASE &tc, std::ostream *pStream)
{
    *pStream << tc.pszName;
}

// ffprobe's spelling of a stream's PID.
std::string HexPID(int nPID)
{
    // Lower-case hex without padding, so 192 gives "0xc0", the form compared with ffprobe's stream
    // id.
    char szText[16];
    std::snprintf(szText, sizeof(szText), "0x%x", nPID);
    return szText;
}

class TSTableCase : public ::testing::TestWithParam<TABLE_CASE>
{
};

TEST_P(TSTableCase, TablesCarryThePlanAndDecode)
{
    const TABLE_CASE &tc = GetParam();
    const QVector<tagSendTSChannelInfo> vecPrograms = Programs(tc.vecPrograms);
    // Without a start-PID string the default plan applies, whose PMT start the cases give as 180.
    const MUX_START_PID startPID =
        tc.pszStartPID ? ParseStartPID(QByteArray(tc.pszStartPID), tc.nFPGAVersion) : MUX_START_PID();
    ASSERT_EQ(startPID.nPMTStartPID, tc.nExpectPMTStart);
    const uint32_t nVideoStart = startPID.nVideoStartPID;
    ASSERT_EQ(nVideoStart, tc.nExpectPMTStart + 8);
    // Program number and PMT PID are both the PMT start plus channel number minus one: channel 3
    // in the first case gives 182.
    const auto PMTPIDOf = [&tc](int nChannelNumber) {
        return static_cast<int>(tc.nExpectPMTStart) + nChannelNumber - 1;
    };
    std::vector<MUX_PMT_INFO> vecInfo;
    for (const auto &program : tc.vecPrograms) {
        MUX_PMT_INFO info;
        // The checks below expect the video PID as PCR PID exactly when the FPGA version is 7 or
        // later and sharing is off.
        info.bPCROnVideo = IsPCROnVideoPID(tc.nFPGAVersion, tc.bPCRShare);
        info.bHevc = tc.setHevcChannels.count(program.first) > 0;
        info.bAAC = tc.bAAC;
        vecInfo.push_back(info);
    }

    CTSTable table;
    table.SetStartPID(startPID);
    TABLE_COUNTERS counters;
    BYTES vecStream;
    // Enough rounds for every counter to wrap.
    for (int nRound = 0; nRound < 20; ++nRound) {
        const BYTES vecRound = TableRound(&table, &counters, vecPrograms, vecInfo);
        vecStream.insert(vecStream.end(), vecRound.begin(), vecRound.end());
    }

    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    // One PAT per round, so the checker must count all 20.
    EXPECT_EQ(report.nPATCount, 20);

    std::string strError;
    const std::vector<MUX_SECTION> vecSections = ReadSections(vecStream, &strError);
    EXPECT_EQ(strError, "");
    std::map<int, int> mapSectionsByPID;
    for (const MUX_SECTION &section : vecSections) {
        EXPECT_TRUE(IsSectionCRCValid(section)) << "PID " << section.nPID;
        ++mapSectionsByPID[section.nPID];
    }
    // The PAT also goes out once per round.
    EXPECT_EQ(mapSectionsByPID[0x0000], 20);
    // The SDT goes out every other SDT slot (one packet, then the slot that ends the cycle).
    EXPECT_EQ(mapSectionsByPID[0x0011], 30);

    // The fixed PIDs are seeded even where no packet carries them (0x1FFE appears only as a PMT
    // field), which keeps the final count exact.
    std::set<int> setPIDs = {0x0000, 0x0011, 0x1FFE, 0x1FFF};
    for (const MUX_SECTION &section : vecSections) {
        SCOPED_TRACE("PID " + std::to_string(section.nPID));
        if (0x0000 == section.nPID) {
            const std::vector<PAT_ENTRY> vecEntries = ParsePAT(section);
            ASSERT_EQ(vecEntries.size(), tc.vecPrograms.size());
            // section_length counts the five header bytes after it, four bytes per program and the
            // four CRC bytes: two programs give 17 (0x11).
            EXPECT_EQ(SectionLength(section), 4 * static_cast<int>(tc.vecPrograms.size()) + 9);
            for (size_t i = 0; i < vecEntries.size(); ++i) {
                const int nExpectPID = PMTPIDOf(tc.vecPrograms[i].first);
                EXPECT_EQ(vecEntries[i].nProgramNumber, nExpectPID);
                EXPECT_EQ(vecEntries[i].nPMTPID, nExpectPID);
            }
        } else if (0x0011 == section.nPID) {
            // 0x42 is the SDT table id for the actual transport stream.
            EXPECT_EQ(section.vecBytes[0], 0x42);
            const std::vector<SDT_SERVICE> vecServices = ParseSDT(section);
            ASSERT_EQ(vecServices.size(), tc.vecPrograms.size());
            for (size_t i = 0; i < vecServices.size(); ++i) {
                EXPECT_EQ(vecServices[i].nServiceID, PMTPIDOf(tc.vecPrograms[i].first));
                // 0x15 selects UTF-8, which is why the names compare as UTF-8 bytes.
                EXPECT_EQ(vecServices[i].nCharacterTable, 0x15);
                EXPECT_EQ(vecServices[i].strName, tc.vecPrograms[i].second.toStdString());
            }
        } else {
            // Every section that is neither PAT nor SDT is taken as a PMT, table id 0x02.
            EXPECT_EQ(section.vecBytes[0], 0x02);
            // PMT PIDs run up from the PMT start, so the offset is the zero-based channel index;
            // anything outside 0..7 is a stray PID.
            const int nChannelIndex = section.nPID - static_cast<int>(tc.nExpectPMTStart);
            ASSERT_GE(nChannelIndex, 0);
            ASSERT_LT(nChannelIndex, 8);
            const PMT_FIELDS fields = ParsePMT(section);
            // Each channel takes two consecutive PIDs: with the default video start 188, index 2
            // gives video 192 and audio 193.
            const int nVideoPID = static_cast<int>(nVideoStart) + 2 * nChannelIndex;
            EXPECT_EQ(fields.nProgramNumber, section.nPID);
            const bool bOwnPCR = tc.nFPGAVersion >= 7 && !tc.bPCRShare;
            EXPECT_EQ(fields.nPCRPID, bOwnPCR ? nVideoPID : 0x1FFE);
            ASSERT_EQ(fields.vecStreams.size(), 2u);
            // 0x24 is HEVC and 0x1B H.264; the set holds one-based channel numbers, hence
            // nChannelIndex + 1.
            EXPECT_EQ(fields.vecStreams[0].first, tc.setHevcChannels.count(nChannelIndex + 1) ? 0x24 : 0x1B);
            EXPECT_EQ(fields.vecStreams[0].second, nVideoPID);
            // 0x0F is AAC and 0x03 MPEG audio, which ffprobe reports as mp3 below.
            EXPECT_EQ(fields.vecStreams[1].first, tc.bAAC ? 0x0F : 0x03);
            EXPECT_EQ(fields.vecStreams[1].second, nVideoPID + 1);
            setPIDs.insert(section.nPID);
            setPIDs.insert(nVideoPID);
            setPIDs.insert(nVideoPID + 1);
            // No PID may pass 0x1FFA, the top reached by the "8163" case.
            EXPECT_LE(nVideoPID + 1, 0x1FFA);
        }
    }
    // PAT, SDT, no-PCR marker, null, and three distinct PIDs per program.
    EXPECT_EQ(setPIDs.size(), 4 + 3 * tc.vecPrograms.size());

    // ffprobe reads the same programs, PIDs and names.
    const std::string strPath = TestFilePath("tables.ts");
    ASSERT_TRUE(WriteStreamFile(strPath, vecStream));
    const QJsonArray arrayPrograms = ProbePrograms(strPath, &strError);
    // The file is removed before the size assertion, so a failed probe does not leave it behind.
    std::remove(strPath.c_str());
    ASSERT_EQ(static_cast<size_t>(arrayPrograms.size()), tc.vecPrograms.size()) << strError;
    for (int i = 0; i < arrayPrograms.size(); ++i) {
        const QJsonObject program = arrayPrograms[i].toObject();
        const int nChannelNumber = tc.vecPrograms[static_cast<size_t>(i)].first;
        const int nExpectPID = PMTPIDOf(nChannelNumber);
        EXPECT_EQ(program.value("program_id").toInt(), nExpectPID);
        EXPECT_EQ(program.value("pmt_pid").toInt(), nExpectPID);
        EXPECT_EQ(program.value("tags").toObject().value("service_name").toString(),
                  tc.vecPrograms[static_cast<size_t>(i)].second);
        const int nVideoPID = static_cast<int>(nVideoStart) + 2 * (nChannelNumber - 1);
        const bool bOwnPCR = tc.nFPGAVersion >= 7 && !tc.bPCRShare;
        EXPECT_EQ(program.value("pcr_pid").toInt(), bOwnPCR ? nVideoPID : 0x1FFE);
        const QJsonArray arrayStreams = program.value("streams").toArray();
        ASSERT_EQ(arrayStreams.size(), 2);
        const QJsonObject video = arrayStreams[0].toObject();
        const QJsonObject audio = arrayStreams[1].toObject();
        // ffprobe gives a stream's id as a hex string, so it is compared in HexPID's spelling.
        EXPECT_EQ(video.value("id").toString().toStdString(), HexPID(nVideoPID));
        EXPECT_EQ(video.value("codec_name").toString(),
                  tc.setHevcChannels.count(nChannelNumber) ? "hevc" : "h264");
        EXPECT_EQ(audio.value("id").toString().toStdString(), HexPID(nVideoPID + 1));
        EXPECT_EQ(audio.value("codec_name").toString(), tc.bAAC ? "aac" : "mp3");
    }
}

// Parameter names must be identifiers, so the cases are numbered, while PrintTo still shows the
// readable name.
INSTANTIATE_TEST_SUITE_P(Plans, TSTableCase, ::testing::ValuesIn(TABLE_CASES),
                         [](const ::testing::TestParamInfo<TABLE_CASE> &info) {
                             return "Case" + std::to_string(info.index);
                         });

// The bytes of the two-program example: PAT entries and PMT layout as sent.
TEST(TSTable, TwoProgramExampleBytes)
{
    // Default plan: channels 1 and 3 map to PMT PIDs 180 (0xB4) and 182 (0xB6), written as 0xE0B4
    // and 0xE0B6 with the reserved bits set.
    CTSTable table;
    int nCounter = 0;
    BYTE abyPacket[MUX_PACKET_SIZE];
    table.GenPATTable(abyPacket, nCounter, Programs({{1, "a"}, {3, "b"}}));
    const BYTE abyPAT[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00, 0x00,
                           0x00, 0xB4, 0xE0, 0xB4, 0x00, 0xB6, 0xE0, 0xB6};
    // Byte 3 0x10 means payload only with counter 0, and 0xB0 0x11 is the syntax bit plus
    // section_length 17; the CRC fills bytes 21 to 24.
    EXPECT_EQ(BYTES(abyPacket, abyPacket + sizeof(abyPAT)), BYTES(abyPAT, abyPAT + sizeof(abyPAT)));
    // Stuffing starts right after the CRC and runs to the last byte.
    EXPECT_EQ(abyPacket[25], 0xFF);
    EXPECT_EQ(abyPacket[187], 0xFF);

    MUX_PMT_INFO info;
    info.bPCROnVideo = false;
    info.bHevc = true;
    info.bAAC = false;
    // Counter 5 shows in byte 3 as 0x15 and then advances to 6.
    nCounter = 5;
    ASSERT_TRUE(table.GenPMTTable(abyPacket, nCounter, 2, info));
    // Index 2 gives PMT PID 0xB6, and the PCR PID is 0x1FFE because bPCROnVideo is off; HEVC 0x24
    // sits on 0xC0 and MPEG audio 0x03 on 0xC1, each with an empty descriptor loop (0xF000).
    const BYTE abyPMT[] = {0x47, 0x40, 0xB6, 0x15, 0x00, 0x02, 0xB0, 0x17, 0x00, 0xB6, 0xC1, 0x00, 0x00, 0xFF,
                           0xFE, 0xF0, 0x00, 0x24, 0xE0, 0xC0, 0xF0, 0x00, 0x03, 0xE0, 0xC1, 0xF0, 0x00};
    EXPECT_EQ(BYTES(abyPacket, abyPacket + sizeof(abyPMT)), BYTES(abyPMT, abyPMT + sizeof(abyPMT)));
    EXPECT_EQ(nCounter, 6);
    for (int i = 31; i < MUX_PACKET_SIZE; ++i)
        ASSERT_EQ(abyPacket[i], 0xFF) << i;
    // Our 256-entry table agrees with the checker's bit-by-bit CRC.
    EXPECT_EQ(table.GetCRC32(abyPacket + 5, 22), Crc32Mpeg2(abyPacket + 5, 22));
    // 3 + section_length 23 = 26 bytes is the whole section with its CRC, so the CRC over it is 0.
    EXPECT_EQ(table.GetCRC32(abyPacket + 5, 26), 0u);

    // A channel index outside 0..7 writes nothing.
    BYTE abyUntouched[MUX_PACKET_SIZE] = {};
    EXPECT_FALSE(table.GenPMTTable(abyUntouched, nCounter, 8, info));
    EXPECT_FALSE(table.GenPMTTable(abyUntouched, nCounter, -1, info));
    EXPECT_EQ(abyUntouched[0], 0);
    // The counter is untouched as well, still 6 from the valid call.
    EXPECT_EQ(nCounter, 6);
}

TEST(TSTable, CountersRunThroughSixteenValues)
{
    CTSTable table;
    const QVector<tagSendTSChannelInfo> vecPrograms = Programs({{2, "c"}});
    int nPAT = 0;
    // The PMT counter starts at 14 so it wraps after two calls; 34 rounds take every counter
    // through at least two wraps.
    int nPMT = 14;
    int nSDT = 0;
    BYTE abyPacket[MUX_PACKET_SIZE];
    for (int i = 0; i < 34; ++i) {
        table.GenPATTable(abyPacket, nPAT, vecPrograms);
        ASSERT_EQ(abyPacket[3], 0x10 | (i % 16)) << i;
        table.GenPMTTable(abyPacket, nPMT, 1, MUX_PMT_INFO());
        ASSERT_EQ(abyPacket[3], 0x10 | ((i + 14) % 16)) << i;
        // Every other SDT call carries the one-packet section.
        ASSERT_TRUE(table.GenSDTTable(abyPacket, nSDT, vecPrograms));
        // Only calls that send the section advance the counter, so the SDT counter equals the
        // round number modulo 16.
        ASSERT_EQ(abyPacket[3], 0x10 | (i % 16)) << i;
        ASSERT_FALSE(table.GenSDTTable(abyPacket, nSDT, vecPrograms));
    }
    // Invalid or surplus program entries are left out of the PAT.
    QVector<tagSendTSChannelInfo> vecOdd = Programs({{0, "z"}, {9, "n"}, {5, "e"}});
    // Channels 0 and 9 are out of range and dropped, and 5 is the first valid entry; of the ten
    // valid entries that follow, only seven fit the eight-entry limit.
    for (int i = 0; i < 10; ++i)
        vecOdd += Programs({{1 + i % 8, "r"}});
    table.GenPATTable(abyPacket, nPAT, vecOdd);
    // Eight entries give section_length 4 * 8 + 9 = 41.
    EXPECT_EQ(abyPacket[7], 4 * 8 + 9);
    EXPECT_EQ(abyPacket[13], 0x00);
    // The first program is channel 5: 180 + 4 = 184.
    EXPECT_EQ(abyPacket[14], 180 + 4);
    // 3 + 41 bytes cover the section with its CRC.
    EXPECT_EQ(table.GetCRC32(abyPacket + 5, 3 + 4 * 8 + 9), 0u);
}

TEST(TSTable, NullPacketIsStandard)
{
    // Zero-filled first, so the stuffing check proves WriteNullPacket writes every byte.
    BYTE abyPacket[MUX_PACKET_SIZE] = {};
    WriteNullPacket(abyPacket);
    // Sync byte, PID 0x1FFF without unit start, then payload only with counter 0.
    const BYTE abyHead[] = {0x47, 0x1F, 0xFF, 0x10};
    EXPECT_EQ(BYTES(abyPacket, abyPacket + 4), BYTES(abyHead, abyHead + 4));
    for (int i = 4; i < MUX_PACKET_SIZE; ++i)
        ASSERT_EQ(abyPacket[i], 0xFF) << i;
}

// One three-letter service: a one-packet section, a slot with a null packet
// that ends the cycle, then a fresh section, with the current names, and the
// next counter value.
TEST(TSTableSDT, OnePacketCycle)
{
    CTSTable table;
    const QVector<tagSendTSChannelInfo> vecPrograms = Programs({{1, "ABC"}});
    int nCounter = 0;
    BYTE abyFirst[MUX_PACKET_SIZE];
    BYTE abyEnd[MUX_PACKET_SIZE];
    BYTE abyNext[MUX_PACKET_SIZE];
    ASSERT_TRUE(table.GenSDTTable(abyFirst, nCounter, vecPrograms));
    ASSERT_FALSE(table.GenSDTTable(abyEnd, nCounter, vecPrograms));
    // A renamed channel shows from the next section on.
    ASSERT_TRUE(table.GenSDTTable(abyNext, nCounter, Programs({{1, "XYZ"}})));
    // Section length 26 = 8 bytes after the length field + 5 for the service entry (ID 0x00B4,
    // flags 0xFC, running status 4 in 0x80, loop length 9) + the 9-byte descriptor 0x48 (type
    // 0x01, empty provider, name length 4 counting the 0x15 selector) + 4 CRC bytes.
    const BYTE abyExpect[] = {0x47, 0x40, 0x11, 0x10, 0x00, 0x42, 0xF0, 26, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00,
                              0x00, 0xFF, 0x00, 0xB4, 0xFC, 0x80, 9, 0x48, 7, 0x01, 0x00, 4, 0x15, 'A', 'B', 'C'};
    EXPECT_EQ(BYTES(abyFirst, abyFirst + sizeof(abyExpect)), BYTES(abyExpect, abyExpect + sizeof(abyExpect)));
    EXPECT_EQ(table.GetCRC32(abyFirst + 5, 3 + 26), 0u);
    // The slot that ends the cycle is exactly the standard null packet.
    EXPECT_EQ(BYTES(abyEnd, abyEnd + MUX_PACKET_SIZE), BYTES(TS_NULL_TABLE, TS_NULL_TABLE + MUX_PACKET_SIZE));
    // Counter 1 shows that the null-packet slot did not advance the SDT counter.
    EXPECT_EQ(abyNext[3], 0x11);
    EXPECT_EQ(std::string(abyNext + 27, abyNext + 30), "XYZ");
    EXPECT_EQ(table.GetCRC32(abyNext + 5, 3 + 26), 0u);
    EXPECT_EQ(nCounter, 2);
}

// A section whose last CRC byte is table byte 188 takes two packets; the
// second starts with that byte.
TEST(TSTableSDT, SectionEndingInSecondPacket)
{
    CTSTable table;
    // Each service takes 11 bytes plus its name, so section_length is 8 + 111 + 58 + 4 = 181 and
    // the section is 184 bytes; 183 fit behind the pointer field, leaving the last CRC byte for
    // the next packet.
    const QVector<tagSendTSChannelInfo> vecPrograms =
        Programs({{1, QString(100, QChar('n'))}, {2, QString(47, QChar('m'))}});
    // Starting at 7 makes the second packet's counter 8, seen as 0x18.
    int nCounter = 7;
    BYTES vecStream;
    BYTE abyPacket[MUX_PACKET_SIZE];
    // Collects packets up to the call that ends the cycle; that call's null packet is not kept.
    while (table.GenSDTTable(abyPacket, nCounter, vecPrograms))
        Append(&vecStream, abyPacket);
    ASSERT_EQ(vecStream.size(), 2u * MUX_PACKET_SIZE);
    EXPECT_EQ(vecStream[188 + 1], 0x00); // no payload_unit_start_indicator
    EXPECT_EQ(vecStream[188 + 3], 0x18);
    // The continuation has no pointer field: byte 4 is the last CRC byte, and stuffing follows it.
    for (size_t i = 188 + 5; i < vecStream.size(); ++i)
        ASSERT_EQ(vecStream[i], 0xFF) << i;
    std::string strError;
    const std::vector<MUX_SECTION> vecSections = ReadSections(vecStream, &strError);
    ASSERT_EQ(vecSections.size(), 1u) << strError;
    EXPECT_TRUE(IsSectionCRCValid(vecSections[0]));
    EXPECT_EQ(vecSections[0].vecBytes.back(), vecStream[188 + 4]);
    EXPECT_EQ(vecSections[0].vecBytes.size(), 184u);
}

// True for UTF-8 continuation bytes, of the form 10xxxxxx.
bool IsContinuation(uint8_t by)
{
    return 0x80 == (by & 0xC0);
}

// Names far beyond the bound, in one- to four-byte characters: every name is
// cut at a character boundary to at most the bound, as long as it can be,
// the section stays within 1024 bytes, and ffprobe reads the cut names.
TEST(TSTableSDT, LongNamesAreCutAtCharacterBoundaries)
{
    // Units of one, two, three and four UTF-8 bytes plus two mixes; with eight channels the first
    // two units are used twice.
    const QString astrUnits[] = {QStringLiteral("a"), QStringLiteral("é"), QStringLiteral("漢"),
                                 QStringLiteral("😀"), QStringLiteral("aé漢😀"), QStringLiteral("ab漢")};
    QVector<tagSendTSChannelInfo> vecPrograms;
    for (int i = 0; i < 8; ++i) {
        tagSendTSChannelInfo info;
        info.nChannelIndex = i + 1;
        info.strChannelName = astrUnits[i % 6].repeated(300);
        vecPrograms.append(info);
    }
    std::vector<std::string> vecExpect;
    for (const tagSendTSChannelInfo &program : vecPrograms) {
        const QByteArray abyFull = program.strChannelName.toUtf8();
        const QByteArray abyCut = ServiceNameBytes(program.strChannelName);
        SCOPED_TRACE(program.nChannelIndex);
        EXPECT_LE(abyCut.size(), MUX_SDT_NAME_BYTES_MAX);
        EXPECT_TRUE(abyFull.startsWith(abyCut));
        // The cut lies on a character start and keeps every whole character that fits.
        EXPECT_FALSE(IsContinuation(static_cast<uint8_t>(abyFull[abyCut.size()])));
        // nNextEnd becomes the length the cut would have with one more whole character, which must
        // exceed the bound.
        int nNextEnd = abyCut.size() + 1;
        while (nNextEnd < abyFull.size() && IsContinuation(static_cast<uint8_t>(abyFull[nNextEnd])))
            ++nNextEnd;
        EXPECT_GT(nNextEnd, MUX_SDT_NAME_BYTES_MAX);
        // The bytes survive a decode and re-encode unchanged, so no partial character is left at
        // the end.
        EXPECT_EQ(QString::fromUtf8(abyCut).toUtf8(), abyCut);
        vecExpect.push_back(abyCut.toStdString());
    }
    // Short names pass unchanged.
    EXPECT_EQ(ServiceNameBytes(QStringLiteral("Kanal 1 – Ü")), QStringLiteral("Kanal 1 – Ü").toUtf8());

    CTSTable table;
    // PMT start 1000 on FPGA 7, so the service IDs run from 1000 to 1007.
    table.SetStartPID(ParseStartPID("1000", 7));
    int nCounter = 0;
    int nPAT = 0;
    BYTES vecStream;
    BYTE abyPacket[MUX_PACKET_SIZE];
    table.GenPATTable(abyPacket, nPAT, vecPrograms);
    Append(&vecStream, abyPacket);
    for (int i = 0; i < 8; ++i) {
        // Each PMT is written once, so a fresh counter per channel is enough.
        int nPMTCounter = 0;
        table.GenPMTTable(abyPacket, nPMTCounter, i, MUX_PMT_INFO());
        Append(&vecStream, abyPacket);
    }
    int nSDTPackets = 0;
    while (table.GenSDTTable(abyPacket, nCounter, vecPrograms)) {
        Append(&vecStream, abyPacket);
        ++nSDTPackets;
    }
    Append(&vecStream, abyPacket); // the null packet of the slot that ended the cycle
    EXPECT_EQ(vecStream.back(), 0xFF);
    // A section of at most 1024 bytes plus its pointer field fills at most six packets of 184
    // payload bytes.
    EXPECT_LE(nSDTPackets, 6);

    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    std::string strError;
    const std::vector<MUX_SECTION> vecSections = ReadSections(vecStream, &strError);
    EXPECT_EQ(strError, "");
    const MUX_SECTION *pSDT = nullptr;
    for (const MUX_SECTION &section : vecSections) {
        EXPECT_TRUE(IsSectionCRCValid(section)) << section.nPID;
        if (0x11 == section.nPID)
            pSDT = &section;
    }
    ASSERT_NE(pSDT, nullptr);
    EXPECT_LE(pSDT->vecBytes.size(), 1024u);
    // section_length leaves out the three bytes up to and including it: 1024 - 3 = 1021.
    EXPECT_LE(SectionLength(*pSDT), 1021);
    const std::vector<SDT_SERVICE> vecServices = ParseSDT(*pSDT);
    ASSERT_EQ(vecServices.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(vecServices[i].nServiceID, 1000 + static_cast<int>(i));
        EXPECT_EQ(vecServices[i].strName, vecExpect[i]);
    }

    const std::string strPath = TestFilePath("long_names.ts");
    ASSERT_TRUE(WriteStreamFile(strPath, vecStream));
    const QJsonArray arrayPrograms = ProbePrograms(strPath, &strError);
    // Removed before the count assertion, so a failed probe leaves no file behind.
    std::remove(strPath.c_str());
    ASSERT_EQ(arrayPrograms.size(), 8) << strError;
    for (int i = 0; i < 8; ++i) {
        const QJsonObject program = arrayPrograms[i].toObject();
        EXPECT_EQ(program.value("program_id").toInt(), 1000 + i);
        EXPECT_EQ(program.value("tags").toObject().value("service_name").toString().toStdString(),
                  vecExpect[static_cast<size_t>(i)]);
    }
}

} // namespace
