// HandOut: GetVideoFrame of a new 1080-line picture (a pointer into the
// mapping, no copy) against Memcpy of the same 3,110,400 bytes, once with the
// settings stores held by a long-lived user (as in the running program) and
// once with every query reading the settings file. The counter "vs_memcpy"
// is the hand-out's time as a fraction of the copy's.
//
// SimCard8x1080: the simulated card's cost for eight 1080-line channels.
#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/capture_rules.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace {

double g_dMemcpyNs = 0;

// A scratch run directory with 1080i channel settings, entered for the run.
class CBenchDir {
public:
    CBenchDir()
    {
        char szTemplate[] = "/tmp/korvane_capture_bench_XXXXXX";
        m_strDir = mkdtemp(szTemplate);
        mkdir((m_strDir + "/config").c_str(), 0700);
        if (getcwd(m_szOld, sizeof(m_szOld)) == nullptr || chdir(m_strDir.c_str()) != 0) {
            m_szOld[0] = '\0';
        }
        std::ofstream channels("config/channel_setting_config.xml");
        channels << "<?xml version=\"1.0\"?>\n<configs>\n";
        for (int i = 1; i <= 8; ++i) {
            channels << "<channel><num>" << i << "</num><InputVideoFormat>0</InputVideoFormat>"
                     << "<OutputVideoFormat>1</OutputVideoFormat></channel>\n";
        }
        channels << "</configs>\n";
        std::ofstream global("config/global_setting_config.xml");
        global << "<?xml version=\"1.0\"?>\n<configs><InputVideoResolution>0</InputVideoResolution></configs>\n";
    }
    ~CBenchDir()
    {
        if (m_szOld[0] != '\0' && chdir(m_szOld) != 0) {
            std::perror("chdir");
        }
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
    }

private:
    std::string m_strDir;
    char m_szOld[4096];
};

void BM_Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> vecSource(CAPTURE_PICTURE_1920_BYTES, 7), vecDest(CAPTURE_PICTURE_1920_BYTES);
    for (auto _ : state) {
        std::memcpy(vecDest.data(), vecSource.data(), vecSource.size());
        benchmark::DoNotOptimize(vecDest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(vecSource.size()));
    auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::memcpy(vecDest.data(), vecSource.data(), vecSource.size());
        benchmark::ClobberMemory();
    }
    g_dMemcpyNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - tStart).count() / 200;
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_HandOut(benchmark::State &state)
{
    bool bHoldStores = state.range(0) != 0;
    CBenchDir dir;
    CSimCard card;
    CCardIO *pPrevious = SetCardIO(&card);
    card.GetState().m_anSignalCode[0] = 6;
    card.SetManualClock(1000000000);
    if (bHoldStores) {
        CParseGlobalSettingConfig::NewInstance();
        CParseChannelSettingConfig::NewInstance();
    }
    {
        CVideoCaptureDevice device;
        if (!device.InitDevice(0) || !device.StartCapture() || !device.StartMSI()) {
            state.SkipWithError("video device did not start");
        }
        double dTotalNs = 0;
        int64_t nHandOuts = 0;
        for (auto _ : state) {
            state.PauseTiming();
            card.AdvanceClock(40000); // one new picture
            while (device.GetFrame()) {
            }
            state.ResumeTiming();
            auto tStart = std::chrono::steady_clock::now();
            void *pFrame = nullptr;
            ULONG lLength = 0;
            mfxU64 lTimeStamp = 0;
            bool bHanded = device.GetVideoFrame(&pFrame, &lLength, &lTimeStamp);
            dTotalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - tStart).count();
            nHandOuts += bHanded ? 1 : 0;
            benchmark::DoNotOptimize(pFrame);
        }
        state.counters["handed_out"] = static_cast<double>(nHandOuts);
        if (g_dMemcpyNs > 0 && state.iterations() > 0) {
            state.counters["vs_memcpy"] = dTotalNs / static_cast<double>(state.iterations()) / g_dMemcpyNs;
        }
    }
    if (bHoldStores) {
        CParseChannelSettingConfig::DestoryInstance();
        CParseGlobalSettingConfig::DestoryInstance();
    }
    SetCardIO(pPrevious);
}
BENCHMARK(BM_HandOut)->Arg(1)->Arg(0)->ArgName("stores_held")->Unit(benchmark::kMicrosecond);

// One simulated second of eight 1080i50 video and eight audio channels,
// taken by the devices' capture steps on the card's manual clock: the time
// is the card's production plus the devices' steps, without the pollers'
// sleeps. "core_share" is that time per simulated second (1.0 = one core).
void BM_SimCard8x1080(benchmark::State &state)
{
    CBenchDir dir;
    CSimCard card;
    CCardIO *pPrevious = SetCardIO(&card);
    card.SetManualClock(1000000000);
    std::vector<CVideoCaptureDevice *> vecVideo;
    std::vector<CAudioCaptureDevice *> vecAudio;
    bool bStarted = true;
    for (int i = 0; i < 8; ++i) {
        vecVideo.push_back(new CVideoCaptureDevice());
        vecAudio.push_back(new CAudioCaptureDevice());
        bStarted = bStarted && vecVideo[i]->InitDevice(i) && vecVideo[i]->StartCapture() &&
                   vecAudio[i]->InitDevice(i) && vecAudio[i]->StartCapture();
    }
    bStarted = bStarted && vecVideo[0]->StartMSI();
    if (!bStarted) {
        state.SkipWithError("devices did not start");
    }
    auto RunOneSecond = [&] {
        int64_t nBlocks = 0;
        for (int nMs = 0; nMs < 1000; ++nMs) {
            card.AdvanceClock(1000);
            for (int i = 0; i < 8; ++i) {
                nBlocks += vecVideo[i]->GetFrame() ? 1 : 0;
                nBlocks += vecAudio[i]->GetFrame() ? 1 : 0;
            }
        }
        return nBlocks;
    };
    RunOneSecond(); // every buffer has its background drawn once
    RunOneSecond();
    int64_t nBlocks = 0;
    for (auto _ : state) {
        nBlocks += RunOneSecond();
    }
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["blocks_per_second"] = static_cast<double>(nBlocks) / static_cast<double>(state.iterations());
    for (int i = 0; i < 8; ++i) {
        delete vecVideo[i];
        delete vecAudio[i];
    }
    SetCardIO(pPrevious);
}
BENCHMARK(BM_SimCard8x1080)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
