// The card multiplex at 50 Mbit/s with eight programs: the packetiser that
// fills the pools and the sender that writes the rounds, run on the simulated
// card's clock (which runs as fast as the work allows, so only the work
// counts). The pools are fed as eight encoders feed them: per program a video
// frame every 40 ms (4 Mbit/s) with a 60 kB key frame every 2 s, and an AAC
// frame every 21.3 ms (144 kbit/s), about three quarters of the output.
//
// Figures, as a share of one core per second of output the card played:
// "cpu_share" for the whole process, "packetiser_share" for the pools' side
// (the encoders' threads in the program) and "sender_share" for the rest
// (the send thread).
#include "stream/mux/send_ts_sim.h"

#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"
#include "stream/mux/send_ts.h"
#include "stream/mux/ts_buffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <ctime>
#include <unistd.h>

namespace {

const double OUTPUT_MBPS = 50.0;
const uint64_t OUTPUT_SECONDS = 20;

double CPUSeconds(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A scratch run directory with eight programs at 50 Mbit/s, entered for the
// run, the settings stores held as the running program holds them.
class CBenchDir
{
  public:
    CBenchDir() : m_strOldDir(std::filesystem::current_path().string())
    {
        char szTemplate[] = "/tmp/korvane_mux_bench_XXXXXX";
        m_strDir = mkdtemp(szTemplate);
        std::filesystem::create_directory(m_strDir + "/config");
        std::filesystem::current_path(m_strDir);
        m_bOk = WriteSendTSChannels({1, 2, 3, 4, 5, 6, 7, 8}) &&
                WriteSendTSGlobal(USER_SETTING, std::to_string(OUTPUT_MBPS)) &&
                nullptr != CParseGlobalSettingConfig::NewInstance() &&
                nullptr != CParseChannelSettingConfig::NewInstance();
    }
    ~CBenchDir()
    {
        CParseChannelSettingConfig::DestoryInstance();
        CParseGlobalSettingConfig::DestoryInstance();
        std::filesystem::current_path(m_strOldDir);
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
    }
    bool IsOk() const { return m_bOk; }

  private:
    std::string m_strOldDir;
    std::string m_strDir;
    bool m_bOk;
};

std::vector<FEED_STREAM> EightPrograms()
{
    std::vector<FEED_STREAM> vecStreams;
    for (int nChannel = 0; nChannel < VIDEO_DEVICE_NUM; ++nChannel) {
        vecStreams.push_back({nChannel, 40000, 20000});
        vecStreams.push_back({nChannel, 2000000, 60000});
        vecStreams.push_back({nChannel + TS_AUDIO_POOL_OFFSET, 21333, 384});
    }
    return vecStreams;
}

void BM_Multiplex50MbitEightPrograms(benchmark::State &state)
{
    CBenchDir dir;
    CSimCardASI cardASI;
    if (!dir.IsOk() || !cardASI.Open()) {
        state.SkipWithError("no settings or no simulated card");
        return;
    }
    g_nFPGAVersion = 7;
    CSimCard *pCard = cardASI.GetCard();
    pCard->SetManualClock(1000000000);
    CSendTS sendTS;
    CSimCardClock clock(pCard);
    sendTS.SetSendTSClock(&clock);
    for (auto _ : state) {
        CPoolFeeder feeder(g_pTSBuffer, EightPrograms(), pCard->GetNowUs());
        double dFeedCPU = 0;
        clock.SetFeeder([&](uint64_t nNowUs) {
            const double dStart = CPUSeconds(CLOCK_THREAD_CPUTIME_ID);
            feeder.Feed(nNowUs);
            dFeedCPU += CPUSeconds(CLOCK_THREAD_CPUTIME_ID) - dStart;
        });
        const SIM_TS_COUNTERS before = pCard->GetTSCounters();
        const uint64_t nEndUs = pCard->GetNowUs() + OUTPUT_SECONDS * 1000000;
        const double dStartCPU = CPUSeconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!sendTS.StartSendTSThread()) {
            state.SkipWithError("the sender did not start");
            break;
        }
        while (pCard->GetNowUs() < nEndUs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendTS.DestorySendTSThread();
        const double dCPU = CPUSeconds(CLOCK_PROCESS_CPUTIME_ID) - dStartCPU;
        clock.SetFeeder(nullptr);
        const SIM_TS_COUNTERS after = pCard->GetTSCounters();
        const double dOutputSeconds =
            static_cast<double>(after.nConsumedBytes - before.nConsumedBytes) * 8 / (OUTPUT_MBPS * 1e6 - 50134);
        state.counters["output_seconds"] = dOutputSeconds;
        state.counters["cpu_share"] = dCPU / dOutputSeconds;
        state.counters["packetiser_share"] = dFeedCPU / dOutputSeconds;
        state.counters["sender_share"] = (dCPU - dFeedCPU) / dOutputSeconds;
        state.counters["underruns"] = after.nUnderruns - before.nUnderruns;
        state.counters["overruns"] = after.nOverruns - before.nOverruns;
    }
    sendTS.SetSendTSClock(nullptr);
}

} // namespace

BENCHMARK(BM_Multiplex50MbitEightPrograms)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
