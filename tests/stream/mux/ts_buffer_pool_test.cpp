// The packet pools: a full pool keeps its newest packets in writing order and
// never hands out a slot twice, a writer and a reader on separate threads,
// whole samples from concurrent encoders, and clearing.
#include "ts_buffer_test_support.h"

#include <pthread.h>

#include <atomic>

namespace {

// A packet numbered in bytes 4..7.
void NumberedPacket(BYTE *pbyPacket, uint32_t nNumber)
{
    // Zeroing first makes every byte outside the number and the tail fixed, so a reader can
    // compare whole packets. The last byte repeats the number's low byte (number 300 gives 44),
    // which lets PacketNumber spot a copy that mixes two writes.
    std::memset(pbyPacket, 0, MUX_PACKET_SIZE);
    pbyPacket[0] = 0x47;
    std::memcpy(pbyPacket + 4, &nNumber, sizeof(nNumber));
    pbyPacket[MUX_PACKET_SIZE - 1] = static_cast<BYTE>(nNumber);
}

// Reads the number back and fails the current test when the tail byte disagrees with it, which
// flags a torn packet in the threaded tests.
uint32_t PacketNumber(const BYTE *pbyPacket)
{
    uint32_t nNumber = 0;
    std::memcpy(&nNumber, pbyPacket + 4, sizeof(nNumber));
    EXPECT_EQ(pbyPacket[MUX_PACKET_SIZE - 1], static_cast<BYTE>(nNumber)) << "torn packet " << nNumber;
    return nNumber;
}

// Drains the pool until GetTSPacket fails and keeps the numbers in the order they were handed out;
// an empty pool gives an empty vector.
std::vector<uint32_t> ReadAll(CTSPacketPool &pool)
{
    std::vector<uint32_t> vecNumbers;
    BYTE abyPacket[MUX_PACKET_SIZE];
    while (pool.GetTSPacket(abyPacket))
        vecNumbers.push_back(PacketNumber(abyPacket));
    return vecNumbers;
}

// Half-open range [nFirst, nEnd), empty when nFirst >= nEnd, used to state the exact numbers a
// read must return.
std::vector<uint32_t> Range(uint32_t nFirst, uint32_t nEnd)
{
    std::vector<uint32_t> vec;
    for (uint32_t n = nFirst; n < nEnd; ++n)
        vec.push_back(n);
    return vec;
}

} // namespace

TEST(CTSPacketPoolTest, FullPoolDropsItsOldestPackets)
{
    typedef struct {
        TS_PACKET_POOL_TYPE type;
        uint32_t nCapacity;
        uint32_t nReadFirst; // packets read before the pool overflows
        uint32_t nWrite;     // packets written in all
    } OVERFLOW_CASE;
    // Worked case: capacity 2000, 1500 read early, 5000 written. 3500 remain, 1500 of them are
    // dropped, the count ends at 2000, and the rest read back as 3000..4999.
    const OVERFLOW_CASE cases[] = {
        {TS_PACKET_VIDEO, 2000, 0, 2000},
        {TS_PACKET_VIDEO, 2000, 0, 2001},
        {TS_PACKET_VIDEO, 2000, 0, 2037},
        {TS_PACKET_VIDEO, 2000, 0, 2 * 2000 + 5},
        {TS_PACKET_VIDEO, 2000, 1500, 5000},
        {TS_PACKET_AUDIO, 500, 0, 501},
        {TS_PACKET_AUDIO, 500, 123, 3 * 500 + 7},
    };
    for (const OVERFLOW_CASE &tc : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << tc.nCapacity << ", read " << tc.nReadFirst << ", write "
                                        << tc.nWrite);
        // The capacity follows the packet type (2000 for video, 500 for audio, as asserted), not
        // the first argument.
        CTSPacketPool pool(3, tc.type);
        ASSERT_EQ(pool.GetCapacity(), tc.nCapacity);
        BYTE abyPacket[MUX_PACKET_SIZE];
        std::vector<uint32_t> vecRead;
        for (uint32_t n = 0; n < tc.nWrite; ++n) {
            NumberedPacket(abyPacket, n);
            ASSERT_TRUE(pool.WriteTSPacket(abyPacket));
            // The count must stay within capacity after every single write, not only at the end.
            ASSERT_LE(pool.GetSampleCount(), tc.nCapacity);
            // The early read happens right after the nReadFirst-th write. With nReadFirst 0 this
            // never matches because n + 1 is at least 1, so nothing is read early.
            if (n + 1 == tc.nReadFirst)
                vecRead = ReadAll(pool);
        }
        const uint32_t nLeft = tc.nWrite - tc.nReadFirst;
        // With 2037 writes into 2000 slots: nLeft 2037, nDropped 37, count 2000, and the rest are
        // 37..2036.
        const uint32_t nDropped = nLeft > tc.nCapacity ? nLeft - tc.nCapacity : 0;
        EXPECT_EQ(pool.GetSampleCount(), nLeft - nDropped);
        EXPECT_EQ(pool.GetDropCount(), nDropped);
        const std::vector<uint32_t> vecRest = ReadAll(pool);
        EXPECT_TRUE(vecRead == Range(0, tc.nReadFirst));
        // Only the newest packets, in writing order, each once.
        EXPECT_TRUE(vecRest == Range(tc.nWrite - (nLeft - nDropped), tc.nWrite))
            << "read " << vecRest.size() << " packets, first " << (vecRest.empty() ? 0 : vecRest.front());
        // After a full drain the pool must refuse further reads and report zero.
        EXPECT_FALSE(pool.GetTSPacket(abyPacket));
        EXPECT_EQ(pool.GetSampleCount(), 0u);
    }
}

