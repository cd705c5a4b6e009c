// The per-channel stream's timing rules, on an injected clock: an output
// restart keeps the counters running and announces its new clock, audio
// waits for the video of its time, late video is judged at its hand-off,
// and RTP time stamps come from the program clock of the data carried.
#include "stream/ts/ts_test_support.h"
#include "tools/tscheck/datagram_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// A clock the tests move; the packetiser's threads read it too.
std::atomic<int64_t> g_llRulesClockUs{1000000};

int64_t RulesClockUs()
{
    return g_llRulesClockUs.load();
}

const int64_t FRAME_TICKS = 3600;  // 25 fps
const int64_t AUDIO_TICKS = 1920;  // AAC at 48 kHz
const int64_t TICKS_PER_MS = 90;

bool HasDiscontinuityFlag(const BYTE *p)
{
    return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x80);
}

// One run of an output: video with its encoder's delay and audio as it
// comes, one millisecond at a time, with the packetising thread's steps.
// Stamps start at llFirstStamp; the encoder hands video frame n over
// fnVideoDelayMs(n) after its time (a frame waits for the one before it),
// the audio 20 ms after.
void FeedRun(CTSEncapsulator *pEnc, int64_t llFirstStamp, int nMs, const std::function<int(int)> &fnVideoDelayMs)
{
    const std::vector<BYTE> vecVideo = Payload(1500, 1);
    const std::vector<BYTE> vecAudio = Payload(300, 2);
    const int64_t llStartUs = g_llRulesClockUs.load();
    int nFrame = 0;
    int nAudio = 0;
    for (int nAt = 0; nAt <= nMs; ++nAt) {
        g_llRulesClockUs.store(llStartUs + nAt * 1000);
        const int64_t llNowTicks = nAt * TICKS_PER_MS;
        while ((nFrame * FRAME_TICKS) / TICKS_PER_MS + fnVideoDelayMs(nFrame) <= nAt) {
            const int64_t llStamp = llFirstStamp + nFrame * FRAME_TICKS;
            pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                0 == nFrame % 25);
            ++nFrame;
        }
        while (nAudio * AUDIO_TICKS + 20 * TICKS_PER_MS <= llNowTicks) {
            // Audio before the program's first frame is not sent (the
            // channel's start gate keeps what belongs to it).
            if (nFrame > 0)
                pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), static_cast<int>(vecAudio.size()),
                                     llFirstStamp + nAudio * AUDIO_TICKS);
            ++nAudio;
        }
        pEnc->ReleaseDueAudio();
        pEnc->InsertPCRIfDue();
    }
}

// The same with one delay for every frame.
void FeedRun(CTSEncapsulator *pEnc, int64_t llFirstStamp, int nMs, int nVideoDelayMs)
{
    FeedRun(pEnc, llFirstStamp, nMs, [nVideoDelayMs](int) { return nVideoDelayMs; });
}

const TS_PROGRAM_TIMING &Program(const TS_CHECK_REPORT &report)
{
    static const TS_PROGRAM_TIMING none;
    const auto it = report.mapPrograms.find(1);
    return it == report.mapPrograms.end() ? none : it->second;
}

// The stream a run wrote, checked: no structural or timing error and no
// unit too far ahead of the clock.
TS_CHECK_REPORT CheckRun(const CTSEncapsulator &encapsulator, std::string *pstrReport)
{
    TS_CHECK_REPORT report;
    CheckStream(RingWithTables(encapsulator), &report, pstrReport);
    EXPECT_EQ(0, report.ErrorCount()) << *pstrReport;
    EXPECT_EQ(0, report.TimingErrorCount()) << *pstrReport;
    EXPECT_EQ(0, report.FarAheadCount()) << *pstrReport;
    return report;
}

// A section's version_number, behind the adaptation field where there is one.
int SectionVersion(const BYTE *p)
{
    const int nPayload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    return (p[nPayload + 6] >> 1) & 0x1F;
}

