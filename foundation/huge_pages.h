// Whether the process's memory may come in transparent huge pages.
#pragma once

// Keeps the process, and the children it starts, to ordinary pages. x264
// asks for huge pages on its large buffers, and a huge page is resident
// whole however little of it is written: about 18 MB more per channel, for
// no measurable gain in speed here. False when the kernel refuses.
bool DisableTransparentHugePages();
