// What a running channel of the simulated card puts on the network, checked
// with the tools a receiving engineer would use: its transport stream over
// UDP, RTP and HTTP decoded by ffmpeg and checked by tscheck, its audio
// extracted and measured by ffprobe, and its RTMP recording on a real nginx.
#include "driver_channel.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/ts_time_fields.h"
#include "media_samples.h"
#include "nginx_server.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "platform/mfx/mfx_fault.h"
#include "sanitizer_slowdown.h"
#include "stream/ts/http_server.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_test_support.h"
#include "ts_capture.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A running channel: a receiver tunes in this long after the first datagram
// (the encoder has warmed up) and receives until the stream carries
// RECEIVE_MS of video and of audio, however long a busy machine takes for it
// (at most RECEIVE_WAIT_MS). The channel's first output comes within
// FIRST_OUTPUT_WAIT_MS of its start (an RTMP publisher's, which connects to
// the server first, within twice that). Both bounds only turn a hang into a
// failure.
const int SETTLE_MS = 1500;
const int RECEIVE_MS = 3000;
const int RECEIVE_WAIT_MS = ScaledForSanitizer(60000);
const int FIRST_OUTPUT_WAIT_MS = ScaledForSanitizer(10000);
// How often the stream received so far is read while waiting.
const int STREAM_POLL_MS = 100;
const char HTTP_NAME[] = "ch1news";
// PCRs come from the program clock as a thread writes them, so a thread kept
// off the CPU makes a gap: the bound tells a clock that stops (no PCR while no
// sample comes) from a slow build, and scales with it. The interval itself is
// judged on an injected clock in the packetiser's tests.
const int64_t PCR_GAP_MAX_TICKS = static_cast<int64_t>(ScaledForSanitizer(300.0) * 90); // 300 ms in a plain build
// The channel's rate at the MOBILE level, bit/s, and what an HTTP fetch takes
// of it: RECEIVE_MS of it.
const int CHANNEL_BPS = 600000;
const int HTTP_FETCH_BYTES = RECEIVE_MS / 1000 * CHANNEL_BPS / 8;
// Half an AAC frame, 90 kHz.
const int64_t HALF_AUDIO_FRAME_TICKS = 960;
const int RTMP_RECORD_MS = 4000;
const long long RTMP_RECORD_PICTURES = RTMP_RECORD_MS / 40; // 25 pictures a second

// The time one stream (TS_PID_VIDEO or TS_PID_AUDIO) of a transport stream
// carries: from its first to its last time stamp, in milliseconds (0 without
// two).
double StreamSpanMs(const std::vector<BYTE> &vecStream, int nPID)
{
    bool bFirst = true;
    int64_t llFirst = 0, llLast = 0;
    for (const PES_START &start : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (start.nPID == nPID) {
            llFirst = bFirst ? start.llPTS : llFirst;
            llLast = start.llPTS;
            bFirst = false;
        }
    }
    return llLast > llFirst ? static_cast<double>(llLast - llFirst) / 90 : 0;
}

// ffprobe's entries as "section.key" -> value (its flat output).
QMap<QString, QString> Probe(const QString &strPath, const QString &strEntries)
{
    QMap<QString, QString> mapValues;
    QString strOutput;
    if (!RunProgram("ffprobe", {"-v", "error", "-show_entries", strEntries, "-of", "flat", strPath}, &strOutput)) {
        return mapValues;
    }
    for (const QString &strLine : strOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int nEqual = strLine.indexOf('=');
        if (nEqual > 0) {
            QString strValue = strLine.mid(nEqual + 1).trimmed();
            strValue.remove('"');
            mapValues[strLine.left(nEqual)] = strValue;
        }
    }
    return mapValues;
}

// What one packet of a recording's stream stands for: a picture at 25 a
// second, an AAC frame of 1024 samples at 48 kHz.
typedef struct tagPacketTime {
    const char *pszCodecType; // as ffprobe names the stream
    double dSeconds;
} PACKET_TIME;
const PACKET_TIME PACKET_TIMES[] = {
    {"video", 0.040},
    {"audio", 1024.0 / 48000},
};

// The rate a recording was encoded at, kbit/s: each stream's bytes over the
// time its packets stand for. Pictures or sound blocks a busy machine lost
// before they reached the encoders leave holes in the time stamps, not a
// lower rate; the rate control is judged on what it encoded. 0 when a stream
// has no packets.
double EncodedKbps(const QString &strPath)
{
    QString strOutput;
    if (!RunProgram("ffprobe", {"-v", "error", "-show_entries", "packet=codec_type,size", "-of", "csv=p=0", strPath},
                    &strOutput)) {
        return 0;
    }
    QMap<QString, double> mapBytes;
    QMap<QString, int> mapPackets;
    for (const QString &strLine : strOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList listFields = strLine.trimmed().split(QLatin1Char(','));
        if (listFields.size() == 2) {
            mapBytes[listFields[0]] += listFields[1].toDouble();
            ++mapPackets[listFields[0]];
        }
    }
    double dBits = 0;
    for (const PACKET_TIME &time : PACKET_TIMES) {
        const int nPackets = mapPackets.value(time.pszCodecType);
        if (nPackets == 0) {
            return 0;
        }
        dBits += mapBytes.value(time.pszCodecType) * 8 / (nPackets * time.dSeconds);
    }
    return dBits / 1000;
}