// Of the packets [nFrom, nEnd) of a stream, the PIDs of the program's tables,
// video and audio whose first packet carries the discontinuity indicator, and
// those seen at all.
typedef struct {
    std::vector<int> vecAnnounced;
    std::vector<int> vecSeen;
} FIRST_PACKETS;

FIRST_PACKETS FirstPackets(const std::vector<BYTE> &vecStream, size_t nFrom, size_t nEnd)
{
    FIRST_PACKETS first;
    for (size_t n = nFrom; n < nEnd; ++n) {
        const BYTE *p = &vecStream[n * TS_PACKET_SIZE];
        const int nPID = PacketPID(p);
        if (std::find(first.vecSeen.begin(), first.vecSeen.end(), nPID) != first.vecSeen.end())
            continue;
        first.vecSeen.push_back(nPID);
        if (HasDiscontinuityFlag(p))
            first.vecAnnounced.push_back(nPID);
    }
    std::sort(first.vecAnnounced.begin(), first.vecAnnounced.end());
    std::sort(first.vecSeen.begin(), first.vecSeen.end());
    return first;
}

const std::vector<int> PROGRAM_PIDS = {TS_PID_PAT, TS_PID_VIDEO, TS_PID_AUDIO, TS_PID_PMT};

} // namespace

// A channel restarts twice (the second time with another codec): the
// stream's counters run on, each new clock is announced on the PCR PID and
// the audio PID, and the changed PMT gets the next version.
TEST(TSOutputRestart, CountersRunOnAndTheNewClockIsAnnounced)
{
    CGlobalSettingsScope settings(true);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetClockSource(RulesClockUs);
    pEnc->SetOutType(HTTP);
    const CODEC_ID aenuCodecs[] = {H264, H264, H265};
    std::vector<BYTE> vecStream;
    std::vector<size_t> vecRunStart;
    int64_t llFirstStamp = 900000;
    for (int nRun = 0; nRun < 3; ++nRun) {
        if (nRun > 0) {
            pEnc->Reset();
            pEnc->SetCodec(aenuCodecs[nRun]);
            // The channel comes back 3.75 s later, its stamps 3.8 s on.
            g_llRulesClockUs.fetch_add(3750000);
            llFirstStamp += 1000 * TICKS_PER_MS + 3800 * TICKS_PER_MS;
        }
        ASSERT_EQ(0, pEnc->Initialize());
        FeedRun(pEnc.get(), llFirstStamp, 1000, 100);
        pEnc->Close();
        vecRunStart.push_back(vecStream.size() / TS_PACKET_SIZE);
        const std::vector<BYTE> vecRun = RingBytes(*pEnc);
        vecStream.insert(vecStream.end(), vecRun.begin(), vecRun.end());
    }
    TS_CHECK_REPORT report;
    std::string strReport;
    CheckStream(vecStream, &report, &strReport);
    EXPECT_EQ(0, report.ErrorCount()) << strReport;
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    EXPECT_EQ(2, Program(report).nDiscontinuities) << strReport;
    EXPECT_LE(Program(report).llMaxPCRGapTicks, 21 * TICKS_PER_MS) << strReport;

    // Per run: the first packet of each PID, and the PMT's version. The
    // first run's start announces every PID's counter; a restart's only its
    // new clock, on the video and audio PIDs (the tables' counter runs on).
    for (size_t nRun = 0; nRun < vecRunStart.size(); ++nRun) {
        SCOPED_TRACE(nRun);
        const size_t nEnd = nRun + 1 < vecRunStart.size() ? vecRunStart[nRun + 1] : vecStream.size() / TS_PACKET_SIZE;
        for (size_t n = vecRunStart[nRun]; n < nEnd; ++n) {
            const BYTE *p = &vecStream[n * TS_PACKET_SIZE];
            if (TS_PID_PMT == PacketPID(p)) {
                EXPECT_EQ(2 == nRun ? 1 : 0, SectionVersion(p));
            }
        }
        const FIRST_PACKETS first = FirstPackets(vecStream, vecRunStart[nRun], nEnd);
        EXPECT_EQ(PROGRAM_PIDS, first.vecSeen);
        EXPECT_EQ(0 == nRun ? PROGRAM_PIDS : std::vector<int>({TS_PID_VIDEO, TS_PID_AUDIO}), first.vecAnnounced);
    }
}

