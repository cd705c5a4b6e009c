// Encoding as the operator runs it: two channels (UDP and HTTP) started by
// auto start one after the other with the GOP-based pause between them, the
// HTTP server after the last; stop and start again with the buttons; a
// channel without a usable input does not hold back the next; a channel
// started while its encoder is slowed down sends its audio in time once the
// encoder has caught up; every audio frame reaches the stream while the
// audio encoder thread is held up now and then.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"
#include "e2e/thread_pause.h"
#include "tools/tscheck/ts_check_timing.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The start and stop buttons as the style places them (their centres).
const QPoint START_BUTTON(675 + 25, 430 + 10);
const QPoint STOP_BUTTON(728 + 25, 430 + 10);
// The GOP of the second channel: its start waits 5 ms per picture after the
// first channel's encoder came up.
const int SECOND_CHANNEL_GOP = 300;

// Sets the GOP of one channel in the encoder parameter template the program
// makes its parameter file from at start.
bool SetTemplateGop(CE2EProgram &program, int nChannelNum, int nGop)
{
    const QString strFile = program.FilePath("config/encoder_parameter_config_h264_cbr.xml");
    QFile file(strFile);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return false;
    file.close();
    bool bSet = false;
    for (QDomElement channel = doc.documentElement().firstChildElement("channel"); !channel.isNull();
         channel = channel.nextSiblingElement("channel")) {
        if (channel.firstChildElement("num").text().toInt() != nChannelNum)
            continue;
        QDomElement gop = channel.firstChildElement("goppicsize");
        gop.replaceChild(doc.createTextNode(QString::number(nGop)), gop.firstChild());
        bSet = true;
    }
    if (!bSet || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    doc.save(stream, 4);
    return true;
}

bool SendUdpTo(CE2EProgram &program, int nChannelNum, unsigned int nPort)
{
    return program.SetChannelSetting(nChannelNum, "quality", "6") &&
           program.SetChannelSetting(nChannelNum, "udpRtpEnable", "1") &&
           program.SetChannelSetting(nChannelNum, "udpRtpAddr", "1") &&
           program.SetChannelSetting(nChannelNum, "udpRtpIp", "127.0.0.1") &&
           program.SetChannelSetting(nChannelNum, "udpRtpPort", QString::number(nPort));
}

bool ServeHttp(CE2EProgram &program, int nChannelNum, const QString &strName, unsigned int nPort)
{
    return program.SetChannelSetting(nChannelNum, "quality", "6") &&
           program.SetChannelSetting(nChannelNum, "httpEnable", "1") &&
           program.SetChannelSetting(nChannelNum, "httpUrlChannelName", strName) &&
           program.SetGlobalSetting("HttpServerPort", QString::number(nPort));
}

// A UDP stream from what has been caught so far (from the stream's start,
// with its first key frame) and three seconds more, read by ffprobe.
QStringList ProbeUdp(CE2EProgram &program, CUdpCatcher &catcher)
{
    QThread::msleep(3000);
    const QString strFile = program.FilePath("udp.ts");
    return WriteBytes(strFile, catcher.Take()) ? ProbeCodecs(strFile) : QStringList();
}

QStringList ProbeHttp(CE2EProgram &program, unsigned int nPort, const QString &strName)
{
    const QString strFile = program.FilePath("http.ts");
    const QByteArray data = FetchWithCurl(QString("http://127.0.0.1:%1/%2").arg(nPort).arg(strName), strFile, 3);
    return data.isEmpty() ? QStringList() : ProbeCodecs(strFile);
}

const QStringList H264_AAC = {"aac", "h264"};

// The time one AAC frame (1024 samples at 48 kHz) plays, which is also what
// one PCM block of the card holds, and one picture of the channel (25 a
// second).
const double AUDIO_FRAME_MS = 1024 * 1000.0 / 48000;
const double PICTURE_MS = 40;

// The first audio (or other) stream of the report's programs; nullptr when
// there is none.
const TS_STREAM_TIMING *FindStream(const TS_CHECK_REPORT &report, bool bAudio)
{
    for (const auto &timing : report.mapPrograms) {
        for (const auto &stream : timing.second.mapStreams) {
            if (IsAudioStreamType(stream.second.nStreamType) == bAudio)
                return &stream.second;
        }
    }
    return nullptr;
}

// Checks a stretch of channel nChannelNum's stream with our TS checker: no
// structural error, one program, and no audio frame missing beyond the blocks
// the simulated card itself lost on the channel's audio input (a busy
// machine's doing, not the program's). Returns the program's audio stream;
// nullptr, with a failure, when there is none.
const TS_STREAM_TIMING *CheckChannelStream(const QByteArray &data, const CE2EProgram &program, int nChannelNum,
                                           TS_CHECK_REPORT *pReport)
{
    EXPECT_TRUE(CheckTransportStream(reinterpret_cast<const uint8_t *>(data.constData()),
                                     static_cast<size_t>(data.size()), pReport))
        << FormatTSCheckReport(*pReport);
    EXPECT_LE(pReport->MissingAudioFrameCount(), program.DroppedAudioBlocks().value(nChannelNum - 1))
        << FormatTSCheckReport(*pReport);
    EXPECT_EQ(pReport->mapPrograms.size(), 1u) << FormatTSCheckReport(*pReport);
    const TS_STREAM_TIMING *pAudio = FindStream(*pReport, true);
    EXPECT_NE(pAudio, nullptr) << "no audio stream\n" << FormatTSCheckReport(*pReport);
    return pAudio;
}

class CEncodingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.IsReady());
        ASSERT_TRUE(m_program.SetGlobalSetting("AutoStartEnable", "1"));
        m_nHttpPort = FreeLocalPort(SOCK_STREAM);
        ASSERT_NE(m_nHttpPort, 0u);
        ASSERT_NE(m_udp.Port(), 0u);
        ASSERT_TRUE(SendUdpTo(m_program, 1, m_udp.Port()));
        ASSERT_TRUE(ServeHttp(m_program, 2, "two", m_nHttpPort));
        ASSERT_TRUE(SetTemplateGop(m_program, 2, SECOND_CHANNEL_GOP));
    }

    CE2EProgram m_program;
    CUdpCatcher m_udp;
    unsigned int m_nHttpPort = 0;
};

} // namespace

