// The stream checker the other tests rely on finds each kind of fault.
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>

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

    // The tool: exit status 0 for the sound stream, 1 for a broken one, 2
    // without a file.
    const std::string strPath = TestTempPath("check.ts");
    ASSERT_TRUE(WriteBytes(strPath, vecSound));
    const std::string strTool = std::string(KORVANE_BINARY_DIR) + "/tools/tscheck/tscheck ";
    std::string strOutput;
    EXPECT_EQ(0, RunCommand(strTool + strPath, &strOutput)) << strOutput;
    std::vector<BYTE> vecBroken = vecSound;
    vecBroken[NthPacket(vecBroken, TS_PID_VIDEO, 2) + 3] ^= 0x01;
    ASSERT_TRUE(WriteBytes(strPath, vecBroken));
    EXPECT_EQ(1, RunCommand(strTool + strPath, &strOutput));
    EXPECT_EQ(2, RunCommand(strTool + strPath + ".missing 2>/dev/null", &strOutput));
    unlink(strPath.c_str());
}

namespace {

// A stream of 25 pictures of real H.264 and a second of real AAC or MP3 from
// the packetiser, with the given audio frames left out, each stamp moved by
// its jitter (90 kHz ticks, a list repeated over the frames), and, when
// bAnnounce, a PCR of a new time base where the first frame left out was.
typedef struct tagMissingCase {
    const char *pszName;
    bool bAAC;
    std::vector<size_t> vecLeftOut;
    std::vector<int64_t> vecJitterTicks;
    bool bAnnounce;
    int nMissing; // what the checker finds
} MISSING_CASE;

std::vector<BYTE> StreamWithout(const MISSING_CASE &c)
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetOutType(HTTP);
    EXPECT_EQ(0, pEnc->Initialize());
    pEnc->Close();
    const std::vector<ACCESS_UNIT> &vecVideo = VideoUnits(H264);
    std::vector<ACCESS_UNIT> vecAudio;
    const std::vector<ACCESS_UNIT> &vecAll = AudioUnits(c.bAAC);
    for (size_t i = 0; i < vecAll.size() && vecAll[i].llPTS < vecVideo[24].llPTS + 2000; ++i) {
        if (std::find(c.vecLeftOut.begin(), c.vecLeftOut.end(), i) != c.vecLeftOut.end())
            continue;
        vecAudio.push_back(vecAll[i]);
        if (!c.vecJitterTicks.empty())
            vecAudio.back().llPTS += c.vecJitterTicks[i % c.vecJitterTicks.size()];
    }
    int64_t llGapPTS = -1;
    if (!c.vecLeftOut.empty())
        llGapPTS = vecAll[c.vecLeftOut.front()].llPTS;
    size_t nPacketsAtGap = 0;
    FeedInTimeOrder(std::vector<ACCESS_UNIT>(vecVideo.begin(), vecVideo.begin() + 25), vecAudio,
                    [&](const ACCESS_UNIT &unit, bool bVideo) {
                        if (nPacketsAtGap == 0 && llGapPTS >= 0 && (bVideo ? unit.llDTS : unit.llPTS) > llGapPTS)
                            nPacketsAtGap = static_cast<size_t>(pEnc->GetWrittenPacketCount());
                        pEnc->PacketiseUnit(bVideo ? VIDEO_TAG : AUDIO_TAG, unit.vecData.data(),
                                            static_cast<int>(unit.vecData.size()), unit.llPTS, unit.llDTS,
                                            unit.bKeyFrame);
                    });
    std::vector<BYTE> vecStream = RingBytes(*pEnc);
    if (c.bAnnounce) {
        // A PCR of a new time base, adaptation field only, with the video
        // PID's last counter.
        BYTE byCounter = 0;
        for (size_t i = 0; i < nPacketsAtGap; ++i) {
            if (TS_PID_VIDEO == PacketPID(&vecStream[i * TS_PACKET_SIZE]))
                byCounter = vecStream[i * TS_PACKET_SIZE + 3] & 0x0F;
        }
        std::vector<BYTE> vecPCR = {0x47, static_cast<BYTE>(TS_PID_VIDEO >> 8), static_cast<BYTE>(TS_PID_VIDEO & 0xFF),
                                    static_cast<BYTE>(0x20 | byCounter), 183, 0x90};
        vecPCR.resize(TS_PACKET_SIZE, 0xFF);
        WriteTSProgramClock(vecPCR.data() + 6, 5400000000LL);
        vecStream.insert(vecStream.begin() + static_cast<std::ptrdiff_t>(nPacketsAtGap * TS_PACKET_SIZE),
                         vecPCR.begin(), vecPCR.end());
    }
    return vecStream;
}

