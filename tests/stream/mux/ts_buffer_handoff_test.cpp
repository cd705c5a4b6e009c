// The encoders' hand-off into the multiplex pools: only when the card has the
// output, the output is switched on and the pools exist, also while the
// sender creates and deletes them; and a channel of the
// simulated card with its audio encoder fills pools n and n + 8 with a stream
// that our checker and ffprobe read as that channel's video and audio.
#include "ts_buffer_test_support.h"

#include "sanitizer_slowdown.h"

#include "encode/audio/audio_test_support.h"
#include "encode/pipeline/task_card_multiplex.h"
#include "encode/pipeline/task_pool.h"
#include "stream/mux/send_ts.h"
#include "tools/channel_encode/channel_rig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// The process-wide state the hand-off reads, restored after each test.
class CMultiplexGlobals
{
  public:
    CMultiplexGlobals()
        : m_bOldSupport(g_bIsSupportTSOutput), m_nOldFPGAVersion(g_nFPGAVersion), m_pOldBuffer(g_pTSBuffer)
    {
    }
    ~CMultiplexGlobals()
    {
        g_bIsSupportTSOutput = m_bOldSupport;
        g_nFPGAVersion = m_nOldFPGAVersion;
        UsePools(m_pOldBuffer);
    }
    // The pools the encoders write into, as the multiplex sender attaches its own.
    void UsePools(CTSBuffer *pBuffer)
    {
        g_pTSBuffer = pBuffer;
        g_CardMultiplexSink.Attach(pBuffer);
    }

  private:
    bool m_bOldSupport;
    uint32_t m_nOldFPGAVersion;
    CTSBuffer *m_pOldBuffer;
};

// An encoded frame as the task pool holds it.
class CEncodedFrame
{
  public:
    CEncodedFrame(mfxU32 nLength, mfxU64 lPts, mfxI64 lDts, mfxU16 FrameType) : m_vecData(nLength + 16, 0x3C)
    {
        std::memset(&m_bs, 0, sizeof(m_bs));
        m_bs.Data = m_vecData.data();
        m_bs.DataOffset = 16;
        m_bs.DataLength = nLength;
        m_bs.MaxLength = static_cast<mfxU32>(m_vecData.size());
        m_bs.TimeStamp = lPts;
        m_bs.DecodeTimeStamp = lDts;
        m_bs.FrameType = FrameType;
    }
    mfxBitstream m_bs;

  private:
    BYTES m_vecData;
};

} // namespace

TEST_F(CTSBufferTest, EncodersFeedThePoolsOnlyWhenTheOutputIsOn)
{
    CMultiplexGlobals globals;
    g_nFPGAVersion = 7;
    BYTES vecTSSample(VIDEO_SAMPLE_BUFFER_BYTES);
    tagSample *pTSSample = reinterpret_cast<tagSample *>(vecTSSample.data());
    typedef struct {
        bool bSupport; // the card has an ASI output
        bool bEnable;  // switched on in the global settings
        bool bBuffer;  // the pools exist
    } ON_CASE;
    const ON_CASE cases[] = {
        {true, true, true},   {false, true, true},   {true, false, true},  {true, true, false},
        {false, false, true}, {false, false, false}, {true, false, false}, {false, true, false},
    };
    for (const ON_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << "support " << tc.bSupport << " enable " << tc.bEnable << " buffer "
                                        << tc.bBuffer);
        const bool bOn = tc.bSupport && tc.bEnable && tc.bBuffer;
        SaveGlobal(0, false, tc.bEnable);
        std::unique_ptr<CTSBuffer> pBuffer(new CTSBuffer());
        g_bIsSupportTSOutput = tc.bSupport;
        globals.UsePools(tc.bBuffer ? pBuffer.get() : nullptr);
        EXPECT_EQ(pBuffer->IsTakingSamples(), tc.bSupport && tc.bEnable);

        CEncodedFrame frame(400, 90000, 86400, MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR);
        EXPECT_EQ(WriteToCardMultiplexPool(frame.m_bs, pTSSample, 2), bOn);
        EXPECT_EQ(pBuffer->GetSampleCount(2) > 0, bOn);

        {
            CEncoderRig audio;
            audio.Start(EXCELLENT, 2, 20000000);
            audio.Feed(GAP_48000_US, 10);
            ASSERT_FALSE(audio.Samples().empty());
        }
        EXPECT_EQ(pBuffer->GetSampleCount(10) > 0, bOn);
        globals.UsePools(nullptr);
    }
}

