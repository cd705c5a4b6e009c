// How the process's memory is paged: whether it may come in transparent huge
// pages, and how much of a region is in memory.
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