// The first video unit of a stream starts a key frame: its first packet
// carries the random access indicator.
bool StartsWithKeyFrame(const std::vector<BYTE> &vecStream)
{
    for (const PES_START &start : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (start.nPID == TS_PID_VIDEO) {
            const BYTE *p = vecStream.data() + start.nPacket * TS_PACKET_SIZE;
            return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
        }
    }
    return false;
}

// The largest step between consecutive time stamps of a PID, 90 kHz ticks.
int64_t LargestStep(const std::vector<BYTE> &vecStream, int nPID)
{
    int64_t llLargest = 0;
    int64_t llLast = -1;
    for (const PES_START &start : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (start.nPID == nPID) {
            llLargest = llLast < 0 ? llLargest : std::max(llLargest, start.llPTS - llLast);
            llLast = start.llPTS;
        }
    }
    return llLargest;
}

// PCRs at least every PCR_GAP_MAX_TICKS and never stepping back, every
// stream's decode stamps moving forward.
void ExpectClockAndStampsForward(const TS_CHECK_REPORT &report, const std::string &strReport)
{
    EXPECT_EQ(report.nPCRBackwards, 0) << strReport;
    EXPECT_LE(report.llMaxPCRGapTicks, PCR_GAP_MAX_TICKS) << strReport;
    for (const auto &program : report.mapPrograms) {
        EXPECT_EQ(program.second.StampBackwardsCount(), 0) << strReport;
    }
}

// No audio frame missing from the stream beyond the blocks the simulated card
// itself lost on the channel's audio input (the rig runs channel index 0) for
// want of a queued buffer (a busy machine's doing, not the channel's): every
// block the card delivered was encoded and sent.
void ExpectNoAudioFrameMissing(const TS_CHECK_REPORT &report, CSimCard *pCard, const std::string &strReport)
{
    ASSERT_NE(pCard, nullptr);
    const uint64_t nDropped = pCard->GetDroppedBlocks(CARD_AUDIO_NODE_FIRST + 0);
    EXPECT_LE(static_cast<uint64_t>(report.MissingAudioFrameCount()), nDropped) << strReport;
}

// The checks of every transport stream a channel sends: sound packets and
// tables, continuous counters, a PCR at least every 300 ms whatever the video
// does (the program clock fills the holes the channel left, a stalled card or
// a starved encoder; its 20 ms are checked on a controlled clock in the
// packetiser's tests and measured by the timing benchmark, the limit here
// leaves room for a machine so busy that no thread of the channel runs for a
// while), PCRs and time stamps never stepping back, no audio frame missing
// but those pCard (the channel's simulated card) lost, the first video unit a
// key frame, and ffmpeg decoding it without a word.
void ExpectDecodableChannelStream(std::vector<BYTE> vecStream, const std::string &strName, CSimCard *pCard)
{
    TrimToWholeUnits(&vecStream);
    ASSERT_GT(vecStream.size(), 100u * TS_PACKET_SIZE) << strName;
    // The program tables first, then the key frame.
    EXPECT_EQ(((vecStream[1] & 0x1F) << 8) | vecStream[2], TS_PID_PAT);
    TS_CHECK_REPORT report;
    std::string strReport;
    EXPECT_TRUE(CheckStream(vecStream, &report, &strReport)) << strName << "\n" << strReport;
    EXPECT_EQ(report.nContinuityErrors, 0) << strReport;
    EXPECT_GE(report.nPATCount, 1);
    EXPECT_EQ(report.mapStreamType[TS_PID_VIDEO], 0x1B);
    EXPECT_EQ(report.mapStreamType[TS_PID_AUDIO], 0x0F);
    EXPECT_EQ(report.nPCRPID, TS_PID_VIDEO);
    // A few seconds of stream carry dozens of PCRs.
    EXPECT_GE(report.nPCRCount, RECEIVE_MS / 200) << strReport;
    ExpectClockAndStampsForward(report, strReport);
    ExpectNoAudioFrameMissing(report, pCard, strReport);
    EXPECT_TRUE(StartsWithKeyFrame(vecStream));

    const std::string strPath = TestTempPath(strName + ".ts");
    ASSERT_TRUE(WriteBytes(strPath, vecStream));
    EXPECT_EQ(ProbeCodecs(strPath), "h264,aac");
    std::string strErrors;
    EXPECT_TRUE(DecodesCleanly(strPath, &strErrors)) << strName << ": " << strErrors;
    unlink(strPath.c_str());
}

class CChannelOutputsTest : public ::testing::Test
{
protected:
    void TearDown() override { m_Channel.Close(); }

    // What RunDatagramChannel's channel hands its outputs is shown to this
    // hook from its start on.
    PFN_SAMPLE_HOOK m_pfnSampleHook = nullptr;
    void *m_pSampleHookData = nullptr;

    // Opens the channel with its audio (AAC or MP3) and the given settings.
    void OpenChannel(QUALITY_ID enuQuality, bool bAAC, const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit)
    {
        ASSERT_TRUE(m_Channel.Open(enuQuality, H264));
        ASSERT_TRUE(m_Channel.SetAAC(bAAC));
        ASSERT_TRUE(m_Channel.StartAudioDevice());
        ASSERT_TRUE(m_Channel.Configure(fnEdit));
    }

