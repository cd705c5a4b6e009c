// The pace of the clock-driven PCRs on an injected clock: when a PCR-only
// packet is due, when the packetising thread asks to be woken for it, what a
// late wake-up costs, and that neither the audio delivery thread nor a
// holder of the writer's lock stops the send thread's share of the work.
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

const int64_t START_US = 7000000;
// The first frame's stamps (90 kHz); audio of an instant t carries
// VIDEO_STAMP + t.
const int64_t VIDEO_STAMP = 900000;
const int64_t STAMP_TICKS_PER_MS = 90;

// The clock the packetiser runs on. A thread that sets t_bStopInClock
// stops in its next reading of it until LetGo: a holder of the writer's
// lock that lost its processor there.
std::atomic<int64_t> g_llPaceClockUs{START_US};
thread_local bool t_bStopInClock = false;
std::mutex g_StopMutex;
std::condition_variable g_StopCond;
bool g_bStopped = false;
bool g_bLetGo = false;

int64_t PaceClockUs()
{
    if (t_bStopInClock) {
        t_bStopInClock = false;
        std::unique_lock<std::mutex> lock(g_StopMutex);
        g_bStopped = true;
        g_StopCond.notify_all();
        g_StopCond.wait(lock, [] { return g_bLetGo; });
    }
    return g_llPaceClockUs.load();
}

// The PCRs written so far, in microseconds after the first.
std::vector<int64_t> PCRTimesUs(const CTSEncapsulator &enc)
{
    const std::vector<BYTE> vecRing = RingBytes(enc);
    std::vector<int64_t> vecUs;
    int64_t llFirst = 0;
    for (size_t nAt = 0; nAt + TS_PACKET_SIZE <= vecRing.size(); nAt += TS_PACKET_SIZE) {
        const BYTE *p = vecRing.data() + nAt;
        if (!HasVideoPCR(p))
            continue;
        const int64_t llPCR = ReadPCRField(p + 6);
        if (vecUs.empty())
            llFirst = llPCR;
        vecUs.push_back((llPCR - llFirst) / TS_CLOCK_PER_US);
    }
    return vecUs;
}

// A packetiser whose clock a key frame started at START_US (its PCR is the
// first).
std::unique_ptr<CTSEncapsulator> StartedPacketiser()
{
    g_llPaceClockUs.store(START_US);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetClockSource(PaceClockUs);
    const std::vector<BYTE> vecKey = Payload(1000, 1);
    pEnc->PacketiseUnit(VIDEO_TAG, vecKey.data(), static_cast<int>(vecKey.size()), VIDEO_STAMP, VIDEO_STAMP, true);
    return pEnc;
}

enum PACE_STEP_KIND {
    PASS_AT,          // the packetising thread's pass at llUs after the key frame
    AUDIO_AT,         // the audio thread hands over the frame of that instant
    PASS_AFTER_WAIT,  // the packetising thread sleeps as long as it asks, wakes llUs late and passes
    SEND_AFTER_WAIT,  // the same for the send thread's step
};

struct PACE_STEP {
    PACE_STEP_KIND enuKind;
    int64_t llUs;
};

struct PACE_CASE {
    const char *pszName;
    std::vector<PACE_STEP> vecSteps;
    std::vector<int64_t> vecPCRUs;
};

const PACE_CASE PACE_CASES[] = {
    {"no unit for 19.9 ms: no PCR", {{PASS_AT, 19900}}, {0}},
    {"20 ms: a PCR", {{PASS_AT, 20000}}, {0, 20000}},
    {"the thread wakes when it asked", {{PASS_AFTER_WAIT, 0}, {PASS_AFTER_WAIT, 0}, {PASS_AFTER_WAIT, 0}},
     {0, 20000, 40000, 60000}},
    {"every wake-up 19 ms late", {{PASS_AFTER_WAIT, 19000}, {PASS_AFTER_WAIT, 19000}}, {0, 39000, 78000}},
    {"the send thread's step alone", {{SEND_AFTER_WAIT, 0}, {SEND_AFTER_WAIT, 0}}, {0, 20000, 40000}},
    // The audio is due at once; it leaves with the pass it woke, without a
    // PCR of its own (none is due yet), and the clock's PCR still comes at 20.
    {"audio handed over at 15 ms", {{AUDIO_AT, 15000}, {PASS_AT, 15000}, {PASS_AFTER_WAIT, 0}}, {0, 20000}},
};

} // namespace