// The program restarts itself as a new process: the new one's packetiser
// starts every counter at 0 where the old one's stood anywhere. A receiver
// that followed the old stream sees the discontinuity indicator on the first
// packet of every PID, so it counts no continuity error.
TEST(TSProgramRestart, EveryPIDAnnouncesItsNewCounter)
{
    CGlobalSettingsScope settings(true);
    std::vector<BYTE> vecStream;
    size_t nNewStart = 0;
    int64_t llFirstStamp = 900000;
    for (int nProgram = 0; nProgram < 2; ++nProgram) {
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetClockSource(RulesClockUs);
        pEnc->SetOutType(HTTP);
        ASSERT_EQ(0, pEnc->Initialize());
        // The old program runs long enough for its counters to stand far
        // from 0 (1.3 s: a table repetition too).
        FeedRun(pEnc.get(), llFirstStamp, 0 == nProgram ? 1300 : 1000, 100);
        pEnc->Close();
        nNewStart = vecStream.size() / TS_PACKET_SIZE;
        const std::vector<BYTE> vecRun = RingBytes(*pEnc);
        vecStream.insert(vecStream.end(), vecRun.begin(), vecRun.end());
        g_llRulesClockUs.fetch_add(6000000);
        llFirstStamp += 7000 * TICKS_PER_MS;
    }
    TS_CHECK_REPORT report;
    std::string strReport;
    CheckStream(vecStream, &report, &strReport);
    EXPECT_EQ(0, report.ErrorCount()) << strReport;
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    // The new program's clock, announced once.
    EXPECT_EQ(1, Program(report).nDiscontinuities) << strReport;
    const FIRST_PACKETS first = FirstPackets(vecStream, nNewStart, vecStream.size() / TS_PACKET_SIZE);
    EXPECT_EQ(PROGRAM_PIDS, first.vecSeen);
    EXPECT_EQ(PROGRAM_PIDS, first.vecAnnounced);
}

// The video leaves its encoder three seconds after its time, the audio at
// once: the audio waits for the program clock and leaves with the video of
// its time, well inside a receiver's buffer.
TEST(TSAudioRelease, AudioLeavesWithTheVideoOfItsTime)
{
    for (int nVideoDelayMs : {0, 3000}) {
        SCOPED_TRACE(nVideoDelayMs);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H265);
        pEnc->SetClockSource(RulesClockUs);
        FeedRun(pEnc.get(), 900000, nVideoDelayMs + 4000, nVideoDelayMs);
        std::string strReport;
        const TS_CHECK_REPORT report = CheckRun(*pEnc, &strReport);
        const TS_PROGRAM_TIMING &program = Program(report);
        ASSERT_EQ(1u, program.mapStreams.count(TS_PID_AUDIO)) << strReport;
        ASSERT_EQ(1u, program.mapStreams.count(TS_PID_VIDEO)) << strReport;
        const TS_STREAM_TIMING &audio = program.mapStreams.at(TS_PID_AUDIO);
        const TS_STREAM_TIMING &video = program.mapStreams.at(TS_PID_VIDEO);
        // Both lead the clock by the video's own lead (200 ms), give or take
        // a frame of either.
        EXPECT_LE(audio.llMaxLeadTicks, CTSEncapsulator::AUDIO_RELEASE_LEAD + FRAME_TICKS) << strReport;
        EXPECT_GE(audio.llMinLeadTicks, CTSEncapsulator::AUDIO_RELEASE_LEAD - FRAME_TICKS) << strReport;
        EXPECT_LE(std::llabs(audio.llMaxLeadTicks - video.llMaxLeadTicks), FRAME_TICKS) << strReport;
        // What came after the first frame and whose time has come is out.
        EXPECT_GT(audio.nUnits, 40) << strReport;
    }
}

