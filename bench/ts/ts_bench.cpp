// Transport-stream benchmarks.
//
// Packetising: the same H.264 + AAC elementary streams (30 s of 1280x720)
// packetised by CTSEncapsulator and remuxed by "ffmpeg -c copy -f mpegts";
// packets per second of each and their ratio (target: at least 2).
//
// UDP at 40 Mbit/s: one channel in RTP mode on loopback for a few seconds,
// paced in real time; datagrams lost and out of order are counted from the
// RTP sequence numbers and the continuity counters.
#include "stream/ts/ts_test_support.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The benchmarks pass these names to Generated and also append them to MediaDir() in the ffmpeg
// command, so both packetisers read the same clip and tone only if the names stay in step.
const std::string VIDEO_NAME = "bench_video.h264";
const std::string AUDIO_NAME = "bench_audio.aac";

// The function-local static makes the 30 s clip get generated and split once, on the first call,
// and every later caller shares the same vector. With -bf 0 the pictures are in decode order, -g
// 50 gives a key frame every 2 s at 25 fps, and h264_metadata inserts an access unit delimiter
// before each picture.
const std::vector<ACCESS_UNIT> &BenchVideo()
{
    static std::vector<ACCESS_UNIT> s_vecUnits = SplitVideo(
        Generated(VIDEO_NAME, "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 -pix_fmt yuv420p -c:v libx264 "
                              "-preset ultrafast -bf 0 -g 50 -b:v 8M -bsf:v h264_metadata=aud=insert -f h264"),
        false);
    return s_vecUnits;
}

// Shared and built once, like BenchVideo. AAC at 48 kHz is 1024 samples a frame, about 46.9 units
// a second, so 30 s gives about 1406 units.
const std::vector<ACCESS_UNIT> &BenchAudio()
{
    static std::vector<ACCESS_UNIT> s_vecUnits = SplitAudio(
        Generated(AUDIO_NAME, "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 30 -ac 2 -c:a aac -b:a 128k -f adts"),
        true);
    return s_vecUnits;
}

// These globals carry results across benchmarks, and 0 means the benchmark has not run.
// BM_PacketiseKorvane is registered first, so its rate is set before BM_PacketiseFfmpeg forms the
// ratio. If a filter leaves it out, the ratio counter and the summary in main are skipped.
double g_dOwnPacketsPerSecond = 0;
double g_dFfmpegPacketsPerSecond = 0;

void BM_PacketiseKorvane(benchmark::State &state)
{
    const std::vector<ACCESS_UNIT> &vecVideo = BenchVideo();
    const std::vector<ACCESS_UNIT> &vecAudio = BenchAudio();
    // One encapsulator serves every iteration, so each iteration counts its packets as the
    // difference of GetWrittenPacketCount taken before and after.
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    uint64_t ullPackets = 0;
    double dSeconds = 0;
    for (auto _ : state) {
        const uint64_t ullBefore = pEnc->GetWrittenPacketCount();
        const auto start = std::chrono::steady_clock::now();
        FeedInTimeOrder(vecVideo, vecAudio, [&](const ACCESS_UNIT &unit, bool bVideo) {
            pEnc->PacketiseUnit(bVideo ? VIDEO_TAG : AUDIO_TAG, unit.vecData.data(), static_cast<int>(unit.vecData.size()),
                                unit.llPTS, unit.llDTS, unit.bKeyFrame);
        });
        // Only the feeding is timed, by steady_clock, and the sum feeds the counter. For example,
        // 2,000,000 packets over 0.8 s gives 2.5 million packets/s.
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ullPackets += pEnc->GetWrittenPacketCount() - ullBefore;
    }
    g_dOwnPacketsPerSecond = static_cast<double>(ullPackets) / dSeconds;
    state.counters["packets_per_second"] = g_dOwnPacketsPerSecond;
}

void BM_PacketiseFfmpeg(benchmark::State &state)
{
    // These calls run only for their side effect: the input files must exist before ffmpeg reads
    // them.
    BenchVideo();
    BenchAudio();
    const std::string strOut = MediaDir() + "/bench_remux.ts";
    uint64_t ullPackets = 0;
    double dSeconds = 0;
    for (auto _ : state) {
        // The measured span includes ffmpeg's process start and its file reading and writing, not
        // just the remux.
        const auto start = std::chrono::steady_clock::now();
        std::string strOutput;
        // Raw H.264 carries no timing, so -framerate 25 supplies it. -c copy remuxes without
        // re-encoding, and stderr is folded into strOutput, which is not examined.
        RunCommand("ffmpeg -nostdin -v error -y -f h264 -framerate 25 -i " + MediaDir() + "/" + VIDEO_NAME + " -i " +
                       MediaDir() + "/" + AUDIO_NAME + " -map 0 -map 1 -c copy -f mpegts " + strOut + " 2>&1",
                   &strOutput);
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Packets are counted from the output size, so 3,760,000 bytes count as 20,000 packets. If
        // the file cannot be opened, the iteration adds time but no packets.
        FILE *pFile = std::fopen(strOut.c_str(), "rb");
        if (pFile) {
            std::fseek(pFile, 0, SEEK_END);
            ullPackets += static_cast<uint64_t>(std::ftell(pFile)) / TS_PACKET_SIZE;
            std::fclose(pFile);
        }
    }
    g_dFfmpegPacketsPerSecond = static_cast<double>(ullPackets) / dSeconds;
    state.counters["packets_per_second"] = g_dFfmpegPacketsPerSecond;
    if (g_dOwnPacketsPerSecond > 0)
        state.counters["korvane_over_ffmpeg"] = g_dOwnPacketsPerSecond / g_dFfmpegPacketsPerSecond;
}

