#include "foundation/diag.h"
#include "foundation/loop_list_buffer.h"
#include "foundation/memory_pages.h"
#include "foundation/wake_signal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

// Exposes the ring's positions and area to check its layout.
class CLoopListBufferProbe : public CLoopListBuffer
{
public:
    using CLoopListBuffer::CLoopListBuffer;
    ULONG Head() const { return m_lHead; }
    ULONG Rear() const { return m_lRear; }
    const BYTE *Area() const { return m_pabyBuffer; }
    // Fills the area with bytes no record holds, as fresh memory may.
    void Scribble() { std::memset(m_pabyBuffer, 0xA5, m_lBufferSize); }
};

// A caller's sample buffer: header plus room for the payload.
class CSampleBuffer
{
public:
    explicit CSampleBuffer(ULONG lMaxPayload)
        : m_vecBytes(SAMPLE_HEADER_SIZE + lMaxPayload)
    {
    }
    PSAMPLE Sample() { return reinterpret_cast<PSAMPLE>(m_vecBytes.data()); }
    ULONG Capacity() const { return m_vecBytes.size(); }

    // Fills a record whose payload and time stamps derive from nSeq.
    PSAMPLE Fill(ULONG lPayload, uint32_t nSeq)
    {
        PSAMPLE pSample = Sample();
        pSample->lSampleLength = lPayload;
        pSample->lTimeStamp = nSeq * 3600ULL;
        pSample->lDecodeTimeStamp = nSeq * 3600ULL + 1;
        pSample->FrameType = static_cast<WORD>(nSeq & 0xffff);
        for (ULONG i = 0; i < lPayload; ++i)
            pSample->abySample[i] = static_cast<BYTE>(nSeq * 31 + i);
        return pSample;
    }

    // Whether the buffer holds the record Fill(lPayload, nSeq) made.
    ::testing::AssertionResult Holds(ULONG lPayload, uint32_t nSeq)
    {
        PSAMPLE pSample = Sample();
        if (pSample->lSampleLength != lPayload)
            return ::testing::AssertionFailure() << "length " << pSample->lSampleLength << " != " << lPayload;
        if (pSample->lTimeStamp != nSeq * 3600ULL || pSample->lDecodeTimeStamp != nSeq * 3600ULL + 1 ||
            pSample->FrameType != static_cast<WORD>(nSeq & 0xffff))
            return ::testing::AssertionFailure() << "header of record " << nSeq << " differs";
        for (ULONG i = 0; i < lPayload; ++i) {
            if (pSample->abySample[i] != static_cast<BYTE>(nSeq * 31 + i))
                return ::testing::AssertionFailure() << "payload byte " << i << " of record " << nSeq;
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<BYTE> m_vecBytes;
};

// Bytes of the ring's area in memory; the largest size_t when not known.
size_t AreaResident(const CLoopListBufferProbe &ring)
{
    const int64_t llBytes = ResidentBytes(ring.Area(), NLOOPBUF_SIZE);
    return llBytes < 0 ? SIZE_MAX : static_cast<size_t>(llBytes);
}

bool AllZero(const BYTE *pBytes, ULONG lCount)
{
    for (ULONG i = 0; i < lCount; ++i) {
        if (pBytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace

// A 100-byte ring with records of 26 + 14 = 40 bytes (and one of 30).
TEST(LoopListBuffer, WorkedExampleOfTheHundredByteRing)
{
    CLoopListBufferProbe ring(100);
    CSampleBuffer in(200), out(200);

    ASSERT_TRUE(ring.Write(in.Fill(14, 1)));
    EXPECT_EQ(ring.Rear(), 40u);
    ASSERT_TRUE(ring.Write(in.Fill(14, 2)));
    EXPECT_EQ(ring.Rear(), 80u);
    EXPECT_FALSE(ring.Write(in.Fill(14, 3))) << "no room before the end, none before the head";
    EXPECT_EQ(ring.GetSampleCount(), 2);

    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(14, 1));
    EXPECT_EQ(ring.Head(), 40u);

    EXPECT_FALSE(ring.Write(in.Fill(14, 4))) << "would end exactly at the head";
    ASSERT_TRUE(ring.Write(in.Fill(4, 5)));
    EXPECT_EQ(ring.Rear(), 30u);
    EXPECT_TRUE(AllZero(ring.Area() + 80, 20)) << "wrap marker";

    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(14, 2));
    EXPECT_EQ(ring.Head(), 80u);
    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(4, 5));
    EXPECT_EQ(ring.Head(), 30u);
    EXPECT_EQ(ring.Rear(), 30u);
    EXPECT_EQ(ring.GetSampleCount(), 0);
    EXPECT_FALSE(ring.Get(out.Sample(), true));
}

TEST(LoopListBuffer, RefusesRecordsThatCanNeverFit)
{
    CLoopListBufferProbe ring(100);
    CSampleBuffer in(200);

#if DIAG_ENABLED
    ::testing::internal::CaptureStdout();
#endif
    EXPECT_FALSE(ring.Write(in.Fill(74, 1))) << "26 + 74 is not below the ring size";
#if DIAG_ENABLED
    std::fflush(stdout);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("lSize (100) >= m_lBufferSize (100)  lSampleLength = 74"),
              std::string::npos);
#endif
    // Lengths whose sum with the header wraps round must not slip through.
    for (ULONG lHuge : {~0ULL, ~0ULL - 25, ~0ULL - 10, 1ULL << 63}) {
        PSAMPLE pSample = in.Fill(0, 2);
        pSample->lSampleLength = lHuge;
        EXPECT_FALSE(ring.Write(pSample)) << lHuge;
    }
    EXPECT_EQ(ring.GetSampleCount(), 0);
    EXPECT_EQ(ring.Rear(), 0u);

    ASSERT_TRUE(ring.Write(in.Fill(73, 3))) << "99 bytes fit a 100-byte ring";
    EXPECT_EQ(ring.GetSampleCount(), 1);
}

TEST(LoopListBuffer, RefusesAnEmptyPayloadSoTheWrapMarkerStaysUnambiguous)
{
    CLoopListBufferProbe ring(100);
    CSampleBuffer in(100), out(100);

    // Positions where an empty record would be read back as the wrap marker.
    ASSERT_TRUE(ring.Write(in.Fill(14, 1)));
    ASSERT_TRUE(ring.Write(in.Fill(14, 2)));
    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_FALSE(ring.Write(in.Fill(0, 3)));
    EXPECT_EQ(ring.GetSampleCount(), 1);
    ASSERT_TRUE(ring.Write(in.Fill(4, 4)));

    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(14, 2));
    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(4, 4));
    EXPECT_FALSE(ring.Get(out.Sample(), true));
}

