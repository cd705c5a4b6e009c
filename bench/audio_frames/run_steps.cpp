/*
 * Holds the steps both kinds of run share. StartLoaded is called first, StreamsDeadlineMs right
 * after the start, RemainingMs for each wait against that deadline, and FinishRun for the closing
 * lines and the exit status.
 */
#include "run_steps.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include "busy_cpus.h"
#include "judged_window.h"

#include <algorithm>
#include <cstdio>

bool StartLoaded(CE2EProgram *pProgram, bool bSettingsWritten, int nBusyLoops, CBusyCpus *pBusy,
                 const QProcessEnvironment &env)
{
    if (!bSettingsWritten) {
        std::printf("the program's run directory could not be set up\n");
        return false;
    }
    // The busy loops start before the program, so the program starts on a loaded machine.
    if (nBusyLoops > 0)
        pBusy->Start(nBusyLoops);
    if (!pProgram->Start(env)) {
        std::printf("the program did not start\n");
        return false;
    }
    return true;
}

int RemainingMs(int64_t llDeadlineMs)
{
    // Clamping at 0 means a wait after the deadline returns at once; it never waits for a negative
    // time.
    return static_cast<int>(std::max<int64_t>(0, llDeadlineMs - MonotonicMs()));
}

// With a default timeout of 30000 ms, for example, the streams have until 60 s from now.
int64_t StreamsDeadlineMs()
{
    // A start with every encoder on a busy machine takes tens of seconds.
    return MonotonicMs() + CE2EProgram::DefaultTimeoutMs() * 2;
}

int FinishRun(const CJudgedWindow &window, bool bRanThrough, bool bAllWithin, const char *pszStreams)
{
    window.PrintMemory();
    if (!bRanThrough)
        std::printf("the program did not run through\n");
    if (bAllWithin)
        std::printf("no %s missed more audio frames than the card dropped\n", pszStreams);
    else
        std::printf("audio frames missing beyond the card's drops (or a %s without audio)\n", pszStreams);
    // Both conditions are needed for status 0.
    return bRanThrough && bAllWithin ? 0 : 1;
}