// The video encoder, a second behind, catches up at once: the frames it held
// leave together, up to 1.1 s ahead of the clock, which takes a new time
// base some 700 ms later than the old. The audio held then for the old base
// leaves ahead of the PCR that announces the new one, in the old base, as
// the video of its time did: none of it reaches the receiver behind its
// clock, none is lost, and none leads by more than a unit may.
TEST(TSAudioRelease, TheOldTimeBasesAudioLeavesAheadOfTheNewOnesAnnouncement)
{
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetClockSource(RulesClockUs);
    FeedRun(pEnc.get(), 900000, 6000, [](int nFrame) { return nFrame < 75 ? 1000 : 100; });
    std::string strReport;
    const TS_CHECK_REPORT report = CheckRun(*pEnc, &strReport);
    const TS_PROGRAM_TIMING &program = Program(report);
    EXPECT_EQ(1, program.nDiscontinuities) << strReport;
    ASSERT_EQ(1u, program.mapStreams.count(TS_PID_AUDIO)) << strReport;
    const TS_STREAM_TIMING &audio = program.mapStreams.at(TS_PID_AUDIO);
    EXPECT_GE(audio.llMinLeadTicks, 0) << strReport;
    EXPECT_LE(audio.llMaxStepTicks, AUDIO_TICKS) << strReport;
    EXPECT_EQ(0u, pEnc->GetLateAudioFrames());
    // Every frame delivered from the first picture on (at 1 s) is out or
    // still waits for its time.
    int nDelivered = 0;
    for (int64_t llAt = 20 * TICKS_PER_MS; llAt <= 6000 * TICKS_PER_MS; llAt += AUDIO_TICKS)
        nDelivered += llAt > 999 * TICKS_PER_MS ? 1 : 0;
    EXPECT_EQ(nDelivered, audio.nUnits + static_cast<int>(pEnc->GetHeldAudioFrames())) << strReport;
}

// Two outputs of a channel get the same frames; one's packetising thread
// does not run from 400 to 650 ms (a busy machine) and then works off the
// frames handed over meanwhile. A frame is judged at its hand-off, so both
// leave out the same: none when every frame comes on time; when the encoder
// hands over the two pictures it held across a hole of ten pictures late,
// those two and the ones after them up to the next key frame (frame 50).
typedef struct tagHandOffCase {
    const char *pszName;
    // When frame n is handed over, ms after the first; -1: never (a hole).
    int (*pfnHandOffMs)(int nFrame);
    uint64_t nLeftOut;
} HAND_OFF_CASE;

const HAND_OFF_CASE HAND_OFF_CASES[] = {
    {"on_time", [](int nFrame) { return nFrame * 40; }, 0},
    {"held_across_a_hole",
     [](int nFrame) { return nFrame < 20 || nFrame >= 32 ? nFrame * 40 : nFrame < 22 ? 32 * 40 : -1; }, 20},
};

