// One channel of the simulated card driven end to end: settings in the
// channel store, real packetisers on 127.0.0.1, the encoding pipeline on the
// software runtime and the audio encoder.
#include "driver_channel.h"
#include "ts_capture.h"

#include "app/global.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"
#include "media_samples.h"
#include "nginx_server.h"
#include "platform/mfx/mfx_fault.h"
#include "stream/ts/ts_types.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

typedef struct tagAudioFrameRecord {
    unsigned long lLength;
    uint64_t llTimeStampUs;
    uint64_t llWallUs;
    bool bSilent;
} AUDIO_FRAME_RECORD;

class CAudioFrameLog
{
public:
    static void OnFrame(const unsigned char *pBuffer, unsigned long lLength, uint64_t llTimeStampUs, void *pUser)
    {
        CAudioFrameLog *pThis = static_cast<CAudioFrameLog *>(pUser);
        const bool bSilent = std::all_of(pBuffer, pBuffer + lLength, [](unsigned char c) { return c == 0; });
        std::lock_guard<std::mutex> lock(pThis->m_Mutex);
        pThis->m_vecFrames.push_back({lLength, llTimeStampUs, WallUs(), bSilent});
    }
    std::vector<AUDIO_FRAME_RECORD> Get()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vecFrames;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vecFrames.size();
    }

private:
    std::mutex m_Mutex;
    std::vector<AUDIO_FRAME_RECORD> m_vecFrames;
};

class CDriverChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Channel.Open(MOBILE, H264));
        m_pDriver = m_Channel.GetDriver();
        QObject::connect(m_pDriver, &COneChannelProcess::emitSendLog,
                         [this](int nIndex, QStringList statusList, QStringList msgList) {
                             std::lock_guard<std::mutex> lock(m_LogMutex);
                             m_nLastLogIndex = nIndex;
                             m_LastStatusList = statusList;
                             m_LastMsgList = msgList;
                         });
    }

    void TearDown() override
    {
        m_Channel.Close();
        MfxFaultClear();
    }

    void ConfigureChannel(const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit)
    {
        ASSERT_TRUE(m_Channel.Configure(fnEdit));
    }

    void StartAudioDevice() { ASSERT_TRUE(m_Channel.StartAudioDevice()); }

    // How long the driver's stop took, in milliseconds.
    double StopEncoderMs()
    {
        const auto start = std::chrono::steady_clock::now();
        m_pDriver->StopEncoder();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    bool WaitForFrames(mfxU32 nFrames, int nTimeoutMs) { return m_Channel.WaitForFrames(nFrames, nTimeoutMs); }

    CDriverChannel m_Channel;
    COneChannelProcess *m_pDriver = nullptr;
    std::mutex m_LogMutex;
    int m_nLastLogIndex = -2;
    QStringList m_LastStatusList;
    QStringList m_LastMsgList;
};

TEST_F(CDriverChannelTest, ChannelWithoutOutputsDoesNotStart)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &) {});
    m_pDriver->StartEncoder();
    EXPECT_FALSE(m_pDriver->IsEncoderEnable());
    EXPECT_FALSE(m_pDriver->IsVideoThreadRunning());
    EXPECT_FALSE(m_pDriver->IsAudioThreadRunning());
    m_pDriver->StopEncoder(); // nothing to stop
    EXPECT_EQ(m_pDriver->GetSendLog(UDP_RTP).sendStatus, SEND_STATUS_INIT);
}

