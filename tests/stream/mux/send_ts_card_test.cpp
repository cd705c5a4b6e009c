// The multiplex sender on the simulated card's ASI output: what the card
// plays is a valid stream of whole rounds of C packets each, the pools'
// packets leave in order with their delays and the null share follows the
// input load; a minute at every QAM rate and a few seconds in real time at
// the highest pass without the card ever running dry or being overwritten;
// refused rates start nothing; a failed position read writes nothing; a
// restart goes on where the card stopped; the overfill warning and clearing
// and the statistical-multiplexing coefficient follow the pools.
#include "send_ts_test_support.h"

#include "app/global.h"
#include "capture/ts_capture_device.h"
#include "foundation/common_function.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/thread_nice_probe.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "stream/mux/mux_section_reader.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"
#include "tools/tscheck/ts_check.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// The rate the card plays at for a configured rate, bit/s: the inverse of
// its wait-cycle count.
double CardPlayBitsPerSecond(double dRateMbps)
{
    int32_t nCycles = 0;
    EXPECT_TRUE(GetASICycleCount(dRateMbps, &nCycles));
    return 216000000.0 / ((nCycles - 1) / 188.0 + 1.0);
}

double QAMRate(QAM_TYPE enuType)
{
    return GetQAMValue(enuType).toDouble();
}

// Per program a video frame every 40 ms and an audio frame every 24 ms that
// together fill dShare of the output rate.
std::vector<FEED_STREAM> FramesFor(const std::vector<int> &vecChannels, double dRateMbps, double dShare)
{
    const ULONG lAudioBytes = 384; // 128 kbit/s
    const double dVideoBps = dShare * dRateMbps * 1e6 / vecChannels.size() - 128000.0;
    const ULONG lVideoBytes = static_cast<ULONG>(dVideoBps / 8 * 0.04);
    std::vector<FEED_STREAM> vecStreams;
    for (int nChannel : vecChannels) {
        vecStreams.push_back({nChannel - 1, 40000, lVideoBytes});
        vecStreams.push_back({nChannel - 1 + TS_AUDIO_POOL_OFFSET, 24000, lAudioBytes});
    }
    return vecStreams;
}

QJsonArray ProbeProgramsQuietly(const std::string &strPath)
{
    const std::string strCommand = "ffprobe -v quiet -show_programs -of json '" + strPath + "' 2>/dev/null";
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (nullptr == pPipe)
        return QJsonArray();
    QByteArray abyOutput;
    char szBuffer[4096];
    size_t nRead;
    while ((nRead = std::fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0)
        abyOutput.append(szBuffer, static_cast<int>(nRead));
    pclose(pPipe);
    return QJsonDocument::fromJson(abyOutput).object().value("programs").toArray();
}

// The transport rate of what a feeder writes, bit/s: each sample in whole
// packets behind its 14-byte PES header, plus the tables of the rounds.
double FedTSBitsPerSecond(const std::vector<FEED_STREAM> &vecStreams, double dRateMbps)
{
    double dPacketsPerSecond = 0;
    for (const FEED_STREAM &stream : vecStreams) {
        const double dPackets = std::ceil((stream.lPayloadBytes + 14) / double(MUX_PACKET_PAYLOAD));
        dPacketsPerSecond += dPackets * 1e6 / static_cast<double>(stream.nIntervalUs);
    }
    const double dRoundsPerSecond = CardPlayBitsPerSecond(dRateMbps) / (GetTSPacketSendCount(dRateMbps) * 1504.0);
    const double dTablePackets = 2 + vecStreams.size() / 2 + 1.5; // PAT, SDT and a PMT per program
    return (dPacketsPerSecond + dTablePackets * dRoundsPerSecond) * 1504;
}

class CSendTSCardRun : public CSendTSCardTest
{
  protected:
    // Indices of the packets on a PID.
    static std::vector<size_t> PacketsOn(const TS_BYTES &vecStream, int nPID)
    {
        std::vector<size_t> vecIndex;
        for (size_t i = 0; i + MUX_PACKET_SIZE <= vecStream.size(); i += MUX_PACKET_SIZE) {
            if (GetPacketPID(&vecStream[i]) == nPID)
                vecIndex.push_back(i / MUX_PACKET_SIZE);
        }
        return vecIndex;
    }
};

} // namespace