TEST(CTSPacketPoolTest, NullPacketsAreRefused)
{
    CTSPacketPool pool(0, TS_PACKET_AUDIO);
    EXPECT_FALSE(pool.WriteTSPacket(nullptr));
    EXPECT_EQ(pool.GetSampleCount(), 0u);
    BYTE abyPacket[MUX_PACKET_SIZE];
    NumberedPacket(abyPacket, 9);
    ASSERT_TRUE(pool.WriteTSPacket(abyPacket));
    // A read into a null buffer fails without taking the packet, so the count stays at 1.
    EXPECT_FALSE(pool.GetTSPacket(nullptr));
    EXPECT_EQ(pool.GetSampleCount(), 1u);

    CTSBuffer buffer;
    // Indexes -1 and 16 fall outside the buffer's pools. Reads fail and counts report 0 instead of
    // touching memory.
    EXPECT_FALSE(buffer.GetTSPacket(-1, abyPacket));
    EXPECT_FALSE(buffer.GetTSPacket(16, abyPacket));
    EXPECT_EQ(buffer.GetSampleCount(-1), 0u);
    EXPECT_EQ(buffer.GetSampleCount(16), 0u);
}

// A packet its judge refuses stays at the head, with the pool's count; the
// judge sees each head once per call.
TEST(CTSPacketPoolTest, ARefusedPacketStaysAtTheHead)
{
    CTSPacketPool pool(0, TS_PACKET_AUDIO);
    BYTE abyPacket[MUX_PACKET_SIZE];
    for (int i = 1; i <= 2; ++i) {
        NumberedPacket(abyPacket, i);
        ASSERT_TRUE(pool.WriteTSPacket(abyPacket));
    }
    std::vector<BYTE> vecSeen;
    bool bAllow = false;
    // Records the tail byte of each head the pool offers and answers with bAllow, so the test sees
    // both how often and in what order the judge was asked.
    const MUX_PACKET_JUDGE judge = [&](const unsigned char *pHead) {
        vecSeen.push_back(pHead[MUX_PACKET_SIZE - 1]);
        return bAllow;
    };
    EXPECT_FALSE(pool.GetTSPacket(abyPacket, &judge));
    EXPECT_FALSE(pool.GetTSPacket(abyPacket, &judge));
    EXPECT_EQ(2u, pool.GetSampleCount());
    bAllow = true;
    ASSERT_TRUE(pool.GetTSPacket(abyPacket, &judge));
    EXPECT_EQ(1, abyPacket[MUX_PACKET_SIZE - 1]);
    ASSERT_TRUE(pool.GetTSPacket(abyPacket, &judge));
    EXPECT_EQ(2, abyPacket[MUX_PACKET_SIZE - 1]);
    // Two refused calls each saw packet 1. The accepted calls saw 1 and then 2, which gives 1, 1,
    // 1, 2.
    EXPECT_EQ(std::vector<BYTE>({1, 1, 1, 2}), vecSeen);
    EXPECT_FALSE(pool.GetTSPacket(abyPacket, &judge));
}

