// A channel's request for a key frame: an output that had to leave pictures
// out (see CLateVideoGate) asks through it, on its own thread, and the
// channel's encode loop takes the request before its next picture and codes
// that picture as an IDR frame. The channel driver owns one per channel and
// hands it to the encoder and to the outputs, so it outlives both.
#pragma once

#include <atomic>
#include <cstdint>

class CKeyFrameRequest
{
  public:
    // Any thread: the encoder's next picture is to be a key frame.
    void Request();
    // The encode loop: whether a key frame was asked for since the last take
    // (the request is used up).
    bool Take();
    // Requests made so far (statistics, tests).
    uint64_t GetRequestCount() const { return m_nRequests.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> m_bWanted{false};
    std::atomic<uint64_t> m_nRequests{0};
};
