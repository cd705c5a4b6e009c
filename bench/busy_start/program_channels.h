// The channels of the benchmarks that run the real program (CE2EProgram):
// their settings written before the start, and waits against the clock.
#pragma once

#include <QStringList>

#include <cstdint>

class CE2EProgram;

// Sets channel nChannelNum's settings from key, value pairs; false at the
// first that cannot be written.
bool SetChannelSettings(CE2EProgram *pProgram, int nChannelNum, const QStringList &settings);
// A benchmark channel: quality nQuality, H.264 on odd channels and H.265 on
// even ones, sending UDP (not RTP) to 127.0.0.1:nPort.
bool SendUdpChannel(CE2EProgram *pProgram, int nChannelNum, int nQuality, unsigned int nPort);
// "H.264" or "H.265", as SendUdpChannel chooses for the channel.
const char *ChannelCodecName(int nChannelNum);

// Sleeps until the monotonic time llMs (MonotonicMs).
void SleepUntil(int64_t llMs);
