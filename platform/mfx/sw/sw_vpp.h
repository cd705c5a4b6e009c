// The software video processing component (MFXVideoVPP_*) of one session:
// crop, deinterlacing and scaling of one stream, or the composition of up to
// eight streams with per-stream alpha onto a background colour, through the
// NV12 kernels.
#pragma once

#include "platform/mfx/vpp/vpp_kernels.h"

#include <mfxvideo.h>

class CSwSession;

// MFXVideoVPP_Query / QueryIOSurf.
mfxStatus SwVppQuery(mfxVideoParam *pIn, mfxVideoParam *pOut);
mfxStatus SwVppQueryIOSurf(mfxVideoParam *pPar, mfxFrameAllocRequest request[2]);

class CSwVpp
{
public:
    explicit CSwVpp(CSwSession *pSession);
    ~CSwVpp();

    mfxStatus Init(mfxVideoParam *pPar);
    mfxStatus GetVideoParam(mfxVideoParam *pPar);
    mfxStatus GetStat(mfxVPPStat *pStat);
    mfxStatus RunFrameAsync(mfxFrameSurface1 *pIn, mfxFrameSurface1 *pOut, mfxSyncPoint *pSyncp);

private:
    mfxStatus ProcessOne(mfxFrameSurface1 *pIn, mfxFrameSurface1 *pOut);
    mfxStatus Compose(mfxFrameSurface1 *pOut);
    void ReleaseHeld();

    CSwSession *m_pSession;
    mfxVideoParam m_Par;
    bool m_bDeinterlace;
    bool m_bComposite;
    int m_nStreams;
    VPP_COMPOSE_STREAM m_Streams[VPP_MAX_COMPOSE_STREAMS];
    mfxU16 m_nBackY, m_nBackU, m_nBackV;
    mfxFrameSurface1 *m_pHeld[VPP_MAX_COMPOSE_STREAMS]; // inputs of the picture being composed
    int m_nHeld;
    mfxU32 m_nFrames;
};
