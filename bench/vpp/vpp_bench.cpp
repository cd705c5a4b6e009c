// Scaling one 1920x1080 picture to 1280x720 and composing eight 640x360 tiles
// into the preview's 1280x720 grid, each against a memcpy of the 1280x720
// NV12 output (1,382,400 bytes).
#include "platform/mfx/vpp/vpp_kernels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// An NV12 picture with tightly packed rows.
class CBenchPicture
{
public:
    // An NV12 buffer is w × h × 3 / 2 bytes; 1280 × 720 gives 1,382,400. The fill nValue + i % 251
    // wraps in uint8_t, and because 251 divides none of the widths, consecutive rows differ.
    CBenchPicture(int nWidth, int nHeight, uint8_t nValue)
        : m_vecData(static_cast<size_t>(nWidth) * nHeight * 3 / 2)
    {
        for (size_t i = 0; i < m_vecData.size(); ++i)
            m_vecData[i] = static_cast<uint8_t>(nValue + i % 251);
        // The chroma plane starts right after the w × h luma bytes.
        m_picture = {m_vecData.data(), m_vecData.data() + static_cast<size_t>(nWidth) * nHeight, nWidth, nWidth,
                     nHeight, 0, 0, nWidth, nHeight};
    }
    const VPP_PICTURE *Get() const { return &m_picture; }

private:
    std::vector<uint8_t> m_vecData;
    // m_picture points into m_vecData, so the picture must stay where it was built while m_picture
    // is used.
    VPP_PICTURE m_picture;
};

void BM_MemcpyOutput(benchmark::State &state)
{
    // The baseline: one plain copy of the 1280x720 output size, kept from being optimised away.
    std::vector<uint8_t> vecSrc(1280 * 720 * 3 / 2, 1), vecDst(vecSrc.size());
    for (auto _ : state) {
        std::memcpy(vecDst.data(), vecSrc.data(), vecSrc.size());
        benchmark::DoNotOptimize(vecDst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOutput);

void BM_Scale1080To720(benchmark::State &state)
{
    // The scaling method comes from the benchmark argument, so it runs once per registered method.
    const VPP_SCALE_METHOD eMethod = static_cast<VPP_SCALE_METHOD>(state.range(0));
    CBenchPicture src(1920, 1080, 16), dst(1280, 720, 0);
    for (auto _ : state) {
        if (VppScale(src.Get(), dst.Get(), eMethod) != MFX_ERR_NONE)
            state.SkipWithError("VppScale failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Scale1080To720)->Arg(VPP_SCALE_BILINEAR)->Arg(VPP_SCALE_BICUBIC);

void BM_Deinterlace1080i(benchmark::State &state)
{
    CBenchPicture src(1920, 1080, 16), dst(1920, 1080, 0);
    for (auto _ : state) {
        // The source is treated as a top-field-first interlaced frame.
        if (VppDeinterlace(src.Get(), VPP_PICSTRUCT_FRAME_TFF, dst.Get()) != MFX_ERR_NONE)
            state.SkipWithError("VppDeinterlace failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Deinterlace1080i);

void BM_DeinterlaceScale1080iTo720(benchmark::State &state)
{
    CBenchPicture src(1920, 1080, 16), dst(1280, 720, 0);
    for (auto _ : state) {
        if (VppDeinterlaceScale(src.Get(), VPP_PICSTRUCT_FRAME_TFF, dst.Get(), VPP_SCALE_BILINEAR) != MFX_ERR_NONE)
            state.SkipWithError("VppDeinterlaceScale failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterlaceScale1080iTo720);

void BM_ComposeEightTiles(benchmark::State &state)
{
    // The preview grid: eight cells of 360x200, the centre cell left free.
    static const int cells[8][2] = {{80, 50},  {460, 50},  {840, 50},  {80, 260},
                                    {840, 260}, {80, 470}, {460, 470}, {840, 470}};
    // The alpha comes from the argument: 255 and 128 are registered.
    const int nAlpha = static_cast<int>(state.range(0));
    std::vector<CBenchPicture> vecTiles;
    // The reserve keeps emplace_back from reallocating, so every tile stays at the address its
    // VPP_PICTURE was built at.
    vecTiles.reserve(8);
    for (int i = 0; i < 8; ++i)
        vecTiles.emplace_back(640, 360, static_cast<uint8_t>(30 * i));
    VPP_COMPOSE_STREAM streams[8];
    for (int i = 0; i < 8; ++i)
        streams[i] = {vecTiles[i].Get(), cells[i][0], cells[i][1], 360, 200, nAlpha};
    CBenchPicture dst(1280, 720, 0);
    for (auto _ : state) {
        if (VppCompose(dst.Get(), streams, 8, 37, 128, 128) != MFX_ERR_NONE)
            state.SkipWithError("VppCompose failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeEightTiles)->Arg(255)->Arg(128);

} // namespace

BENCHMARK_MAIN();