TEST_F(CEncodingTest, AutoStartRunsBothChannelsInTurnAndTheHttpServerAfterTheLast)
{
    ASSERT_TRUE(m_program.Start());
    ASSERT_TRUE(m_udp.WaitForData(CE2EProgram::DefaultTimeoutMs() * 2));
    // The server comes after the second channel's start; each channel's
    // stream begins at its first key frame once its audio has settled, so
    // the datagrams' arrival says nothing about when the encoders started.
    ASSERT_NE(WaitForListener(m_nHttpPort, CE2EProgram::DefaultTimeoutMs() * 2), 0);

    EXPECT_EQ(ProbeUdp(m_program, m_udp), H264_AAC);
    EXPECT_EQ(ProbeHttp(m_program, m_nHttpPort, "two"), H264_AAC);
}

TEST_F(CEncodingTest, StopStopsBothChannelsAndStartRunsThemAgain)
{
    ASSERT_TRUE(m_program.Start());
    ASSERT_TRUE(m_program.WaitForStartUp());
    ASSERT_TRUE(m_udp.WaitForData(CE2EProgram::DefaultTimeoutMs() * 2));
    ASSERT_NE(WaitForListener(m_nHttpPort, CE2EProgram::DefaultTimeoutMs() * 2), 0);

    ASSERT_TRUE(m_program.Click(STOP_BUTTON.x(), STOP_BUTTON.y()));
    EXPECT_TRUE(m_udp.WaitForQuiet(1000, CE2EProgram::DefaultTimeoutMs()));
    m_udp.Take();
    EXPECT_EQ(WaitForListener(m_nHttpPort, 500), 0) << "the HTTP server is gone";

    const int64_t llStart = MonotonicMs();
    ASSERT_TRUE(m_program.Click(START_BUTTON.x(), START_BUTTON.y()));
    EXPECT_NE(WaitForListener(m_nHttpPort, CE2EProgram::DefaultTimeoutMs() * 2), 0);
    EXPECT_TRUE(m_udp.WaitForDataAfter(llStart, CE2EProgram::DefaultTimeoutMs() * 2));
    EXPECT_EQ(ProbeUdp(m_program, m_udp), H264_AAC);
    EXPECT_EQ(ProbeHttp(m_program, m_nHttpPort, "two"), H264_AAC);
}

TEST(Encoding, ChannelWithoutUsableInputDoesNotHoldBackTheNext)
{
    // Channel 3 comes between the two: without a signal (a placeholder is
    // encoded), or without any usable input (its encoder never comes up).
    for (const char *pszSignal : {"signal3=0\n", "signal3=-1\n"}) {
        CE2EProgram program;
        ASSERT_TRUE(program.IsReady());
        ASSERT_TRUE(program.SetGlobalSetting("AutoStartEnable", "1"));
        CUdpCatcher third;
        CUdpCatcher fourth;
        ASSERT_TRUE(SendUdpTo(program, 3, third.Port()));
        ASSERT_TRUE(SendUdpTo(program, 4, fourth.Port()));
        ASSERT_TRUE(program.WriteCardControl(pszSignal));
        ASSERT_TRUE(program.Start());
        EXPECT_TRUE(fourth.WaitForData(CE2EProgram::DefaultTimeoutMs() * 2)) << pszSignal;
        EXPECT_EQ(ProbeUdp(program, fourth), H264_AAC) << pszSignal;
    }
}

