// CPU time of encoding the same 1080p pictures through the software media
// runtime (public Media SDK interface, x264 underneath) and through ffmpeg's
// libx264 at the same settings (60 pictures, CBR 6 Mbit/s, GOP 50, two B
// frames; presets "faster" for target usage 4 and "ultrafast" for 7).
// Counters: runtime_cpu_s, ffmpeg_cpu_s (each the least of three interleaved
// rounds) and ratio (runtime / ffmpeg); a ratio above 1.10 fails the run.
#include "ffmpeg_peer.h"

#include <benchmark/benchmark.h>

#include <mfxvideo.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int BENCH_WIDTH = 1920;
constexpr int BENCH_HEIGHT = 1080;
constexpr int BENCH_FRAMES = 60;
constexpr int BENCH_KBPS = 6000;
constexpr int BENCH_GOP = 50;
constexpr int BENCH_REFDIST = 3;
constexpr int BENCH_ROUNDS = 3;

double CpuSeconds(int nWho)
{
    rusage usage = {};
    getrusage(nWho, &usage);
    return RusageCpuSeconds(usage);
}

// The pictures, packed NV12, generated once: texture and motion everywhere.
const std::vector<uint8_t> &Pictures()
{
    // Built on the first call and kept for the process: 1920 x 1080 x 3 / 2 = 3,110,400 bytes per
    // picture, 186,624,000 for all 60.
    static std::vector<uint8_t> s_vecPictures;
    if (!s_vecPictures.empty())
        return s_vecPictures;
    size_t nFrameBytes = static_cast<size_t>(BENCH_WIDTH) * BENCH_HEIGHT * 3 / 2;
    s_vecPictures.resize(nFrameBytes * BENCH_FRAMES);
    for (int f = 0; f < BENCH_FRAMES; ++f) {
        uint8_t *pY = s_vecPictures.data() + nFrameBytes * f;
        for (int y = 0; y < BENCH_HEIGHT; ++y)
            for (int x = 0; x < BENCH_WIDTH; ++x) {
                // Luma is a per-pixel hash term of 0..63 plus a diagonal ramp of 0..127, at most
                // 190, so no byte wraps. Both terms move with f, so every picture differs from the
                // one before.
                uint32_t u = static_cast<uint32_t>(x + 3 * f) * 2654435761u ^ static_cast<uint32_t>(y + f) * 40503u;
                pY[y * BENCH_WIDTH + x] = static_cast<uint8_t>(((u >> 13) & 0x3F) + ((x + y + 2 * f) & 0x7F));
            }
        // Chroma is set to 128, the neutral value, so only luma carries content.
        std::memset(pY + BENCH_WIDTH * BENCH_HEIGHT, 128, BENCH_WIDTH * BENCH_HEIGHT / 2);
    }
    return s_vecPictures;
}

const char *Preset(int nTargetUsage)
{
    // Only 7 maps to ultrafast; every other target usage, 4 included, gets faster.
    return nTargetUsage == 7 ? "ultrafast" : "faster";
}

