/*
 * Builds a channel thread's name from its job and channel number, then sets it on the thread.
 */
#include "foundation/thread_name.h"

std::string ChannelThreadName(const char *pszJob, int nChannelNum)
{
    // Only the number's last two digits are kept: channel 103 gives "-ch3".
    return std::string(pszJob) + "-ch" + std::to_string(nChannelNum % 100);
}

void NameChannelThread(pthread_t thread, const char *pszJob, int nChannelNum)
{
    // A thread name holds 15 characters.
    pthread_setname_np(thread, ChannelThreadName(pszJob, nChannelNum).substr(0, 15).c_str());
}
