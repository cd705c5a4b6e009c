// The RTMP sender against a real nginx with its RTMP module: what nginx
// records, reconnection, refused publishing, credentials and stopping.
#include "media_samples.h"
#include "nginx_server.h"
#include "rtmp_recording_check.h"
#include "rtmp_test_channel.h"
#include "rtmp_test_player.h"
#include "stream/rtmp/rtmp_address.h"
#include "stream/rtmp/rtmp_publisher.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
const int FRAME_RATE = 25;
const char RUNNING[] = "Running ";
const char CONNECT_FAILED[] = "Rtmp1 client connect falied! ";

typedef std::vector<tagMediaSample> CLIP;

struct tagClips {
    CLIP avc;
    CLIP hevc;
    CLIP aac48;
    CLIP aac44;
    CLIP mp3;
};

void SleepMs(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}
} // namespace

class RtmpNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir();
        ASSERT_TRUE(s_pDir->isValid());
        // For a look at the recordings and nginx's logs after the run.
        s_pDir->setAutoRemove(nullptr == getenv("KORVANE_KEEP_RTMP_TEST_DIR"));
        s_pServer = new CNginxServer(s_pDir->path() + "/nginx");
        ASSERT_TRUE(s_pServer->Start()) << "nginx with the RTMP module does not start";
        s_pClips = new tagClips;
        tagVideoClipParams clip;
        clip.nFrames = 100;
        ASSERT_TRUE(MakeVideoClip(s_pDir->path(), clip, s_pClips->avc));
        clip.enuCodec = H265;
        ASSERT_TRUE(MakeVideoClip(s_pDir->path(), clip, s_pClips->hevc));
        ASSERT_TRUE(MakeAudioClip(s_pDir->path(), true, 48000, 5.0, s_pClips->aac48));
        ASSERT_TRUE(MakeAudioClip(s_pDir->path(), true, 44100, 5.0, s_pClips->aac44));
        ASSERT_TRUE(MakeAudioClip(s_pDir->path(), false, 48000, 5.0, s_pClips->mp3));
    }

    static void TearDownTestSuite()
    {
        delete s_pServer;
        s_pServer = nullptr;
        delete s_pClips;
        s_pClips = nullptr;
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, s_pServer);
        ASSERT_TRUE(s_pServer->Start());
    }

    static tagRtmpPublishSetting Setting(const QString &strStream, CODEC_ID enuCodec, bool bAAC,
                                         unsigned int nDelay = 0)
    {
        tagRtmpPublishSetting setting;
        setting.nChannelIndex = 2;
        setting.strRtmpAddr = QString("127.0.0.1:%1/live/%2").arg(s_pServer->GetPort()).arg(strStream);
        setting.nRtmpAudioDelay = nDelay;
        setting.enuCodec = enuCodec;
        setting.bAAC = bAAC;
        setting.nVideoWidth = 320;
        setting.nVideoHeight = 240;
        return setting;
    }

    // Starts publishing the channel and waits until it reads "Running ".
    static ::testing::AssertionResult Publish(CRtmpPublisher &publisher, CTestRtmpChannel &channel,
                                              const tagRtmpPublishSetting &setting)
    {
        if (!publisher.Start(&channel, setting, channel.GetVideoRing(), channel.GetAudioRing()))
            return ::testing::AssertionFailure() << "the sender thread does not start";
        if (!channel.WaitForStatus(RUNNING, 1, 5000))
            return ::testing::AssertionFailure() << "not running after 5 s";
        return ::testing::AssertionSuccess();
    }

    // The newest recording of a stream, once nginx has closed it.
    static QString Recording(const QString &strStream, int nNewest = 0)
    {
        QStringList listFiles;
        for (const QString &strFile : s_pServer->GetRecordings()) {
            if (strFile.section('/', -1).startsWith(strStream + "-"))
                listFiles << strFile;
        }
        return listFiles.size() > nNewest ? listFiles[listFiles.size() - 1 - nNewest] : QString();
    }

    static QTemporaryDir *s_pDir;
    static CNginxServer *s_pServer;
    static tagClips *s_pClips;
};

QTemporaryDir *RtmpNginx::s_pDir = nullptr;
CNginxServer *RtmpNginx::s_pServer = nullptr;
tagClips *RtmpNginx::s_pClips = nullptr;