namespace {

// A writer that never waits and a reader that takes what it finds.
class CPoolRace
{
  public:
    // Far more than an audio pool's 500 slots, so the writer is expected to overrun the reader and
    // cause drops.
    static constexpr uint32_t PACKETS = 200000;

    explicit CPoolRace(CTSPacketPool *pPool) : m_pPool(pPool) {}

    static void *WriterThread(void *pArg)
    {
        CPoolRace *pThis = static_cast<CPoolRace *>(pArg);
        BYTE abyPacket[MUX_PACKET_SIZE];
        for (uint32_t n = 0; n < PACKETS; ++n) {
            NumberedPacket(abyPacket, n);
            // The result is ignored: a full pool drops its oldest packet and still accepts the
            // write.
            pThis->m_pPool->WriteTSPacket(abyPacket);
        }
        // Set only after the last write has returned, so a reader that sees it knows no write is
        // still pending.
        pThis->m_bWriterDone = true;
        return nullptr;
    }

    static void *ReaderThread(void *pArg)
    {
        CPoolRace *pThis = static_cast<CPoolRace *>(pArg);
        BYTE abyPacket[MUX_PACKET_SIZE];
        for (;;) {
            // The flag is sampled before the read attempt. If the read then fails while the flag
            // was already set, the pool was empty after the last write. Sampling after the failed
            // read could miss a packet written between the two steps.
            const bool bDone = pThis->m_bWriterDone.load();
            if (pThis->m_pPool->GetTSPacket(abyPacket)) {
                pThis->m_vecRead.push_back(PacketNumber(abyPacket));
                // Tracks the largest count seen right after a read, so the test can compare it
                // with the capacity.
                pThis->m_nMaxCount = std::max(pThis->m_nMaxCount, pThis->m_pPool->GetSampleCount());
            } else if (bDone) {
                break; // empty after the last write
            }
        }
        return nullptr;
    }

    CTSPacketPool *m_pPool;
    std::atomic<bool> m_bWriterDone{false};
    // m_vecRead and m_nMaxCount are touched only by the reader thread; the test reads them after
    // both joins.
    std::vector<uint32_t> m_vecRead;
    unsigned int m_nMaxCount = 0;
};

} // namespace

TEST(CTSPacketPoolTest, WriterAndReaderThreadsKeepTheOrder)
{
    CTSPacketPool pool(5, TS_PACKET_AUDIO);
    CPoolRace race(&pool);
    pthread_t reader, writer;
    // The reader starts first and may spin on an empty pool; it stops only once the writer is done
    // and the pool is empty.
    ASSERT_EQ(pthread_create(&reader, nullptr, CPoolRace::ReaderThread, &race), 0);
    ASSERT_EQ(pthread_create(&writer, nullptr, CPoolRace::WriterThread, &race), 0);
    pthread_join(writer, nullptr);
    pthread_join(reader, nullptr);

    ASSERT_FALSE(race.m_vecRead.empty());
    size_t nOutOfOrder = 0;
    // A non-increasing neighbour counts both duplicates and reorderings.
    for (size_t i = 1; i < race.m_vecRead.size(); ++i)
        nOutOfOrder += race.m_vecRead[i] <= race.m_vecRead[i - 1] ? 1 : 0;
    EXPECT_EQ(nOutOfOrder, 0u) << "duplicated or reordered packets";
    // Every packet was read or dropped, none twice; the newest arrived.
    EXPECT_EQ(race.m_vecRead.size() + pool.GetDropCount(), CPoolRace::PACKETS);
    // The reader exits only on an empty pool after the last write, so the final packet must have
    // been read.
    EXPECT_EQ(race.m_vecRead.back(), CPoolRace::PACKETS - 1);
    EXPECT_LE(race.m_nMaxCount, pool.GetCapacity());
}

namespace {

// One channel's video and audio encoders writing whole samples while the
// sender reads both pools. Totals stay below the pools' capacity, so nothing
// is dropped and every sample must arrive whole.
class CEncoderRace
{
  public:
    static constexpr int VIDEO_SAMPLES = 60;   // 28 packets each
    static constexpr int AUDIO_SAMPLES = 200;  // 2 packets each
    static constexpr int CHANNEL = 3;