// Video and audio run from the card; UDP carries transport-stream packets to
// a real socket; stop joins every thread promptly and resets the status table
// without a signal.
TEST_F(CDriverChannelTest, RunsVideoAndAudioAndStopsPromptly)
{
    StartAudioDevice();
    CDatagramCapture receiver;
    ASSERT_TRUE(receiver.Start());
    ConfigureChannel([&](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = receiver.GetPort();
        info.bHttpEnable = true;
    });
    CAudioFrameLog audioLog;
    m_pDriver->SetAudioFrameHook(CAudioFrameLog::OnFrame, &audioLog);
    m_pDriver->StartEncoder();
    ASSERT_TRUE(m_pDriver->IsEncoderEnable());
    EXPECT_TRUE(m_pDriver->IsVideoThreadRunning());
    EXPECT_TRUE(m_pDriver->IsAudioThreadRunning());
    EXPECT_TRUE(m_pDriver->IsDetectTimerActive());
    EXPECT_NE(m_pDriver->GetTSEncapsulatorForHttp(), nullptr);
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        EXPECT_EQ(m_nLastLogIndex, 0);
        EXPECT_EQ(m_LastStatusList, QStringList({"-1", "-1", "1", "1"}));
        EXPECT_EQ(m_LastMsgList, QStringList({"", "", "Running ", "Running "}));
    }
    ASSERT_TRUE(WaitForFrames(10, 10000));
    EXPECT_TRUE(WaitFor([&] { return receiver.GetCount() > 0; }, 2000));
    for (const TIMED_DATAGRAM &datagram : receiver.Get()) {
        ASSERT_EQ(datagram.vecData.size(), static_cast<size_t>(TS_UDP_DATAGRAM_SIZE));
        EXPECT_EQ(datagram.vecData[0], 0x47);
    }
    ASSERT_TRUE(WaitFor([&] { return audioLog.Count() >= 5; }, 5000));
    for (const AUDIO_FRAME_RECORD &frame : audioLog.Get()) {
        EXPECT_EQ(frame.lLength, 4096u);
    }
    // The first reading primes the counters; the next one after more frames
    // reads a rate.
    m_pDriver->GetBitRate();
    ASSERT_TRUE(WaitForFrames(m_pDriver->GetEncodedFrameCount() + 5, 10000));
    EXPECT_GT(m_pDriver->GetBitRate(), 0);

    m_nLastLogIndex = -2;
    EXPECT_LT(StopEncoderMs(), PROMPT_STOP_MS);
    EXPECT_FALSE(m_pDriver->IsEncoderEnable());
    EXPECT_FALSE(m_pDriver->IsVideoThreadRunning());
    EXPECT_FALSE(m_pDriver->IsAudioThreadRunning());
    EXPECT_FALSE(m_pDriver->HasVideoEncoder());
    EXPECT_FALSE(m_pDriver->IsDetectTimerActive());
    for (SEND_CLIENT_INDEX index : {RTMP1, RTMP2, HTTP_SEND, UDP_RTP}) {
        EXPECT_EQ(m_pDriver->GetSendLog(index).sendStatus, SEND_STATUS_INIT);
        EXPECT_EQ(m_pDriver->GetSendLog(index).strMsg, QString());
    }
    EXPECT_EQ(m_nLastLogIndex, -2); // no signal at stop
    EXPECT_EQ(m_pDriver->GetBitRate(), 0);
}

// An output that cannot be opened is recorded with its text and closed; the
// channel encodes on and the other output runs.
TEST_F(CDriverChannelTest, FailedOutputIsReportedWhileTheChannelRuns)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = false; // RTP
        info.strUdpOrRtpIp = "not.an.address";
        info.nUdpOrRtpPort = 5000;
        info.bHttpEnable = true;
    });
    m_pDriver->StartEncoder();
    ASSERT_TRUE(m_pDriver->IsEncoderEnable());
    const tagLogInfo udp = m_pDriver->GetSendLog(UDP_RTP);
    EXPECT_EQ(udp.sendStatus, SEND_ERROR);
    EXPECT_EQ(udp.strMsg, QString("UDP or RTP initialize failed!"));
    EXPECT_EQ(m_pDriver->GetSendLog(HTTP_SEND).sendStatus, SEND_SUCCES);
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        EXPECT_EQ(m_LastStatusList, QStringList({"-1", "-1", "1", "2"}));
        EXPECT_EQ(m_LastMsgList, QStringList({"", "", "Running ", "UDP or RTP initialize failed!"}));
    }
    EXPECT_TRUE(WaitForFrames(5, 10000));
    EXPECT_TRUE(m_pDriver->IsVideoThreadRunning());
}

