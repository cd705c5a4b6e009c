/*
 * Starts the benchmark's channel drivers one at a time, and each start after the first waits on
 * the global g_llLastCHStartEncodeTime. Start reads each channel's encoder parameter row from the
 * station and adds that channel's sample log, driver and counters to three vectors.
 * WaitUntilPublishing polls every driver's RTMP publisher. Stop stops each enabled driver and
 * fills its counters. The destructor calls Stop, so drivers still running are stopped then.
 */
#include "bench_channels.h"

#include "app/global.h"
#include "bench_station.h"
#include "platform/mfx/mfx_extensions.h"
#include "stream/driver/one_channel_process.h"

#include <QDateTime>

#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace {
// The encode-start thread waits 5 ms per picture of the channel's GOP after
// the previous channel's encoder has started.
const int START_DELAY_MS_PER_GOP_PICTURE = 5;
// How long WaitForPreviousEncoder polls before Start gives up on the channel.
const int ENCODER_START_TIMEOUT_MS = 30000;
} // namespace

CBenchChannels::CBenchChannels() = default;

CBenchChannels::~CBenchChannels()
{
    Stop();
}

// Polls every 200 µs until the global holds a non-zero millisecond timestamp that is at least 5 ms
// × nGopPicSize old; with a GOP of 50 pictures that is 250 ms after the stamp.
bool CBenchChannels::WaitForPreviousEncoder(int nGopPicSize)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENCODER_START_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        const int64_t llStarted = g_llLastCHStartEncodeTime.load();
        if (llStarted != 0 &&
            QDateTime::currentMSecsSinceEpoch() - llStarted >= START_DELAY_MS_PER_GOP_PICTURE * nGopPicSize) {
            // Clearing the stamp makes the next channel's wait block until a new stamp is written,
            // so one start time never releases two channels.
            g_llLastCHStartEncodeTime = 0;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

bool CBenchChannels::Start(const CBenchStation &station, int nChannels, CODEC_ID enuCodec, std::string *pstrError)
{
    // As the program's encode-start thread announces them.
    MfxSetExpectedEncoders(nChannels);
    for (int i = 0; i < nChannels; ++i) {
        ENCODER_PAR_INFO row;
        if (!station.GetEncoderParRow(i + 1, &row)) {
            *pstrError = "no encoder parameter row for channel " + std::to_string(i + 1);
            return false;
        }
        // The first channel starts at once; the message names channel i, which in 1-based
        // numbering is the previous channel.
        if (i > 0 && !WaitForPreviousEncoder(row.nGopPicSize)) {
            *pstrError = "the encoder of channel " + std::to_string(i) + " did not start";
            return false;
        }
        // The three vectors grow together, so one index names the same channel's log, driver and
        // counters; an early return keeps a driver that did not start, and Stop skips it.
        m_vecLogs.emplace_back(new CSampleLog(enuCodec == H265, true));
        m_vecDrivers.emplace_back(new COneChannelProcess());
        m_vecCounters.emplace_back();
        COneChannelProcess &driver = *m_vecDrivers.back();
        driver.SetCurChannelIndex(i);
        driver.SetSampleHook(CSampleLog::OnSample, m_vecLogs.back().get());
        driver.SetEncodeParams(row, 0);
        // RUSAGE_SELF counts the minor faults of the whole process, so faults from other threads
        // during StartEncoder are included.
        rusage before;
        getrusage(RUSAGE_SELF, &before);
        driver.StartEncoder();
        rusage after;
        getrusage(RUSAGE_SELF, &after);
        m_vecCounters.back().llStartFaults = after.ru_minflt - before.ru_minflt;
        if (!driver.IsEncoderEnable()) {
            *pstrError = "channel " + std::to_string(i + 1) + " does not start";
            return false;
        }
    }
    return true;
}

bool CBenchChannels::WaitUntilPublishing(int nTimeoutMs)
{
    // Checks every 10 ms up to nTimeoutMs; with no drivers the check passes at once.
    for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 10) {
        bool bAll = true;
        for (const auto &pDriver : m_vecDrivers)
            bAll = bAll && pDriver->GetRtmpPublisher().GetSentVideoCount() > 0;
        if (bAll)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int CBenchChannels::ReadBitRates()
{
    int nSum = 0;
    for (const auto &pDriver : m_vecDrivers)
        nSum += pDriver->GetBitRate();
    return nSum;
}

void CBenchChannels::Stop()
{
    // Counters are written only for drivers whose encoder is enabled; the time covers StopEncoder
    // alone.
    for (size_t i = 0; i < m_vecDrivers.size(); ++i) {
        COneChannelProcess &driver = *m_vecDrivers[i];
        if (!driver.IsEncoderEnable())
            continue;
        const auto start = std::chrono::steady_clock::now();
        driver.StopEncoder();
        tagChannelCounters &counters = m_vecCounters[i];
        counters.dStopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The publisher's counts are read after StopEncoder returns.
        const CRtmpPublisher &publisher = driver.GetRtmpPublisher();
        counters.llSentVideo = publisher.GetSentVideoCount();
        counters.llSentAudio = publisher.GetSentAudioCount();
        counters.llSkipped = publisher.GetSkippedCount();
        counters.nConnects = publisher.GetConnectCount();
        counters.nConnectAttempts = publisher.GetConnectAttemptCount();
        counters.nRestarts = driver.GetRestartCount();
    }
}