TEST(TSPcrPace, ClockDrivenPcrsComeEvery20MsAndALateWakeUpKeepsThemWithin40)
{
    const std::vector<BYTE> vecAudio = Payload(200, 2);
    for (const PACE_CASE &c : PACE_CASES) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<CTSEncapsulator> pEnc = StartedPacketiser();
        for (const PACE_STEP &step : c.vecSteps) {
            switch (step.enuKind) {
            case PASS_AT:
                g_llPaceClockUs.store(START_US + step.llUs);
                pEnc->ReleaseDueAudio();
                pEnc->InsertPCRIfDue();
                break;
            case AUDIO_AT: {
                g_llPaceClockUs.store(START_US + step.llUs);
                const uint64_t ullWritten = pEnc->GetWrittenPacketCount();
                pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), static_cast<int>(vecAudio.size()),
                                     VIDEO_STAMP + step.llUs / 1000 * STAMP_TICKS_PER_MS);
                // The audio thread only hands the frame over.
                EXPECT_EQ(ullWritten, pEnc->GetWrittenPacketCount());
                EXPECT_EQ(1u, pEnc->GetHeldAudioFrames());
                break;
            }
            case PASS_AFTER_WAIT:
                g_llPaceClockUs.fetch_add(pEnc->GetPCRWaitUs() + step.llUs);
                pEnc->ReleaseDueAudio();
                pEnc->InsertPCRIfDue();
                break;
            case SEND_AFTER_WAIT:
                g_llPaceClockUs.fetch_add(pEnc->GetPCRWaitUs() + step.llUs);
                EXPECT_TRUE(pEnc->TryKeepClockPace());
                break;
            }
        }
        EXPECT_EQ(c.vecPCRUs, PCRTimesUs(*pEnc));
        EXPECT_EQ(0u, pEnc->GetHeldAudioFrames());
        EXPECT_EQ(0u, pEnc->GetBusyClockSteps());
    }
}

// A holder of the writer's lock that lost its processor inside it (here:
// stopped in its clock reading) does not hold up the send thread: it reads
// when the next PCR is due and, finding the lock taken, leaves the PCR to
// the holder, which writes it once it runs again.
TEST(TSPcrPace, AStoppedLockHolderDoesNotHoldUpTheSendThread)
{
    std::unique_ptr<CTSEncapsulator> pEnc = StartedPacketiser();
    {
        std::lock_guard<std::mutex> lock(g_StopMutex);
        g_bStopped = false;
        g_bLetGo = false;
    }
    std::thread holder([&pEnc] {
        t_bStopInClock = true;
        pEnc->InsertPCRIfDue();
    });
    auto letGo = [] {
        std::lock_guard<std::mutex> lock(g_StopMutex);
        g_bLetGo = true;
        g_StopCond.notify_all();
    };
    {
        std::unique_lock<std::mutex> lock(g_StopMutex);
        const bool bStopped = g_StopCond.wait_for(lock, std::chrono::seconds(20), [] { return g_bStopped; });
        if (!bStopped) {
            lock.unlock();
            letGo();
            holder.join();
            FAIL() << "the holder never read the clock under the lock";
        }
    }
    // The send thread's turn, 5 ms after the key frame, then at the PCR's time.
    std::future<std::pair<int64_t, bool>> sendTurn = std::async(std::launch::async, [&pEnc] {
        g_llPaceClockUs.store(START_US + 5000);
        const int64_t llWaitUs = pEnc->GetPCRWaitUs();
        g_llPaceClockUs.store(START_US + 20000);
        const bool bStepped = pEnc->TryKeepClockPace();
        return std::make_pair(llWaitUs, bStepped);
    });
    // Generous: the turn takes microseconds when it does not wait for the lock.
    const bool bReturned = std::future_status::ready == sendTurn.wait_for(std::chrono::seconds(10));
    const uint64_t ullWrittenWhileStopped = pEnc->GetWrittenPacketCount();
    letGo();
    holder.join();
    const std::pair<int64_t, bool> turn = sendTurn.get();
    ASSERT_TRUE(bReturned) << "the send thread's turn waited for the stopped holder";
    EXPECT_EQ(15000, turn.first);
    EXPECT_FALSE(turn.second);
    EXPECT_EQ(1u, pEnc->GetBusyClockSteps());
    // Nothing was written past the holder; it wrote the due PCR itself.
    const std::vector<int64_t> vecPCRUs = PCRTimesUs(*pEnc);
    EXPECT_LT(ullWrittenWhileStopped, pEnc->GetWrittenPacketCount());
    EXPECT_EQ(std::vector<int64_t>({0, 20000}), vecPCRUs);
}
