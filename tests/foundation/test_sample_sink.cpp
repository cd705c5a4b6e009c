// The slot through which the encoders reach the card multiplex: a sink is
// written only while attached and taking samples, and detaching it waits for
// a write in progress, so its owner may delete it as soon as it returns.
#include "foundation/sample_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// A sink whose writes can be held inside until released.
class CHeldSink : public CSampleSink
{
public:
    bool IsTakingSamples() override { return m_bTaking.load(); }
    bool WriteSample(const tagSample *, int nChannel, bool, bool, ULONG, CKeyFrameRequest *) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_nLastChannel = nChannel;
        m_bInside = true;
        m_Cond.notify_all();
        m_Cond.wait(lock, [this] { return !m_bHold; });
        m_bInside = false;
        ++m_nWrites;
        return true;
    }
    void StartChannelRun(int nChannel) override { m_nStarted = nChannel; }

    bool WaitInside()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_bInside; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bHold = false;
        m_Cond.notify_all();
    }

    std::atomic<bool> m_bTaking{true};
    bool m_bHold = false;
    bool m_bInside = false;
    int m_nWrites = 0;
    int m_nLastChannel = -1;
    int m_nStarted = -1;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

bool WriteTo(CSampleSinkSlot &slot, int nChannel)
{
    return slot.Write([nChannel](CSampleSink &sink) { return sink.WriteSample(nullptr, nChannel, true, true, 0, nullptr); });
}

} // namespace

TEST(SampleSinkSlot, WritesReachOnlyAnAttachedSinkThatTakesSamples)
{
    CSampleSinkSlot slot;
    CHeldSink sink;
    EXPECT_FALSE(WriteTo(slot, 1)); // nothing attached
    slot.Attach(&sink);
    EXPECT_TRUE(slot.IsAttached(&sink));
    EXPECT_TRUE(WriteTo(slot, 3));
    EXPECT_EQ(sink.m_nLastChannel, 3);
    sink.m_bTaking = false; // the output is switched off
    EXPECT_FALSE(WriteTo(slot, 4));
    EXPECT_TRUE(slot.Use([](CSampleSink &s) {
        s.StartChannelRun(5);
        return true;
    }));
    EXPECT_EQ(sink.m_nStarted, 5);
    slot.Attach(nullptr);
    sink.m_bTaking = true;
    EXPECT_FALSE(WriteTo(slot, 6));
    EXPECT_EQ(sink.m_nWrites, 1);
}

TEST(SampleSinkSlot, DetachWaitsForTheWriteInProgress)
{
    CSampleSinkSlot slot;
    CHeldSink sink;
    sink.m_bHold = true;
    slot.Attach(&sink);
    std::future<bool> writer = std::async(std::launch::async, [&slot] { return WriteTo(slot, 2); });
    ASSERT_TRUE(sink.WaitInside());
    std::atomic<bool> bDetached(false);
    std::thread owner([&] {
        slot.Attach(nullptr);
        bDetached = true;
    });
    // The owner would delete the sink now: it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bDetached.load());
    sink.Release();
    owner.join();
    EXPECT_TRUE(bDetached.load());
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(sink.m_nWrites, 1);
    EXPECT_FALSE(slot.IsAttached(&sink));
}
