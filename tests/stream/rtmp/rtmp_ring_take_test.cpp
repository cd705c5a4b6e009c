// The RTMP sender's reads of a channel's RTMP ring while the encoder writes
// into it: nothing written may be lost, and only a record that really does
// not fit the sender's buffer empties the ring.
#include "stream/rtmp/rtmp_ring_take.h"

#include "foundation/loop_list_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const ULONG RING_BYTES = 1 << 16;
const ULONG READER_CAPACITY = SAMPLE_HEADER_SIZE + 256;

// A sample buffer whose record carries its number as its time stamp.
class CNumberedSample
{
public:
    explicit CNumberedSample(ULONG lPayload) : m_vecBytes(SAMPLE_HEADER_SIZE + lPayload, 0x5A)
    {
        Get()->lSampleLength = lPayload;
    }
    PSAMPLE Get() { return reinterpret_cast<PSAMPLE>(m_vecBytes.data()); }

private:
    std::vector<BYTE> m_vecBytes;
};

// The encoder writes while the sender takes, at full speed on both sides:
// the sender gets every record once and in order. A read that found the ring
// empty, followed by a write before the sender looked again, once made the
// sender take the fresh record for an oversized one and empty the ring.
TEST(CRtmpRingTakeTest, TakesEveryRecordWrittenMeanwhile)
{
    const ULONG RECORDS = 20000;
    CLoopListBuffer ring(RING_BYTES);
    std::atomic<bool> bWriterDone(false);
    std::thread writer([&] {
        CNumberedSample sample(64);
        for (ULONG i = 0; i < RECORDS; ++i) {
            sample.Get()->lTimeStamp = i;
            for (int nTry = 0; !ring.Write(sample.Get()) && nTry < 1000000; ++nTry)
                std::this_thread::yield();
            if (i % 8 == 0)
                std::this_thread::yield();
        }
        bWriterDone = true;
    });
    CNumberedSample taken(READER_CAPACITY - SAMPLE_HEADER_SIZE);
    std::vector<ULONG> vecTaken;
    int nCleared = 0;
    for (long nPass = 0; nPass < 100000000L && (!bWriterDone.load() || ring.GetSampleCount() > 0); ++nPass) {
        const RING_TAKE_RESULT enuResult = TakeRingSample(&ring, taken.Get(), READER_CAPACITY);
        if (RING_TAKEN == enuResult)
            vecTaken.push_back(taken.Get()->lTimeStamp);
        nCleared += RING_CLEARED == enuResult ? 1 : 0;
        // An empty ring leaves the lock to the writer, as the sender's wait does.
        if (RING_EMPTY == enuResult)
            std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(0, nCleared);
    ASSERT_EQ(RECORDS, vecTaken.size());
    for (ULONG i = 0; i < RECORDS; ++i)
        ASSERT_EQ(i, vecTaken[i]) << "record " << i;
}

// A record larger than the sender's buffer would block the ring: it is
// emptied, and what is written afterwards is taken again.
TEST(CRtmpRingTakeTest, OversizedRecordEmptiesTheRing)
{
    CLoopListBuffer ring(RING_BYTES);
    CNumberedSample taken(READER_CAPACITY - SAMPLE_HEADER_SIZE);
    EXPECT_EQ(RING_EMPTY, TakeRingSample(&ring, taken.Get(), READER_CAPACITY));

    CNumberedSample oversized(READER_CAPACITY); // header + payload > capacity
    CNumberedSample fitting(16);
    fitting.Get()->lTimeStamp = 7;
    ASSERT_TRUE(ring.Write(oversized.Get()));
    ASSERT_TRUE(ring.Write(fitting.Get()));
    EXPECT_EQ(RING_CLEARED, TakeRingSample(&ring, taken.Get(), READER_CAPACITY));
    EXPECT_EQ(0, ring.GetSampleCount());

    ASSERT_TRUE(ring.Write(fitting.Get()));
    ASSERT_EQ(RING_TAKEN, TakeRingSample(&ring, taken.Get(), READER_CAPACITY));
    EXPECT_EQ(7u, taken.Get()->lTimeStamp);
    EXPECT_EQ(16u, taken.Get()->lSampleLength);
    EXPECT_EQ(RING_EMPTY, TakeRingSample(&ring, taken.Get(), READER_CAPACITY));
}

} // namespace