    // Runs the channel with UDP or RTP to a local receiver until RECEIVE_MS
    // after its first datagram; all datagrams from the channel's start. With
    // pnJoinDatagram, the channel first runs for SETTLE_MS more, the datagram
    // count then marks where a receiver tunes in, and fnRunning acts on the
    // running channel.
    std::vector<TIMED_DATAGRAM> RunDatagramChannel(QUALITY_ID enuQuality, bool bAAC, bool bUdp,
                                                   size_t *pnJoinDatagram = nullptr,
                                                   const std::function<void()> &fnRunning = nullptr)
    {
        CDatagramCapture capture;
        EXPECT_TRUE(capture.Start());
        OpenChannel(enuQuality, bAAC, [&](CHANNEL_SETTING_INFO &info) {
            info.bUdpOrRtpEnable = true;
            info.bUdpOrRtpAddr = bUdp;
            info.strUdpOrRtpIp = "127.0.0.1";
            info.nUdpOrRtpPort = capture.GetPort();
        });
        COneChannelProcess *pDriver = m_Channel.GetDriver();
        if (HasFatalFailure() || !pDriver) {
            return {};
        }
        pDriver->SetSampleHook(m_pfnSampleHook, m_pSampleHookData);
        pDriver->StartEncoder();
        EXPECT_EQ(pDriver->GetSendLog(UDP_RTP).sendStatus, SEND_SUCCES);
        EXPECT_TRUE(WaitFor([&] { return capture.GetCount() > 0; }, FIRST_OUTPUT_WAIT_MS));
        if (pnJoinDatagram) {
            std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
            *pnJoinDatagram = capture.GetCount();
        }
        if (fnRunning) {
            fnRunning();
        }
        const size_t nFrom = pnJoinDatagram ? *pnJoinDatagram : 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                std::vector<TIMED_DATAGRAM> vecDatagrams = capture.Get();
                const size_t nSkip = std::min(nFrom, vecDatagrams.size());
                vecDatagrams.erase(vecDatagrams.begin(), vecDatagrams.begin() + static_cast<std::ptrdiff_t>(nSkip));
                const std::vector<BYTE> vecStream = JoinPayloads(vecDatagrams, bUdp ? 0 : TS_RTP_HEADER_SIZE);
                return std::min(StreamSpanMs(vecStream, TS_PID_VIDEO), StreamSpanMs(vecStream, TS_PID_AUDIO)) >=
                       RECEIVE_MS;
            },
            RECEIVE_WAIT_MS, STREAM_POLL_MS))
            << "the channel did not send " << RECEIVE_MS << " ms of video and audio";
        pDriver->StopEncoder();
        capture.Stop();
        return capture.Get();
    }

    CDriverChannel m_Channel;
};

// ---------------------------------------------------------------------------
// The transport stream over each of the three protocols.

enum OUTPUT_KIND { OUTPUT_UDP, OUTPUT_RTP, OUTPUT_HTTP };

typedef struct tagOutputCase {
    const char *pszName;
    OUTPUT_KIND enuKind;
} OUTPUT_CASE;

class CChannelStreamTest : public CChannelOutputsTest, public ::testing::WithParamInterface<OUTPUT_CASE>
{
protected:
    // The datagrams' stream; RTP's headers checked and stripped.
    std::vector<BYTE> ReceiveDatagrams(bool bUdp)
    {
        size_t nJoinDatagram = 0;
        const std::vector<TIMED_DATAGRAM> vecDatagrams = RunDatagramChannel(MOBILE, true, bUdp, &nJoinDatagram);
        const size_t nSize = bUdp ? TS_UDP_DATAGRAM_SIZE : TS_RTP_DATAGRAM_SIZE;
        int nSequence = 0;
        for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
            EXPECT_EQ(datagram.vecData.size(), nSize);
            if (!bUdp && datagram.vecData.size() == nSize) {
                EXPECT_EQ(datagram.vecData[0], 0x80);
                EXPECT_EQ(datagram.vecData[1], 0x21);
                // From 0 at the channel's start, one more with every datagram.
                EXPECT_EQ(RtpSequenceNumber(datagram), nSequence & 0xFFFF);
                nSequence = RtpSequenceNumber(datagram) + 1;
            }
        }
        return JoinAtKeyFrame(JoinPayloads(vecDatagrams, bUdp ? 0 : TS_RTP_HEADER_SIZE),
                              nJoinDatagram * TS_PACKETS_PER_DATAGRAM);
    }

    // Serves the channel from the program's HTTP server on 127.0.0.1, as the
    // main window does once the channels run, and fetches it with curl once
    // the channel has run for SETTLE_MS.
    std::vector<BYTE> ReceiveHttp()
    {
        OpenChannel(MOBILE, true, [](CHANNEL_SETTING_INFO &info) {
            info.bHttpEnable = true;
            info.strUrlChannelName = HTTP_NAME;
        });
        COneChannelProcess *pDriver = m_Channel.GetDriver();
        if (HasFatalFailure() || !pDriver) {
            return {};
        }
        pDriver->StartEncoder();
        EXPECT_EQ(pDriver->GetSendLog(HTTP_SEND).sendStatus, SEND_SUCCES);
        CHttpServer server;
        server.SetListenAddress("127.0.0.1");
        server.SetServerPort(0);
        EXPECT_TRUE(server.SetUrlChannelName(HTTP_NAME, 0));
        server.SetTSEncapsulator(pDriver->GetTSEncapsulatorForHttp(), 0);
        EXPECT_EQ(server.Initialize(), 0);
        EXPECT_TRUE(m_Channel.WaitForFrames(1, FIRST_OUTPUT_WAIT_MS));
        std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
        const std::string strPath = TestTempPath("http_fetch.ts");
        const QString strUrl = QString("http://127.0.0.1:%1/%2").arg(server.GetBoundPort()).arg(HTTP_NAME);
        // The stream itself never ends: the fetch ends once it holds a few
        // seconds of the channel's rate, or at curl's generous time limit.
        RunProgram("sh", {"-c", QString("curl -s --max-time %1 '%2' | head -c %3 > '%4'")
                                    .arg(RECEIVE_WAIT_MS / 1000)
                                    .arg(strUrl)
                                    .arg(HTTP_FETCH_BYTES)
                                    .arg(QString::fromStdString(strPath))},
                   nullptr, RECEIVE_WAIT_MS + 10000);
        // The channels stop (closing their HTTP packetisers) before the server closes.
        pDriver->StopEncoder();
        server.Close();
        std::vector<BYTE> vecStream;
        QFile file(QString::fromStdString(strPath));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray baData = file.readAll();
            vecStream.assign(baData.begin(), baData.end());
        }
        unlink(strPath.c_str());
        return vecStream;
    }
};