TEST(TSLateVideoHandOff, OutputsJudgeAFrameAtItsHandOffNotWhenTheirThreadGetsToIt)
{
    const std::vector<BYTE> vecVideo = Payload(800, 3);
    for (const HAND_OFF_CASE &c : HAND_OFF_CASES) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<CTSEncapsulator> apEnc[2] = {NewEncapsulator(H264), NewEncapsulator(H264)};
        const int64_t llStartUs = 5000000;
        const int64_t llStallFromUs = llStartUs + 400000;
        const int64_t llStallToUs = llStartUs + 650000;
        int nHanded = 0;
        for (int nOutput = 0; nOutput < 2; ++nOutput) {
            apEnc[nOutput]->SetClockSource(RulesClockUs);
            nHanded = 0;
            for (int nFrame = 0; nFrame < 75; ++nFrame) {
                if (c.pfnHandOffMs(nFrame) < 0)
                    continue;
                const int64_t llHandOffUs = llStartUs + c.pfnHandOffMs(nFrame) * 1000;
                const bool bStalled = 1 == nOutput && llHandOffUs >= llStallFromUs;
                g_llRulesClockUs.store(bStalled ? std::max(llHandOffUs, llStallToUs) : llHandOffUs);
                const int64_t llStamp = 900000 + nFrame * FRAME_TICKS;
                apEnc[nOutput]->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp,
                                              llStamp, 0 == nFrame % 25, llHandOffUs);
                ++nHanded;
            }
        }
        for (int nOutput = 0; nOutput < 2; ++nOutput) {
            SCOPED_TRACE(nOutput);
            EXPECT_EQ(c.nLeftOut, apEnc[nOutput]->GetLeftOutVideoFrames());
            TS_CHECK_REPORT report;
            std::string strReport;
            CheckStream(RingWithTables(*apEnc[nOutput]), &report, &strReport);
            EXPECT_EQ(nHanded - static_cast<int>(c.nLeftOut), report.mapPESCount[TS_PID_VIDEO]) << strReport;
            EXPECT_EQ(0, report.nPCRBackwards) << strReport;
        }
    }
}

// RTP: each datagram's time stamp is the program clock (90 kHz) of its first
// packet; PCR-only packets keep leaving, completed by null packets, while
// no unit comes.
TEST(TSRtpTimeStamp, ComesFromTheProgramClockOfTheDataCarried)
{
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(RTP, nPort);
    ASSERT_TRUE(pEnc);
    const std::vector<BYTE> vecVideo = Payload(1500, 4);
    for (int nFrame = 0; nFrame < 10; ++nFrame) {
        const int64_t llStamp = 900000 + nFrame * FRAME_TICKS;
        pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                            0 == nFrame);
    }
    // The frames make 13 datagrams; then come PCR-only packets, every 20 ms.
    std::vector<std::vector<BYTE>> vecDatagrams;
    int nPCRFirst = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (nPCRFirst < 5 && std::chrono::steady_clock::now() < deadline) {
        BYTE abyDatagram[2048];
        const ssize_t nRead = recv(nReceiver, abyDatagram, sizeof(abyDatagram), 0);
        if (nRead != TS_RTP_DATAGRAM_SIZE)
            continue;
        vecDatagrams.emplace_back(abyDatagram, abyDatagram + nRead);
        const BYTE *p = abyDatagram + TS_RTP_HEADER_SIZE;
        if (HasVideoPCR(p)) {
            ++nPCRFirst;
            const int64_t llBase = ReadPCRField(p + 6) / 300;
            EXPECT_EQ(static_cast<uint32_t>(llBase), ReadRtpTimeStamp(abyDatagram)) << vecDatagrams.size();
        }
    }
    pEnc->Close();
    close(nReceiver);
    EXPECT_EQ(5, nPCRFirst);
    TS_CHECK_REPORT report;
    std::string strReport;
    std::vector<BYTE> vecStream;
    for (const std::vector<BYTE> &vecDatagram : vecDatagrams)
        vecStream.insert(vecStream.end(), vecDatagram.begin() + TS_RTP_HEADER_SIZE, vecDatagram.end());
    CheckStream(vecStream, &report, &strReport);
    EXPECT_EQ(0, report.ErrorCount()) << strReport;
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    EXPECT_LE(report.llMaxPCRGapTicks, 100 * TICKS_PER_MS) << strReport;
}