TEST_F(CSendTSCardRun, RefusedRatesStartNothing)
{
    typedef struct tagRefusedCase {
        const char *pszRate;
        int nPrograms;
    } REFUSED_CASE;
    const REFUSED_CASE cases[] = {
        {"0.01", 2}, {"0", 2}, {"", 2}, {"fast", 2}, {"300", 2}, {"100", 2}, {"0.2", 8},
    };
    for (const REFUSED_CASE &tc : cases) {
        SCOPED_TRACE(tc.pszRate);
        std::vector<int> vecChannels;
        for (int i = 1; i <= tc.nPrograms; ++i)
            vecChannels.push_back(i);
        SetPrograms(vecChannels);
        SetRate(USER_SETTING, tc.pszRate);
        EXPECT_FALSE(m_pSendTS->StartSendTSThread());
        EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
        m_pSendTS->DestorySendTSThread();
    }
    // Nothing reached the card: no rate, no packet.
    EXPECT_EQ(m_pCard->GetTSCounters().nCycles, 0u);
    EXPECT_EQ(m_pCard->GetTSCounters().nWrittenBytes, 0u);
    // The smallest round that has room for three programs' tables starts.
    SetPrograms({1, 2, 3});
    SetRate(USER_SETTING, "0.2");
    EXPECT_TRUE(m_pSendTS->StartSendTSThread());
    EXPECT_TRUE(m_pSendTS->IsSendTSRunning());
    m_pSendTS->DestorySendTSThread();
    EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
}

TEST_F(CSendTSCardRun, QAMIndexOutsideTheListStartsNothingAndIsNamed)
{
    SetPrograms({1, 2});
    for (int nQAMIndex : {99, -1, 9}) {
        SCOPED_TRACE(nQAMIndex);
        SetRate(static_cast<QAM_TYPE>(nQAMIndex), "38");
        EXPECT_FALSE(m_pSendTS->StartSendTSThread());
        EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
        EXPECT_EQ(m_pSendTS->GetStartFaultText(),
                  QString("TS output not started: QAMIndex %1 invalid, it must be 0 to 8! ").arg(nQAMIndex));
    }
    EXPECT_EQ(m_pCard->GetTSCounters().nCycles, 0u);
    // A modulation of the list starts, and the fault is forgotten.
    SetRate(QAM_64, "");
    EXPECT_TRUE(m_pSendTS->StartSendTSThread());
    EXPECT_EQ(m_pSendTS->GetStartFaultText(), QString());
    m_pSendTS->DestorySendTSThread();
}

TEST_F(CSendTSCardRun, NoUsableOutputStartsNothing)
{
    // The card refuses the rate.
    m_pCard->FailRequest(CARD_TS_NODE, VIDIOC_S_CTRL, EIO);
    EXPECT_FALSE(m_pSendTS->StartSendTSThread());
    m_pCard->FailRequest(CARD_TS_NODE, VIDIOC_S_CTRL, 0);
    // No output device.
    g_pTSCaptureDevice = nullptr;
    EXPECT_FALSE(m_pSendTS->StartSendTSThread());
    // A device whose output memory is smaller than the ring (its
    // initialisation failed, but its mapping is there).
    m_pCard->SetBufferLength(CARD_TS_NODE, 65536);
    EXPECT_FALSE(m_CardASI.ReopenDevice());
    ASSERT_NE(m_CardASI.GetDevice()->GetTSbase(), nullptr);
    EXPECT_EQ(m_CardASI.GetDevice()->GetTSbaseLength(), 65536u);
    EXPECT_FALSE(m_pSendTS->StartSendTSThread());
    // A proper device again.
    m_pCard->SetBufferLength(CARD_TS_NODE, -1);
    ASSERT_TRUE(m_CardASI.ReopenDevice());
    ASSERT_TRUE(m_CardASI.GetDevice()->StartCapture());
    EXPECT_EQ(m_pCard->GetTSCounters().nWrittenBytes, 0u);
    EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
    // With the device back the sender starts.
    EXPECT_TRUE(m_pSendTS->StartSendTSThread());
    m_pSendTS->DestorySendTSThread();
}