TEST(LoopListBuffer, NullSamplesPeekAndClear)
{
    CLoopListBufferProbe ring(100);
    CSampleBuffer in(100), out(100);

    EXPECT_TRUE(ring.Write(nullptr));
    EXPECT_EQ(ring.GetSampleCount(), 0);
    EXPECT_FALSE(ring.Get(nullptr, true));

    ASSERT_TRUE(ring.Write(in.Fill(10, 7)));
    ASSERT_TRUE(ring.Write(in.Fill(20, 8)));
    EXPECT_FALSE(ring.Get(nullptr, true));
    for (int i = 0; i < 2; ++i) {
        std::memset(out.Sample(), 0, out.Capacity());
        ASSERT_TRUE(ring.Get(out.Sample(), false));
        EXPECT_TRUE(out.Holds(10, 7));
        EXPECT_EQ(ring.GetSampleCount(), 2);
    }

    ring.ClearBuffer();
    EXPECT_EQ(ring.GetSampleCount(), 0);
    EXPECT_FALSE(ring.Get(out.Sample(), false));
    ASSERT_TRUE(ring.Write(in.Fill(30, 9)));
    EXPECT_EQ(ring.Rear(), 56u) << "the next record lands at offset 0";
    ASSERT_TRUE(ring.Get(out.Sample(), true));
    EXPECT_TRUE(out.Holds(30, 9));
}

TEST(LoopListBuffer, BoundedReadRefusesARecordLargerThanTheCallersBuffer)
{
    CLoopListBufferProbe ring(1000);
    CSampleBuffer in(400), out(400);

    ASSERT_TRUE(ring.Write(in.Fill(300, 1)));
    ASSERT_TRUE(ring.Write(in.Fill(10, 2)));

    for (bool bRemove : {false, true})
        EXPECT_FALSE(ring.GetBounded(out.Sample(), SAMPLE_HEADER_SIZE + 299, bRemove));
    EXPECT_FALSE(ring.GetBounded(out.Sample(), 0, true));
    EXPECT_EQ(ring.GetSampleCount(), 2) << "a refused record stays in the ring";

    ASSERT_TRUE(ring.GetBounded(out.Sample(), SAMPLE_HEADER_SIZE + 300, true));
    EXPECT_TRUE(out.Holds(300, 1));
    ASSERT_TRUE(ring.GetBounded(out.Sample(), SAMPLE_HEADER_SIZE + 10, true));
    EXPECT_TRUE(out.Holds(10, 2));
    EXPECT_FALSE(ring.GetBounded(nullptr, 1000, true));
}