    explicit CEncoderRace(CTSBuffer *pBuffer) : m_pBuffer(pBuffer) {}

    static void *VideoThread(void *pArg)
    {
        CEncoderRace *pThis = static_cast<CEncoderRace *>(pArg);
        for (int i = 0; i < VIDEO_SAMPLES; ++i) {
            // The last argument i is passed again when building the expected payload, so each
            // parsed unit can be matched to its sample. DTS trails PTS by 3600 ticks.
            CTestSample sample(5000, 900000 + 3600 * i, 896400 + 3600 * i, 0, static_cast<BYTE>(i));
            // Video with the I/P flag set on FPGA 7, so each sample is expected to carry one PCR.
            pThis->m_pBuffer->WriteTSPacket(sample.Get(), CHANNEL, true, true, sample.BufferBytes());
        }
        ++pThis->m_nWritersDone;
        return nullptr;
    }

    static void *AudioThread(void *pArg)
    {
        CEncoderRace *pThis = static_cast<CEncoderRace *>(pArg);
        for (int i = 0; i < AUDIO_SAMPLES; ++i) {
            CTestSample sample(300, 900000 + 1920 * i, 0, 0, static_cast<BYTE>(i));
            pThis->m_pBuffer->WriteTSPacket(sample.Get(), CHANNEL + 8, false, false, sample.BufferBytes());
        }
        ++pThis->m_nWritersDone;
        return nullptr;
    }

    static void *ReaderThread(void *pArg)
    {
        CEncoderRace *pThis = static_cast<CEncoderRace *>(pArg);
        BYTE abyPacket[MUX_PACKET_SIZE];
        for (;;) {
            // Sampled before polling both pools, for the same reason as in CPoolRace: a later
            // empty pass then proves both writers' output was taken.
            const bool bDone = pThis->m_nWritersDone.load() == 2;
            bool bAny = false;
            // One packet from each pool per pass, so the two streams interleave as a sender would
            // take them.
            for (int nPool : {CHANNEL, CHANNEL + 8}) {
                if (pThis->m_pBuffer->GetTSPacket(nPool, abyPacket)) {
                    BYTES &vecStream = nPool == CHANNEL ? pThis->m_vecVideo : pThis->m_vecAudio;
                    vecStream.insert(vecStream.end(), abyPacket, abyPacket + MUX_PACKET_SIZE);
                    bAny = true;
                }
            }
            if (!bAny && bDone)
                break;
        }
        return nullptr;
    }

    CTSBuffer *m_pBuffer;
    std::atomic<int> m_nWritersDone{0};
    BYTES m_vecVideo;
    BYTES m_vecAudio;
};

} // namespace

TEST_F(CTSBufferTest, ConcurrentEncodersWriteWholeSamples)
{
    SaveGlobal(0, false);
    // Version 7 makes the buffer insert the PCR that the report count relies on.
    g_nFPGAVersion = 7;
    CTSBuffer buffer;
    CEncoderRace race(&buffer);
    pthread_t aThreads[3];
    ASSERT_EQ(pthread_create(&aThreads[0], nullptr, CEncoderRace::ReaderThread, &race), 0);
    ASSERT_EQ(pthread_create(&aThreads[1], nullptr, CEncoderRace::VideoThread, &race), 0);
    ASSERT_EQ(pthread_create(&aThreads[2], nullptr, CEncoderRace::AudioThread, &race), 0);
    for (pthread_t thread : aThreads)
        pthread_join(thread, nullptr);

    EXPECT_EQ(buffer.GetDropCount(CEncoderRace::CHANNEL), 0u);
    EXPECT_EQ(buffer.GetDropCount(CEncoderRace::CHANNEL + 8), 0u);
    // Video packets come before audio in the combined stream; the checker sees each PID's packets
    // in their own order.
    BYTES vecBoth = race.m_vecVideo;
    vecBoth.insert(vecBoth.end(), race.m_vecAudio.begin(), race.m_vecAudio.end());
    TS_CHECK_REPORT report = CheckStream(WithTables(CEncoderRace::CHANNEL, vecBoth, 188, true));
    EXPECT_EQ(report.ErrorCount(), 0) << FormatTSCheckReport(report);
    EXPECT_EQ(report.nPCRCount, CEncoderRace::VIDEO_SAMPLES);
    const std::vector<PARSED_PES> vecVideo = ParsePES(race.m_vecVideo);
    const std::vector<PARSED_PES> vecAudio = ParsePES(race.m_vecAudio);
    ASSERT_EQ(vecVideo.size(), static_cast<size_t>(CEncoderRace::VIDEO_SAMPLES));
    ASSERT_EQ(vecAudio.size(), static_cast<size_t>(CEncoderRace::AUDIO_SAMPLES));
    // The i-th parsed unit must equal the i-th written sample, which proves order as well as
    // wholeness.
    for (int i = 0; i < CEncoderRace::VIDEO_SAMPLES; ++i)
        EXPECT_TRUE(vecVideo[i].vecPayload == CTestSample(5000, 0, 0, 0, static_cast<BYTE>(i)).Payload()) << i;
    for (int i = 0; i < CEncoderRace::AUDIO_SAMPLES; ++i)
        EXPECT_TRUE(vecAudio[i].vecPayload == CTestSample(300, 0, 0, 0, static_cast<BYTE>(i)).Payload()) << i;
}

