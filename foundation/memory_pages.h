// How the process's memory is paged: whether it may come in transparent huge
// pages, how much of a region is in memory, and giving a region's pages back.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps the process, and the children it starts, to ordinary pages. x264
// asks for huge pages on its large buffers, and a huge page is resident
// whole however little of it is written: about 18 MB more per channel, for
// no measurable gain in speed here. False when the kernel refuses.
bool DisableTransparentHugePages();

// Bytes of the pages that [pStart, pStart + nLength) touches and that are in
// memory now; -1 when the kernel cannot tell.
int64_t ResidentBytes(const void *pStart, size_t nLength);

// Gives the whole pages within [pFrom, pTo) back to the system; they read as
// zeros when next touched. Returns the page boundary it stopped at, or pFrom
// when the range holds no whole page. A failure only leaves them in memory.
uint8_t *ReleaseWholePages(uint8_t *pFrom, uint8_t *pTo);