TEST_P(CChannelStreamTest, DecodesFromTheFirstKeyFrame)
{
    const OUTPUT_CASE &output = GetParam();
    std::vector<BYTE> vecStream;
    switch (output.enuKind) {
    case OUTPUT_UDP:
        vecStream = ReceiveDatagrams(true);
        break;
    case OUTPUT_RTP:
        vecStream = ReceiveDatagrams(false);
        break;
    case OUTPUT_HTTP:
        vecStream = ReceiveHttp();
        break;
    }
    // Seconds of video, at about the channel's rate for the pictures it
    // carries (25 a second). An encoder that falls behind on a busy machine
    // leaves whole pictures out while the time stamps go on; the pictures
    // that remain still carry their share of the rate.
    const double dSpanMs = StreamSpanMs(vecStream, TS_PID_VIDEO);
    EXPECT_GE(dSpanMs, RECEIVE_MS / 2);
    const std::vector<PES_START> vecStarts = ReadPesStarts(vecStream.data(), vecStream.size());
    const double dPictureMs =
        40.0 * std::count_if(vecStarts.begin(), vecStarts.end(),
                             [](const PES_START &start) { return start.nPID == TS_PID_VIDEO; });
    EXPECT_GT(static_cast<double>(vecStream.size()) * 8 * 1000 / std::max(dPictureMs, 1.0), CHANNEL_BPS / 2)
        << dPictureMs << " ms of pictures over " << dSpanMs << " ms of time stamps";
    ExpectDecodableChannelStream(vecStream, output.pszName, m_Channel.GetRig().GetCard());
}

void PrintTo(const OUTPUT_CASE &output, std::ostream *pStream)
{
    *pStream << output.pszName;
}

const OUTPUT_CASE OUTPUT_CASES[] = {
    {"udp", OUTPUT_UDP},
    {"rtp", OUTPUT_RTP},
    {"http", OUTPUT_HTTP},
};

INSTANTIATE_TEST_SUITE_P(Protocols, CChannelStreamTest, ::testing::ValuesIn(OUTPUT_CASES),
                         [](const ::testing::TestParamInfo<OUTPUT_CASE> &info) { return info.param.pszName; });

// From the channel's start on: the stream opens with the program tables, and
// no audio comes before the first video frame: the audio starts with the
// video, or, where the audio thread got its first block only later (a busy
// machine), with that block. The exact start is checked on the audio
// encoder's own clock in its tests and measured by the timing benchmark.
TEST_F(CChannelOutputsTest, StartUpHasAudioFromTheFirstVideoFrame)
{
    std::vector<BYTE> vecStream = JoinPayloads(RunDatagramChannel(MOBILE, true, true), 0);
    TrimToWholeUnits(&vecStream);
    ASSERT_GT(vecStream.size(), 100u * TS_PACKET_SIZE);
    EXPECT_EQ(((vecStream[1] & 0x1F) << 8) | vecStream[2], TS_PID_PAT);
    TS_CHECK_REPORT report;
    std::string strReport;
    EXPECT_TRUE(CheckStream(vecStream, &report, &strReport)) << strReport;
    ExpectClockAndStampsForward(report, strReport);
    ExpectNoAudioFrameMissing(report, m_Channel.GetRig().GetCard(), strReport);
    ASSERT_EQ(report.mapPrograms.size(), 1u) << strReport;
    double dAudioStartMs = 0;
    ASSERT_TRUE(report.mapPrograms.begin()->second.GetAudioStartMs(&dAudioStartMs)) << strReport;
    EXPECT_GE(dAudioStartMs * 90, -HALF_AUDIO_FRAME_TICKS) << strReport;
}

// 400 ms without pictures: the card's delivery stalls, or the encoder is
// starved (the runtime answers busy) and the pictures it could not take in
// time are let go. Either way the hole shows only as missing pictures: the
// audio goes on, the PCR keeps its pace, no time stamp leaves the clock, the
// pictures the encoder held across the hole (it codes B frames) do not reach
// the receiver after their time but are left out, the encoder being asked
// for a key frame, and the stream decodes cleanly across the hole.
typedef struct tagHoleCase {
    const char *pszName;
    void (*pfnBegin)(CSimCard *pCard);
    void (*pfnEnd)(CSimCard *pCard);
    int nMinVideoHoleMs;
} HOLE_CASE;

