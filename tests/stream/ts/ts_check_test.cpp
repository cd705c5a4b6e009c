// The stream checker the other tests rely on finds each kind of fault.
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A short sound stream: tables and a few units of real H.264 and AAC.
std::vector<BYTE> SoundStream()
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetOutType(HTTP);
    EXPECT_EQ(0, pEnc->Initialize());
    pEnc->Close();
    const std::vector<ACCESS_UNIT> &vecVideo = VideoUnits(H264);
    const std::vector<ACCESS_UNIT> &vecAudio = AudioUnits(true);
    FeedInTimeOrder(std::vector<ACCESS_UNIT>(vecVideo.begin(), vecVideo.begin() + 10),
                    std::vector<ACCESS_UNIT>(vecAudio.begin(), vecAudio.begin() + 10),
                    [&](const ACCESS_UNIT &unit, bool bVideo) {
                        pEnc->PacketiseUnit(bVideo ? VIDEO_TAG : AUDIO_TAG, unit.vecData.data(),
                                            static_cast<int>(unit.vecData.size()), unit.llPTS, unit.llDTS,
                                            unit.bKeyFrame);
                    });
    return RingBytes(*pEnc);
}

// Offset of the n-th packet (0-based) on nPID, counting only unit starts
// when bStart is set.
size_t NthPacket(const std::vector<BYTE> &vecStream, int nPID, int n, bool bStart = false)
{
    for (size_t i = 0; i * TS_PACKET_SIZE < vecStream.size(); ++i) {
        const BYTE *p = &vecStream[i * TS_PACKET_SIZE];
        if ((((p[1] & 0x1F) << 8) | p[2]) == nPID && (!bStart || (p[1] & 0x40)) && 0 == n--)
            return i * TS_PACKET_SIZE;
    }
    return 0;
}

// Offset of the PES header in the packet at nPacket.
size_t PESHeader(const std::vector<BYTE> &vecStream, size_t nPacket)
{
    return nPacket + ((vecStream[nPacket + 3] & 0x20) ? 5 + vecStream[nPacket + 4] : 4);
}

} // namespace

TEST(TSCheck, FindsEveryKindOfFault)
{
    const std::vector<BYTE> vecSound = SoundStream();
    TS_CHECK_REPORT sound;
    std::string strReport;
    ASSERT_TRUE(CheckStream(vecSound, &sound, &strReport)) << strReport;
    ASSERT_GT(sound.mapPESCount[TS_PID_VIDEO], 5);

    struct {
        const char *pszName;
        std::function<void(std::vector<BYTE> &)> fnBreak;
        int TS_CHECK_REPORT::*pnCounter;
    } const aCases[] = {
        {"sync byte", [](std::vector<BYTE> &v) { v[NthPacket(v, TS_PID_AUDIO, 1)] = 0x46; }, &TS_CHECK_REPORT::nSyncErrors},
        {"continuity", [](std::vector<BYTE> &v) { v[NthPacket(v, TS_PID_VIDEO, 3) + 3] ^= 0x02; },
         &TS_CHECK_REPORT::nContinuityErrors},
        {"PMT CRC", [](std::vector<BYTE> &v) { v[NthPacket(v, TS_PID_PMT, 0) + 20] ^= 0x01; }, &TS_CHECK_REPORT::nCRCErrors},
        {"PES start", [](std::vector<BYTE> &v) {
             v[PESHeader(v, NthPacket(v, TS_PID_AUDIO, 2, true)) + 2] = 0x02;
         }, &TS_CHECK_REPORT::nPESStartErrors},
        {"PES length", [](std::vector<BYTE> &v) {
             v[PESHeader(v, NthPacket(v, TS_PID_AUDIO, 2, true)) + 5] ^= 0x10;
         }, &TS_CHECK_REPORT::nPESLengthErrors},
    };
    for (const auto &c : aCases) {
        std::vector<BYTE> vecBroken = vecSound;
        c.fnBreak(vecBroken);
        TS_CHECK_REPORT report;
        EXPECT_FALSE(CheckStream(vecBroken, &report, &strReport)) << c.pszName;
        EXPECT_GE(report.*c.pnCounter, 1) << c.pszName << "\n" << strReport;
    }

    // The tool: exit status 0 for the sound stream, 1 with a PCR bound it
    // exceeds, 1 for a broken one, 2 without a file.
    const std::string strPath = TestTempPath("check.ts");
    ASSERT_TRUE(WriteBytes(strPath, vecSound));
    const std::string strTool = std::string(KORVANE_BINARY_DIR) + "/tools/tscheck/tscheck ";
    std::string strOutput;
    EXPECT_EQ(0, RunCommand(strTool + strPath, &strOutput)) << strOutput;
    EXPECT_EQ(1, RunCommand(strTool + strPath + " 0", &strOutput));
    std::vector<BYTE> vecBroken = vecSound;
    vecBroken[NthPacket(vecBroken, TS_PID_VIDEO, 2) + 3] ^= 0x01;
    ASSERT_TRUE(WriteBytes(strPath, vecBroken));
    EXPECT_EQ(1, RunCommand(strTool + strPath, &strOutput));
    EXPECT_EQ(2, RunCommand(strTool + strPath + ".missing 2>/dev/null", &strOutput));
    unlink(strPath.c_str());
}
