// The late-video rule of a transport-stream output. An encoder with B frames
// keeps the pictures taken just before a pause of its input (a capture stall,
// a busy encoder) until the first picture after it; they then leave together,
// hundreds of milliseconds after their time. Stamped against the output's
// program clock, such a unit would reach the receiver after its decoding time
// and make the stamps' lead jump. So a video unit whose DTS is already behind
// the program clock when it is stamped is left out, and so is every video
// unit after it up to the next key frame, as the pictures in between may
// refer to it; the output asks the channel's encoder for a key frame at once
// so that the gap stays short. A receiver sees missing pictures and a clean
// restart at the key frame. Audio, tables and PCRs are not the gate's
// business: they go on as before.
//
// A late run that meets a second late key frame (the one asked for again came
// late too) means the encoder's delay has grown for good, not that a few
// pictures were held: leaving out more would blank the video for as long as
// the channel runs. That key frame goes out and ends the run, and the output
// takes a new time base from it (TakeNewTimeBase).
//
// The owner calls Admit under its own lock; the counts may be read from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CKeyFrameRequest;

class CLateVideoGate
{
  public:
    // Where a late run asks for a key frame (null: nowhere), and the output's
    // name in the diagnostic line.
    void SetKeyFrameRequest(CKeyFrameRequest *pRequest) { m_pKeyFrameRequest = pRequest; }
    void SetName(const std::string &strName) { m_strName = strName; }
    // A new run of the output: nothing is being left out, the counts start
    // at 0.
    void Reset();

    // Whether a video unit goes out. llLeadTicks is its DTS less the program
    // clock at this moment, in 27 MHz ticks: below 0 the unit is late (one
    // exactly on time goes out). A late unit starts a late run, which ends
    // at the first key frame that is not late itself; each late run, and
    // each late key frame within one, asks for a key frame.
    bool Admit(int64_t llLeadTicks, bool bKeyFrame);

    bool IsLeavingOut() const { return m_bLeavingOut.load(std::memory_order_relaxed); }
    // Whether the unit just admitted ended a late run as the second late key
    // frame: its output sets its clock anew from it. Reading clears it.
    bool TakeNewTimeBase();
    // Video units left out, and late runs begun, since the last reset.
    uint64_t GetLeftOutCount() const { return m_nLeftOut.load(std::memory_order_relaxed); }
    uint64_t GetLateRunCount() const { return m_nLateRuns.load(std::memory_order_relaxed); }

  private:
    void AskForKeyFrame();

    CKeyFrameRequest *m_pKeyFrameRequest = nullptr;
    std::string m_strName;
    std::atomic<bool> m_bLeavingOut{false};
    std::atomic<uint64_t> m_nLeftOut{0};
    std::atomic<uint64_t> m_nLateRuns{0};
    // The current run: units left out and the lowest lead among them.
    uint64_t m_nRunLeftOut = 0;
    int64_t m_llRunWorstTicks = 0;
    int m_nRunLateKeyFrames = 0;
    bool m_bNewTimeBase = false;
};