namespace {

// Random writes, reads and peeks against a model queue in a ring of
// lRingSize bytes, so that the records wrap round the area many times.
void RunRandomOperations(ULONG lRingSize, ULONG lMaxPayload, int nSteps, unsigned nSeed)
{
    const ULONG lMaxRecord = SAMPLE_HEADER_SIZE + lMaxPayload;
    CLoopListBufferProbe ring(lRingSize);
    // The area is neither zeroed at creation nor on a clear: what a
    // reader meets is only what was written since.
    ring.Scribble();
    CSampleBuffer in(lMaxPayload), out(lMaxPayload);
    std::mt19937 random(nSeed);
    std::deque<std::pair<ULONG, uint32_t>> model;
    ULONG lStored = 0, lWritten = 0;
    int nRefused = 0;
    uint32_t nSeq = 0;

    for (int nStep = 0; nStep < nSteps; ++nStep) {
        if (0 == nStep % 997) {
            ring.ClearBuffer();
            model.clear();
            lStored = 0;
        }
        const unsigned nOp = random() % 10;
        if (nOp < 5) {
            const ULONG lPayload = 1 + random() % lMaxPayload;
            const ULONG lSize = SAMPLE_HEADER_SIZE + lPayload;
            if (ring.Write(in.Fill(lPayload, nSeq))) {
                model.emplace_back(lPayload, nSeq);
                lStored += lSize;
                lWritten += lSize;
            } else {
                ++nRefused;
                // Refused only when the ring is close to full: at most the
                // tail left behind by one wrap is lost to fragmentation.
                ASSERT_GE(lStored + lSize + lMaxRecord, lRingSize) << "seed " << nSeed << " step " << nStep;
            }
            ++nSeq;
        } else {
            const bool bRemove = nOp < 9;
            const bool bGot = ring.Get(out.Sample(), bRemove);
            ASSERT_EQ(bGot, !model.empty()) << "seed " << nSeed << " step " << nStep;
            if (bGot) {
                ASSERT_TRUE(out.Holds(model.front().first, model.front().second)) << "step " << nStep;
                if (bRemove) {
                    lStored -= SAMPLE_HEADER_SIZE + model.front().first;
                    model.pop_front();
                }
            }
        }
        ASSERT_EQ(ring.GetSampleCount(), static_cast<int>(model.size()));
        ASSERT_LT(ring.Rear(), lRingSize + 1);
    }
    EXPECT_GT(lWritten, 10 * lRingSize) << "the records went round the area";
    EXPECT_GT(nRefused, 0) << "the ring ran full";
}

} // namespace

// In a small ring, and in one of a few release steps, whose read pages go
// back to the system while records are still in it.
TEST(LoopListBuffer, BehavesAsAQueueUnderRandomOperations)
{
    const struct {
        ULONG lRingSize;
        ULONG lMaxPayload;
        int nSteps;
    } aCases[] = {{1000, 300, 20000}, {3 * LOOPBUF_RELEASE_STEP + 5000, 60000, 6000}};
    for (const auto &c : aCases) {
        for (unsigned nSeed : {1u, 2u, 3u, 4u})
            ASSERT_NO_FATAL_FAILURE(RunRandomOperations(c.lRingSize, c.lMaxPayload, c.nSteps, nSeed));
    }
}

