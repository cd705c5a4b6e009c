// A hardware device whose handle a Media SDK session and its video-memory
// allocator need.
#pragma once

#include <mfxvideo.h>

class CHWDevice
{
public:
    virtual ~CHWDevice() {}
    // Prepares the device for a window (none here), a number of views and an
    // adapter.
    virtual mfxStatus Init(mfxHDL hWindow, mfxU16 nViews, mfxU32 nAdapterNum) = 0;
    // The device's handle of a type (MFX_HANDLE_VA_DISPLAY for VA-API).
    virtual mfxStatus GetHandle(mfxHandleType type, mfxHDL *pHdl) = 0;
    // Releases the device; deleting it does the same.
    virtual void Close() = 0;
};