TEST_F(CSendTSCardRun, WholeRoundsOnTheCardsClock)
{
    // QAM 64, channels 1 and 3: per program a one-packet video sample every
    // millisecond and a one-packet audio sample every 10 ms.
    const unsigned int C = 2271;
    UseSimCardClock();
    StartDump();
    const uint64_t nStartUs = m_pCard->GetNowUs();
    const uint64_t nFeedEndUs = nStartUs + 4500000;
    CPoolFeeder feeder(g_pTSBuffer,
                       {{0, 1000, ONE_PACKET_PAYLOAD},
                        {2, 1000, ONE_PACKET_PAYLOAD},
                        {8, 10000, ONE_PACKET_PAYLOAD},
                        {10, 10000, ONE_PACKET_PAYLOAD}},
                       nStartUs);
    std::atomic<bool> bFed(true);
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) {
        if (nNowUs >= nFeedEndUs)
            feeder.Stop();
        bFed = feeder.Feed(nNowUs) && bFed;
    });
    CSendTSReceiver receiver(m_pSendTS);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(5000, 60000));
    const RUNNING_COUNTERS running = ReadRunningCounters(nStartUs);
    EXPECT_TRUE(bFed);
    EXPECT_EQ(running.counters.nUnderruns, 0u);
    EXPECT_EQ(running.counters.nOverruns, 0u);
    m_pSendTS->DestorySendTSThread();
    PumpEvents(20);
    ASSERT_TRUE(m_CardASI.DrainCard());
    const TS_BYTES vecStream = ReadDump();
    const SIM_TS_COUNTERS counters = m_pCard->GetTSCounters();

    // N rounds are N x C x 188 bytes, each with its PAT, its two PMTs and
    // its three SDT slots.
    ASSERT_EQ(vecStream.size(), counters.nWrittenBytes);
    ASSERT_EQ(vecStream.size() % (C * MUX_PACKET_SIZE), 0u);
    const size_t nRounds = vecStream.size() / (C * MUX_PACKET_SIZE);
    for (size_t r = 0; r < nRounds; ++r) {
        int nPAT = 0, nPMT180 = 0, nPMT182 = 0, nSDT = 0;
        for (size_t i = r * C; i < (r + 1) * C; ++i) {
            const int nPID = GetPacketPID(&vecStream[i * MUX_PACKET_SIZE]);
            nPAT += 0 == nPID;
            nPMT180 += 180 == nPID;
            nPMT182 += 182 == nPID;
            nSDT += 0x11 == nPID;
        }
        ASSERT_EQ(nPAT, 1) << "round " << r;
        ASSERT_EQ(nPMT180, 1) << "round " << r;
        ASSERT_EQ(nPMT182, 1) << "round " << r;
        ASSERT_TRUE(1 == nSDT || 2 == nSDT) << "round " << r;
    }
    // The card played all along.
    const double dPlayBps = CardPlayBitsPerSecond(QAMRate(QAM_64));
    ExpectPlayedInRun(running.counters.nConsumedBytes, dPlayBps, running);

    // A valid stream with the programs' tables.
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    std::string strError;
    TS_BYTES vecTables; // the table packets of the first four rounds
    for (size_t i = 0; i < 4 * C * MUX_PACKET_SIZE; i += MUX_PACKET_SIZE) {
        const int nPID = GetPacketPID(&vecStream[i]);
        if (0 == nPID || 0x11 == nPID || 180 == nPID || 182 == nPID)
            vecTables.insert(vecTables.end(), vecStream.begin() + i, vecStream.begin() + i + MUX_PACKET_SIZE);
    }
    const std::vector<MUX_SECTION> vecSections = ReadSections(vecTables, &strError);
    EXPECT_EQ(strError, "");
    bool bPAT = false, bSDT = false;
    int nPMT = 0;
    for (const MUX_SECTION &section : vecSections) {
        EXPECT_TRUE(IsSectionCRCValid(section)) << section.nPID;
        if (0 == section.nPID) {
            const std::vector<PAT_ENTRY> vecEntries = ParsePAT(section);
            ASSERT_EQ(vecEntries.size(), 2u);
            EXPECT_EQ(vecEntries[0].nPMTPID, 180);
            EXPECT_EQ(vecEntries[1].nPMTPID, 182);
            bPAT = true;
        } else if (180 == section.nPID || 182 == section.nPID) {
            const PMT_FIELDS pmt = ParsePMT(section);
            const int nVideo = 180 == section.nPID ? 188 : 192;
            EXPECT_EQ(pmt.vecStreams, (std::vector<std::pair<int, int>>{{0x1B, nVideo}, {0x0F, nVideo + 1}}));
            ++nPMT;
        } else if (0x11 == section.nPID) {
            const std::vector<SDT_SERVICE> vecServices = ParseSDT(section);
            ASSERT_EQ(vecServices.size(), 2u);
            EXPECT_EQ(vecServices[0].strName, "CH1");
            EXPECT_EQ(vecServices[1].strName, "CH3");
            bSDT = true;
        }
    }
    EXPECT_TRUE(bPAT && bSDT);
    EXPECT_EQ(nPMT, 8);
    const std::string strPath = m_strDir + "/multiplex.ts";
    ASSERT_TRUE(WriteStreamFile(strPath, TS_BYTES(vecStream.begin(), vecStream.begin() + 20 * C * MUX_PACKET_SIZE)));
    // The streams' payload is no real video: ffprobe's complaints about it
    // are left out of its answer.
    const QJsonArray arrayPrograms = ProbeProgramsQuietly(strPath);
    ASSERT_EQ(arrayPrograms.size(), 2);
    EXPECT_EQ(arrayPrograms[0].toObject().value("program_id").toInt(), 180);
    EXPECT_EQ(arrayPrograms[1].toObject().value("program_id").toInt(), 182);
    EXPECT_EQ(arrayPrograms[1].toObject().value("tags").toObject().value("service_name").toString(), "CH3");

    // Every packet fed left once, in order, with its PTS delayed by the
    // channel's 100 ms.
    const int anPID[] = {188, 192, 189, 193};
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(anPID[s]);
        const std::vector<size_t> vecIndex = PacketsOn(vecStream, anPID[s]);
        ASSERT_EQ(vecIndex.size(), feeder.GetFedSamples(s));
        ASSERT_GT(vecIndex.size(), 400u);
        for (size_t k = 0; k < vecIndex.size(); ++k) {
            const uint8_t *pPacket = &vecStream[vecIndex[k] * MUX_PACKET_SIZE];
            ASSERT_EQ(ReadPacketNumber(pPacket), int64_t(k));
            ASSERT_EQ(ReadPacketPTS(pPacket), int64_t(feeder.GetSamplePTS(s, uint32_t(k)) + 9000));
        }
    }

    // While fed, each round carries what arrived since the one before:
    // 2200 stream packets a second, so the null share follows.
    const double dRoundSeconds = C * 1504.0 / dPlayBps;
    const double dStreamPerRound = 2200 * dRoundSeconds;
    const double dExpectNullShare = (C - 4.5 - dStreamPerRound) / C;
    double dNullSum = 0;
    const size_t nFirst = 5, nLast = 45; // rounds well inside the fed 4.5 s
    for (size_t r = nFirst; r < nLast; ++r) {
        int nStream = 0, nNull = 0;
        for (size_t i = 0; i < C; ++i) {
            const int nPID = GetPacketPID(&vecStream[(r * C + i) * MUX_PACKET_SIZE]);
            nStream += nPID >= 188 && nPID <= 193;
            nNull += 0x1FFF == nPID;
        }
        EXPECT_NEAR(nStream, dStreamPerRound, 8) << "round " << r;
        dNullSum += nNull;
    }
    EXPECT_NEAR(dNullSum / ((nLast - nFirst) * C), dExpectNullShare, 0.001);

    // Rate reports once a second of the card's clock, without the null
    // packets. The first one counts the start; the second to the fourth end
    // by the card's fourth second, inside the feed. The sender runs the card
    // on until it is stopped, so later reports may count the end of the feed
    // and the time after it.
    ASSERT_GE(receiver.m_vecRate.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(receiver.m_vecRate[i].first, (2200 + 4.5 / dRoundSeconds) * 1504 / 1e6, 0.15) << i;
        EXPECT_DOUBLE_EQ(receiver.m_vecRate[i].second, QAMRate(QAM_64));
    }
    EXPECT_FALSE(receiver.m_vecWarn.empty());
    for (bool bWarn : receiver.m_vecWarn)
        EXPECT_FALSE(bWarn);
}

