/*
 * Shared test helpers: they build NV12 frame descriptions and surface pools, fill encoder
 * parameters, run a full encode (submit, sync, drain), and run shell commands with a scratch
 * directory. TestEncode asks the session for its current parameters to size the bitstream, takes
 * an unlocked surface from CTestSurfaces for each picture, and EncodeOne records a TEST_FRAME for
 * each synced output. Surfaces and encoder frames are padded to multiples of 16, while the crop
 * keeps the size asked for.
 */
#include "mfx_test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

mfxFrameInfo TestFrameInfo(int nWidth, int nHeight, mfxU16 nPicStruct)
{
    mfxFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info.PicStruct = nPicStruct;
    info.Width = static_cast<mfxU16>(nWidth);
    info.Height = static_cast<mfxU16>(nHeight);
    info.CropW = static_cast<mfxU16>(nWidth);
    info.CropH = static_cast<mfxU16>(nHeight);
    info.FrameRateExtN = 25;
    info.FrameRateExtD = 1;
    return info;
}

CTestSurfaces::CTestSurfaces(int nCount, int nWidth, int nHeight, mfxU16 nPicStruct)
    : m_vecPlanes(nCount), m_vecSurfaces(nCount)
{
    // Rounding up to 16: 72 becomes 80, 1080 becomes 1088, and 64 stays 64.
    int nAlignedW = (nWidth + 15) & ~15;
    int nAlignedH = (nHeight + 15) & ~15;
    for (int i = 0; i < nCount; ++i) {
        // Each buffer holds luma plus half as much chroma, all set to 128. The surfaces point into
        // these vectors, so the vectors must never be resized.
        m_vecPlanes[i].assign(static_cast<size_t>(nAlignedW) * nAlignedH * 3 / 2, 128);
        mfxFrameSurface1 &s = m_vecSurfaces[i];
        std::memset(&s, 0, sizeof(s));
        s.Info = TestFrameInfo(nWidth, nHeight, nPicStruct);
        // Width and Height take the padded size, while CropW and CropH keep the real one.
        s.Info.Width = static_cast<mfxU16>(nAlignedW);
        s.Info.Height = static_cast<mfxU16>(nAlignedH);
        s.Data.Y = m_vecPlanes[i].data();
        s.Data.UV = s.Data.Y + static_cast<size_t>(nAlignedW) * nAlignedH;
        s.Data.Pitch = static_cast<mfxU16>(nAlignedW);
    }
}

void CTestSurfaces::Fill(int nIndex, mfxU8 nY, mfxU8 nUV)
{
    mfxFrameSurface1 &s = m_vecSurfaces[nIndex];
    // The whole padded area is filled, with chroma taking half as many bytes as luma.
    size_t nLuma = static_cast<size_t>(s.Data.Pitch) * s.Info.Height;
    std::memset(s.Data.Y, nY, nLuma);
    std::memset(s.Data.UV, nUV, nLuma / 2);
}

void CTestSurfaces::FillFields(int nIndex, mfxU8 nEven, mfxU8 nOdd)
{
    mfxFrameSurface1 &s = m_vecSurfaces[nIndex];
    // Only luma is written: even rows get nEven and odd rows nOdd, over the full pitch.
    for (int y = 0; y < s.Info.Height; ++y)
        std::memset(s.Data.Y + static_cast<size_t>(y) * s.Data.Pitch, (y % 2) ? nOdd : nEven, s.Data.Pitch);
}

mfxU8 CTestSurfaces::LumaAt(int nIndex, int x, int y)
{
    mfxFrameSurface1 &s = m_vecSurfaces[nIndex];
    return s.Data.Y[static_cast<size_t>(y) * s.Data.Pitch + x];
}

mfxFrameSurface1 *CTestSurfaces::Free()
{
    // Returns the first surface the encoder has not locked, or nullptr when all of them are held.
    for (mfxFrameSurface1 &s : m_vecSurfaces) {
        if (s.Data.Locked == 0)
            return &s;
    }
    return nullptr;
}

mfxVideoParam TestEncodeParams(mfxU32 nCodecId, int nWidth, int nHeight, mfxU16 nRateControl)
{
    mfxVideoParam par;
    std::memset(&par, 0, sizeof(par));
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    mfxInfoMFX &m = par.mfx;
    m.CodecId = nCodecId;
    m.TargetUsage = 7;
    m.RateControlMethod = nRateControl;
    // The two ICQ methods take a quality level instead of a target rate.
    if (nRateControl == MFX_RATECONTROL_ICQ || nRateControl == MFX_RATECONTROL_LA_ICQ)
        m.ICQQuality = 26;
    else
        m.TargetKbps = 500;
    m.GopPicSize = 10;
    m.GopRefDist = 1;
    m.FrameInfo = TestFrameInfo(nWidth, nHeight);
    m.FrameInfo.Width = static_cast<mfxU16>((nWidth + 15) & ~15);
    m.FrameInfo.Height = static_cast<mfxU16>((nHeight + 15) & ~15);
    return par;
}