class CChannelHoleTest : public CChannelOutputsTest, public ::testing::WithParamInterface<HOLE_CASE>
{
};

// The largest step between the capture time stamps of the PCM blocks the
// audio encoder is given: a block the card lost while the machine was busy
// leaves a hole that is not the channel's.
class CPcmStepLog
{
public:
    static void OnFrame(const unsigned char *, unsigned long, uint64_t llTimeStampUs, void *pUser)
    {
        CPcmStepLog *pThis = static_cast<CPcmStepLog *>(pUser);
        const uint64_t llLast = pThis->m_llLastUs.exchange(llTimeStampUs);
        if (llLast != 0 && llTimeStampUs > llLast) {
            const int64_t llStep = static_cast<int64_t>(llTimeStampUs - llLast) * 9 / 100;
            if (llStep > pThis->m_llLargestTicks.load()) {
                pThis->m_llLargestTicks = llStep;
            }
        }
    }
    int64_t LargestTicks() const { return m_llLargestTicks.load(); }

private:
    std::atomic<uint64_t> m_llLastUs{0};
    std::atomic<int64_t> m_llLargestTicks{0};
};

// The presentation stamps of the video samples the encoder hands to the
// channel's UDP output, in hand-off order, and when each was handed over
// (the output's clock, read just before the output reads it).
class CVideoHandOffLog
{
public:
    static void OnSample(const tagSample *pSample, bool bVideo, void *pUser)
    {
        if (bVideo) {
            CVideoHandOffLog *pThis = static_cast<CVideoHandOffLog *>(pUser);
            const int64_t llNowUs = MonotonicUs();
            std::lock_guard<std::mutex> lock(pThis->m_Mutex);
            pThis->m_vecPTS.push_back(static_cast<int64_t>(pSample->lTimeStamp));
            pThis->m_mapHandOffUs.emplace(pThis->m_vecPTS.back(), llNowUs);
        }
    }
    std::vector<int64_t> Get()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vecPTS;
    }
    std::map<int64_t, int64_t> GetHandOffUs()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_mapHandOffUs;
    }

private:
    std::mutex m_Mutex;
    std::vector<int64_t> m_vecPTS;
    std::map<int64_t, int64_t> m_mapHandOffUs; // by PTS
};

// The difference of two 27 MHz values whose 90 kHz parts wrap at 33 bits.
int64_t WrappedTicksDiff(int64_t llA, int64_t llB)
{
    const int64_t llWrap = (int64_t(1) << 33) * TS_CLOCK_PER_STAMP_TICK;
    int64_t llDiff = (llA - llB) % llWrap;
    if (llDiff >= llWrap / 2) {
        llDiff -= llWrap;
    } else if (llDiff < -llWrap / 2) {
        llDiff += llWrap;
    }
    return llDiff;
}

// The video units of the channel's stream that were late when the encoder
// handed them over, and so should have been left out: one line each.
// A unit's lead at its hand-off is its DTS less the program clock then. The
// clock runs with the monotonic clock within a time base (between PCRs that
// carry the discontinuity indicator), and each PCR is the clock when its
// packet was written, which is no later than its datagram arrived; the
// hand-off comes no earlier than the hook saw it. So the lead is at most
// DTS - PCR + (PCR's arrival - hook's time) for any PCR of the unit's time
// base: a bound that a busy machine only makes larger, never smaller.
std::string PicturesSentLate(const std::map<int64_t, int64_t> &mapHandOffUs,
                             const std::vector<TIMED_DATAGRAM> &vecDatagrams)
{
    const std::vector<BYTE> vecStream = JoinPayloads(vecDatagrams, 0);
    const std::vector<uint64_t> vecArrivalUs = PacketArrivalsUs(vecDatagrams, 0);
    const std::vector<PCR_MARK> vecPCRs = ReadPcrMarks(vecStream.data(), vecStream.size());
    // Time base of each PCR: the count of discontinuities up to it.
    std::vector<int> vecBase;
    int nBase = 0;
    for (const PCR_MARK &pcr : vecPCRs) {
        nBase += pcr.bDiscontinuity ? 1 : 0;
        vecBase.push_back(nBase);
    }
    std::ostringstream late;
    for (const PES_START &pes : ReadPesStarts(vecStream.data(), vecStream.size())) {
        const auto itHandOff = mapHandOffUs.find(pes.llPTS - CTSEncapsulator::TIME_STAMP_OFFSET);
        if (TS_PID_VIDEO != pes.nPID || itHandOff == mapHandOffUs.end()) {
            continue;
        }
        // The unit's time base: that of the last PCR at or before it.
        const auto itAfter = std::upper_bound(vecPCRs.begin(), vecPCRs.end(), pes.nPacket,
                                              [](size_t nPacket, const PCR_MARK &pcr) { return nPacket < pcr.nPacket; });
        if (itAfter == vecPCRs.begin()) {
            continue;
        }
        const int nUnitBase = vecBase[static_cast<size_t>(itAfter - vecPCRs.begin()) - 1];
        int64_t llBound = INT64_MAX;
        for (size_t k = 0; k < vecPCRs.size(); ++k) {
            if (vecBase[k] == nUnitBase) {
                const int64_t llArrivalUs = static_cast<int64_t>(vecArrivalUs[vecPCRs[k].nPacket]);
                llBound = std::min(llBound, WrappedTicksDiff(pes.llDTS * TS_CLOCK_PER_STAMP_TICK, vecPCRs[k].llPCR) +
                                                (llArrivalUs - itHandOff->second) * 27);
            }
        }
        // A millisecond for the rounding of the clocks' conversions.
        if (llBound < -27000) {
            late << "picture " << itHandOff->first << " went out at least " << -llBound / 27000
                 << " ms behind the program clock at its hand-off\n";
        }
    }
    return late.str();
}

