/*
 * Writes a channel's settings from key-value pairs, sets up the benchmark's UDP channel, and names
 * its codec by the same odd/even rule. It also sleeps until a monotonic time.
 */
#include "program_channels.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include <QThread>

#include <algorithm>

bool SetChannelSettings(CE2EProgram *pProgram, int nChannelNum, const QStringList &settings)
{
    // With an odd count, the last key has no value and is skipped.
    for (int k = 0; k + 1 < settings.size(); k += 2) {
        if (!pProgram->SetChannelSetting(nChannelNum, settings[k], settings[k + 1]))
            return false;
    }
    return true;
}

bool SendUdpChannel(CE2EProgram *pProgram, int nChannelNum, int nQuality, unsigned int nPort)
{
    return SetChannelSettings(pProgram, nChannelNum,
                              {"quality",      QString::number(nQuality),
                               "codec",        nChannelNum % 2 ? "0" : "1",
                               "udpRtpEnable", "1",
                               "udpRtpAddr",   "1",
                               "udpRtpIp",     "127.0.0.1",
                               "udpRtpPort",   QString::number(nPort)});
}

const char *ChannelCodecName(int nChannelNum)
{
    return nChannelNum % 2 ? "H.264" : "H.265";
}

void SleepUntil(int64_t llMs)
{
    while (MonotonicMs() < llMs)
        QThread::msleep(static_cast<unsigned long>(std::min<int64_t>(100, llMs - MonotonicMs())));
}