TEST_F(CTSBufferTest, VideoHandOffCopiesTheFrameAndMarksIAndPFrames)
{
    CMultiplexGlobals globals;
    SaveGlobal(0, false);
    g_nFPGAVersion = 7;
    g_bIsSupportTSOutput = true;
    CTSBuffer buffer;
    // Every frame carries the same time: on a still clock none is late.
    buffer.SetClockSource(StillClockUs);
    globals.UsePools(&buffer);
    BYTES vecTSSample(VIDEO_SAMPLE_BUFFER_BYTES);
    tagSample *pTSSample = reinterpret_cast<tagSample *>(vecTSSample.data());
    typedef struct {
        mfxU16 FrameType;
        bool bPCR;
    } TYPE_CASE;
    const TYPE_CASE cases[] = {
        {MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF, true},
        {MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF, true},
        {MFX_FRAMETYPE_B, false},
        {MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF, false},
    };
    for (const TYPE_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << "frame type " << tc.FrameType);
        CEncodedFrame frame(3000, 180000, 172800, tc.FrameType);
        ASSERT_TRUE(WriteToCardMultiplexPool(frame.m_bs, pTSSample, 6));
        const std::vector<PARSED_PES> vecUnits = ParsePES(DrainPool(buffer, 6));
        ASSERT_EQ(vecUnits.size(), 1u);
        EXPECT_EQ(vecUnits[0].nPID, 188 + 12);
        EXPECT_EQ(vecUnits[0].bPCR, tc.bPCR);
        EXPECT_EQ(vecUnits[0].lPts, 180000u + 9000);
        EXPECT_EQ(vecUnits[0].lDts, 172800u + 9000);
        EXPECT_TRUE(vecUnits[0].vecPayload == BYTES(3000, 0x3C));
    }
    // A frame beyond the sample buffer stays out; its bytes are not read.
    CEncodedFrame frame(16, 180000, 172800, MFX_FRAMETYPE_P);
    frame.m_bs.DataLength = VIDEO_SAMPLE_MAX_PAYLOAD + 1;
    EXPECT_FALSE(WriteToCardMultiplexPool(frame.m_bs, pTSSample, 6));
    EXPECT_FALSE(WriteToCardMultiplexPool(frame.m_bs, nullptr, 6));
    EXPECT_EQ(buffer.GetSampleCount(6), 0u);
    globals.UsePools(nullptr);
}