// A started UDP output whose first picture is still to come (the encoder
// comes up, the channel's audio settles) sends nothing: its tables wait for
// the stream, however long that takes, so a receiver that hears the output
// hears the stream, and an output that went quiet has stopped. From the first
// picture on, datagrams keep coming.
TEST(TSUdpStart, TablesWaitForTheFirstPicture)
{
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(UDP, nPort, RulesClockUs);
    ASSERT_TRUE(pEnc);
    // Four seconds without a picture; the send thread turns a few times
    // after the clock moved, so it has seen the tables' age.
    g_llRulesClockUs.fetch_add(4000000);
    const uint64_t ullPasses = pEnc->GetSendPassCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pEnc->GetSendPassCount() < ullPasses + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(pEnc->GetSendPassCount(), ullPasses + 3);
    BYTE abyDatagram[2048];
    EXPECT_LT(recv(nReceiver, abyDatagram, sizeof(abyDatagram), MSG_DONTWAIT), 0) << "a datagram before the stream";

    // The first picture: the first datagram begins with the tables and the
    // picture, and PCRs follow while no further unit comes.
    const std::vector<BYTE> vecVideo = Payload(3000, 5);
    pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), 900000, 900000, true);
    std::vector<BYTE> vecStream;
    while (vecStream.size() < 10 * TS_UDP_DATAGRAM_SIZE && std::chrono::steady_clock::now() < deadline) {
        // The clock moves on while the sender paces the datagrams.
        g_llRulesClockUs.fetch_add(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ssize_t nRead = 0;
        while ((nRead = recv(nReceiver, abyDatagram, sizeof(abyDatagram), MSG_DONTWAIT)) == TS_UDP_DATAGRAM_SIZE)
            vecStream.insert(vecStream.end(), abyDatagram, abyDatagram + nRead);
    }
    pEnc->Close();
    close(nReceiver);
    ASSERT_GE(vecStream.size(), 10u * TS_UDP_DATAGRAM_SIZE);
    EXPECT_EQ(TS_PID_PAT, PacketPID(&vecStream[0]));
    EXPECT_EQ(TS_PID_PMT, PacketPID(&vecStream[TS_PACKET_SIZE]));
    EXPECT_EQ(TS_PID_VIDEO, PacketPID(&vecStream[2 * TS_PACKET_SIZE]));
    TS_CHECK_REPORT report;
    std::string strReport;
    CheckStream(vecStream, &report, &strReport);
    EXPECT_EQ(0, report.ErrorCount()) << strReport;
    EXPECT_GE(report.nPCRCount, 3) << strReport;
}

// An output closed (a stop, a channel's restart) while the sender still
// holds packets (a short datagram waiting for more, datagrams waiting for
// their pace) sends them first: the run's last unit reaches the receiver
// whole, and every packet written leaves.
TEST(TSUdpClose, WhatWasWrittenLeavesBeforeTheClose)
{
    for (PROTOCOL_TYPE enuType : {UDP, RTP}) {
        SCOPED_TRACE(UDP == enuType ? "UDP" : "RTP");
        unsigned int nPort = 0;
        const int nReceiver = OpenUdpReceiver(&nPort);
        ASSERT_GE(nReceiver, 0);
        std::unique_ptr<CTSEncapsulator> pEnc = StartLoopbackOutput(enuType, nPort, RulesClockUs);
        ASSERT_TRUE(pEnc);
        // Two pictures and their audio at one instant of a clock that stands
        // still: no short datagram grows old, the pace holds the rest back.
        const std::vector<BYTE> vecKey = Payload(20000, 5);
        const std::vector<BYTE> vecNext = Payload(3000, 6);
        const std::vector<BYTE> vecAudio = Payload(300, 7);
        pEnc->PacketiseUnit(VIDEO_TAG, vecKey.data(), static_cast<int>(vecKey.size()), 900000, 900000, true);
        pEnc->PacketiseUnit(AUDIO_TAG, vecAudio.data(), static_cast<int>(vecAudio.size()), 900000, 900000, false);
        pEnc->PacketiseUnit(VIDEO_TAG, vecNext.data(), static_cast<int>(vecNext.size()), 903600, 903600, false);
        pEnc->Close();

        const size_t nHeader = UDP == enuType ? 0 : TS_RTP_HEADER_SIZE;
        std::vector<BYTE> vecReceived;
        BYTE abyDatagram[2048];
        ssize_t nRead = 0;
        while ((nRead = recv(nReceiver, abyDatagram, sizeof(abyDatagram), MSG_DONTWAIT)) > 0) {
            const std::vector<BYTE> vecPackets = NonNullPackets(abyDatagram, static_cast<size_t>(nRead), nHeader);
            vecReceived.insert(vecReceived.end(), vecPackets.begin(), vecPackets.end());
        }
        close(nReceiver);
        const std::vector<BYTE> vecWritten = RingBytes(*pEnc);
        EXPECT_EQ(vecWritten.size() / TS_PACKET_SIZE, vecReceived.size() / TS_PACKET_SIZE);
        EXPECT_TRUE(vecWritten == vecReceived);
    }
}