// A UdpTTL that no datagram can carry fails the UDP output with the value
// named; the channel encodes on, as with any failed output. The TTLs a
// datagram carries open it.
TEST_F(CDriverChannelTest, UdpTTLOutsideItsRangeFailsTheUdpOutputByName)
{
    const struct {
        int nTTL;
        SEND_STATUS enuStatus;
    } aCases[] = {{0, SEND_ERROR}, {256, SEND_ERROR}, {300, SEND_ERROR}, {-1, SEND_ERROR},
                  {1, SEND_SUCCES}, {255, SEND_SUCCES}};
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true; // UDP
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = 5000;
    });
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.nTTL);
        CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        GLOBAL_SETTING_INFO global;
        const bool bSaved = pStore->GetGlobalSettingInfo(&global) && [&] {
            global.nUdpTTL = c.nTTL;
            return pStore->SaveGlobalSettingInfo(global);
        }();
        CParseGlobalSettingConfig::DestoryInstance();
        ASSERT_TRUE(bSaved);
        m_pDriver->StartEncoder();
        EXPECT_TRUE(m_pDriver->IsEncoderEnable());
        const tagLogInfo udp = m_pDriver->GetSendLog(UDP_RTP);
        EXPECT_EQ(udp.sendStatus, c.enuStatus);
        if (SEND_ERROR == c.enuStatus) {
            const QString strTTL = QString("UDP TTL %1 invalid: UdpTTL must be 1 to 255! ").arg(c.nTTL);
            EXPECT_EQ(udp.strMsg, "UDP or RTP initialize failed! " + strTTL);
        }
        m_pDriver->StopEncoder();
    }
}

// An encoder whose frame count stops moving is restarted by the second
// watchdog tick that sees the same count; it then encodes again.
TEST_F(CDriverChannelTest, WatchdogRestartsStalledEncoder)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; });
    m_pDriver->StartEncoder();
    ASSERT_TRUE(WaitForFrames(3, 10000));
    m_pDriver->DetectEncodeError(); // a moving count never restarts
    ASSERT_TRUE(WaitForFrames(m_pDriver->GetEncodedFrameCount() + 2, 10000));
    EXPECT_EQ(m_pDriver->GetRestartCount(), 0);

    // The encoder fails hard: the encode loop ends and the count freezes.
    MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_UNKNOWN);
    mfxU32 nFrozen = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const mfxU32 nNow = m_pDriver->GetEncodedFrameCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            nFrozen = m_pDriver->GetEncodedFrameCount();
            return nFrozen == nNow;
        },
        5000));
    MfxFaultClear();
    ASSERT_GT(nFrozen, 0u);
    m_pDriver->DetectEncodeError(); // stores the count
    EXPECT_EQ(m_pDriver->GetRestartCount(), 0);
    m_pDriver->DetectEncodeError(); // same count: restart
    EXPECT_EQ(m_pDriver->GetRestartCount(), 1);
    EXPECT_TRUE(m_pDriver->IsEncoderEnable());
    EXPECT_TRUE(WaitForFrames(3, 10000));
}

// A channel that never produced a frame is left alone by the watchdog.
TEST_F(CDriverChannelTest, WatchdogIgnoresEncoderWithoutFrames)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; });
    MfxFaultSet("MFXVideoENCODE_Init", 1, MFX_ERR_UNSUPPORTED);
    m_pDriver->StartEncoder();
    ASSERT_TRUE(WaitFor([&] { return m_pDriver->HasVideoEncoder(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_pDriver->GetEncodedFrameCount(), 0u);
    m_pDriver->DetectEncodeError();
    m_pDriver->DetectEncodeError();
    EXPECT_EQ(m_pDriver->GetRestartCount(), 0);
    EXPECT_TRUE(m_pDriver->IsEncoderEnable());
}

// A change of the output frame rate restarts the channel at the next
// one-second reading; the reading before it never does.
TEST_F(CDriverChannelTest, OutputFrameRateChangeRestartsTheChannel)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; });
    m_pDriver->StartEncoder();
    ASSERT_TRUE(WaitForFrames(3, 10000));
    CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[0];
    ASSERT_EQ(pDevice->GetOutputVideoFrameRate(), 25);
    m_pDriver->GetBitRate();
    m_pDriver->GetBitRate();
    EXPECT_EQ(m_pDriver->GetRestartCount(), 0);
    m_Channel.GetRig().GetCard()->GetState().m_anSignalCode[0] = RES_720_P_60;
    ASSERT_TRUE(WaitFor([&] { return pDevice->GetOutputVideoFrameRate() == 30; }, 5000));
    m_pDriver->GetBitRate();
    EXPECT_EQ(m_pDriver->GetRestartCount(), 1);
    EXPECT_TRUE(m_pDriver->IsEncoderEnable());
    m_pDriver->GetBitRate();
    EXPECT_EQ(m_pDriver->GetRestartCount(), 1);
}