// A start on a busy machine: for its first seconds the channel's encoder
// takes 300 ms over each picture (the software runtime's slow start), so
// the pictures leave it more than a second after their capture, and the
// audio's hold-back, measured then, is that large. Once the encoder keeps
// pace again, the hold-back must follow the video's real lag: the audio
// then reaches the receiver ahead of its time, as our TS checker reads it
// against the stream's PCRs.
TEST(Encoding, AudioLeadsItsTimeOnceASlowStartIsOver)
{
    const int JUDGED_MS = 6000;
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.SetGlobalSetting("AutoStartEnable", "1"));
    CUdpCatcher udp;
    ASSERT_TRUE(SendUdpTo(program, 1, udp.Port()));
    QProcessEnvironment env;
    env.insert("KORVANE_MFX_SLOW_START", "300:4");
    ASSERT_TRUE(program.Start(env));
    ASSERT_TRUE(program.WaitForOutput("software media runtime: slow start, 300 ms", CE2EProgram::DefaultTimeoutMs()));
    // The stream begins once the audio has settled, at a key frame; the
    // first three seconds from there are the recovery.
    ASSERT_TRUE(udp.WaitForData(CE2EProgram::DefaultTimeoutMs() * 2));
    QThread::msleep(3000);
    udp.Take();
    QThread::msleep(JUDGED_MS);
    const QByteArray data = udp.Take();

    TS_CHECK_REPORT report;
    const TS_STREAM_TIMING *pAudio = CheckChannelStream(data, program, 1, &report);
    ASSERT_NE(pAudio, nullptr);
    // Six seconds of AAC are about 280 frames.
    EXPECT_GT(pAudio->nUnits, 100) << FormatTSCheckReport(report);
    EXPECT_GE(pAudio->llMinLeadTicks, 0) << FormatTSCheckReport(report);
}

// Holds of the channel's audio encoder thread, each followed by a run: every
// hold is longer than a PCM block and well within the blocks the capture side
// keeps waiting for the encoder (a ring of about 0.6 s, of which 24 blocks,
// about 0.5 s, may wait).
typedef struct tagEncoderHold {
    int nHoldMs;
    int nRunMs;
} ENCODER_HOLD;
const ENCODER_HOLD ENCODER_HOLDS[] = {{40, 400}, {80, 600}, {160, 500}, {250, 450}};
const int ENCODER_HOLD_ROUNDS = 3;

// A busy machine keeps the audio encoder thread off the processor now and
// then, longer than a block lasts: the blocks captured meanwhile wait for it,
// and once it runs again it encodes every one of them, in turn. So the stream
// lacks no audio frame beyond those the card itself lost.
TEST(Encoding, EveryAudioFrameReachesTheStreamWhileTheAudioEncoderIsHeldUp)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.SetGlobalSetting("AutoStartEnable", "1"));
    CUdpCatcher udp;
    ASSERT_TRUE(SendUdpTo(program, 1, udp.Port()));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(udp.WaitForData(CE2EProgram::DefaultTimeoutMs() * 2));
    // The channel's first seconds are its start, not judged here.
    QThread::msleep(2000);
    const pid_t nTid =
        WaitForThreadNamed(static_cast<pid_t>(program.Pid()), "aenc-ch1", CE2EProgram::DefaultTimeoutMs());
    ASSERT_NE(nTid, 0) << "no audio encoder thread";
    udp.Take();
    int nHolds = 0;
    {
        CThreadPause encoder(nTid);
        ASSERT_TRUE(encoder.IsSeized());
        for (int nRound = 0; nRound < ENCODER_HOLD_ROUNDS; ++nRound) {
            for (const ENCODER_HOLD &hold : ENCODER_HOLDS) {
                encoder.Pause(hold.nHoldMs);
                encoder.Run(hold.nRunMs);
            }
        }
        nHolds = encoder.GetPauseCount();
    }
    // The frames of the last hold on their way out.
    QThread::msleep(1000);
    const QByteArray data = udp.Take();

    const int nPlannedHolds = ENCODER_HOLD_ROUNDS * static_cast<int>(std::size(ENCODER_HOLDS));
    EXPECT_EQ(nHolds, nPlannedHolds) << "holds that took effect";
    TS_CHECK_REPORT report;
    const TS_STREAM_TIMING *pAudio = CheckChannelStream(data, program, 1, &report);
    ASSERT_NE(pAudio, nullptr);
    const TS_STREAM_TIMING *pVideo = FindStream(report, false);
    ASSERT_NE(pVideo, nullptr) << FormatTSCheckReport(report);
    // About the audio frames the time the pictures caught with them last
    // holds (the stream's time, not the wall clock's: the datagrams' delay
    // may change while they are caught).
    EXPECT_GE(pAudio->nUnits, static_cast<int>(pVideo->nUnits * PICTURE_MS / AUDIO_FRAME_MS * 3 / 4))
        << FormatTSCheckReport(report);
    RecordProperty("holds", nHolds);
    RecordProperty("pictures", pVideo->nUnits);
    RecordProperty("audio_units", pAudio->nUnits);
    RecordProperty("missing_audio_frames", report.MissingAudioFrameCount());
    RecordProperty("card_dropped_audio_blocks", program.DroppedAudioBlocks().value(0));
}