// An encoder that fell behind catches up: its frames come early against the
// clock. Up to 700 ms early they keep the clock (a lead up to 900 ms); beyond
// that the clock takes a new time base, announced, so no unit reaches the
// receiver more than a second ahead of its time.
TEST(TSProgramClockAhead, UnitsFarAheadSetANewTimeBase)
{
    typedef struct {
        int nEarlyMs;
        int nDiscontinuities;
    } AHEAD_CASE;
    for (const AHEAD_CASE &c : {AHEAD_CASE{600, 0}, AHEAD_CASE{900, 1}, AHEAD_CASE{3000, 1}}) {
        SCOPED_TRACE(c.nEarlyMs);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetClockSource(RulesClockUs);
        const std::vector<BYTE> vecVideo = Payload(800, 5);
        const int64_t llStartUs = g_llRulesClockUs.load();
        for (int nFrame = 0; nFrame < 50; ++nFrame) {
            // From frame 25 on (a key frame) the frames come nEarlyMs early:
            // their stamps are that far on against the clock.
            const int64_t llEarlyTicks = nFrame >= 25 ? c.nEarlyMs * TICKS_PER_MS : 0;
            g_llRulesClockUs.store(llStartUs + nFrame * 40000);
            const int64_t llStamp = 900000 + nFrame * FRAME_TICKS + llEarlyTicks;
            pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                0 == nFrame % 25);
            g_llRulesClockUs.store(llStartUs + nFrame * 40000 + 20000);
            pEnc->InsertPCRIfDue();
        }
        g_llRulesClockUs.fetch_add(2000000);
        TS_CHECK_REPORT report;
        std::string strReport;
        CheckStream(RingWithTables(*pEnc), &report, &strReport);
        EXPECT_EQ(0, report.FarAheadCount()) << strReport;
        EXPECT_EQ(c.nDiscontinuities, Program(report).nDiscontinuities) << strReport;
        EXPECT_EQ(0, Program(report).nPCRBackwards) << strReport;
    }
}