// The pictures handed to the output, from its first to its last sent, that
// its stream lacks; *pnAfter: those handed after its last sent (still on
// their way at the stop, or left out).
size_t PicturesMissing(const std::vector<int64_t> &vecHanded, const std::vector<BYTE> &vecStream, size_t *pnAfter)
{
    std::set<int64_t> setSent;
    std::vector<int64_t> vecSent;
    for (const PES_START &pes : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (TS_PID_VIDEO == pes.nPID) {
            vecSent.push_back(pes.llPTS - CTSEncapsulator::TIME_STAMP_OFFSET);
            setSent.insert(vecSent.back());
        }
    }
    *pnAfter = 0;
    if (vecSent.empty()) {
        return 0;
    }
    const auto itFirst = std::find(vecHanded.begin(), vecHanded.end(), vecSent.front());
    const auto itLast = std::find(vecHanded.rbegin(), vecHanded.rend(), vecSent.back()).base();
    if (itFirst == vecHanded.end() || itLast <= itFirst) {
        ADD_FAILURE() << "the stream's first or last picture was never handed over";
        return 0;
    }
    *pnAfter = static_cast<size_t>(vecHanded.end() - itLast);
    return static_cast<size_t>(
        std::count_if(itFirst, itLast, [&](int64_t llPTS) { return setSent.count(llPTS) == 0; }));
}

TEST_P(CChannelHoleTest, HoleShowsOnlyAsMissingPictures)
{
    const HOLE_CASE &c = GetParam();
    const int nHoleMs = 400;
    size_t nJoinDatagram = 0;
    CPcmStepLog pcmSteps;
    CVideoHandOffLog handOffs;
    m_pfnSampleHook = CVideoHandOffLog::OnSample;
    m_pSampleHookData = &handOffs;
    const std::vector<TIMED_DATAGRAM> vecDatagrams = RunDatagramChannel(MOBILE, true, true, &nJoinDatagram, [&] {
        m_Channel.GetDriver()->SetAudioFrameHook(CPcmStepLog::OnFrame, &pcmSteps);
        std::this_thread::sleep_for(std::chrono::milliseconds(RECEIVE_MS / 4));
        c.pfnBegin(m_Channel.GetRig().GetCard());
        std::this_thread::sleep_for(std::chrono::milliseconds(nHoleMs));
        c.pfnEnd(m_Channel.GetRig().GetCard());
    });
    std::vector<BYTE> vecStream =
        JoinAtKeyFrame(JoinPayloads(vecDatagrams, 0), nJoinDatagram * TS_PACKETS_PER_DATAGRAM);
    TrimToWholeUnits(&vecStream);
    // Under a sanitizer's slow-down the encoder may have fallen behind before
    // the hole and works off that backlog in it, which narrows the hole the
    // stamps show (120 ms of the 150 seen once under ThreadSanitizer on a busy
    // machine); half the bound still means pictures are missing there.
    const int nMinVideoHoleMs = 1 == SANITIZER_SLOWDOWN ? c.nMinVideoHoleMs : c.nMinVideoHoleMs / 2;
    EXPECT_GE(LargestStep(vecStream, TS_PID_VIDEO), nMinVideoHoleMs * 90);
    // The audio goes on through the hole: no step beyond what the card gave
    // (give or take the 90 kHz rounding of both ends).
    EXPECT_LT(LargestStep(vecStream, TS_PID_AUDIO), std::max<int64_t>(nHoleMs / 2 * 90, pcmSteps.LargestTicks() + 2))
        << "largest step between captured blocks: " << pcmSteps.LargestTicks() << " ticks";
    // A jump is the lead over the clock moving by more than the checker's
    // bound between two units. An encoder that fell behind before the hole (a
    // busy machine, a sanitizer's slow-down) catches up in it, which moves the
    // lead by up to the hole's length: that much more is the hole's doing.
    TS_CHECK_OPTIONS options;
    options.llJumpTicks += nHoleMs * 90;
    TS_CHECK_REPORT report;
    CheckTransportStream(vecStream.data(), vecStream.size(), &report, options);
    const std::string strReport = FormatTSCheckReport(report);
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    // The pictures held across the hole would reach the receiver about the
    // hole's length after their time: none does. A picture is judged when the
    // encoder hands it over, so the packetising thread's own wait for the
    // processor on a busy machine (milliseconds, tens of them under a
    // sanitizer) may still show; so may the audio, which leaves when its
    // encoder delivers it, or at its time when that came early: it never runs
    // far ahead of the clock.
    EXPECT_EQ(0, report.FarAheadCount()) << strReport;
    for (const auto &program : report.mapPrograms) {
        const auto it = program.second.mapStreams.find(TS_PID_VIDEO);
        ASSERT_TRUE(it != program.second.mapStreams.end()) << strReport;
        EXPECT_GE(it->second.llMinLeadTicks, -nHoleMs / 2 * 90) << strReport;
    }
    // No picture late at its hand-off went out: the pictures the encoder held
    // across the hole were left out if they were late, whatever the load did
    // to when they were handed over or sent.
    EXPECT_EQ("", PicturesSentLate(handOffs.GetHandOffUs(), vecDatagrams)) << strReport;
    // The output asks for a key frame when, and only when, it left late
    // pictures out: at least once for every late run.
    const CTSEncapsulator *pUdpRtp = m_Channel.GetDriver()->GetTSEncapsulator();
    ASSERT_NE(nullptr, pUdpRtp);
    const uint64_t nRequests = m_Channel.GetDriver()->GetKeyFrameRequestCount();
    EXPECT_EQ(pUdpRtp->GetLateVideoUnits() > 0, nRequests > 0)
        << pUdpRtp->GetLateVideoUnits() << " late pictures left out, " << nRequests << " key frames asked for";
    EXPECT_GE(nRequests, pUdpRtp->GetLateVideoRuns());
    // The channel's counts say how many pictures the output left out: every
    // one handed over that its stream lacks, and at most those handed after
    // its last one besides.
    size_t nAfter = 0;
    const size_t nMissing = PicturesMissing(handOffs.Get(), JoinPayloads(vecDatagrams, 0), &nAfter);
    const PICTURE_LOSSES losses = m_Channel.GetDriver()->GetPictureLosses();
    EXPECT_GE(losses.llUdpRtpLeftOut, nMissing);
    EXPECT_LE(losses.llUdpRtpLeftOut, nMissing + nAfter);
    EXPECT_EQ(0u, losses.llHttpLeftOut);
    ExpectDecodableChannelStream(vecStream, c.pszName, m_Channel.GetRig().GetCard());
}