TEST_F(CSendTSCardRun, MinuteAtEveryQAMRate)
{
    UseSimCardClock();
    for (int nType = QAM_4; nType <= QAM_256; ++nType) {
        const QAM_TYPE enuType = static_cast<QAM_TYPE>(nType);
        SCOPED_TRACE(GetQAMValue(enuType).toStdString());
        const double dRate = QAMRate(enuType);
        const unsigned int C = GetTSPacketSendCount(dRate);
        SetRate(enuType, "");
        const std::vector<FEED_STREAM> vecStreams = FramesFor({1, 3}, dRate, 0.75);
        CPoolFeeder feeder(g_pTSBuffer, vecStreams, m_pCard->GetNowUs());
        m_pSimClock->SetFeeder([&](uint64_t nNowUs) { feeder.Feed(nNowUs); });
        CSendTSReceiver receiver(m_pSendTS);
        m_CardASI.GetDevice()->GetTSPoint(); // the card's counters up to now
        const SIM_TS_COUNTERS before = m_pCard->GetTSCounters();
        const uint64_t nStartUs = m_pCard->GetNowUs();
        ASSERT_TRUE(m_pSendTS->StartSendTSThread());
        ASSERT_TRUE(WaitCardMs(60000, 120000));
        const RUNNING_COUNTERS run = ReadRunningCounters(nStartUs);
        const SIM_TS_COUNTERS &after = run.counters;
        m_pSendTS->DestorySendTSThread();
        m_pSimClock->SetFeeder(nullptr);
        PumpEvents(10);
        EXPECT_EQ(after.nUnderruns, before.nUnderruns);
        EXPECT_EQ(after.nOverruns, before.nOverruns);
        const uint64_t nWritten = after.nWrittenBytes - before.nWrittenBytes;
        EXPECT_EQ(nWritten % (uint64_t(C) * MUX_PACKET_SIZE), 0u);
        const double dPlayBps = CardPlayBitsPerSecond(dRate);
        ExpectPlayedInRun(after.nConsumedBytes - before.nConsumedBytes, dPlayBps, run);
        // The pools never overfilled; the reports show the fed payload.
        for (bool bWarn : receiver.m_vecWarn)
            ASSERT_FALSE(bWarn);
        ASSERT_GE(receiver.m_vecRate.size(), 55u);
        // A report counts whole frames, and which round a frame lands in
        // depends on how the encoder and sender threads interleave: one or
        // two frames more or less in a second is up to 8 % of it. On average
        // the reports show the fed rate.
        const double dFedMbps = FedTSBitsPerSecond(vecStreams, dRate) / 1e6;
        double dSum = 0;
        for (size_t i = 1; i < receiver.m_vecRate.size(); ++i) {
            ASSERT_NEAR(receiver.m_vecRate[i].first, dFedMbps, 0.1 * dFedMbps) << i;
            dSum += receiver.m_vecRate[i].first;
        }
        EXPECT_NEAR(dSum / (receiver.m_vecRate.size() - 1), dFedMbps, 0.01 * dFedMbps);
    }
}

