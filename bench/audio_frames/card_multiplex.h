// The card multiplex on the simulated card's ASI output: switched on in the
// program's global settings at the QAM 64 rate, and everything the card
// plays (its own clock packets included) dumped to a file that is judged
// from the window's start on.
#pragma once

#include "stream_figures.h"

#include <QProcessEnvironment>
#include <QString>

class CE2EProgram;

class CCardMultiplex
{
public:
    explicit CCardMultiplex(const QString &strDumpFile) : m_strDumpFile(strDumpFile) {}

    // The global settings that switch the multiplex on.
    bool SwitchOn(CE2EProgram *pProgram) const;
    // The program's environment that makes the card dump its output.
    void AddEnvironment(QProcessEnvironment *pEnv) const;
    // Waits, at most nTimeoutMs, for the card to play anything.
    bool WaitForOutput(int nTimeoutMs) const;
    // The packets the card has played so far are left out of the judging.
    void MarkWindowStart();
    // What the card played since the mark, checked at the card's rate; the
    // audio of the lowest-numbered program (channel 1's).
    STREAM_FIGURES JudgeWindow() const;

private:
    qint64 DumpedBytes() const;

    QString m_strDumpFile;
    qint64 m_llStartByte = 0;
};