// A 1080i channel whose input turns 720p while it runs: the encoder keeps
// encoding (the placeholder at its picture size), so the watchdog sees its
// count move and leaves it alone; the channel restarts only where the output
// frame rate changed, at the next one-second reading.
TEST_F(CDriverChannelTest, InputFormatChangeKeepsEncodingUntilTheRateRestart)
{
    typedef struct {
        const char *pszName;
        unsigned nOutputFormat;
        int nToCode;
        int nRestarts;
    } FORMAT_CHANGE;
    const FORMAT_CHANGE aChanges[] = {
        {"1080i50 to 720p50 at 25 frames a second: no restart", OUTPUT_25_30, RES_720_P_50, 0},
        {"1080i50 to 720p60 at 50/60 frames a second: one restart", OUTPUT_50_60, RES_720_P_60, 1},
    };
    // The capture poller sees a new input within a few of its turns; the bound
    // only turns a hang into a failure.
    const int SIGNAL_WAIT_MS = ScaledForSanitizer(5000);
    m_Channel.Close();
    ASSERT_TRUE(m_Channel.Open(MOBILE, H264, INPUT_1080I_50_60));
    m_pDriver = m_Channel.GetDriver();
    CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[0];
    CSimCardState &state = m_Channel.GetRig().GetCard()->GetState();
    for (const FORMAT_CHANGE &change : aChanges) {
        SCOPED_TRACE(change.pszName);
        ConfigureChannel([&](CHANNEL_SETTING_INFO &info) {
            info.bHttpEnable = true;
            info.nOutputVideoFormat = change.nOutputFormat;
        });
        state.m_anSignalCode[0] = RES_1080_I_50;
        ASSERT_TRUE(WaitFor([&] { return pDevice->GetCaptureRes() == RES_1080_I_50; }, SIGNAL_WAIT_MS));
        m_pDriver->StartEncoder();
        // The rate before the change, read once the video thread runs its
        // pipeline (a reading before that records nothing); the first
        // reading after the previous case may restart the channel once.
        ASSERT_TRUE(WaitForFrames(3, 20000));
        m_pDriver->GetBitRate();
        ASSERT_TRUE(WaitForFrames(3, 20000));
        const int nRestarts = m_pDriver->GetRestartCount();
        m_pDriver->DetectEncodeError();
        state.m_anSignalCode[0] = change.nToCode;
        ASSERT_TRUE(WaitFor([&] { return pDevice->GetCaptureRes() == change.nToCode; }, SIGNAL_WAIT_MS));
        // The encoder goes on after the change.
        EXPECT_TRUE(WaitForFrames(m_pDriver->GetEncodedFrameCount() + 10, 20000)) << "the encoder stalled";
        m_pDriver->DetectEncodeError(); // a moving count: no restart
        EXPECT_EQ(m_pDriver->GetRestartCount(), nRestarts);
        m_pDriver->GetBitRate();
        EXPECT_EQ(m_pDriver->GetRestartCount(), nRestarts + change.nRestarts);
        EXPECT_TRUE(m_pDriver->IsEncoderEnable());
        EXPECT_TRUE(WaitForFrames(m_pDriver->GetEncodedFrameCount() + 3, 20000));
        m_pDriver->StopEncoder();
    }
}

// Without an audio device the audio thread fills in silence at once: zero
// samples, 4096 bytes, time stamps 21333 us apart, never ahead of the wall
// clock. (That it keeps the pace, one frame a period, is checked on the
// injected clock below: how far behind a busy machine lets it fall is not the
// program's.)
TEST_F(CDriverChannelTest, MuteFramesArePacedByTheWallClockWithoutAudioDevice)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; });
    CAudioFrameLog audioLog;
    m_pDriver->SetAudioFrameHook(CAudioFrameLog::OnFrame, &audioLog);
    // The silent spell begins after this, once the audio thread runs.
    const uint64_t llStartWall = WallUs();
    m_pDriver->StartEncoder();
    // A second of silence: far longer than a start takes, so that frames
    // given out all at once could not pass for paced ones.
    const int nFrames = 48;
    ASSERT_TRUE(WaitFor([&] { return audioLog.Count() >= static_cast<size_t>(nFrames); }, 20000));
    m_pDriver->StopEncoder();
    const std::vector<AUDIO_FRAME_RECORD> frames = audioLog.Get();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].lLength, MUTE_FRAME_BYTES);
        EXPECT_TRUE(frames[i].bSilent);
        if (i > 0) {
            EXPECT_EQ(frames[i].llTimeStampUs - frames[i - 1].llTimeStampUs, MUTE_FRAME_PERIOD_US);
        }
    }
    // Never ahead of the wall clock: frame n comes no sooner than n periods
    // after the spell began, and so after the start. (Measured from the start
    // rather than from the first frame: a first frame that reached the hook
    // late on a busy machine is followed by the next on time, which is no
    // fault.)
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].llWallUs - llStartWall, i * MUTE_FRAME_PERIOD_US) << "frame " << i;
    }
}

