// Wall-clock helpers of the capture gap diagnostics (reentrant: they run on
// the polling and encoder threads).
#pragma once

#include <cstddef>
#include <sys/time.h>

// The local date and time in asctime form, ending with a line feed.
void GetLocalTimeText(char *pText, size_t nSize);

// The local time broken down; false when it cannot be had.
bool GetLocalTimeParts(int *pnYear, int *pnMonth, int *pnDay, int *pnHour, int *pnMinute, int *pnSecond);

// Milliseconds between two wall-clock times, as the gap lines print them.
long GetElapsedMs(const struct timeval &from, const struct timeval &to);