namespace {

std::string ReadCommand(const std::string &strCommand)
{
    std::string strOutput;
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (nullptr == pPipe)
        return "popen failed";
    char szBuffer[4096];
    size_t nRead;
    while ((nRead = std::fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0)
        strOutput.append(szBuffer, nRead);
    pclose(pPipe);
    return strOutput;
}

// The two pools' packets interleaved one by one behind PAT and PMT.
BYTES MultiplexOf(int nChannel, const BYTES &vecVideo, const BYTES &vecAudio)
{
    BYTES vecStream;
    for (size_t v = 0, a = 0; v < vecVideo.size() || a < vecAudio.size();) {
        for (const BYTES *pvecPool : {&vecVideo, &vecAudio}) {
            size_t &nPos = pvecPool == &vecVideo ? v : a;
            if (nPos < pvecPool->size()) {
                vecStream.insert(vecStream.end(), pvecPool->begin() + static_cast<long>(nPos),
                                 pvecPool->begin() + static_cast<long>(nPos) + MUX_PACKET_SIZE);
                nPos += MUX_PACKET_SIZE;
            }
        }
    }
    return WithTables(nChannel, vecStream, MUX_DEFAULT_VIDEO_START_PID, true);
}

} // namespace

TEST(CTSBufferHandOffTest, ChannelEncodeFillsItsVideoAndAudioPools)
{
    CMultiplexGlobals globals;
    g_nFPGAVersion = 7;
    CTSBuffer buffer;
    // The encoder runs in real time here, and under a sanitizer's slow-down
    // its units leave later and later: the late rule stays out of it.
    buffer.SetClockSource(StillClockUs);
    globals.UsePools(&buffer);
    const int CHANNEL = 0; // the rig runs channel index 0
    g_PCRDelayTimeUs[CHANNEL].store(0);

    RIG_OPTIONS options; // MOBILE, H.264, 25 frames per second
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    // The card has an ASI output and it is switched on.
    g_bIsSupportTSOutput = true;
    SaveMultiplexSettings(0, false, true);
    ASSERT_TRUE(rig.StartEncoder());
    // A bound against an encoder that never delivers, in this build's pace.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(ScaledForSanitizer(20000)));
    while (rig.GetSampleCount() < 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.StopEncoder();
    const std::vector<RIG_SAMPLE> vecVideo = rig.GetSamples();
    ASSERT_GE(vecVideo.size(), 30u);

    // Audio of the same channel from about the same time on; without a video
    // reference it is not held back.
    g_VFirstEncodeTimeUs[CHANNEL].store(0);
    size_t nAudioSamples = 0;
    {
        CEncoderRig audio;
        audio.Start(EXCELLENT, CHANNEL, vecVideo[0].lPts * 1000 / 90);
        audio.Feed(GAP_48000_US, 60);
        nAudioSamples = audio.Samples().size();
    }
    ASSERT_GT(nAudioSamples, 40u);

    EXPECT_EQ(buffer.GetDropCount(CHANNEL), 0u);
    EXPECT_EQ(buffer.GetDropCount(CHANNEL + 8), 0u);
    for (int nPool = 0; nPool < TS_POOL_NUM; ++nPool) {
        if (nPool != CHANNEL && nPool != CHANNEL + 8) {
            EXPECT_EQ(buffer.GetSampleCount(nPool), 0u) << "pool " << nPool;
        }
    }
    const BYTES vecVideoPackets = DrainPool(buffer, CHANNEL);
    const BYTES vecAudioPackets = DrainPool(buffer, CHANNEL + 8);

    // Every frame whole, with its time stamps moved by the channel's 100 ms.
    const std::vector<PARSED_PES> vecUnits = ParsePES(vecVideoPackets);
    ASSERT_EQ(vecUnits.size(), vecVideo.size());
    for (size_t i = 0; i < vecUnits.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(vecUnits[i].vecPayload.size(), vecVideo[i].lLength);
        EXPECT_EQ(vecUnits[i].lPts, (vecVideo[i].lPts + 9000) & TIME_STAMP_MASK);
        if (vecUnits[i].bDts) {
            EXPECT_EQ(vecUnits[i].lDts, (vecVideo[i].lDts + 9000) & TIME_STAMP_MASK);
        } else {
            EXPECT_EQ(vecVideo[i].lDts, vecVideo[i].lPts);
        }
        EXPECT_TRUE(vecUnits[i].bPCR); // I and P frames only
    }

    const BYTES vecStream = MultiplexOf(CHANNEL, vecVideoPackets, vecAudioPackets);
    TS_CHECK_REPORT report = CheckStream(vecStream);
    EXPECT_EQ(report.ErrorCount(), 0) << FormatTSCheckReport(report);
    EXPECT_EQ(report.mapPESCount[188], static_cast<int>(vecVideo.size()));
    EXPECT_EQ(report.mapPESCount[189], static_cast<int>(nAudioSamples));
    EXPECT_EQ(report.nPCRCount, static_cast<int>(vecVideo.size()));

    const std::string strPath =
        std::string(KORVANE_BINARY_DIR) + "/ts_buffer_handoff_" + std::to_string(getpid()) + ".ts";
    FILE *pFile = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    ASSERT_EQ(std::fwrite(vecStream.data(), 1, vecStream.size(), pFile), vecStream.size());
    std::fclose(pFile);
    const std::string strProbe = ReadCommand("ffprobe -v error -count_packets -show_entries "
                                             "stream=id,codec_name,width,height,sample_rate,nb_read_packets -of json '" +
                                             strPath + "'");
    const std::string strDecode = ReadCommand("ffmpeg -v error -i '" + strPath + "' -f null -");
    std::remove(strPath.c_str());

    const QJsonArray arrayStreams =
        QJsonDocument::fromJson(QByteArray::fromStdString(strProbe)).object().value("streams").toArray();
    ASSERT_EQ(arrayStreams.size(), 2) << strProbe;
    QJsonObject video, audio;
    for (const QJsonValue &value : arrayStreams)
        (value.toObject().value("codec_name").toString() == "h264" ? video : audio) = value.toObject();
    EXPECT_EQ(video.value("id").toString(), "0xbc") << strProbe;
    EXPECT_EQ(video.value("width").toInt(), 480);
    EXPECT_EQ(video.value("height").toInt(), 272);
    EXPECT_EQ(video.value("nb_read_packets").toString().toInt(), static_cast<int>(vecVideo.size()));
    EXPECT_EQ(audio.value("codec_name").toString(), "aac") << strProbe;
    EXPECT_EQ(audio.value("id").toString(), "0xbd");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("nb_read_packets").toString().toInt(), static_cast<int>(nAudioSamples));
    EXPECT_EQ(strDecode, "") << "decoding the multiplex input";
    globals.UsePools(nullptr);
}

// The multiplex sender creates the pools when it is created and deletes them
// when it is deleted, while the channels' encoders go on handing frames over:
// a frame goes into the pools that exist, or nowhere.
TEST_F(CTSBufferTest, PoolsComeAndGoWhileEncodersWrite)
{
    CMultiplexGlobals globals;
    globals.UsePools(nullptr);
    SaveGlobal(0, false);
    g_nFPGAVersion = 7;
    g_bIsSupportTSOutput = true;
    std::atomic<bool> bStop(false);
    std::atomic<int> nWritten(0);
    auto encoder = [&](int nChannel) {
        BYTES vecTSSample(VIDEO_SAMPLE_BUFFER_BYTES);
        tagSample *pTSSample = reinterpret_cast<tagSample *>(vecTSSample.data());
        CEncodedFrame frame(1500, 90000, 86400, MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF);
        while (!bStop.load()) {
            nWritten += WriteToCardMultiplexPool(frame.m_bs, pTSSample, nChannel) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    std::thread encoder1(encoder, 1);
    std::thread encoder5(encoder, 5);
    for (int i = 0; i < 40; ++i) {
        CSendTS sender;
        EXPECT_NE(g_pTSBuffer, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The first pools stay until a frame went into them: a busy machine
        // may give the encoders no turn in 40 pools' 2 ms each.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (0 == i && 0 == nWritten.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g_pTSBuffer, nullptr);
    CEncodedFrame frame(1500, 90000, 86400, MFX_FRAMETYPE_P);
    BYTES vecTSSample(VIDEO_SAMPLE_BUFFER_BYTES);
    EXPECT_FALSE(WriteToCardMultiplexPool(frame.m_bs, reinterpret_cast<tagSample *>(vecTSSample.data()), 1));
    bStop = true;
    encoder1.join();
    encoder5.join();
    EXPECT_GT(nWritten.load(), 0);
}
