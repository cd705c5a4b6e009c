// What one run of the preview composition thread keeps for itself: its Media
// SDK session with the video-processing component and the device, the
// composition parameters with the composition extension, the eight streams'
// frame descriptions, the stream cursor, the pause and whether a restart is
// pending.
#pragma once

#include "foundation/values.h"

#include <mfxvideo++.h>

#include <memory>

class CHWDevice;

typedef struct tagCompositeRun {
    tagCompositeRun();
    ~tagCompositeRun();
    tagCompositeRun(const tagCompositeRun &) = delete;
    tagCompositeRun &operator=(const tagCompositeRun &) = delete;

    // Closes the component, then the session, then releases the device and
    // the extension's stream table (in this order; nothing twice).
    void Close();

    mfxSession session;
    std::unique_ptr<MFXVideoVPP> pVpp;
    CHWDevice *pHwDevice;
    mfxVideoParam params;
    mfxExtVPPComposite composite; // its InputStream table is created once per run
    mfxFrameInfo aDescription[VIDEO_DEVICE_NUM];
    int nCursor;          // the stream that comes next, 0..7
    int nPauseUs;         // pause after each fetched picture
    bool bRestartPending; // an input format changed while the resolution is automatic
} COMPOSITE_RUN, *PCOMPOSITE_RUN;
