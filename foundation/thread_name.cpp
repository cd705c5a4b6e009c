#include "foundation/thread_name.h"

#include <cstdio>

void NameChannelThread(pthread_t thread, const char *pszJob, int nChannelNum)
{
    char szName[16];
    std::snprintf(szName, sizeof(szName), "%s-ch%d", pszJob, nChannelNum % 100);
    pthread_setname_np(thread, szName);
}
