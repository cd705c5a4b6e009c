// BM_Acquire1080 / BM_Memcpy1080: one 1080-line picture's acquisition (copy
// into the ring slot, a 480 x 270 erasure, a 320 x 120 logo with transparent,
// opaque and blended blocks) against a plain memcpy of the same 3,110,400
// bytes into the ring's 30 slots in turn; the target is at most 1.5 times
// the copy.
//
// BM_ExcellentH264Channel: one EXCELLENT (1280 x 720) H.264 constant-rate
// channel from a 1080i50 input at 25 frames per second, run as fast as the
// pipeline goes on the card's manual clock; reports the process CPU time per
// encoded picture and the channels that fit in real time on this machine's
// cores (cores x 1 s / (25 x CPU time per picture)).
#include "tools/channel_encode/channel_rig.h"

#include "encode/pipeline/frame_acquire.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const int W = 1920;
const int H = 1080;

// The plain copy of the same bytes; with state.range(0) destinations in turn
// (30: the ring's footprint, which no cache holds; 1: one hot destination).
void BM_Memcpy1080(benchmark::State &state)
{
    const size_t nDestinations = static_cast<size_t>(state.range(0));
    std::vector<BYTE> vecSource(W * H * 3 / 2, 90);
    std::vector<std::vector<BYTE>> vecY(nDestinations, std::vector<BYTE>(W * H, 1));
    std::vector<std::vector<BYTE>> vecUV(nDestinations, std::vector<BYTE>(W * H / 2, 1));
    size_t n = 0;
    for (auto _ : state) {
        std::memcpy(vecY[n].data(), vecSource.data(), vecY[n].size());
        std::memcpy(vecUV[n].data(), vecSource.data() + vecY[n].size(), vecUV[n].size());
        n = (n + 1) % nDestinations;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 3 / 2);
}
BENCHMARK(BM_Memcpy1080)->Arg(1)->Arg(MONTAGE_FRAME_COUNT);

void BM_Acquire1080(benchmark::State &state)
{
    std::vector<BYTE> vecSource(W * H * 3 / 2);
    for (size_t i = 0; i < vecSource.size(); ++i) {
        vecSource[i] = static_cast<BYTE>(i * 7);
    }
    const int wl = 320, hl = 120;
    std::vector<BYTE> ly(wl * hl, 200), luv(wl * hl / 2, 128), la(wl * hl, 255);
    for (int r = 0; r < hl; ++r) {
        for (int c = 0; c < wl; ++c) {
            la[r * wl + c] = c < 100 ? 255 : (c < 220 ? 0 : 128);
        }
    }
    CFrameRing ring;
    if (!ring.Create()) {
        state.SkipWithError("ring");
        return;
    }
    CFrameAcquire acquire(&ring);
    acquire.Configure(W, H, 2, 0);
    acquire.SetErasure(true, PICTURE_RECT{1400, 60, 480, 270});
    acquire.SetLogo(true, LOGO_PLANES{ly.data(), luv.data(), la.data(), wl, hl}, 40, 40);
    mfxU64 lStamp = 1000000;
    for (int i = 0; i < MONTAGE_FRAME_COUNT; ++i) { // every slot touched once, as in a running channel
        acquire.TakePicture(ACQUIRE_PICTURE{vecSource.data(), vecSource.size(), lStamp, 6, 25}, false, 0);
        std::atomic<bool> bStop(false);
        ring.ReleaseFrame(ring.WaitForFrame(&bStop));
    }
    for (auto _ : state) {
        acquire.TakePicture(ACQUIRE_PICTURE{vecSource.data(), vecSource.size(), lStamp, 6, 25}, false, 0);
        lStamp += 40000;
        std::atomic<bool> bStop(false);
        ring.ReleaseFrame(ring.WaitForFrame(&bStop)); // the encoder's side of the ring
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 3 / 2);
}
BENCHMARK(BM_Acquire1080);

double ProcessCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_ExcellentH264Channel(benchmark::State &state)
{
    CChannelRig rig;
    if (!rig.Open(ExcellentH264RigOptions()) || !rig.StartEncoder()) {
        state.SkipWithError("the channel did not start");
        return;
    }
    rig.StepPictures(10, 40000); // warm-up
    double dCpu = 0;
    int64_t nPictures = 0;
    for (auto _ : state) {
        const double dStart = ProcessCpuSeconds();
        if (!rig.StepPictures(25, 40000)) {
            state.SkipWithError("the channel stalled");
            break;
        }
        dCpu += ProcessCpuSeconds() - dStart;
        nPictures += 25;
    }
    rig.StopEncoder();
    rig.Close();
    if (nPictures > 0) {
        const double dCpuPerPicture = dCpu / nPictures;
        state.counters["cpu_ms_per_picture"] = dCpuPerPicture * 1000;
        state.counters["realtime_channels"] = sysconf(_SC_NPROCESSORS_ONLN) / (25 * dCpuPerPicture);
    }
}
BENCHMARK(BM_ExcellentH264Channel)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