std::atomic<uint64_t> g_llTestClockUs{1000000};

uint64_t TestClockUs()
{
    return g_llTestClockUs.load();
}

// The silent frames follow the driver's clock, not the polling: with the
// clock held, one frame and no more; each period the clock moves, one more.
TEST_F(CDriverChannelTest, MuteFramesFollowTheInjectedClock)
{
    ConfigureChannel([](CHANNEL_SETTING_INFO &info) { info.bHttpEnable = true; });
    CAudioFrameLog audioLog;
    m_pDriver->SetAudioFrameHook(CAudioFrameLog::OnFrame, &audioLog);
    m_pDriver->SetClock(TestClockUs);
    m_pDriver->StartEncoder();
    ASSERT_TRUE(WaitFor([&] { return audioLog.Count() >= 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(audioLog.Count(), 1u);
    g_llTestClockUs += 3 * MUTE_FRAME_PERIOD_US;
    EXPECT_TRUE(WaitFor([&] { return audioLog.Count() >= 4; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(audioLog.Count(), 4u);
    m_pDriver->StopEncoder();
}

} // namespace

// RTMP on: the sender starts with the channel, the status shows it running,
// nginx records a stream that decodes as H.264 with audio, and stop joins the
// sender with the other threads.
TEST_F(CDriverChannelTest, PublishesRtmpToNginxAndStopsPromptly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CNginxServer server(dir.path() + "/nginx");
    ASSERT_TRUE(server.Start()) << "nginx with the RTMP module does not start";
    StartAudioDevice();
    ConfigureChannel([&](CHANNEL_SETTING_INFO &info) {
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = QString("127.0.0.1:%1/live/ch1").arg(server.GetPort());
    });
    m_pDriver->StartEncoder();
    ASSERT_TRUE(m_pDriver->IsEncoderEnable());
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(m_LogMutex);
            return m_LastMsgList.size() == SEND_CLIENT_NUM && m_LastMsgList[RTMP1] == "Running ";
        },
        15000));
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        EXPECT_EQ(m_nLastLogIndex, 0);
        EXPECT_EQ(m_LastStatusList, QStringList({"1", "-1", "-1", "-1"}));
    }
    EXPECT_EQ(m_pDriver->GetSendLog(RTMP1).sendStatus, SEND_SUCCES);
    EXPECT_TRUE(m_pDriver->IsRtmpSenderRunning());
    const CRtmpPublisher &publisher = m_pDriver->GetRtmpPublisher();
    ASSERT_TRUE(WaitFor([&] { return publisher.GetSentVideoCount() >= 30 && publisher.GetSentAudioCount() >= 30; },
                        15000))
        << publisher.GetSentVideoCount() << " video, " << publisher.GetSentAudioCount() << " audio";

    EXPECT_LT(StopEncoderMs(), PROMPT_STOP_MS);
    EXPECT_FALSE(m_pDriver->IsVideoThreadRunning());
    EXPECT_FALSE(m_pDriver->IsAudioThreadRunning());
    EXPECT_FALSE(m_pDriver->IsRtmpSenderRunning());
    EXPECT_FALSE(publisher.IsPublishing());
    EXPECT_FALSE(m_pDriver->HasVideoEncoder());
    EXPECT_EQ(m_pDriver->GetSendLog(RTMP1).sendStatus, SEND_STATUS_INIT);
    EXPECT_EQ(m_pDriver->GetSendLog(RTMP1).strMsg, QString());

    server.Stop();
    const QStringList listFiles = server.GetRecordings();
    ASSERT_EQ(listFiles.size(), 1) << server.ReadLogs().toStdString();
    QString strOutput;
    EXPECT_TRUE(RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                                       "csv=p=0", listFiles.front()},
                           &strOutput));
    const QStringList listStreams = strOutput.trimmed().split('\n');
    EXPECT_TRUE(listStreams.contains("h264,video")) << strOutput.toStdString();
    EXPECT_TRUE(listStreams.contains("aac,audio") || listStreams.contains("mp3,audio")) << strOutput.toStdString();
    EXPECT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-i", listFiles.front(), "-f", "null", "-"}, &strOutput));
    EXPECT_TRUE(strOutput.trimmed().isEmpty()) << strOutput.toStdString();
}