void PrintTo(const MISSING_CASE &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

class TSCheckMissingAudio : public ::testing::TestWithParam<MISSING_CASE>
{
};

} // namespace

// Audio frames left out of a stream show as missing frames, as many as were
// left out, for AAC (1024 samples a frame) and MP3 (1152); stamps that wander
// by less than half a frame do not, nor does a gap across a new time base.
TEST_P(TSCheckMissingAudio, CountsTheFramesLeftOut)
{
    const MISSING_CASE &c = GetParam();
    TS_CHECK_REPORT report;
    std::string strReport;
    ASSERT_TRUE(CheckStream(StreamWithout(c), &report, &strReport)) << strReport;
    ASSERT_GT(report.mapPESCount[TS_PID_AUDIO], 30) << strReport;
    EXPECT_EQ(c.nMissing, report.MissingAudioFrameCount()) << strReport;
    ASSERT_EQ(1u, report.mapPrograms.size()) << strReport;
    EXPECT_EQ(c.nMissing, report.mapPrograms.begin()->second.mapStreams.at(TS_PID_AUDIO).nMissingFrames);
    // The tool fails a stream with frames missing.
    const std::string strPath = TestTempPath(std::string(c.pszName) + ".ts");
    ASSERT_TRUE(WriteBytes(strPath, StreamWithout(c)));
    std::string strOutput;
    EXPECT_EQ(c.nMissing > 0 ? 1 : 0,
              RunCommand(std::string(KORVANE_BINARY_DIR) + "/tools/tscheck/tscheck " + strPath, &strOutput))
        << strOutput;
    unlink(strPath.c_str());
}