namespace {

mfxStatus EncodeOne(mfxSession session, mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, mfxBitstream *pBs,
                    std::vector<TEST_FRAME> *pFrames)
{
    mfxSyncPoint syncp = nullptr;
    mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(session, pCtrl, pSurface, pBs, &syncp);
    if (sts != MFX_ERR_NONE)
        return sts;
    sts = MFXVideoCORE_SyncOperation(session, syncp, 10000);
    if (sts != MFX_ERR_NONE)
        return sts;
    // After recording the output, the bitstream is emptied so the next output starts at the front
    // of the buffer.
    pFrames->push_back({pBs->TimeStamp, pBs->DecodeTimeStamp, pBs->FrameType, pBs->DataLength});
    pBs->DataLength = 0;
    return MFX_ERR_NONE;
}

} // namespace

mfxBitstream TestEncoderBitstream(mfxSession session, std::vector<mfxU8> *pBuffer)
{
    mfxVideoParam current = {};
    MFXVideoENCODE_GetVideoParam(session, &current);
    // The buffer size is BufferSizeInKB * 1000 bytes.
    pBuffer->assign(current.mfx.BufferSizeInKB * 1000u, 0);
    mfxBitstream bs = {};
    bs.Data = pBuffer->data();
    bs.MaxLength = static_cast<mfxU32>(pBuffer->size());
    return bs;
}

mfxStatus TestEncode(mfxSession session, CTestSurfaces &surfaces, int nFrames, std::vector<TEST_FRAME> *pFrames,
                     int nForceIdrAt, mfxU64 (*pfnPts)(int))
{
    mfxVideoParam par;
    std::memset(&par, 0, sizeof(par));
    mfxStatus sts = MFXVideoENCODE_GetVideoParam(session, &par);
    if (sts != MFX_ERR_NONE)
        return sts;
    // For example, 100 KB with a multiplier of 1 gives 100,000 bytes.
    std::vector<mfxU8> vecBuffer(static_cast<size_t>(par.mfx.BufferSizeInKB) * par.mfx.BRCParamMultiplier * 1000);
    mfxBitstream bs;
    std::memset(&bs, 0, sizeof(bs));
    bs.Data = vecBuffer.data();
    bs.MaxLength = static_cast<mfxU32>(vecBuffer.size());
    for (int i = 0; i < nFrames; ++i) {
        mfxFrameSurface1 *pSurface = surfaces.Free();
        if (!pSurface)
            return MFX_ERR_MEMORY_ALLOC;
        // Content that changes from picture to picture.
        for (int y = 0; y < pSurface->Info.CropH; ++y)
            for (int x = 0; x < pSurface->Info.CropW; ++x)
                pSurface->Data.Y[y * pSurface->Data.Pitch + x] = static_cast<mfxU8>((x * 7 + y * 3 + i * 11) ^ (x * y));
        // By default time stamps step by 3600 per picture: 0, 3600, 7200 and so on.
        pSurface->Data.TimeStamp = pfnPts ? pfnPts(i) : static_cast<mfxU64>(i) * 3600;
        mfxEncodeCtrl ctrl;
        std::memset(&ctrl, 0, sizeof(ctrl));
        ctrl.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
        // Only the picture at nForceIdrAt gets the IDR control. The default of that parameter is
        // declared in the header.
        sts = EncodeOne(session, i == nForceIdrAt ? &ctrl : nullptr, pSurface, &bs, pFrames);
        // MORE_DATA means the encoder kept the picture without giving output yet.
        if (sts != MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA)
            return sts;
    }
    // Null surfaces drain the output still held until the encoder answers MORE_DATA, which counts
    // as success.
    while ((sts = EncodeOne(session, nullptr, nullptr, &bs, pFrames)) == MFX_ERR_NONE) {
    }
    return sts == MFX_ERR_MORE_DATA ? MFX_ERR_NONE : sts;
}

CScratchDir::CScratchDir()
{
    char szTemplate[] = "/tmp/korvane-mfx-XXXXXX";
    const char *pszDir = mkdtemp(szTemplate);
    // If mkdtemp fails, the path falls back to /tmp itself.
    m_strPath = pszDir ? pszDir : "/tmp";
}

CScratchDir::~CScratchDir()
{
    // Only a directory that carries the mkdtemp prefix is removed, never the /tmp fallback. Errors
    // are ignored through the error_code overload.
    if (m_strPath.rfind("/tmp/korvane-mfx-", 0) == 0) {
        std::error_code error;
        std::filesystem::remove_all(m_strPath, error);
    }
}

int RunCommand(const std::string &strCommand, std::string *pstrOutput)
{
    // popen runs the command through the shell, so redirections and leading VAR=value settings
    // work. The output is read to the end even when it is thrown away.
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return -1;
    char szBuffer[4096];
    size_t nRead;
    while ((nRead = std::fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0) {
        if (pstrOutput)
            pstrOutput->append(szBuffer, nRead);
    }
    int nStatus = pclose(pPipe);
    // A child that did not exit normally gets -1, the same as a failed popen.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
