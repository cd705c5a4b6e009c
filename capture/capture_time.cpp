/*
 * Reads the wall clock for diagnostic text and local date fields through the reentrant localtime_r
 * and asctime_r, and turns two timevals into a rounded millisecond gap.
 */
#include "capture/capture_time.h"

#include <ctime>

void GetLocalTimeText(char *pText, size_t nSize)
{
    time_t now = time(nullptr);
    struct tm local;
    if (nSize == 0) {
        return;
    }
    pText[0] = '\0';
    // asctime_r needs at least 26 bytes. A smaller buffer, or a failed conversion, leaves the
    // empty string written just above.
    if (nSize >= 26 && localtime_r(&now, &local) != nullptr) {
        asctime_r(&local, pText);
    }
}

bool GetLocalTimeParts(int *pnYear, int *pnMonth, int *pnDay, int *pnHour, int *pnMinute, int *pnSecond)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return false;
    }
    *pnYear = local.tm_year + 1900;
    *pnMonth = local.tm_mon + 1;
    *pnDay = local.tm_mday;
    *pnHour = local.tm_hour;
    *pnMinute = local.tm_min;
    *pnSecond = local.tm_sec;
    return true;
}

long GetElapsedMs(const struct timeval &from, const struct timeval &to)
{
    // Adding 500 µs rounds to the nearest millisecond: a gap of 1 s and 1,499 µs gives 1000 +
    // 1999/1000 = 1001 ms.
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_usec - from.tv_usec + 500) / 1000;
}
