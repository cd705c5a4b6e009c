// The judged time of a run of the real program: a warm-up once its streams
// flow, then the window whose streams are judged. The audio blocks the
// simulated card dropped are counted from a lead-in before the window's
// start, since a block lost there reaches the outputs as a missing frame
// only after the encoder and the output's delay; at the window's end the
// program's memory is read.
#pragma once

#include <QVector>

class CE2EProgram;

class CJudgedWindow
{
public:
    CJudgedWindow(const CE2EProgram &program, int nChannels);

    // Sleeps through nSeconds of warm-up from now, counting the card's drops
    // from the lead-in on; returns at the window's start.
    void WarmUp(int nSeconds);
    // At the window's end: the card's drops and the program's memory.
    void End();

    // Audio blocks the card dropped on channel nChannelNum (1..) from the
    // lead-in to the window's end, and from its stream on to the end.
    int DroppedInWindow(int nChannelNum) const;
    int DroppedSinceStart(int nChannelNum) const;
    // The program's resident memory at the end and its peak, whole and per
    // channel.
    void PrintMemory() const;

private:
    const CE2EProgram &m_Program;
    int m_nChannels;
    QVector<int> m_vecDroppedBefore; // at the lead-in, by channel index
    QVector<int> m_vecDroppedAtEnd;
    long long m_llResidentKb = 0;
    long long m_llPeakKb = 0;
};
