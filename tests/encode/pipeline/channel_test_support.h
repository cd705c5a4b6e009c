// Helpers of the channel tests: commands, counts of threads and descriptors,
// bounded waits, steps of the card's clock, a deadline that turns a hang into a failure, the software
// runtime's call trace, and a fixture with scratch file names.
#pragma once

#include "sanitizer_slowdown.h"
#include "tools/channel_encode/channel_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

// A stop that waits on none of the encode loop's long waits (the shortest,
// for a free surface, lasts 20 s) returns well within this, however busy the
// machine, and under ThreadSanitizer within the sanitizer's multiple of it
// (still well short of 20 s); how quick it is on a quiet one is for the
// benchmarks.
const double PROMPT_STOP_MS = ScaledForSanitizer(2000);

// Runs a shell command; its standard output and error.
std::string RunCommand(const std::string &strCommand);

// Entries of a directory, "." and ".." included (/proc/self/task, /proc/self/fd).
int CountEntries(const char *pszDir);

// Polls every 5 ms for up to nTimeoutMs; true once bDone holds.
bool WaitFor(const std::function<bool()> &bDone, int nTimeoutMs);

// Waits up to nTimeoutMs for the rig to have nCount samples; true once it has.
bool WaitForSamples(CChannelRig &rig, size_t nCount, int nTimeoutMs);

// With the manual clock and an encoder running: lets pictures arrive one at a
// time, nPeriodUs apart, until bDone holds; false when it does not within
// nMaxPictures pictures or a step stalls.
bool StepUntil(CChannelRig &rig, const std::function<bool()> &bDone, int nMaxPictures, uint64_t nPeriodUs);

bool IsIdr(WORD FrameType);

// Ends the process with a message when a step does not return within its
// time: a hang fails the test instead of stalling the suite.
class CDeadline {
public:
    explicit CDeadline(unsigned nSeconds);
    ~CDeadline();
    CDeadline(const CDeadline &) = delete;
    CDeadline &operator=(const CDeadline &) = delete;

private:
    struct sigaction m_OldAction;
};

// One call of the software runtime's trace: the encoder's control frame type,
// the surface's time stamp, the bitstream's fill, capacity, time stamp and
// frame type, and the status.
typedef struct tagTraceCall {
    std::string strFunction;
    unsigned nCtrlFrameType;
    bool bSurface;
    long long nSurfacePts;
    unsigned long long nBsLength;
    unsigned long long nBsMax;
    long long nBsPts;
    unsigned nBsFrameType;
    int nSts;
} TRACE_CALL;

// The calls of a trace file, in order.
std::vector<TRACE_CALL> ReadTrace(const std::string &strPath);

// The time stamp of the first picture given to the encoder after the first
// call of pszFunction that answered nSts, with the frame type its control
// carried; -1 when there is none.
long long FirstPictureAfter(const std::vector<TRACE_CALL> &vecCalls, const char *pszFunction, int nSts,
                            unsigned *pnCtrlFrameType);

// The first frame the encoder gave out after the first call of pszFunction
// that answered nSts: its time stamp, and its frame type in *pnFrameType; -1
// when there is none.
long long FirstFrameAfter(const std::vector<TRACE_CALL> &vecCalls, const char *pszFunction, int nSts,
                          unsigned *pnFrameType);

// Scratch names for an elementary stream and a trace; no fault rule or trace
// outlives a test.
class CChannelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string m_strEs;
    std::string m_strTrace;
};