// One channel in RTP mode at nBitRate for nSeconds, received on loopback.
void BM_Udp40Mbit(benchmark::State &state)
{
    const double dBitRate = 40e6;
    const double dSeconds = 3.0;
    const std::vector<ACCESS_UNIT> &vecVideo = BenchVideo();
    for (auto _ : state) {
        // Each iteration opens a fresh receiver on a free port and a fresh encapsulator pointed at
        // it. Initialize comes only after the address and the output type are set.
        unsigned int nPort = 0;
        int nReceiver = OpenUdpReceiver(&nPort);
        std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
        pEnc->SetServerIP("127.0.0.1");
        pEnc->SetServerPort(nPort);
        pEnc->SetOutType(RTP);
        if (nReceiver < 0 || 0 != pEnc->Initialize()) {
            state.SkipWithError("cannot open the channel");
            return;
        }
        std::atomic<bool> bStop{false};
        uint64_t ullReceived = 0, ullLost = 0, ullReordered = 0, ullCCErrors = 0;
        // The receiver writes the counters while the sender runs; they are read only after join.
        // The 20 ms poll timeout bounds how long the thread takes to notice bStop.
        std::thread receiver([&] {
            int nExpected = 0;
            int anCC[2] = {-1, -1};
            BYTE abyDatagram[2048];
            while (!bStop) {
                pollfd pfd = {nReceiver, POLLIN, 0};
                if (poll(&pfd, 1, 20) <= 0)
                    continue;
                ssize_t n = recv(nReceiver, abyDatagram, sizeof(abyDatagram), 0);
                // Only full RTP datagrams are counted; any other size is ignored.
                if (n != TS_RTP_DATAGRAM_SIZE)
                    continue;
                // The RTP sequence number is bytes 2 and 3 of the header, big-endian.
                const int nSeq = (abyDatagram[2] << 8) | abyDatagram[3];
                if (ullReceived > 0 && nSeq != nExpected)
                    (((nSeq - nExpected) & 0xFFFF) < 0x8000 ? ullLost : ullReordered) += 1;
                nExpected = (nSeq + 1) & 0xFFFF;
                ++ullReceived;
                // The PID is the 13 bits in bytes 1 and 2, and the continuity counter is the low
                // nibble of byte 3.
                for (int i = 0; i < TS_PACKETS_PER_DATAGRAM; ++i) {
                    const BYTE *p = abyDatagram + TS_RTP_HEADER_SIZE + i * TS_PACKET_SIZE;
                    const int nPID = ((p[1] & 0x1F) << 8) | p[2];
                    if (TS_PID_VIDEO != nPID && TS_PID_AUDIO != nPID)
                        continue;
                    // The index relies on TS_PID_AUDIO being TS_PID_VIDEO + 1 to stay inside anCC.
                    // A value of -1 means no packet of that PID has been seen yet.
                    int &nLast = anCC[nPID - TS_PID_VIDEO];
                    if (nLast >= 0 && ((nLast + 1) & 0x0F) != (p[3] & 0x0F))
                        ++ullCCErrors;
                    nLast = p[3] & 0x0F;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        uint64_t ullBytes = 0;
        // Video units repeat cyclically. After each unit the sender sleeps until the moment its
        // cumulative bytes are due at 40 Mbit/s. For example, after 500,000 bytes it sleeps until
        // 0.1 s from start. Only elementary-stream bytes are paced, so TS and RTP overhead add to
        // the wire rate.
        for (size_t i = 0; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(dSeconds); ++i) {
            const ACCESS_UNIT &unit = vecVideo[i % vecVideo.size()];
            pEnc->PacketiseUnit(VIDEO_TAG, unit.vecData.data(), static_cast<int>(unit.vecData.size()), unit.llPTS,
                                unit.llDTS, unit.bKeyFrame);
            ullBytes += unit.vecData.size();
            std::this_thread::sleep_until(start + std::chrono::duration<double>(ullBytes * 8.0 / dBitRate));
        }
        // The pause lets datagrams still in flight arrive before Close and before the receiver is
        // stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t ullSent = pEnc->GetWrittenPacketCount() / TS_PACKETS_PER_DATAGRAM;
        pEnc->Close();
        bStop = true;
        receiver.join();
        close(nReceiver);
        state.counters["datagrams_sent"] = static_cast<double>(ullSent);
        state.counters["datagrams_received"] = static_cast<double>(ullReceived);
        state.counters["lost"] = static_cast<double>(ullLost);
        state.counters["out_of_order"] = static_cast<double>(ullReordered);
        state.counters["cc_errors"] = static_cast<double>(ullCCErrors);
        state.counters["resyncs"] = static_cast<double>(pEnc->GetSenderResyncCount());
        // The rate divides by the nominal dSeconds, not by the measured span.
        state.counters["mbit_per_second"] = ullReceived * TS_RTP_DATAGRAM_SIZE * 8.0 / dSeconds / 1e6;
    }
}

} // namespace

// Packetising repeats for at least 2 s. The ffmpeg run is fixed at 5 iterations because each one
// starts a process. The UDP run happens once, on wall-clock time.
BENCHMARK(BM_PacketiseKorvane)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PacketiseFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Udp40Mbit)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The summary prints only when both packetising benchmarks ran.
    if (g_dOwnPacketsPerSecond > 0 && g_dFfmpegPacketsPerSecond > 0)
        std::printf("packetising: korvane %.0f packets/s, ffmpeg %.0f packets/s, ratio %.2f (target >= 2)\n",
                    g_dOwnPacketsPerSecond, g_dFfmpegPacketsPerSecond, g_dOwnPacketsPerSecond / g_dFfmpegPacketsPerSecond);
    benchmark::Shutdown();
    return 0;
}
