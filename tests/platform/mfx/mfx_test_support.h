// Helpers of the media runtime tests: system-memory NV12 surfaces, encoder
// parameters, a scratch directory and running a command.
#pragma once

#include <mfxvideo.h>

#include <string>
#include <vector>

// NV12 4:2:0 at 25 frames per second, nWidth x nHeight, crop the whole.
mfxFrameInfo TestFrameInfo(int nWidth, int nHeight, mfxU16 nPicStruct = MFX_PICSTRUCT_PROGRESSIVE);

// NV12 surfaces whose planes the test owns (pitch = aligned width).
class CTestSurfaces
{
public:
    CTestSurfaces(int nCount, int nWidth, int nHeight, mfxU16 nPicStruct = MFX_PICSTRUCT_PROGRESSIVE);
    mfxFrameSurface1 *Get(int nIndex) { return &m_vecSurfaces[nIndex]; }
    int Count() const { return static_cast<int>(m_vecSurfaces.size()); }
    // Fills luma and chroma with one value each.
    void Fill(int nIndex, mfxU8 nY, mfxU8 nUV);
    // Fills the even rows with nEven and the odd rows with nOdd (luma).
    void FillFields(int nIndex, mfxU8 nEven, mfxU8 nOdd);
    mfxU8 LumaAt(int nIndex, int x, int y);
    // A first surface that is not locked; null when all are.
    mfxFrameSurface1 *Free();

private:
    std::vector<std::vector<mfxU8>> m_vecPlanes;
    std::vector<mfxFrameSurface1> m_vecSurfaces;
};

// Encoder parameters of a small system-memory stream.
mfxVideoParam TestEncodeParams(mfxU32 nCodecId, int nWidth, int nHeight, mfxU16 nRateControl);

// One encoded frame as the tests look at it.
typedef struct tagTestFrame {
    mfxU64 nPts;
    mfxI64 nDts;
    mfxU16 nFrameType;
    mfxU32 nSize;
} TEST_FRAME;

// A bitstream over *pBuffer of the size the session's initialised encoder
// asks for.
mfxBitstream TestEncoderBitstream(mfxSession session, std::vector<mfxU8> *pBuffer);

// Encodes nFrames pictures (pts = index x 3600, or pfnPts(index)) and
// drains; every output frame is appended to pFrames. Returns the first
// unexpected status.
mfxStatus TestEncode(mfxSession session, CTestSurfaces &surfaces, int nFrames, std::vector<TEST_FRAME> *pFrames,
                     int nForceIdrAt = -1, mfxU64 (*pfnPts)(int) = nullptr);

// A fresh scratch directory under /tmp, removed with its files by the
// destructor.
class CScratchDir
{
public:
    CScratchDir();
    ~CScratchDir();
    std::string Path(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

// Runs a shell command; returns its exit status and its standard output.
int RunCommand(const std::string &strCommand, std::string *pstrOutput);