// Encodes every picture through the runtime; false on any failure.
bool EncodeThroughRuntime(int nTargetUsage, size_t *pnBytes)
{
    mfxSession session = nullptr;
    if (MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session) != MFX_ERR_NONE)
        return false;
    mfxVideoParam par = {};
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    par.mfx.CodecId = MFX_CODEC_AVC;
    par.mfx.CodecProfile = MFX_PROFILE_AVC_HIGH;
    par.mfx.TargetUsage = static_cast<mfxU16>(nTargetUsage);
    par.mfx.RateControlMethod = MFX_RATECONTROL_CBR;
    par.mfx.TargetKbps = BENCH_KBPS;
    // 100 kB, the same 800 kbit the peer's default buffer gives.
    par.mfx.BufferSizeInKB = 100;
    par.mfx.GopPicSize = BENCH_GOP;
    par.mfx.GopRefDist = BENCH_REFDIST;
    mfxFrameInfo &fi = par.mfx.FrameInfo;
    fi.FourCC = MFX_FOURCC_NV12;
    fi.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    fi.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    fi.Width = BENCH_WIDTH;
    // The surface height is rounded up to a multiple of 16 (68 macroblock rows), and the crop
    // gives the real 1080.
    fi.Height = 1088;
    fi.CropW = BENCH_WIDTH;
    fi.CropH = BENCH_HEIGHT;
    fi.FrameRateExtN = 25;
    fi.FrameRateExtD = 1;
    // The >= test accepts warning statuses, which are positive, as success.
    bool bOk = MFXVideoENCODE_Init(session, &par) >= MFX_ERR_NONE;
    mfxVideoParam current = {};
    bOk = bOk && MFXVideoENCODE_GetVideoParam(session, &current) == MFX_ERR_NONE;
    // The output buffer is sized from the buffer size the runtime reports back after Init, in
    // units of 1000 bytes.
    std::vector<uint8_t> vecOut(current.mfx.BufferSizeInKB * 1000u);
    mfxBitstream bs = {};
    bs.Data = vecOut.data();
    bs.MaxLength = static_cast<mfxU32>(vecOut.size());
    std::vector<uint8_t> vecPlanes(static_cast<size_t>(BENCH_WIDTH) * 1088 * 3 / 2);
    mfxFrameSurface1 surface = {};
    surface.Info = fi;
    surface.Data.Y = vecPlanes.data();
    // The UV plane starts after the padded luma plane, at pitch 1920 times 1088 rows.
    surface.Data.UV = vecPlanes.data() + BENCH_WIDTH * 1088;
    surface.Data.Pitch = BENCH_WIDTH;
    const std::vector<uint8_t> &pictures = Pictures();
    size_t nFrameBytes = static_cast<size_t>(BENCH_WIDTH) * BENCH_HEIGHT * 3 / 2;
    *pnBytes = 0;
    // One round more than there are pictures: at f == 60 a null surface is passed, which drains
    // the pictures the encoder still holds for B frames.
    for (int f = 0; bOk && f <= BENCH_FRAMES; ++f) {
        mfxFrameSurface1 *pSurface = nullptr;
        if (f < BENCH_FRAMES) {
            const uint8_t *pSrc = pictures.data() + nFrameBytes * f;
            std::memcpy(surface.Data.Y, pSrc, BENCH_WIDTH * BENCH_HEIGHT);
            std::memcpy(surface.Data.UV, pSrc + BENCH_WIDTH * BENCH_HEIGHT, BENCH_WIDTH * BENCH_HEIGHT / 2);
            // 90 kHz timestamps: 3600 ticks is 40 ms at 25 pictures a second.
            surface.Data.TimeStamp = static_cast<mfxU64>(f) * 3600;
            pSurface = &surface;
        }
        mfxStatus sts;
        do {
            mfxSyncPoint syncp = nullptr;
            // Returns MFX_ERR_MORE_DATA while the encoder gathers pictures for a B-frame group;
            // there is no sync point then and nothing to count.
            sts = MFXVideoENCODE_EncodeFrameAsync(session, nullptr, pSurface, &bs, &syncp);
            if (sts == MFX_ERR_NONE && MFXVideoCORE_SyncOperation(session, syncp, 60000) == MFX_ERR_NONE) {
                *pnBytes += bs.DataLength;
                bs.DataLength = 0;
            }
        } while (!pSurface && sts == MFX_ERR_NONE); // the last round drains
        // MORE_DATA ends a drain normally and counts as success; any other status stops the
        // picture loop.
        bOk = sts == MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA;
    }
    // Runs on success and failure alike, after Init may have been called.
    MFXVideoENCODE_Close(session);
    MFXClose(session);
    return bOk;
}