void PrintTo(const HOLE_CASE &hole, std::ostream *pStream)
{
    *pStream << hole.pszName;
}

const HOLE_CASE HOLE_CASES[] = {
    // The card keeps the stalled pictures in its buffers and hands them over
    // in a burst once asked again; those more than 200 ms older than the
    // clock are let go, so those of the stall's last 200 ms may be encoded.
    {"capture_stall", [](CSimCard *pCard) { pCard->FailRequest(0, VIDIOC_DQBUF, EAGAIN); },
     [](CSimCard *pCard) { pCard->FailRequest(0, VIDIOC_DQBUF, 0); }, 150},
    // The pictures of the last 200 ms before the encoder runs again are encoded.
    {"starved_encoder", [](CSimCard *) { MfxFaultSetFrom("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_WRN_DEVICE_BUSY); },
     [](CSimCard *) { MfxFaultClear(); }, 150},
};

INSTANTIATE_TEST_SUITE_P(Holes, CChannelHoleTest, ::testing::ValuesIn(HOLE_CASES),
                         [](const ::testing::TestParamInfo<HOLE_CASE> &info) { return info.param.pszName; });

// ---------------------------------------------------------------------------
// The channel's audio as a receiver extracts it.

typedef struct tagAudioCase {
    const char *pszName;
    QUALITY_ID enuQuality;
    bool bAAC;
    const char *pszFormat;    // ffmpeg's muxer for the extracted audio
    const char *pszCodec;     // what ffprobe reads
    const char *pszProfile;   // and its profile, where it names one
    int nBitRate;             // the set rate, bit/s
} AUDIO_CASE;

class CChannelAudioTest : public CChannelOutputsTest, public ::testing::WithParamInterface<AUDIO_CASE>
{
};

TEST_P(CChannelAudioTest, ExtractedAudioHasTheSetFormatAndBitRate)
{
    const AUDIO_CASE &audio = GetParam();
    std::vector<BYTE> vecStream = JoinPayloads(RunDatagramChannel(audio.enuQuality, audio.bAAC, true), 0);
    TrimToWholeUnits(&vecStream);
    const std::string strStream = TestTempPath(std::string("audio_") + audio.pszName + ".ts");
    const std::string strAudio = TestTempPath(std::string("audio_") + audio.pszName + "." + audio.pszFormat);
    ASSERT_TRUE(WriteBytes(strStream, vecStream));
    QString strOutput;
    EXPECT_TRUE(RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", QString::fromStdString(strStream), "-map",
                                      "0:a", "-c", "copy", "-f", audio.pszFormat, QString::fromStdString(strAudio)},
                           &strOutput))
        << strOutput.toStdString();
    EXPECT_TRUE(strOutput.trimmed().isEmpty()) << strOutput.toStdString();
    const QMap<QString, QString> mapProbe =
        Probe(QString::fromStdString(strAudio), "stream=codec_name,profile,sample_rate,channels,bit_rate:format=bit_rate,duration");
    unlink(strStream.c_str());
    unlink(strAudio.c_str());
    EXPECT_EQ(mapProbe.value("streams.stream.0.codec_name"), audio.pszCodec);
    if (audio.pszProfile) {
        EXPECT_EQ(mapProbe.value("streams.stream.0.profile"), audio.pszProfile);
    }
    EXPECT_EQ(mapProbe.value("streams.stream.0.sample_rate"), "48000");
    EXPECT_EQ(mapProbe.value("streams.stream.0.channels"), "2");
    EXPECT_GE(mapProbe.value("format.duration").toDouble(), RECEIVE_MS / 1000.0 * 0.75);
    // The stream's own rate where the format states one, else the file's.
    bool bRate = false;
    double dRate = mapProbe.value("streams.stream.0.bit_rate").toDouble(&bRate);
    if (!bRate) {
        dRate = mapProbe.value("format.bit_rate").toDouble(&bRate);
    }
    ASSERT_TRUE(bRate) << "no bit rate";
    EXPECT_GE(dRate, audio.nBitRate * 0.85) << audio.pszName;
    EXPECT_LE(dRate, audio.nBitRate * 1.15) << audio.pszName;
}