// One writer and one reader thread on a ring that wraps constantly.
TEST(LoopListBuffer, OneWriterOneReaderKeepEveryRecordInOrder)
{
    const ULONG lMaxPayload = 2000;
    const uint32_t nRecords = 20000;
    CLoopListBuffer ring(16384);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> bTimedOut{false};

    std::thread writer([&] {
        CSampleBuffer in(lMaxPayload);
        std::mt19937 random(7);
        for (uint32_t nSeq = 0; nSeq < nRecords; ++nSeq) {
            in.Fill(1 + random() % lMaxPayload, nSeq);
            while (!ring.Write(in.Sample())) {
                if (std::chrono::steady_clock::now() > deadline) {
                    bTimedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
        }
    });

    CSampleBuffer out(lMaxPayload);
    std::mt19937 random(7);
    uint32_t nSeq = 0;
    while (nSeq < nRecords && !bTimedOut) {
        if (!ring.GetBounded(out.Sample(), out.Capacity(), true)) {
            if (std::chrono::steady_clock::now() > deadline)
                bTimedOut = true;
            std::this_thread::yield();
            continue;
        }
        const ULONG lPayload = 1 + random() % lMaxPayload;
        ASSERT_TRUE(out.Holds(lPayload, nSeq)) << "record " << nSeq;
        ++nSeq;
    }
    writer.join();
    EXPECT_FALSE(bTimedOut);
    EXPECT_EQ(nSeq, nRecords);
    EXPECT_EQ(ring.GetSampleCount(), 0);
}

// A reader waits for the ring's writes instead of polling: every stored record
// moves its signal (a refused one does not), a write made after the reader
// read the count ends its wait at once, and a cleared signal is left alone.
TEST(LoopListBuffer, WritesWakeTheReaderWaitingOnItsSignal)
{
    CLoopListBuffer ring(100);
    CSampleBuffer in(80);
    CWakeSignal signal;
    ring.SetWriteSignal(&signal);
    const uint64_t nSeen = signal.Count();
    EXPECT_FALSE(signal.WaitChange(nSeen, 1000)) << "nothing written: the wait runs out";
    ASSERT_TRUE(ring.Write(in.Fill(14, 1)));
    EXPECT_EQ(signal.Count(), nSeen + 1);
    EXPECT_TRUE(signal.WaitChange(nSeen, 0)) << "a write after the count was read is not missed";
    EXPECT_FALSE(ring.Write(in.Fill(74, 2)));
    EXPECT_EQ(signal.Count(), nSeen + 1) << "a refused record announces nothing";

    // A writer on another thread ends a long wait early.
    const uint64_t nBefore = signal.Count();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ring.Write(in.Fill(4, 3));
    });
    EXPECT_TRUE(signal.WaitChange(nBefore, 60 * 1000 * 1000));
    writer.join();

    ring.SetWriteSignal(nullptr);
    const uint64_t nCleared = signal.Count();
    ASSERT_TRUE(ring.Write(in.Fill(4, 4)));
    EXPECT_EQ(signal.Count(), nCleared);
}

// A channel start creates and clears its 10 MiB rings: neither may touch the
// whole area (2,560 pages), or every start pays thousands of page faults for
// bytes nobody reads. Counted in a forked child, where writing any page,
// fresh or shared with the parent, faults once.
TEST(LoopListBuffer, CreationAndClearLeaveTheAreaUntouched)
{
    const long lAreaPages = static_cast<long>(NLOOPBUF_SIZE / static_cast<ULONG>(sysconf(_SC_PAGESIZE)));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        rusage before;
        getrusage(RUSAGE_SELF, &before);
        CLoopListBuffer *pRing = new CLoopListBuffer(NLOOPBUF_SIZE);
        pRing->ClearBuffer();
        rusage after;
        getrusage(RUSAGE_SELF, &after);
        const long lFaults = after.ru_minflt - before.ru_minflt;
        delete pRing;
        // A quarter of the area leaves room for the allocator's own pages
        // (and a sanitizer's shadow of the area).
        _exit(lFaults < lAreaPages / 4 ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "creating and clearing the ring touched a quarter of its pages or more";
}

// A channel's 10 MiB rings hold little at a time. The pages of what was read
// go back to the system, or the whole area comes into memory as the records
// go round it (an audio ring does in about 11 minutes). The records still in
// the ring, a few release steps' worth, keep their bytes.
TEST(LoopListBuffer, ReadBytesLeaveMemoryAndRecordsStay)
{
    const ULONG lMaxPayload = 4000;
    const uint32_t nInFlight = 150; // about 2.3 release steps
    CLoopListBufferProbe ring(NLOOPBUF_SIZE);
    CSampleBuffer in(lMaxPayload), out(lMaxPayload);
    auto payload = [](uint32_t nSeq) { return static_cast<ULONG>(3000 + nSeq * 37 % 1000); };
    uint32_t nWritten = 0, nRead = 0;
    unsigned long long llBytes = 0;
    while (llBytes < 3ULL * NLOOPBUF_SIZE) {
        ASSERT_TRUE(ring.Write(in.Fill(payload(nWritten), nWritten))) << "record " << nWritten;
        llBytes += SAMPLE_HEADER_SIZE + payload(nWritten);
        ++nWritten;
        if (nWritten - nRead > nInFlight) {
            ASSERT_TRUE(ring.Get(out.Sample(), true));
            ASSERT_TRUE(out.Holds(payload(nRead), nRead)) << "record " << nRead;
            ++nRead;
        }
    }
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t nLive = nInFlight * (SAMPLE_HEADER_SIZE + lMaxPayload);
    EXPECT_LE(AreaResident(ring), nLive + LOOPBUF_RELEASE_STEP + 2 * nPage);

    while (nRead < nWritten) {
        ASSERT_TRUE(ring.Get(out.Sample(), true));
        ASSERT_TRUE(out.Holds(payload(nRead), nRead)) << "record " << nRead;
        ++nRead;
    }
    ring.ClearBuffer();
    EXPECT_LE(AreaResident(ring), 2 * nPage) << "a clear leaves the area in memory";
}
