// Eight channels publishing to a local nginx at once, in real time: every
// sample the encoders would hand over must be sent (none refused by a ring,
// none left behind), and the CPU time of the RTMP path is reported per
// channel. Run: korvane_rtmp_bench [--benchmark_filter=...]
#include "media_samples.h"
#include "nginx_server.h"
#include "rtmp_test_channel.h"
#include "stream/rtmp/rtmp_publisher.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
const int CHANNELS = 8;
const int PUBLISH_SECONDS = 6;

double ProcessCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 1280x720 at 25 frames per second and 3 Mbit/s, AAC at 48 kHz: the order of
// one channel's load at a middle quality.
bool MakeChannelClips(const QString &strDir, std::vector<tagMediaSample> &vecVideo,
                      std::vector<tagMediaSample> &vecAudio)
{
    tagVideoClipParams clip;
    clip.nWidth = 1280;
    clip.nHeight = 720;
    clip.nFrames = 100;
    clip.nGop = 50;
    clip.nBitRateKbps = 3000;
    return MakeVideoClip(strDir, clip, vecVideo) && MakeAudioClip(strDir, true, 48000, 4.0, vecAudio);
}
} // namespace

static void BM_EightChannelsPublishing(benchmark::State &state)
{
    QTemporaryDir dir;
    CNginxServer server(dir.path() + "/nginx");
    std::vector<tagMediaSample> vecVideo;
    std::vector<tagMediaSample> vecAudio;
    if (!server.Start() || !MakeChannelClips(dir.path(), vecVideo, vecAudio)) {
        state.SkipWithError("nginx or ffmpeg not available");
        return;
    }
    long long llSent = 0;
    long long llLost = 0;
    long long llSkipped = 0;
    double dCpuPerChannel = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CTestRtmpChannel>> vecChannels;
        std::vector<std::unique_ptr<CRtmpPublisher>> vecPublishers;
        for (int i = 0; i < CHANNELS; ++i) {
            vecChannels.emplace_back(new CTestRtmpChannel(vecVideo, vecAudio, 25));
            vecPublishers.emplace_back(new CRtmpPublisher);
            tagRtmpPublishSetting setting;
            setting.nChannelIndex = i;
            setting.strRtmpAddr = QString("127.0.0.1:%1/live/bench%2").arg(server.GetPort()).arg(i);
            setting.nVideoWidth = 1280;
            setting.nVideoHeight = 720;
            vecPublishers.back()->Start(vecChannels.back().get(), setting, vecChannels.back()->GetVideoRing(),
                                        vecChannels.back()->GetAudioRing());
        }
        for (auto &pChannel : vecChannels)
            pChannel->WaitForStatus("Running ", 1, 10000);
        const double dCpuStart = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(PUBLISH_SECONDS));
        for (auto &pChannel : vecChannels)
            pChannel->SetPaused(true);
        // Let the senders drain their rings.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double dCpu = ProcessCpuSeconds() - dCpuStart;
        dCpuPerChannel = dCpu / dWall / CHANNELS * 100.0;
        for (int i = 0; i < CHANNELS; ++i) {
            CTestRtmpChannel &channel = *vecChannels[static_cast<size_t>(i)];
            const CRtmpPublisher &publisher = *vecPublishers[static_cast<size_t>(i)];
            const long long llChannelSent = publisher.GetSentVideoCount() + publisher.GetSentAudioCount();
            const long long llWritten = channel.GetWrittenVideoCount() + channel.GetWrittenAudioCount();
            // The merge may still hold one sample of each stream, waiting
            // for the other one; everything else must have gone out.
            const long long llMissing = llWritten - llChannelSent - publisher.GetSkippedCount();
            llLost += channel.GetRefusedCount() + (llMissing > 2 ? llMissing : 0);
            llSent += llChannelSent;
            llSkipped += publisher.GetSkippedCount();
        }
        for (auto &pPublisher : vecPublishers)
            pPublisher->Stop();
    }
    state.counters["cpu_percent_per_channel"] = dCpuPerChannel;
    state.counters["samples_sent"] = static_cast<double>(llSent);
    state.counters["samples_lost"] = static_cast<double>(llLost);
    state.counters["skipped_before_key"] = static_cast<double>(llSkipped);
    if (0 != llLost)
        state.SkipWithError("samples were lost");
}
BENCHMARK(BM_EightChannelsPublishing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
