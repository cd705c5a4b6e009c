// The multiplex sender's time: the milliseconds its rate report is measured
// in and the wait between two looks at the card's output ring. The program
// uses the monotonic clock; a test may give a clock of its own (one that runs
// a simulated card's clock forward instead of sleeping).
#pragma once

#include <cstdint>

class CSendTSClock
{
  public:
    virtual ~CSendTSClock() = default;

    virtual uint64_t GetNowMs() = 0;
    virtual void WaitMs(unsigned int nMs) = 0;
};

// The monotonic clock and real sleeps.
class CSendTSMonotonicClock : public CSendTSClock
{
  public:
    uint64_t GetNowMs() override;
    void WaitMs(unsigned int nMs) override;
};