// A late run is leaving out video when a frame comes so far off the clock
// (a second ahead, or a second and a half behind) that it sets a new time
// base; the frame is left out too (it is no key frame), and the PCRs that
// follow carry the new clock at their pace: the first of them announces it.
TEST(TSProgramClockAhead, ANewTimeBaseOfALeftOutFrameIsAnnounced)
{
    for (int64_t llJumpMs : {1000, -1500}) {
        SCOPED_TRACE(llJumpMs);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetClockSource(RulesClockUs);
        const std::vector<BYTE> vecVideo = Payload(800, 6);
        const int64_t llStartUs = g_llRulesClockUs.load();
        // Frames 0..5 on time, 6 late (a late run starts), 7 on the new
        // clock (left out), then frames on the new clock up to key frame 25.
        for (int nFrame = 0; nFrame <= 30; ++nFrame) {
            int64_t llOffsetMs = 0;
            if (6 == nFrame)
                llOffsetMs = -300;
            else if (nFrame >= 7)
                llOffsetMs = llJumpMs;
            for (int nStep = 0; nStep < 4; ++nStep) {
                g_llRulesClockUs.store(llStartUs + nFrame * 40000 + nStep * 10000);
                pEnc->InsertPCRIfDue();
            }
            g_llRulesClockUs.store(llStartUs + nFrame * 40000 + 39000);
            const int64_t llStamp = 900000 + nFrame * FRAME_TICKS + llOffsetMs * TICKS_PER_MS;
            pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                0 == nFrame % 25);
        }
        TS_CHECK_REPORT report;
        std::string strReport;
        CheckStream(RingWithTables(*pEnc), &report, &strReport);
        EXPECT_EQ(1, Program(report).nDiscontinuities) << strReport;
        EXPECT_LE(Program(report).llMaxPCRGapTicks, 21 * TICKS_PER_MS) << strReport;
        EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
        EXPECT_EQ(0, report.FarAheadCount()) << strReport;
    }
}

// An encoder whose delay wanders and jumps both ways by up to a second and a
// half (a busy machine), frames handed over in bursts: whatever comes, the
// PCRs stay at most 21 ms apart (20 ms and a pass) and every change of the
// clock is announced; no unit runs a second ahead of it.
TEST(TSProgramClockStress, PcrsKeepTheirPaceAndAnnounceEveryNewClock)
{
    const std::vector<BYTE> vecVideo = Payload(600, 7);
    const std::vector<BYTE> vecAudio = Payload(200, 8);
    for (unsigned int nSeed = 1; nSeed <= 12; ++nSeed) {
        SCOPED_TRACE(nSeed);
        std::mt19937 rng(nSeed);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H265);
        pEnc->SetClockSource(RulesClockUs);
        const int64_t llStartUs = g_llRulesClockUs.load();
        int64_t llDelayMs = 300;
        int64_t llLastHandOffMs = 0;
        int nFrame = 0;
        int nAudio = 0;
        std::vector<int64_t> vecHandOffMs;
        for (int nAt = 0; nAt < 20000; ++nAt) {
            g_llRulesClockUs.store(llStartUs + nAt * 1000LL);
            // The encoder hands the frames over whose time (plus its delay) has come.
            while (nFrame * 40 + llDelayMs <= nAt) {
                if (0 == rng() % 20)
                    llDelayMs += static_cast<int64_t>(rng() % 3001) - 1500;
                llDelayMs = std::min<int64_t>(std::max<int64_t>(llDelayMs + static_cast<int64_t>(rng() % 41) - 20, 0), 5000);
                const int64_t llStamp = 900000 + nFrame * FRAME_TICKS;
                const int64_t llHandOffUs = llStartUs + std::max<int64_t>(nAt, llLastHandOffMs) * 1000;
                llLastHandOffMs = std::max<int64_t>(nAt, llLastHandOffMs);
                pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                    0 == nFrame % 25, llHandOffUs);
                ++nFrame;
            }
            while (nAudio * AUDIO_TICKS / TICKS_PER_MS + 20 <= nAt) {
                if (nFrame > 0)
                    pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), static_cast<int>(vecAudio.size()),
                                         900000 + nAudio * AUDIO_TICKS);
                ++nAudio;
            }
            pEnc->ReleaseDueAudio();
            pEnc->InsertPCRIfDue();
        }
        TS_CHECK_REPORT report;
        std::string strReport;
        const std::vector<BYTE> vecStream = RingWithTables(*pEnc);
        CheckStream(vecStream, &report, &strReport);
        EXPECT_EQ(0, report.ErrorCount()) << strReport;
        EXPECT_EQ(0, Program(report).nPCRBackwards) << strReport;
        EXPECT_LE(Program(report).llMaxPCRGapTicks, 21 * TICKS_PER_MS) << strReport;
        EXPECT_EQ(0, report.FarAheadCount()) << strReport;
    }
}
