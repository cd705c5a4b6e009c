// mfx_encode: raw NV12 pictures through the public Media SDK interface into an
// elementary stream, with one CSV line per encoded frame.
#pragma once

#include "encode/sample_common/sysmem_allocator.h"
#include "tools/mfx_encode/encode_options.h"
#include "tools/mfx_encode/nv12_source.h"

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxla.h>

#include <cstdio>
#include <vector>

class CEncodeTool
{
public:
    explicit CEncodeTool(const ENCODE_OPTIONS &options);
    ~CEncodeTool();

    // Encodes everything; the first failing Media SDK status, else MFX_ERR_NONE.
    mfxStatus Run();

private:
    mfxStatus OpenSession();
    mfxStatus InitEncoder();
    mfxStatus InitLookAhead();
    mfxStatus AllocSurfaces(mfxU16 nCount);
    mfxFrameSurface1 *FreeSurface();
    mfxStatus LoadPicture(int nIndex, mfxFrameSurface1 *pSurface);
    mfxStatus Encode(mfxFrameSurface1 *pSurface, int nIndex);
    mfxStatus LookAhead(mfxFrameSurface1 *pSurface);
    mfxStatus LookAheadThenEncode(mfxFrameSurface1 *pSurface, int nIndex);
    mfxStatus WriteFrame(mfxSyncPoint syncp);

    ENCODE_OPTIONS m_Options;
    CNv12Source m_Source;
    mfxSession m_Session;
    SysMemFrameAllocator m_Allocator;
    mfxFrameAllocResponse m_Response;
    bool m_bAllocated;
    std::vector<mfxFrameSurface1> m_vecSurfaces;
    mfxVideoParam m_EncParams;
    mfxExtCodingOption2 m_Co2;
    mfxExtCodingOption3 m_Co3;
    mfxExtBuffer *m_pEncExt[2];
    mfxVideoParam m_LaParams;
    mfxExtLAControl m_LaControl;
    mfxExtBuffer *m_pLaExt[1];
    bool m_bEncoder;
    bool m_bLookAhead;
    std::vector<mfxU8> m_vecBitstream;
    mfxBitstream m_Bitstream;
    // The look-ahead statistics record handed to the pre-encoder.
    std::vector<mfxLAFrameInfo> m_vecLaFrames;
    mfxExtLAFrameStatistics m_LaStat;
    mfxExtBuffer *m_pLaStat[1];
    FILE *m_pOutput;
    FILE *m_pCsv;
};
