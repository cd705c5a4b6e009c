// The H.264 look-ahead pre-encoder (MFXVideoENC_* with the look-ahead
// plug-in) of one session: it keeps the configured number of pictures
// (locked) and gives each one back, in display order, once that many later
// pictures have arrived. Its statistics buffer names that picture and the
// size and order of the frames in the window; the cost fields stay 0 (the
// software encoders run a look-ahead of their own).
#pragma once

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxla.h>

#include <deque>

class CSwSession;

mfxStatus SwLookAheadQuery(const CSwSession *pSession, mfxVideoParam *pIn, mfxVideoParam *pOut);
mfxStatus SwLookAheadQueryIOSurf(const CSwSession *pSession, mfxVideoParam *pPar, mfxFrameAllocRequest *pRequest);

class CSwLookAhead
{
public:
    explicit CSwLookAhead(CSwSession *pSession);
    ~CSwLookAhead();

    mfxStatus Init(mfxVideoParam *pPar);
    mfxStatus GetVideoParam(mfxVideoParam *pPar);
    mfxStatus ProcessFrameAsync(mfxENCInput *pIn, mfxENCOutput *pOut, mfxSyncPoint *pSyncp);

private:
    CSwSession *m_pSession;
    mfxVideoParam m_Par;
    mfxExtLAControl m_Control;
    std::deque<mfxFrameSurface1 *> m_dqKept;
    mfxU32 m_nIn;  // pictures taken
    mfxU32 m_nOut; // pictures given back
};