const MISSING_CASE MISSING_CASES[] = {
    {"aac_whole", true, {}, {}, false, 0},
    {"aac_one", true, {10}, {}, false, 1},
    {"aac_three_in_a_row_and_one", true, {10, 11, 12, 30}, {}, false, 4},
    {"mp3_one", false, {10}, {}, false, 1},
    {"aac_wandering_stamps", true, {}, {0, 450, -450, 200}, false, 0},
    {"aac_one_wandering", true, {10}, {0, 450, -450, 200}, false, 1},
    {"aac_gap_at_a_new_time_base", true, {10, 11}, {}, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Frames, TSCheckMissingAudio, ::testing::ValuesIn(MISSING_CASES),
                         [](const ::testing::TestParamInfo<MISSING_CASE> &info) { return info.param.pszName; });

namespace {

// A constant-rate two-program stream of 1000 packets at 1,504,000 bit/s (one
// packet a millisecond), built packet by packet: programs 1 and 2 with their
// PCR on the video PID (0x100, 0x200) every 30 ms, a video unit every 40 ms
// and an audio unit (0x101, 0x201) every 20 ms, program 2's audio from
// packet 200 on; every stamp leads its program's clock by 200 ms. A case
// changes program 1 from packet nFrom on.
const double TIMING_RATE_BPS = 1504000.0;
const int TIMING_PACKETS = 1000;
const int64_t CLOCK_PER_PACKET = 27000;

typedef struct tagTimingCase {
    const char *pszName;
    int nFrom;
    int nTo;
    bool bDropPCR;
    int64_t llPCROffsetMs;
    bool bDiscontinuity;    // on the first PCR of the change
    int64_t llStampOffsetMs;
    bool bRepeatVideoStamp; // the first video unit of the change repeats the previous one's stamps
    // What the checker finds on program 1.
    int64_t llMaxGapMs;
    int nMaxGapAtPCR; // the number of the PCR that ended the largest gap (the first such)
    double dPositionErrorMs;
    int nPCRBackwards;
    int nDiscontinuities;
    int nJumps;
    int nStampBackwards;
} TIMING_CASE;

void PutSection(std::vector<BYTE> &vecStream, int nPID, std::vector<BYTE> vecSection)
{
    const uint32_t nCrc = Crc32Mpeg2(vecSection.data(), vecSection.size());
    for (int i = 3; i >= 0; --i)
        vecSection.push_back(static_cast<BYTE>(nCrc >> (8 * i)));
    std::vector<BYTE> vecPacket = {0x47, static_cast<BYTE>(0x40 | (nPID >> 8)), static_cast<BYTE>(nPID), 0x10, 0x00};
    vecPacket.insert(vecPacket.end(), vecSection.begin(), vecSection.end());
    vecPacket.resize(TS_PACKET_SIZE, 0xFF);
    vecStream.insert(vecStream.end(), vecPacket.begin(), vecPacket.end());
}

class CTimingStream
{
public:
    explicit CTimingStream(const TIMING_CASE &c) : m_Case(c) {}

    std::vector<BYTE> Build()
    {
        PutSection(m_vecStream, 0, {0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x20, 0x00, 0x02,
                                    0xE0, 0x21});
        for (int nProgram = 1; nProgram <= 2; ++nProgram) {
            const BYTE byVideo = static_cast<BYTE>(nProgram);
            PutSection(m_vecStream, 0x1F + nProgram,
                       {0x02, 0xB0, 0x17, 0x00, static_cast<BYTE>(nProgram), 0xC1, 0x00, 0x00,
                        static_cast<BYTE>(0xE0 | byVideo), 0x00, 0xF0, 0x00, 0x1B, static_cast<BYTE>(0xE0 | byVideo),
                        0x00, 0xF0, 0x00, 0x0F, static_cast<BYTE>(0xE0 | byVideo), 0x01, 0xF0, 0x00});
        }
        for (int i = 3; i < TIMING_PACKETS; ++i)
            PutPacket(i);
        return m_vecStream;
    }

private:
    bool IsChanged(int i, int nProgram) const { return 1 == nProgram && i >= m_Case.nFrom && i < m_Case.nTo; }
    // The program clock (27 MHz) at packet i.
    int64_t Clock(int i) const { return 2700000000LL + i * CLOCK_PER_PACKET; }

    void PutPacket(int i)
    {
        for (int nProgram = 1; nProgram <= 2; ++nProgram) {
            const int nBase = 0x100 * nProgram;
            const int nOffset = (nProgram - 1) * 10;
            if (i % 30 == 10 + nOffset)
                return PutPCR(i, nProgram, nBase);
            if (i % 40 == 5 + 2 * nOffset)
                return PutUnit(i, nProgram, nBase, 0xE0);
            if (i % 20 == 15 + nProgram - 1 && (1 == nProgram || i >= 200))
                return PutUnit(i, nProgram, nBase + 1, 0xC0);
        }
        WriteNull();
    }

    void PutPCR(int i, int nProgram, int nPID)
    {
        const bool bChanged = IsChanged(i, nProgram);
        if (bChanged && m_Case.bDropPCR)
            return WriteNull();
        // Adaptation field only: the counter of the PID's last packet.
        const BYTE byCounter = static_cast<BYTE>((m_anCounter[nPID & 0xFFF] - 1) & 0x0F);
        std::vector<BYTE> vecPacket = {0x47, static_cast<BYTE>(nPID >> 8), static_cast<BYTE>(nPID),
                                       static_cast<BYTE>(0x20 | byCounter), 183, 0x10};
        if (bChanged && m_Case.bDiscontinuity && !m_bDiscontinuityWritten) {
            vecPacket[5] |= 0x80;
            m_bDiscontinuityWritten = true;
        }
        vecPacket.resize(TS_PACKET_SIZE, 0xFF);
        WriteTSProgramClock(vecPacket.data() + 6, Clock(i) + (bChanged ? m_Case.llPCROffsetMs * 27000 : 0));
        m_vecStream.insert(m_vecStream.end(), vecPacket.begin(), vecPacket.end());
    }

    void PutUnit(int i, int nProgram, int nPID, BYTE byStreamId)
    {
        const bool bChanged = IsChanged(i, nProgram);
        int64_t llStamp = Clock(i) / 300 + 18000 + (bChanged ? m_Case.llStampOffsetMs * 90 : 0);
        int64_t &llLastVideo = m_allLastVideoStamp[nProgram];
        if (bChanged && 0xE0 == byStreamId && m_Case.bRepeatVideoStamp && !m_bRepeated) {
            llStamp = llLastVideo;
            m_bRepeated = true;
        }
        if (0xE0 == byStreamId)
            llLastVideo = llStamp;
        BYTE &byCounter = m_anCounter[nPID & 0xFFF];
        std::vector<BYTE> vecPacket = {0x47, static_cast<BYTE>(0x40 | (nPID >> 8)), static_cast<BYTE>(nPID),
                                       static_cast<BYTE>(0x10 | byCounter), 0x00, 0x00, 0x01, byStreamId, 0x00, 0x00,
                                       0x80, 0xC0, 0x0A};
        byCounter = static_cast<BYTE>((byCounter + 1) & 0x0F);
        vecPacket.resize(TS_PACKET_SIZE, 0x5A);
        WriteTSTimeStamp(vecPacket.data() + 13, 0x3, static_cast<uint64_t>(llStamp));
        WriteTSTimeStamp(vecPacket.data() + 18, 0x1, static_cast<uint64_t>(llStamp));
        m_vecStream.insert(m_vecStream.end(), vecPacket.begin(), vecPacket.end());
    }

    void WriteNull()
    {
        std::vector<BYTE> vecPacket = {0x47, 0x1F, 0xFF, 0x10};
        vecPacket.resize(TS_PACKET_SIZE, 0xFF);
        m_vecStream.insert(m_vecStream.end(), vecPacket.begin(), vecPacket.end());
    }

    const TIMING_CASE &m_Case;
    std::vector<BYTE> m_vecStream;
    BYTE m_anCounter[0x300] = {};
    int64_t m_allLastVideoStamp[3] = {};
    bool m_bDiscontinuityWritten = false;
    bool m_bRepeated = false;
};

class TSCheckTiming : public ::testing::TestWithParam<TIMING_CASE>
{
};

} // namespace

// The checker's timing figures on a stream whose clock and stamps are known
// exactly: each kind of timing fault shows on program 1, and only there.
TEST_P(TSCheckTiming, FindsEachKindOfTimingFault)
{
    const TIMING_CASE &c = GetParam();
    const std::vector<BYTE> vecStream = CTimingStream(c).Build();
    TS_CHECK_OPTIONS options;
    options.dRateBps = TIMING_RATE_BPS;
    TS_CHECK_REPORT report;
    ASSERT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report, options)) << FormatTSCheckReport(report);
    const std::string strReport = FormatTSCheckReport(report);
    ASSERT_EQ(2u, report.mapPrograms.size()) << strReport;
    const TS_PROGRAM_TIMING &changed = report.mapPrograms.at(1);
    EXPECT_EQ(c.llMaxGapMs * 90, changed.llMaxPCRGapTicks) << strReport;
    EXPECT_EQ(c.nMaxGapAtPCR, changed.nMaxPCRGapAt) << strReport;
    // The packet given is that PCR's: program 1's PCR packet of that number.
    int nPCRs = 0;
    for (size_t i = 0; i <= changed.nMaxPCRGapPacket && i < vecStream.size() / TS_PACKET_SIZE; ++i) {
        const BYTE *p = &vecStream[i * TS_PACKET_SIZE];
        nPCRs += 0x01 == p[1] && 0x00 == p[2] && 0 != (p[3] & 0x20) && 0 != (p[5] & 0x10);
    }
    const BYTE *pGapEnd = &vecStream[changed.nMaxPCRGapPacket * TS_PACKET_SIZE];
    EXPECT_TRUE(0x01 == pGapEnd[1] && 0x00 == pGapEnd[2] && 0 != (pGapEnd[5] & 0x10)) << changed.nMaxPCRGapPacket;
    EXPECT_EQ(c.nMaxGapAtPCR, nPCRs) << strReport;
    EXPECT_NEAR(c.dPositionErrorMs, changed.dMaxPCRPositionErrorMs, 0.001) << strReport;
    EXPECT_EQ(c.nPCRBackwards, changed.nPCRBackwards) << strReport;
    EXPECT_EQ(c.nDiscontinuities, changed.nDiscontinuities) << strReport;
    EXPECT_EQ(c.nJumps, changed.JumpCount()) << strReport;
    EXPECT_EQ(c.nStampBackwards, changed.StampBackwardsCount()) << strReport;
    EXPECT_EQ(c.nPCRBackwards + c.nJumps + c.nStampBackwards, report.TimingErrorCount()) << strReport;
    // The untouched program: a PCR every 30 ms exactly where its byte
    // position puts it, every unit 200 ms ahead of its clock, its audio
    // from 191 ms after its video.
    const TS_PROGRAM_TIMING &untouched = report.mapPrograms.at(2);
    EXPECT_EQ(0x200, untouched.nPCRPID);
    EXPECT_EQ(30 * 90, untouched.llMaxPCRGapTicks) << strReport;
    EXPECT_NEAR(0.0, untouched.dMaxPCRPositionErrorMs, 0.001) << strReport;
    for (const auto &entry : untouched.mapStreams) {
        EXPECT_EQ(18000, entry.second.llMinLeadTicks) << strReport;
        EXPECT_EQ(18000, entry.second.llMaxLeadTicks) << strReport;
    }
    double dAudioStartMs = 0;
    ASSERT_TRUE(untouched.GetAudioStartMs(&dAudioStartMs));
    EXPECT_DOUBLE_EQ(191.0, dAudioStartMs);
    ASSERT_TRUE(changed.GetAudioStartMs(&dAudioStartMs));
    EXPECT_DOUBLE_EQ(10.0, dAudioStartMs);
}