TEST_F(CSendTSCardRun, RealTimeAtTheHighestQAMRate)
{
    SetRate(QAM_256, "");
    const double dRate = QAMRate(QAM_256);
    const std::vector<FEED_STREAM> vecStreams = FramesFor({1, 3}, dRate, 0.75);
    CPoolFeeder feeder(g_pTSBuffer, vecStreams, CardMonotonicUs());
    std::atomic<bool> bStopFeeder(false);
    std::thread feederThread([&] {
        while (!bStopFeeder.load()) {
            feeder.Feed(CardMonotonicUs());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    CSendTSReceiver receiver(m_pSendTS);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    PumpEvents(3000);
    const SIM_TS_COUNTERS counters = m_pCard->GetTSCounters();
    m_pSendTS->DestorySendTSThread();
    bStopFeeder = true;
    feederThread.join();
    PumpEvents(10);
    EXPECT_EQ(counters.nUnderruns, 0u);
    EXPECT_EQ(counters.nOverruns, 0u);
    EXPECT_GT(counters.nConsumedBytes, uint64_t(2.5 * dRate * 1e6 / 8));
    EXPECT_EQ(counters.nWrittenBytes % (3030u * MUX_PACKET_SIZE), 0u);
    ASSERT_GE(receiver.m_vecRate.size(), 2u);
    const double dFedMbps = FedTSBitsPerSecond(vecStreams, dRate) / 1e6;
    for (size_t i = 1; i < receiver.m_vecRate.size(); ++i) {
        EXPECT_NEAR(receiver.m_vecRate[i].first, dFedMbps, 0.08 * dFedMbps) << i;
        EXPECT_DOUBLE_EQ(receiver.m_vecRate[i].second, dRate);
    }
}

// The card plays on whatever the send thread does: it runs above the
// encoders' weight where the system allows that (where it does not, its
// weight cannot show whether it asked: skipped).
TEST_F(CSendTSCardRun, SendThreadRunsAboveTheEncoders)
{
    SKIP_UNLESS_TIMING_THREAD_RAISE_SHOWS();
    UseSimCardClock();
    const int nOwnNice = getpriority(PRIO_PROCESS, 0);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ExpectRaisedTimingThread(CSendTS::SEND_THREAD_NAME);
    m_pSendTS->DestorySendTSThread();
    EXPECT_EQ(nOwnNice, getpriority(PRIO_PROCESS, 0)) << "the other threads keep their weight";
}

TEST_F(CSendTSCardRun, FailedPositionReadWritesNothing)
{
    UseSimCardClock();
    m_pCard->FailRequest(CARD_TS_NODE, CARD_REQ_GET_TS_POINT, EIO);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(1000, 20000));
    EXPECT_EQ(m_pCard->GetTSCounters().nWrittenBytes, 0u);
    // Once the card answers again, the rounds follow.
    m_pCard->FailRequest(CARD_TS_NODE, CARD_REQ_GET_TS_POINT, 0);
    ASSERT_TRUE(WaitCardMs(1000, 20000));
    m_pSendTS->DestorySendTSThread();
    const SIM_TS_COUNTERS counters = m_pCard->GetTSCounters();
    EXPECT_GT(counters.nWrittenBytes, 0u);
    EXPECT_EQ(counters.nWrittenBytes % (2271u * MUX_PACKET_SIZE), 0u);
    EXPECT_EQ(counters.nOverruns, 0u);
}

TEST_F(CSendTSCardRun, RestartGoesOnWhereTheCardStopped)
{
    UseSimCardClock();
    StartDump();
    for (int nRun = 0; nRun < 3; ++nRun) {
        ASSERT_TRUE(m_pSendTS->StartSendTSThread());
        ASSERT_TRUE(WaitCardMs(700, 20000));
        m_pSendTS->DestorySendTSThread();
        ASSERT_TRUE(m_CardASI.DrainCard());
    }
    const TS_BYTES vecStream = ReadDump();
    // Whole packets across the restarts, no stale bytes played again: every
    // round whole and each run's tables starting their counters afresh.
    ASSERT_EQ(vecStream.size() % (2271u * MUX_PACKET_SIZE), 0u);
    TS_CHECK_REPORT report;
    CheckTransportStream(vecStream.data(), vecStream.size(), &report);
    EXPECT_EQ(report.nSyncErrors, 0) << FormatTSCheckReport(report);
    EXPECT_EQ(report.nCRCErrors, 0);
    // PAT counter 0 opens each run.
    int nRunStarts = 0;
    for (size_t i = 0; i < vecStream.size(); i += MUX_PACKET_SIZE) {
        if (0 == GetPacketPID(&vecStream[i]) && 0x10 == vecStream[i + 3])
            ++nRunStarts;
    }
    EXPECT_GE(nRunStarts, 3);
}

TEST_F(CSendTSCardRun, OverfillWarningAndClearing)
{
    // 5 Mbit/s: C = 296, the warning from 1332 packets waiting, the clearing
    // from 2960.
    SetRate(USER_SETTING, "5");
    UseSimCardClock();
    typedef struct tagOverfillCase {
        int nVideo1, nVideo3; // packets waiting before the start
        bool bWarn;
        bool bCleared;
    } OVERFILL_CASE;
    const OVERFILL_CASE cases[] = {
        {1000, 331, false, false},
        {1000, 332, true, false},
        {1500, 1459, true, false},
        {1500, 1460, true, true},
    };
    for (const OVERFILL_CASE &tc : cases) {
        SCOPED_TRACE(tc.nVideo1 + tc.nVideo3);
        ASSERT_TRUE(WriteNumberedPackets(g_pTSBuffer, 0, 0, tc.nVideo1));
        ASSERT_TRUE(WriteNumberedPackets(g_pTSBuffer, 2, 0, tc.nVideo3));
        CSendTSReceiver receiver(m_pSendTS);
        StartDump();
        ASSERT_TRUE(m_pSendTS->StartSendTSThread());
        ASSERT_TRUE(WaitCardMs(2000, 20000));
        m_pSendTS->DestorySendTSThread();
        ASSERT_TRUE(m_CardASI.DrainCard());
        const TS_BYTES vecStream = ReadDump();
        ASSERT_TRUE(PumpUntil([&] { return !receiver.m_vecWarn.empty(); }, 5000));
        // The first round saw the pools as filled.
        EXPECT_EQ(receiver.m_vecWarn[0], tc.bWarn);
        std::map<int, int> mapPIDs = CountPIDs(vecStream);
        // Cleared: none of the waiting packets went out; else all of them.
        EXPECT_EQ(mapPIDs[188] + mapPIDs[192], tc.bCleared ? 0 : tc.nVideo1 + tc.nVideo3);
        EXPECT_EQ(vecStream.size() % (296u * MUX_PACKET_SIZE), 0u);
    }
}

TEST_F(CSendTSCardRun, StatMuxCoefficientFollowsThePools)
{
    SetRate(USER_SETTING, "5");
    UseSimCardClock();
    m_pSendTS->IsStatMux(true);
    EXPECT_DOUBLE_EQ(m_pSendTS->GetQPRegulationCoeff(), 3.0);
    // Empty pools: every round mostly null packets lowers the coefficient by
    // 0.3 while it stays above 1.35: 3.0, 2.7, ..., 1.5.
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(1000, 20000));
    m_pSendTS->DestorySendTSThread();
    EXPECT_NEAR(m_pSendTS->GetQPRegulationCoeff(), 1.5, 1e-9);
    // It carries over to the next run. Pools fed at twice the output rate
    // overfill more with every round: the coefficient rises to its bound,
    // the operator is warned, and the pools are cleared at ten rounds.
    CPoolFeeder feeder(g_pTSBuffer, FramesFor({1, 3}, 5.0, 2.0), m_pCard->GetNowUs());
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) { feeder.Feed(nNowUs); });
    CSendTSReceiver receiver(m_pSendTS);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(3000, 30000));
    m_pSendTS->DestorySendTSThread();
    m_pSimClock->SetFeeder(nullptr);
    PumpEvents(20);
    // At its bound, or 0.3 below for each round of cleared pools the sender
    // ran between the card's three seconds and its stop (one or two).
    EXPECT_GE(m_pSendTS->GetQPRegulationCoeff(), 9.4 - 1e-9);
    EXPECT_LE(m_pSendTS->GetQPRegulationCoeff(), 10.0);
    ASSERT_FALSE(receiver.m_vecWarn.empty());
    EXPECT_FALSE(receiver.m_vecWarn.front());
    EXPECT_TRUE(std::count(receiver.m_vecWarn.begin(), receiver.m_vecWarn.end(), true) > 0);
    // With statistical multiplexing off the coefficient stays.
    const double dCoeff = m_pSendTS->GetQPRegulationCoeff();
    m_pSendTS->IsStatMux(false);
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(1000, 20000));
    m_pSendTS->DestorySendTSThread();
    EXPECT_DOUBLE_EQ(m_pSendTS->GetQPRegulationCoeff(), dCoeff);
}

TEST_F(CSendTSCardRun, StartAndStopFromTheOwnersThreadOnly)
{
    // Another thread cannot start a run, nor stop one (whose joining a start
    // could otherwise overlap).
    bool bStarted = true;
    std::thread([&] { bStarted = m_pSendTS->StartSendTSThread(); }).join();
    EXPECT_FALSE(bStarted);
    EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    // A second start while running changes nothing.
    EXPECT_TRUE(m_pSendTS->StartSendTSThread());
    std::thread([&] { m_pSendTS->DestorySendTSThread(); }).join();
    EXPECT_TRUE(m_pSendTS->IsSendTSRunning());
    m_pSendTS->DestorySendTSThread();
    EXPECT_FALSE(m_pSendTS->IsSendTSRunning());
}