void PrintTo(const AUDIO_CASE &audio, std::ostream *pStream)
{
    *pStream << audio.pszName;
}

const AUDIO_CASE AUDIO_CASES[] = {
    {"aac_mobile", MOBILE, true, "adts", "aac", "LC", 64000},
    {"aac_poor", POOR, true, "adts", "aac", "LC", 128000},
    {"mp3", MOBILE, false, "mp3", "mp3", nullptr, 128000},
};

INSTANTIATE_TEST_SUITE_P(Codecs, CChannelAudioTest, ::testing::ValuesIn(AUDIO_CASES),
                         [](const ::testing::TestParamInfo<AUDIO_CASE> &info) { return info.param.pszName; });

// ---------------------------------------------------------------------------
// RTMP publishing to a real nginx at two quality levels.

typedef struct tagRtmpCase {
    const char *pszName;
    QUALITY_ID enuQuality;
    int nWidth;
    int nHeight;
    int tagGlobalSettingInfo::*pnVideoKbps; // the quality's H.264 rate setting
    int nAudioKbps;
} RTMP_CASE;

class CChannelRtmpTest : public CChannelOutputsTest, public ::testing::WithParamInterface<RTMP_CASE>
{
};

// The recording decodes, has the quality's picture size, and its bytes per
// second of what was encoded match the quality's video and audio rates
// (constant bit rate).
TEST_P(CChannelRtmpTest, RecordingHasTheQualitysSizeAndRate)
{
    const RTMP_CASE &rtmp = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CNginxServer server(dir.path() + "/nginx");
    ASSERT_TRUE(server.Start()) << "nginx with the RTMP module does not start";
    OpenChannel(rtmp.enuQuality, true, [&](CHANNEL_SETTING_INFO &info) {
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = QString("127.0.0.1:%1/live/ch1").arg(server.GetPort());
    });
    ASSERT_FALSE(HasFatalFailure());
    GLOBAL_SETTING_INFO global;
    ASSERT_TRUE(GetGlobalSettingCopy(&global));
    COneChannelProcess *pDriver = m_Channel.GetDriver();
    ASSERT_NE(pDriver, nullptr);
    pDriver->StartEncoder();
    const CRtmpPublisher &publisher = pDriver->GetRtmpPublisher();
    ASSERT_TRUE(WaitFor([&] { return publisher.GetSentVideoCount() > 0; }, 2 * FIRST_OUTPUT_WAIT_MS));
    // RTMP_RECORD_MS of pictures sent, however long a busy machine takes.
    const long long llFirstSent = publisher.GetSentVideoCount();
    EXPECT_TRUE(WaitFor([&] { return publisher.GetSentVideoCount() >= llFirstSent + RTMP_RECORD_PICTURES; },
                        RECEIVE_WAIT_MS));
    pDriver->StopEncoder();
    server.Stop();

    const QStringList listFiles = server.GetRecordings();
    ASSERT_EQ(listFiles.size(), 1) << server.ReadLogs().toStdString();
    QString strOutput;
    EXPECT_TRUE(RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", listFiles.front(), "-f", "null", "-"},
                           &strOutput));
    EXPECT_TRUE(strOutput.trimmed().isEmpty()) << strOutput.toStdString();
    const QMap<QString, QString> mapProbe =
        Probe(listFiles.front(), "stream=codec_type,codec_name,width,height:format=duration,size");
    EXPECT_EQ(mapProbe.value("streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(mapProbe.value("streams.stream.0.width").toInt(), rtmp.nWidth);
    EXPECT_EQ(mapProbe.value("streams.stream.0.height").toInt(), rtmp.nHeight);
    EXPECT_EQ(mapProbe.value("streams.stream.1.codec_name"), "aac");
    const double dSeconds = mapProbe.value("format.duration").toDouble();
    EXPECT_GE(dSeconds, RTMP_RECORD_MS / 1000.0 * 0.75);
    const double dKbps = EncodedKbps(listFiles.front());
    const int nSetKbps = global.*rtmp.pnVideoKbps + rtmp.nAudioKbps;
    EXPECT_GE(dKbps, nSetKbps * 0.5) << dKbps << " kbit/s recorded, " << nSetKbps << " set";
    EXPECT_LE(dKbps, nSetKbps * 1.5) << dKbps << " kbit/s recorded, " << nSetKbps << " set";
}

void PrintTo(const RTMP_CASE &rtmp, std::ostream *pStream)
{
    *pStream << rtmp.pszName;
}

const RTMP_CASE RTMP_CASES[] = {
    {"mobile", MOBILE, 480, 272, &tagGlobalSettingInfo::nMobileBitrate, 64},
    {"poor", POOR, 800, 468, &tagGlobalSettingInfo::nPoorBitrate, 128},
};

INSTANTIATE_TEST_SUITE_P(Qualities, CChannelRtmpTest, ::testing::ValuesIn(RTMP_CASES),
                         [](const ::testing::TestParamInfo<RTMP_CASE> &info) { return info.param.pszName; });

} // namespace
