// The cost of the clock-driven PCR.
//
// Per-channel transport stream: every pass of a packetiser's video thread
// (one a millisecond) asks the program clock whether a PCR is due; about 33
// times a second one is, and a PCR-only packet is written. A channel has two
// packetisers (UDP/RTP and HTTP). The counters give the CPU time per second
// of one channel.
//
// Card multiplex: every packet of a round asks whether a program's PCR is
// due and follows the PCR PIDs' counters, and restamps the PCRs; at 38 Mbit/s
// with eight programs, the CPU time per second of output and per channel.
#include "stream/mux/mux_program_clocks.h"
#include "stream/mux/mux_types.h"
#include "stream/ts/ts_encapsulator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int PASSES_PER_SECOND = 1000;
const int PACKETISERS_PER_CHANNEL = 2;
const double PCRS_PER_SECOND = 1000.0 / 30.0;
const double MUX_RATE_BPS = 38000000.0;
const int MUX_PROGRAMS = 8;

int64_t g_llBenchClockUs = 0;

int64_t BenchClockUs()
{
    return g_llBenchClockUs;
}

// A packetiser whose program clock runs (a key frame was packetised).
std::unique_ptr<CTSEncapsulator> RunningPacketiser(PFN_CLOCK_US pfnClock)
{
    std::unique_ptr<CTSEncapsulator> pEnc(new CTSEncapsulator());
    pEnc->SetClockSource(pfnClock);
    std::vector<BYTE> vecFrame(2000, 0x11);
    pEnc->PacketiseUnit(VIDEO_TAG, vecFrame.data(), static_cast<int>(vecFrame.size()), 900000, 900000, true);
    return pEnc;
}

// A pass that finds no PCR due, on the monotonic clock as in service.
void BM_PacketiserPassNotDue(benchmark::State &state)
{
    std::unique_ptr<CTSEncapsulator> pEnc = RunningPacketiser(nullptr);
    for (auto _ : state)
        pEnc->InsertPCRIfDue();
}
BENCHMARK(BM_PacketiserPassNotDue)->Unit(benchmark::kNanosecond);

// A pass that writes a PCR-only packet (the clock moves 30 ms each time).
void BM_PacketiserPassWritesPcr(benchmark::State &state)
{
    g_llBenchClockUs = 1000000;
    std::unique_ptr<CTSEncapsulator> pEnc = RunningPacketiser(BenchClockUs);
    const uint64_t ullBefore = pEnc->GetWrittenPacketCount();
    for (auto _ : state) {
        g_llBenchClockUs += 30000;
        pEnc->InsertPCRIfDue();
    }
    if (pEnc->GetWrittenPacketCount() - ullBefore != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a pass wrote no PCR");
}
BENCHMARK(BM_PacketiserPassWritesPcr)->Unit(benchmark::kNanosecond);

// The multiplex's clock work for one packet of a round: due check, then the
// packet (every 40th a video packet with a PCR to restamp, every 30 ms of
// output a PCR-only packet).
void BM_MuxClocksPerPacket(benchmark::State &state)
{
    CMuxProgramClocks clocks;
    std::vector<int> vecPCRPIDs;
    for (int i = 0; i < MUX_PROGRAMS; ++i)
        vecPCRPIDs.push_back(188 + 2 * i);
    clocks.StartRun(MUX_RATE_BPS, vecPCRPIDs);
    std::vector<uint8_t> vecVideo(MUX_PACKET_SIZE, 0xFF);
    vecVideo[0] = 0x47;
    vecVideo[3] = 0x30;
    vecVideo[4] = 7;
    vecVideo[5] = 0x50;
    std::vector<uint8_t> vecOther(MUX_PACKET_SIZE, 0xFF);
    vecOther[0] = 0x47;
    vecOther[1] = 0x1F;
    uint64_t llPos = 0;
    uint64_t nPacket = 0;
    for (auto _ : state) {
        const int nDue = clocks.GetDueProgram(llPos);
        if (nDue >= 0) {
            clocks.WritePCRPacket(nDue, llPos, vecOther.data());
        } else if (0 == nPacket % 40) {
            const int nPID = vecPCRPIDs[(nPacket / 40) % MUX_PROGRAMS];
            vecVideo[1] = static_cast<uint8_t>(nPID >> 8);
            vecVideo[2] = static_cast<uint8_t>(nPID);
            vecVideo[6] = static_cast<uint8_t>(nPacket);
            clocks.OnPacket(vecVideo.data(), llPos);
        } else {
            clocks.OnPacket(vecOther.data(), llPos);
        }
        llPos += MUX_PACKET_SIZE;
        ++nPacket;
    }
    benchmark::DoNotOptimize(vecOther.data());
}
BENCHMARK(BM_MuxClocksPerPacket)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The per-second figures follow from the measured times per call.
    class CPerChannelReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run> &vecRuns) override
        {
            ConsoleReporter::ReportRuns(vecRuns);
            for (const Run &run : vecRuns) {
                const double dNs = run.GetAdjustedCPUTime();
                const std::string strName = run.benchmark_name();
                if (strName.find("NotDue") != std::string::npos)
                    m_dNotDueNs = dNs;
                else if (strName.find("WritesPcr") != std::string::npos)
                    m_dDueNs = dNs;
                else if (strName.find("MuxClocks") != std::string::npos)
                    m_dMuxNs = dNs;
            }
        }
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const double dChannelUs =
                PACKETISERS_PER_CHANNEL * (PASSES_PER_SECOND * m_dNotDueNs + PCRS_PER_SECOND * m_dDueNs) / 1000.0;
            const double dMuxUs = MUX_RATE_BPS / 8 / MUX_PACKET_SIZE * m_dMuxNs / 1000.0;
            std::printf("\nper-channel TS: %.1f us of CPU per second of one channel (%.4f %% of a core)\n", dChannelUs,
                        dChannelUs / 1e4);
            std::printf("card multiplex at 38 Mbit/s: %.1f us of CPU per second of output, %.1f us per channel "
                        "(%.4f %% of a core)\n",
                        dMuxUs, dMuxUs / MUX_PROGRAMS, dMuxUs / MUX_PROGRAMS / 1e4);
        }

    private:
        double m_dNotDueNs = 0;
        double m_dDueNs = 0;
        double m_dMuxNs = 0;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