const TIMING_CASE TIMING_CASES[] = {
    {"sound", 0, 0, false, 0, false, 0, false, 30, 2, 0, 0, 0, 0, 0},
    {"pcr_gap", 500, 600, true, 0, false, 0, false, 120, 18, 0, 0, 0, 0, 0},
    {"pcr_off_its_position", 550, 551, false, 2, false, 0, false, 32, 19, 2, 0, 0, 0, 0},
    {"pcr_back", 550, 551, false, -50, false, 0, false, 80, 20, 50, 1, 0, 0, 0},
    {"new_time_base_announced", 550, 1000, false, 1400, true, 1400, false, 30, 2, 0, 0, 1, 0, 0},
    {"everything_jumps_unannounced", 550, 1000, false, 1400, false, 1400, false, 1430, 19, 1400, 0, 0, 0, 0},
    {"stamps_jump", 550, 1000, false, 0, false, 1400, false, 30, 2, 0, 0, 0, 2, 0},
    {"decode_stamp_repeats", 550, 1000, false, 0, false, 0, true, 30, 2, 0, 0, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Faults, TSCheckTiming, ::testing::ValuesIn(TIMING_CASES),
                         [](const ::testing::TestParamInfo<TIMING_CASE> &info) { return info.param.pszName; });

// The tool applies the limits it is given to the timing figures, and fails a
// stream with a timing error whatever the limits.
TEST(TSCheckTool, AppliesItsLimits)
{
    const TIMING_CASE &sound = TIMING_CASES[0];
    const TIMING_CASE &unannounced = TIMING_CASES[5];
    const TIMING_CASE &jumping = TIMING_CASES[6];
    struct {
        const TIMING_CASE *pCase;
        const char *pszArguments;
        int nExitStatus;
    } const aCases[] = {
        {&sound, "", 0},
        {&sound, "20", 1},  // PCRs 30 ms apart
        {&sound, "40", 0},
        {&sound, "--rate 1504000 --max-pcr-error 1", 0},
        {&unannounced, "--rate 1504000 --max-pcr-error 1", 1},
        {&unannounced, "40", 1},
        {&sound, "--max-audio-start 100", 1}, // program 2's audio starts after 191 ms
        {&sound, "--max-audio-start 200", 0},
        {&jumping, "", 1},
        {&sound, "--rate", 2},
        {&sound, "--frobnicate 1", 2},
    };
    const std::string strTool = std::string(KORVANE_BINARY_DIR) + "/tools/tscheck/tscheck ";
    const std::string strPath = TestTempPath("limits.ts");
    for (const auto &c : aCases) {
        SCOPED_TRACE(std::string(c.pCase->pszName) + " " + c.pszArguments);
        ASSERT_TRUE(WriteBytes(strPath, CTimingStream(*c.pCase).Build()));
        std::string strOutput;
        EXPECT_EQ(c.nExitStatus, RunCommand(strTool + strPath + " " + c.pszArguments + " 2>/dev/null", &strOutput))
            << strOutput;
    }
    unlink(strPath.c_str());
}
