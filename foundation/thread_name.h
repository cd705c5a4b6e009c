// Names a channel's thread after its job and the channel's number ("venc-ch3")
// for per-thread views (top -H, /proc/<pid>/task/*/comm) and the benchmarks'
// per-thread CPU figures.
#pragma once

#include <pthread.h>

#include <string>

// The name a channel's thread gets: "<job>-ch<number>".
std::string ChannelThreadName(const char *pszJob, int nChannelNum);

// pszJob: a few letters; nChannelNum: 1-based. The name is cut to the 15
// characters a thread name holds.
void NameChannelThread(pthread_t thread, const char *pszJob, int nChannelNum);
