// The steps both kinds of run share: the start (the busy loops first, then
// the program on its settings), the bound of the waits for its streams, and
// the closing lines.
#pragma once

#include <QProcessEnvironment>

#include <cstdint>

class CBusyCpus;
class CE2EProgram;
class CJudgedWindow;

// Starts nBusyLoops busy loops in *pBusy (none for 0), which keep running
// until it ends, then the program with env added to its environment. False,
// said on standard output, when bSettingsWritten is false (the run
// directory could not be set up) or the program does not start.
bool StartLoaded(CE2EProgram *pProgram, bool bSettingsWritten, int nBusyLoops, CBusyCpus *pBusy,
                 const QProcessEnvironment &env = QProcessEnvironment());

// Milliseconds left until the monotonic time llDeadlineMs, 0 after it.
int RemainingMs(int64_t llDeadlineMs);
// The deadline of the waits for the program's streams after its start.
int64_t StreamsDeadlineMs();

// Prints the memory, whether the program ran through and the verdict on
// pszStreams ("channel", "output"); returns the exit status: 0 when the
// program ran through and bAllWithin (every stream carried audio and missed
// no more frames than the card dropped), 1 otherwise.
int FinishRun(const CJudgedWindow &window, bool bRanThrough, bool bAllWithin, const char *pszStreams);
