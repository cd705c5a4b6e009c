// The four raw NV12 placeholder pictures, loaded whole at start-up.
#pragma once

#include <QString>

#include <cstdint>

// Loads the first llPictureSize bytes of strFileName into *ppBuffer, which is
// allocated (zero-filled, llPictureSize bytes) when it is still null. A file
// that cannot be opened or holds fewer bytes than the picture fails; then
// *pstrWhy (may be null) says why, in words for the operator.
bool InitErrorSignalImage(QString strFileName, uint8_t **ppBuffer, int64_t llPictureSize,
                          QString *pstrWhy = nullptr);

// Loads all four into their globals, in order; false at the first failure,
// with *pstrFault (may be null) naming the picture and why.
bool LoadErrorSignalImages(QString *pstrFault = nullptr);
// Frees the four buffers and nulls their pointers.
void FreeErrorSignalImages();
