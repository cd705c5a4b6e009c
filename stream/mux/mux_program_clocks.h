// The program clocks of the card multiplex. The card plays the output at a
// constant rate, so a packet's place in the output is its time: every PCR the
// sender writes is the clock of its program at the packet's byte position,
// and where no video packet of a program brings a PCR in time the sender
// writes a PCR-only packet on the program's PCR PID. A program's clock is set
// by its first video packet with a PCR (to that PCR less HEADROOM_TICKS, so
// the program's units keep arriving before their decoding time whatever
// round and slot they go out in); a packet whose PCR has moved more than
// MAX_DEVIATION from the clock, or that the writer marked with the
// discontinuity indicator (its late-video rule took a new time base, see
// CMuxLateVideo), sets it anew, with the indicator.
#pragma once

#include <cstdint>
#include <vector>

class CMuxProgramClocks
{
public:
    // Headroom on top of the encoders' own 100 ms: two rounds, in 27 MHz ticks.
    static const int64_t HEADROOM_TICKS = 180 * 27000;
    static const int64_t MAX_DEVIATION = 27000000;
    // A PCR-only packet goes out once this long has passed without a PCR.
    static const int64_t PCR_DUE_TICKS = 30 * 27000;
    // A PES of a program leaves at most this far (90 kHz, 900 ms) ahead of
    // the program's clock by its DTS (its PTS where it has none), so that it
    // reaches the receiver less than a second before its time, however far
    // ahead the encoder's stamps have run.
    static const int64_t MAX_LEAD_STAMP_TICKS = 900 * 90;

    // A run: the rate the card plays the output at (bit/s) and each program's
    // PCR PID, -1 where the card carries the program clock itself.
    void StartRun(double dPlayRateBps, const std::vector<int> &vecPCRPIDs);

    // A packet about to be written at llBytePos of the run: its PCR, when it
    // carries one on a program's PCR PID, becomes the program's clock, and
    // its continuity counter is noted.
    void OnPacket(uint8_t *pPacket, uint64_t llBytePos);
    // The program whose PCR is due at llBytePos, the most overdue; -1 none.
    int GetDueProgram(uint64_t llBytePos) const;
    // Writes program nProgram's PCR-only packet for llBytePos.
    void WritePCRPacket(int nProgram, uint64_t llBytePos, uint8_t *pPacket);

    // Whether pPacket, the next packet of one of program nProgram's streams,
    // may be written at llBytePos: false only for the start of a PES that
    // would be more than MAX_LEAD_STAMP_TICKS ahead of the program's set
    // clock (unless it carries a PCR of the program that sets the clock
    // anew).
    bool MayLeave(int nProgram, const uint8_t *pPacket, uint64_t llBytePos) const;

    // The clock of program nProgram at llBytePos (27 MHz); the program's
    // clock must be set.
    int64_t ClockAt(int nProgram, uint64_t llBytePos) const;
    bool IsClockSet(int nProgram) const;

private:
    typedef struct tagProgramClock {
        int nPCRPID = -1;
        bool bSet = false;
        int64_t llBase = 0;      // the clock at llBasePos
        uint64_t llBasePos = 0;
        uint64_t llLastPCRPos = 0;
        int nLastCounter = 0;    // of the last packet on the PCR PID
    } PROGRAM_CLOCK;

    int64_t BytesToTicks(uint64_t llBytes) const;
    // Whether the PCR pPacket carries sets program nProgram's set clock anew
    // at llBytePos: marked by the writer, or too far off the clock.
    bool StartsTimeBase(int nProgram, const uint8_t *pPacket, uint64_t llBytePos) const;

    double m_dTicksPerByte = 0;
    uint64_t m_llDueBytes = 0;
    std::vector<PROGRAM_CLOCK> m_vecClocks;
};
