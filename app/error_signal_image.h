// The four raw NV12 placeholder pictures, loaded whole at start-up.
#pragma once

#include <QString>

#include <cstdint>

// Loads the first llPictureSize bytes of strFileName into *ppBuffer, which is
// allocated (zero-filled, llPictureSize bytes) when it is still null. A file
// that cannot be opened or holds fewer bytes than the picture fails.
bool InitErrorSignalImage(QString strFileName, uint8_t **ppBuffer, int64_t llPictureSize);

// Loads all four into their globals, in order; false at the first failure.
bool LoadErrorSignalImages();
// Frees the four buffers and nulls their pointers.
void FreeErrorSignalImages();