TEST_F(CTSBufferTest, OverflowingPoolHandsOutTheNewestPacketsWhole)
{
    SaveGlobal(0, true);
    CTSBuffer buffer;
    // 400 audio samples of 2 packets into a pool of 500.
    for (int i = 0; i < 400; ++i) {
        CTestSample sample(300, 900000 + 1920 * i, 0, 0, static_cast<BYTE>(i));
        ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), 8, false, false, sample.BufferBytes()));
    }
    // 400 samples of 2 packets give 800 packets for 500 slots: 300 are dropped, exactly 150 whole
    // samples.
    EXPECT_EQ(buffer.GetSampleCount(8), 500u);
    EXPECT_EQ(buffer.GetDropCount(8), 300u);
    const BYTES vecStream = DrainPool(buffer, 8);
    TS_CHECK_REPORT report = CheckStream(WithTables(0, vecStream));
    EXPECT_EQ(report.ErrorCount(), 0) << FormatTSCheckReport(report);
    const std::vector<PARSED_PES> vecUnits = ParsePES(vecStream);
    // 500 packets hold 250 samples, the newest ones, numbered 150 to 399.
    ASSERT_EQ(vecUnits.size(), 250u);
    for (size_t i = 0; i < vecUnits.size(); ++i)
        EXPECT_TRUE(vecUnits[i].vecPayload == CTestSample(300, 0, 0, 0, static_cast<BYTE>(150 + i)).Payload()) << i;
}

TEST_F(CTSBufferTest, ClearBufferEmptiesEveryPool)
{
    SaveGlobal(0, true);
    CTSBuffer buffer;
    CTestSample sample(1000, 900000, 896400);
    // Pools below 8 take video and the rest take audio, so the video flag follows the index.
    for (int nPool : {0, 5, 7, 8, 15}) {
        ASSERT_TRUE(buffer.WriteTSPacket(sample.Get(), nPool, nPool < 8, true, sample.BufferBytes()));
        ASSERT_GT(buffer.GetSampleCount(nPool), 0u);
    }
    buffer.ClearBuffer();
    BYTE abyPacket[MUX_PACKET_SIZE];
    // Every pool is checked, including those never written, to show clearing touches no pool
    // wrongly.
    for (int nPool = 0; nPool < TS_POOL_NUM; ++nPool) {
        EXPECT_EQ(buffer.GetSampleCount(nPool), 0u) << nPool;
        EXPECT_FALSE(buffer.GetTSPacket(nPool, abyPacket)) << nPool;
    }
    // Writing goes on afterwards; the stream's counter runs on, so a reader
    // sees the gap the clearing made.
    CTestSample next(10, 903600, 900000, 0, 0x77);
    // A 10-byte sample fits one packet, so a single unit in a single packet is expected.
    ASSERT_TRUE(buffer.WriteTSPacket(next.Get(), 5, true, true, next.BufferBytes()));
    const std::vector<PARSED_PES> vecUnits = ParsePES(DrainPool(buffer, 5));
    ASSERT_EQ(vecUnits.size(), 1u);
    EXPECT_TRUE(vecUnits[0].vecPayload == next.Payload());
    EXPECT_EQ(vecUnits[0].nPackets, 1u);
}
