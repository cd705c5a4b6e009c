#include "channel_run.h"

#include "bench_channels.h"
#include "bench_station.h"
#include "process_status.h"
#include "thread_cpu.h"

#include "platform/card/sim_card.h"
#include "platform/card/sim_pattern.h"
#include "platform/mfx/sw/sw_cpu_time.h"

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const int CHANNEL_NUM = 1;
const int CARD_WIDTH = 1920;
const int CARD_HEIGHT = 1080;
// Buffers the card fills in turn, and the pictures drawn to time it.
const int DRAWING_BUFFERS = 4;
const int DRAWING_PICTURES = 200;
// Datagrams the receiver makes room for in advance, per second of the run:
// twice what the channel sends (2.3 Mbit/s in 1316-byte datagrams).
const size_t RESERVED_DATAGRAMS_PER_SECOND = 450;

bool IsChannelPoller(const std::string &strName)
{
    return strName == CCapturePoller::GetThreadName(true, CHANNEL_NUM) ||
           strName == CCapturePoller::GetThreadName(false, CHANNEL_NUM);
}

// CPU time of the stand-in threads from before to after, and of channel
// 1's polling threads among them.
void StandInCpu(const std::map<int, TASK_CPU> &mapBefore, const std::map<int, TASK_CPU> &mapAfter,
                double *pdStandIn, double *pdChannelPollers)
{
    unsigned long long llStandIn = 0, llPollers = 0;
    for (const auto &task : mapBefore) {
        const auto it = mapAfter.find(task.first);
        if (it == mapAfter.end())
            continue;
        const unsigned long long llNs = it->second.llCpuNs - task.second.llCpuNs;
        llStandIn += llNs;
        if (IsChannelPoller(task.second.strName))
            llPollers += llNs;
    }
    *pdStandIn = static_cast<double>(llStandIn) / 1e9;
    *pdChannelPollers = static_cast<double>(llPollers) / 1e9;
}

} // namespace

double MeasureCardDrawingSeconds()
{
    std::vector<std::vector<uint8_t>> vecBuffers(DRAWING_BUFFERS,
                                                 std::vector<uint8_t>(CARD_WIDTH * CARD_HEIGHT * 3 / 2));
    std::vector<SIM_PATTERN_STATE> vecStates(DRAWING_BUFFERS);
    for (SIM_PATTERN_STATE &state : vecStates)
        ResetSimPatternState(&state);
    // Every buffer drawn once first: the background of a buffer is drawn
    // only once.
    for (int n = 0; n < DRAWING_BUFFERS; ++n)
        DrawSimPatternFrame(vecBuffers[n].data(), CARD_WIDTH, CARD_HEIGHT, 0, n, true, &vecStates[n]);
    const unsigned long long llStartNs = SwThreadCpuNs();
    for (int n = DRAWING_BUFFERS; n < DRAWING_BUFFERS + DRAWING_PICTURES; ++n)
        DrawSimPatternFrame(vecBuffers[n % DRAWING_BUFFERS].data(), CARD_WIDTH, CARD_HEIGHT, 0, n, true,
                            &vecStates[n % DRAWING_BUFFERS]);
    return static_cast<double>(SwThreadCpuNs() - llStartNs) / 1e9 / DRAWING_PICTURES;
}

CHANNEL_RUN_RESULT RunChannel(int nSeconds, bool bTrace)
{
    CHANNEL_RUN_RESULT result;
    CDatagramCapture capture;
    if (!capture.Start()) {
        result.strError = "the receiver does not start";
        return result;
    }
    STATION_OPTIONS options;
    options.enuQuality = EXCELLENT;
    options.enuCodec = H264;
    options.fnSetOutputs = [&capture](int nChannelNum, CHANNEL_SETTING_INFO &info) {
        if (CHANNEL_NUM != nChannelNum)
            return;
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true; // UDP
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = capture.GetPort();
    };
    CBenchStation station;
    CBenchChannels channels;
    if (!station.Open(options, &result.strError) || !station.GetEncoderParRow(CHANNEL_NUM, &result.row))
        return result;
    if (bTrace) {
        char szTrace[] = "/tmp/korvane_channel_trace_XXXXXX";
        const int nFd = mkstemp(szTrace);
        if (nFd < 0 || !station.GetCard()->SetTraceFile(szTrace)) {
            result.strError = "no card trace";
            return result;
        }
        close(nFd);
        result.strCardTrace = szTrace;
    }
    // The receiver stands for the network and the far end: its memory is not
    // the channel's (ffmpeg's peak, compared with it, leaves it out as well).
    const size_t nReserved = RESERVED_DATAGRAMS_PER_SECOND * static_cast<size_t>(nSeconds);
    capture.Reserve(nReserved);
    ResetPeakResident();
    const long long llResidentBeforeKb = StatusKb("VmRSS");
    const uint64_t llCardResidentBefore = station.GetCard()->GetResidentBufferBytes();
    const std::map<int, TASK_CPU> mapBefore = ReadTaskCpuNs();
    const unsigned long long llProcessBefore = ReadProcessCpuNs();
    const uint64_t llCardBefore = station.GetCard()->GetBlockCount(CHANNEL_NUM - 1);
    const auto start = std::chrono::steady_clock::now();
    if (channels.Start(station, 1, H264, &result.strError))
        std::this_thread::sleep_until(start + std::chrono::seconds(nSeconds));
    channels.Stop();
    // Less the simulated card's buffers the run brought into memory.
    const uint64_t llCardRise = station.GetCard()->GetResidentBufferBytes() - llCardResidentBefore;
    result.llPeakRiseKb = StatusKb("VmHWM") - llResidentBeforeKb - static_cast<long long>(llCardRise / 1024);
    result.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double dProcess = static_cast<double>(ReadProcessCpuNs() - llProcessBefore) / 1e9;
    const std::map<int, TASK_CPU> mapAfter = ReadTaskCpuNs();
    const uint64_t llCardPictures = station.GetCard()->GetBlockCount(CHANNEL_NUM - 1) - llCardBefore;
    if (bTrace)
        station.GetCard()->SetTraceFile(nullptr);
    capture.Stop();
    result.vecDatagrams = capture.Get();
    if (result.vecDatagrams.size() > nReserved)
        std::fprintf(stderr, "the receiver took %zu datagrams, more than the %zu it had room for: the channel's "
                             "memory includes some of the receiver's\n", result.vecDatagrams.size(), nReserved);
    result.llPictures = channels.GetCount() > 0 ? static_cast<long long>(channels.GetLog(0).GetVideoCount()) : 0;
    double dStandIn = 0, dPollers = 0;
    StandInCpu(mapBefore, mapAfter, &dStandIn, &dPollers);
    // The card's pictures of channel 1 during the run.
    result.dDrawingSeconds = std::min(dPollers, MeasureCardDrawingSeconds() * static_cast<double>(llCardPictures));
    result.dExcludedSeconds = dStandIn - dPollers + result.dDrawingSeconds;
    result.dCpuSeconds = dProcess - result.dExcludedSeconds;
    return result;
}
