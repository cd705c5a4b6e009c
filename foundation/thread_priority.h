// The scheduling weight of a thread whose timing the output depends on more
// than on its share of the CPU: the per-channel stream's packetising thread,
// which writes the clock-driven PCRs. The encoders' worker threads may take
// every core for tens of milliseconds at a time (a key frame); a thread of
// normal weight then wakes too late and the PCR interval stretches. It asks
// for a higher weight than the encoders' and keeps its own when the system
// does not allow that (no CAP_SYS_NICE, no room under RLIMIT_NICE).
#pragma once

// The nice value asked for; the encoders stay at the process's own.
const int TIMING_THREAD_NICE = -10;

// Called on the thread itself. True when the weight was raised.
bool RaiseTimingThread();