TEST_F(RtmpNginx, RecordingCarriesHeadersFramesAndDelayedAudio)
{
    struct {
        const char *pszStream;
        CODEC_ID enuCodec;
        const CLIP *pAudio;
        bool bAAC;
        int nRate;
        unsigned int nDelayMs;
        int nDelayFrames;
    } const aCases[] = {
        {"avc_aac48", H264, &s_pClips->aac48, true, 48000, 0, 0},
        {"avc_aac44_delay", H264, &s_pClips->aac44, true, 44100, 100, 2},
        {"avc_mp3_delay", H264, &s_pClips->mp3, false, 48000, 200, 6},
        {"hevc_aac48", H265, &s_pClips->aac48, true, 48000, 0, 0},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszStream);
        const CLIP &video = H265 == c.enuCodec ? s_pClips->hevc : s_pClips->avc;
        CRtmpTestPlayer player;
        ASSERT_TRUE(player.Start(QString("rtmp://127.0.0.1:%1/live/%2").arg(s_pServer->GetPort()).arg(c.pszStream)));
        std::vector<ULONG> vecWrittenVideoDts;
        {
            CTestRtmpChannel channel(video, *c.pAudio, FRAME_RATE);
            CRtmpPublisher publisher;
            ASSERT_TRUE(Publish(publisher, channel, Setting(c.pszStream, c.enuCodec, c.bAAC, c.nDelayMs)));
            SleepMs(2500);
            EXPECT_TRUE(publisher.IsPublishing());
            publisher.Stop();
            EXPECT_FALSE(publisher.IsPublishing());
            EXPECT_EQ(0, channel.GetRefusedCount());
            EXPECT_GT(publisher.GetSentVideoCount(), 30);
            vecWrittenVideoDts = channel.GetWrittenVideoDts();
        }
        SleepMs(300);
        CFlvReader live;
        ASSERT_TRUE(live.Parse(player.Stop())) << live.GetError();
        tagRecordingExpectation expectLive;
        expectLive.enuCodec = c.enuCodec;
        expectLive.bAAC = c.bAAC;
        expectLive.nAudioSampleRate = c.nRate;
        expectLive.nAudioDelayFrames = c.nDelayFrames;
        expectLive.vecWrittenVideoDts = vecWrittenVideoDts;
        expectLive.bLiveStream = true;
        {
            SCOPED_TRACE("live");
            CheckFlvTags(live.GetTags(), expectLive, video, *c.pAudio);
        }
        const QString strFile = Recording(c.pszStream);
        ASSERT_FALSE(strFile.isEmpty());
        tagRecordingExpectation expect;
        expect.enuCodec = c.enuCodec;
        expect.bAAC = c.bAAC;
        expect.nAudioSampleRate = c.nRate;
        expect.nAudioDelayFrames = c.nDelayFrames;
        expect.vecWrittenVideoDts = vecWrittenVideoDts;
        CheckRecording(strFile, expect, video, *c.pAudio);

        if (H264 == c.enuCodec) {
            QString strOutput;
            EXPECT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-i", strFile, "-f", "null", "-"}, &strOutput));
            EXPECT_TRUE(strOutput.trimmed().isEmpty()) << strOutput.toStdString();
            EXPECT_TRUE(RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width,height", "-of", "csv=p=0", strFile},
                                   &strOutput));
            EXPECT_EQ("h264,320,240", strOutput.trimmed().toStdString());
        }
    }
}

