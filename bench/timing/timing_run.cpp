/*
 * Runs one timing case from start to end. It builds the receiving end for the run, opens the
 * station with that end's channel and global settings, starts the receiving end, then starts and
 * attaches the channels. It sleeps to the half-way point, injects the fault, and sleeps to the
 * end. It then stops the channels and gathers each channel's left-out count, the stall figures and
 * the CPU use. The receiving end finishes last, and a mixed run's parts get copies of the shared
 * figures.
 */
#include "timing_run.h"

#include "bench_channels.h"
#include "bench_station.h"
#include "timing_outputs.h"
#include "thread_cpu.h"

#include "platform/card/sim_card.h"
#include "platform/mfx/mfx_fault.h"
#include "stream/driver/one_channel_process.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// How long the capture stall and the starved encoder last. The silent encoder uses
// SILENT_ENCODER_MS instead.
const int FAULT_MS = 400;
const int SILENT_ENCODER_MS = 2000;
// Channel 1's video node.
const int STALLED_NODE = 0;

void Sleep(std::chrono::steady_clock::time_point until)
{
    std::this_thread::sleep_until(until);
}

// Blocks the calling thread for as long as the fault lasts. RunTiming sleeps to an absolute end
// time, so the fault eats into the second half and the run's length stays the same.
void InjectFault(TIMING_FAULT enuFault, CBenchStation &station)
{
    switch (enuFault) {
    case FAULT_NONE:
        return;
    case FAULT_CAPTURE_STALL:
        // Dequeues on channel 1's node answer EAGAIN for FAULT_MS. The same request is then set
        // again with 0.
        station.GetCard()->FailRequest(STALLED_NODE, VIDIOC_DQBUF, EAGAIN);
        std::this_thread::sleep_for(std::chrono::milliseconds(FAULT_MS));
        station.GetCard()->FailRequest(STALLED_NODE, VIDIOC_DQBUF, 0);
        return;
    case FAULT_STARVED_ENCODER:
    case FAULT_SILENT_ENCODER:
        // Encode calls answer the runtime's busy warning until MfxFaultClear. That is 400 ms, or
        // 2000 ms for the silent encoder.
        MfxFaultSetFrom("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_WRN_DEVICE_BUSY);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(FAULT_SILENT_ENCODER == enuFault ? SILENT_ENCODER_MS : FAULT_MS));
        MfxFaultClear();
        return;
    case FAULT_FORMAT_CHANGE:
        // Only the signal code changes here, and the call returns at once. The restart waits for a
        // rate reading, which is why RunTiming creates a CRateReader for this fault.
        station.GetCard()->GetState().m_anSignalCode[STALLED_NODE] = RES_1080_I_60;
        return;
    }
}

// The main window's one-second reading of every channel's rate, which also
// restarts a channel whose output frame rate changed.
class CRateReader
{
public:
    // The thread starts in the initializer list. m_Thread is declared last, so the mutex,
    // condition variable and flag already exist when the lambda first runs.
    explicit CRateReader(CBenchChannels &channels)
        : m_Thread([this, &channels] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              // With a predicate, wait_for returns true only once m_bStop is set. A timeout
              // returns false, so the rates are read about once a second. ReadBitRates runs while
              // m_Mutex is held.
              while (!m_Stop.wait_for(lock, std::chrono::seconds(1), [this] { return m_bStop; }))
                  channels.ReadBitRates();
          })
    {
    }
    // Setting the flag under the lock and then joining guarantees no reading runs after
    // destruction. In RunTiming the reader dies at the end of its block, before channels.Stop.
    ~CRateReader()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStop = true;
        }
        m_Stop.notify_all();
        m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Stop;
    bool m_bStop = false;
    std::thread m_Thread;
};

// The outputs whose left-out count comes from the channel driver. The multiplex and RTMP keep -1.
bool IsChannelOutput(TIMING_OUTPUT enuOutput)
{
    return TIMING_UDP == enuOutput || TIMING_RTP == enuOutput || TIMING_HTTP == enuOutput;
}

} // namespace