// The same pictures through ffmpeg's libx264 with the runtime's settings.
bool EncodeThroughFfmpeg(int nTargetUsage, const std::string &strRaw, double *pdCpu)
{
    X264_PEER peer;
    peer.pszPreset = Preset(nTargetUsage);
    peer.nKbps = BENCH_KBPS;
    peer.nGopPicSize = BENCH_GOP;
    peer.nGopRefDist = BENCH_REFDIST;
    // ffmpeg reads the raw file rather than a pipe, so its CPU time includes no feeding. The peer
    // keeps its default 800 kbit buffer and ffmpeg's own thread choice.
    std::vector<std::string> vecArgs = {"-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "nv12",
                                        "-s", "1920x1080", "-r", "25", "-i", strRaw};
    const std::vector<std::string> vecX264 = X264PeerArgs(peer);
    vecArgs.insert(vecArgs.end(), vecX264.begin(), vecX264.end());
    vecArgs.insert(vecArgs.end(), {"-f", "null", "-"});
    return RunFfmpeg(vecArgs, nullptr, pdCpu);
}

void BM_RuntimeAgainstFfmpegLibx264(benchmark::State &state)
{
    int nTargetUsage = static_cast<int>(state.range(0));
    const std::vector<uint8_t> &pictures = Pictures();
    char szRaw[] = "/tmp/korvane-mfx-bench-XXXXXX";
    int nFd = mkstemp(szRaw);
    // The whole raw file is written once before the rounds, and a short write counts as failure.
    if (nFd < 0 || write(nFd, pictures.data(), pictures.size()) != static_cast<ssize_t>(pictures.size())) {
        state.SkipWithError("cannot write the raw pictures");
        return;
    }
    close(nFd);
    // Interleaved rounds; the least CPU time of each side counts, which keeps
    // the other load of the machine out of the comparison.
    double dRuntime = 0.0, dFfmpeg = 0.0;
    size_t nBytes = 0;
    // Iterations(1) makes this body run once; the rounds inside are the repetitions.
    for (auto _ : state) {
        for (int nRound = 0; nRound < BENCH_ROUNDS; ++nRound) {
            // RUSAGE_SELF covers every thread of this process, so the runtime's worker threads
            // count. ffmpeg's time comes from its own rusage as a child.
            double dStart = CpuSeconds(RUSAGE_SELF);
            bool bRuntime = EncodeThroughRuntime(nTargetUsage, &nBytes);
            double dRound = CpuSeconds(RUSAGE_SELF) - dStart;
            double dFfmpegRound = 0.0;
            bool bFfmpeg = EncodeThroughFfmpeg(nTargetUsage, szRaw, &dFfmpegRound);
            if (!bRuntime || !bFfmpeg || dFfmpegRound <= 0.0) {
                state.SkipWithError("an encode failed");
                break;
            }
            // The first round sets each minimum, and later rounds can only lower it.
            dRuntime = nRound == 0 ? dRound : std::min(dRuntime, dRound);
            dFfmpeg = nRound == 0 ? dFfmpegRound : std::min(dFfmpeg, dFfmpegRound);
        }
    }
    unlink(szRaw);
    state.counters["runtime_cpu_s"] = dRuntime;
    state.counters["ffmpeg_cpu_s"] = dFfmpeg;
    state.counters["ratio"] = dFfmpeg > 0.0 ? dRuntime / dFfmpeg : 0.0;
    // Bytes of the last runtime round over 60 / 25 = 2.4 s: 1,800,000 bytes give 6000 kbit/s, the
    // target.
    state.counters["runtime_kbps"] = nBytes * 8.0 / (BENCH_FRAMES / 25.0) / 1000.0;
    if (dFfmpeg > 0.0 && dRuntime / dFfmpeg > 1.10)
        state.SkipWithError("runtime CPU time above 1.10 x ffmpeg's");
}

// Target usages 4 and 7 arrive as state.range(0); each runs once and is reported in seconds.
BENCHMARK(BM_RuntimeAgainstFfmpegLibx264)->Arg(4)->Arg(7)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