// The audio of a channel's first second comes once its hold-back has
// settled, after the first key frame: the connection starts at the next key
// frame, whose picture the audio covers, so the audio starts with the video.
TEST_F(RtmpNginx, ConnectionStartsAtTheFirstKeyFrameItsAudioCovers)
{
    const ULONG AUDIO_FROM = 90000 * 13 / 10; // 1.3 s; key frames every second
    CTestRtmpChannel channel(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
    channel.SetStartTimes(10 * 90000, AUDIO_FROM);
    {
        CRtmpPublisher publisher;
        ASSERT_TRUE(Publish(publisher, channel, Setting("late_audio", H264, true)));
        SleepMs(3500);
        publisher.Stop();
    }
    SleepMs(300);
    const QString strFile = Recording("late_audio");
    ASSERT_FALSE(strFile.isEmpty());
    CFlvReader reader;
    ASSERT_TRUE(reader.ReadFile(strFile.toStdString())) << reader.GetError();
    int64_t llFirstVideoPts = -1;
    int64_t llFirstAudio = -1;
    for (const FLV_TAG &tag : reader.GetTags()) {
        FLV_VIDEO_INFO video;
        FLV_AUDIO_INFO audio;
        if (CFlvReader::ParseVideo(tag, &video) && 1 == video.nPacketType && llFirstVideoPts < 0) {
            EXPECT_EQ(1, video.nFrameType);
            llFirstVideoPts = tag.dwTimeStamp + video.nCTOffset;
        } else if (CFlvReader::ParseAudio(tag, &audio) && 0 != audio.nPacketType && llFirstAudio < 0) {
            llFirstAudio = tag.dwTimeStamp;
        }
    }
    ASSERT_GE(llFirstVideoPts, 0);
    ASSERT_GE(llFirstAudio, 0);
    // Audio from the first picture on: at most half an AAC frame before it,
    // less than one frame after it.
    EXPECT_GE(llFirstAudio - llFirstVideoPts, -11);
    EXPECT_LE(llFirstAudio - llFirstVideoPts, 22);
}

TEST_F(RtmpNginx, ServerRestartResumesWithHeadersAndKeyFrame)
{
    CTestRtmpChannel channel(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
    CRtmpPublisher publisher;
    ASSERT_TRUE(Publish(publisher, channel, Setting("restart", H264, true)));
    SleepMs(1500);
    // Down long enough for one refused attempt in between.
    s_pServer->Stop(false);
    SleepMs(5500);
    ASSERT_TRUE(s_pServer->Start());
    const auto restarted = std::chrono::steady_clock::now();
    // A viewer of the restarted server sees the new connection from its start.
    CRtmpTestPlayer player;
    ASSERT_TRUE(player.Start(QString("rtmp://127.0.0.1:%1/live/restart").arg(s_pServer->GetPort())));
    const bool bResumed = channel.WaitForStatus(RUNNING, 2, 10000);
    if (!bResumed) {
        for (const tagStatusEntry &entry : channel.GetStatus())
            ADD_FAILURE() << (entry.time - restarted).count() / 1000000 << " ms: " << entry.strMsg.toStdString();
    }
    ASSERT_TRUE(bResumed) << "publishing did not resume";
    SleepMs(2000);
    publisher.Stop();
    EXPECT_EQ(0, channel.GetRefusedCount());
    CFlvReader live;
    ASSERT_TRUE(live.Parse(player.Stop())) << live.GetError();
    {
        SCOPED_TRACE("live after the restart");
        tagRecordingExpectation expect;
        expect.bCompareAudioPayloads = false;
        expect.bLiveStream = true;
        CheckFlvTags(live.GetTags(), expect, s_pClips->avc, s_pClips->aac48);
    }

    std::vector<std::chrono::steady_clock::time_point> vecAttempts;
    std::chrono::steady_clock::time_point resumed;
    bool bFailureSeen = false;
    for (const tagStatusEntry &entry : channel.GetStatus()) {
        if (RUNNING == entry.strMsg || CONNECT_FAILED == entry.strMsg)
            vecAttempts.push_back(entry.time);
        if (RUNNING == entry.strMsg)
            resumed = entry.time;
        bFailureSeen |= CONNECT_FAILED == entry.strMsg;
        EXPECT_NE(SEND_SUCCES == entry.sendStatus, entry.sendStatus == SEND_ERROR);
    }
    EXPECT_TRUE(bFailureSeen);
    ASSERT_GE(vecAttempts.size(), 3u);
    for (size_t i = 1; i < vecAttempts.size(); ++i)
        EXPECT_GE(vecAttempts[i] - vecAttempts[i - 1], std::chrono::milliseconds(4000)) << "attempt " << i;
    EXPECT_LE(resumed - restarted, std::chrono::seconds(10));
    EXPECT_EQ(publisher.GetConnectCount(), 2);

    SleepMs(300);
    for (int nNewest : {0, 1}) {
        SCOPED_TRACE(nNewest);
        const QString strFile = Recording("restart", nNewest);
        ASSERT_FALSE(strFile.isEmpty());
        tagRecordingExpectation expect;
        expect.bCompareAudioPayloads = false;
        CheckRecording(strFile, expect, s_pClips->avc, s_pClips->aac48);
    }
}

TEST_F(RtmpNginx, RefusedPublishNeverReadsAsRunning)
{
    CTestRtmpChannel first(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
    CRtmpPublisher firstPublisher;
    ASSERT_TRUE(Publish(firstPublisher, first, Setting("taken", H264, true)));

    CTestRtmpChannel second(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
    CRtmpPublisher secondPublisher;
    ASSERT_TRUE(secondPublisher.Start(&second, Setting("taken", H264, true), second.GetVideoRing(),
                                      second.GetAudioRing()));
    ASSERT_TRUE(second.WaitForStatus(CONNECT_FAILED, 1, 8000));
    SleepMs(1000);
    EXPECT_FALSE(secondPublisher.IsPublishing());
    EXPECT_EQ(0, secondPublisher.GetConnectCount());
    for (const tagStatusEntry &entry : second.GetStatus())
        EXPECT_NE(QString(RUNNING), entry.strMsg);
    EXPECT_TRUE(firstPublisher.IsPublishing());
    secondPublisher.Stop();
    firstPublisher.Stop();
}

// An address no server can be reached at is refused before any connection,
// with the address error rather than a connection failure.
TEST_F(RtmpNginx, AnInvalidAddressIsRefusedWithoutConnecting)
{
    const QString strPort = QString::number(s_pServer->GetPort());
    for (const QString &strAddress : {QString("127.0.0.1:99999/live/a"), QString("127.0.0.1:-1/live/a"),
                                      ":" + strPort + "/live/a", "user:pw@:" + strPort + "/live/a"}) {
        SCOPED_TRACE(strAddress.toStdString());
        CTestRtmpChannel channel(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
        tagRtmpPublishSetting setting = Setting("refused", H264, true);
        setting.strRtmpAddr = strAddress;
        CRtmpPublisher publisher;
        ASSERT_TRUE(publisher.Start(&channel, setting, channel.GetVideoRing(), channel.GetAudioRing()));
        EXPECT_TRUE(channel.WaitForStatus("Rtmp1 url is invalid! ", 1, 5000));
        publisher.Stop();
        EXPECT_EQ(0, publisher.GetConnectAttemptCount());
        for (const tagStatusEntry &entry : channel.GetStatus())
            EXPECT_NE(QString(CONNECT_FAILED), entry.strMsg);
    }
}

TEST_F(RtmpNginx, CredentialsAndLongAddressesConnectWithoutShowingThePassword)
{
    const QString strPassword = "pw:s3cr@t";
    const QString strLongStream = QString("long_stream_name_").repeated(5);
    struct {
        QString strUserInfo;
        QString strStream;
    } const aCases[] = {
        {"publisher:" + strPassword + "@", "credstream"},
        {"publisher:" + strPassword + "@", strLongStream},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.strStream.toStdString());
        CTestRtmpChannel channel(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
        tagRtmpPublishSetting setting = Setting(c.strStream, H264, true);
        setting.strRtmpAddr = c.strUserInfo + setting.strRtmpAddr;
        const QString strDisplay = RtmpAddressForDisplay(setting.strRtmpAddr);
        EXPECT_GT(QString("rtmp://" + setting.strRtmpAddr).size() +
                      QString(" flashver=FMLE/3.0\\20(compatible;\\20FMSc/1.0) pubUser=publisher pubPasswd=").size(),
                  99);
        CRtmpPublisher publisher;
        ASSERT_TRUE(Publish(publisher, channel, setting));
        SleepMs(1200);
        EXPECT_TRUE(publisher.IsPublishing());
        EXPECT_GT(publisher.GetSentVideoCount(), 5);
        publisher.Stop();
        SleepMs(300);
        EXPECT_FALSE(Recording(c.strStream).isEmpty());

        const QString strLogs = s_pServer->ReadLogs();
        EXPECT_TRUE(strLogs.contains("flashver='FMLE/3.0 (compatible; FMSc/1.0)'"));
        EXPECT_TRUE(strLogs.contains("name='" + c.strStream + "'"));
        EXPECT_FALSE(strLogs.contains("s3cr")) << "password in the server's logs";
        EXPECT_FALSE(strDisplay.contains("s3cr"));
        EXPECT_FALSE(strDisplay.contains("publisher"));
        EXPECT_TRUE(strDisplay.endsWith("/live/" + c.strStream));
        for (const tagStatusEntry &entry : channel.GetStatus())
            EXPECT_FALSE(entry.strMsg.contains("s3cr") || entry.strMsg.contains("127.0.0.1"));
    }
}

// A server that accepts the connection but never answers: the handshake
// blocks, and Stop must still return at once.
TEST_F(RtmpNginx, StopReturnsWhileTheServerStalls)
{
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(nListen, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    ASSERT_EQ(0, bind(nListen, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(nListen, 4));
    ASSERT_EQ(0, getsockname(nListen, reinterpret_cast<sockaddr *>(&address), &nLength));

    CTestRtmpChannel channel(s_pClips->avc, s_pClips->aac48, FRAME_RATE);
    tagRtmpPublishSetting setting = Setting("stalled", H264, true);
    setting.strRtmpAddr = QString("127.0.0.1:%1/live/stalled").arg(ntohs(address.sin_port));
    CRtmpPublisher publisher;
    ASSERT_TRUE(publisher.Start(&channel, setting, channel.GetVideoRing(), channel.GetAudioRing()));
    for (int i = 0; i < 200 && 0 == publisher.GetConnectAttemptCount(); ++i)
        SleepMs(10);
    SleepMs(300);
    const auto before = std::chrono::steady_clock::now();
    publisher.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(publisher.IsPublishing());
    for (const tagStatusEntry &entry : channel.GetStatus())
        EXPECT_NE(QString(RUNNING), entry.strMsg);
    close(nListen);
}