TIMING_RESULT RunTiming(const TIMING_RUN &run, int nSeconds, QUALITY_ID enuQuality, std::vector<TIMING_PART> *pvecParts)
{
    TIMING_RESULT result;
    std::unique_ptr<CTimingOutput> pOutput = CreateTimingOutput(run);
    if (!pOutput) {
        result.strError = "the receiving end does not start";
        return result;
    }
    STATION_OPTIONS options;
    options.enuQuality = enuQuality;
    options.enuCodec = run.enuCodec;
    // Both lambdas capture pOutput by reference, so the output must outlive the station's use of
    // them.
    options.fnSetOutputs = [&](int nChannelNum, CHANNEL_SETTING_INFO &info) { pOutput->SetOutputs(nChannelNum, info); };
    options.fnSetGlobal = [&](GLOBAL_SETTING_INFO &info) { pOutput->SetGlobal(info); };
    CStallProbe probe;
    CBenchStation station;
    CBenchChannels channels;
    // The output's Start runs only if Open succeeded. The receiving end is up before any channel
    // sends.
    bool bRunning = station.Open(options, &result.strError) && pOutput->Start(station, &result.strError);
    // From the channels' start on.
    const auto start = std::chrono::steady_clock::now();
    // Taken before channels.Start, so dSeconds and dCpuCores include starting the channels but not
    // opening the station.
    const unsigned long long llCpuStartNs = ReadProcessCpuNs();
    bRunning = bRunning && channels.Start(station, pOutput->GetChannelCount(), run.enuCodec, &result.strError) &&
               pOutput->Attach(channels, &result.strError);
    if (bRunning) {
        std::unique_ptr<CRateReader> pReader;
        if (FAULT_FORMAT_CHANGE == run.enuFault)
            pReader.reset(new CRateReader(channels));
        // Integer seconds are divided: nSeconds 10 puts the fault at 5 s, while nSeconds 5 puts it
        // at 2 s.
        Sleep(start + std::chrono::seconds(nSeconds) / 2);
        InjectFault(run.enuFault, station);
        Sleep(start + std::chrono::seconds(nSeconds));
    }
    // Runs even when the start failed, so partly started channels are stopped too.
    channels.Stop();
    // Each channel's output counts what it left out (kept after the stop).
    std::vector<int64_t> vecLeftOut;
    for (int i = 0; bRunning && i < channels.GetCount(); ++i) {
        const PICTURE_LOSSES losses = channels.GetDriver(i)->GetPictureLosses();
        vecLeftOut.push_back(static_cast<int64_t>(losses.llUdpRtpLeftOut + losses.llHttpLeftOut));
    }
    if (IsChannelOutput(run.enuOutput) && !vecLeftOut.empty())
        result.llLeftOutPictures = vecLeftOut[0];
    result.stall = probe.Finish();
    result.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 6e9 ns of process CPU over 3 s gives 2.0 cores.
    result.dCpuCores = static_cast<double>(ReadProcessCpuNs() - llCpuStartNs) / 1e9 / result.dSeconds;
    // The receiving end is finished while the station still stands.
    TIMING_RESULT failed;
    // A failed run's Finish writes into a scratch result, so result.strError keeps the first
    // reason.
    pOutput->Finish(station, bRunning ? &result : &failed);
    if (nullptr != pvecParts && bRunning) {
        *pvecParts = pOutput->TakeParts();
        for (size_t i = 0; i < pvecParts->size(); ++i) {
            // A mixed run's outputs, one for each channel in turn.
            TIMING_PART &part = (*pvecParts)[i];
            // Part i takes channel i's count. Parts past the last channel, or not channel outputs,
            // keep their own value.
            if (IsChannelOutput(part.enuOutput) && i < vecLeftOut.size())
                part.result.llLeftOutPictures = vecLeftOut[i];
            part.result.dSeconds = result.dSeconds;
            part.result.dCpuCores = result.dCpuCores;
            part.result.stall = result.stall;
        }
    }
    return result;
}
