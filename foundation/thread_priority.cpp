#include "foundation/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool RaiseTimingThread()
{
    // On Linux the nice value belongs to a thread: PRIO_PROCESS with a
    // thread id changes that thread only.
    const id_t nTid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, nTid, TIMING_THREAD_NICE) == 0;
}
