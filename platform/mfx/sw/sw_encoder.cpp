/*
 * Turns the MFXVideoENCODE calls into calls on an x264 or x265 instance: Init checks and completes
 * the parameters, maps them to a codec configuration and opens the codec, after which
 * EncodeFrameAsync feeds each NV12 picture with a forced frame type and hands out the coded
 * frames. A frame that does not fit the caller's bitstream is copied into a pending queue and
 * delivered on a later call, and its surface is remembered so that a retry is not fed twice. Each
 * frame that leaves gets a decoding time stamp rebuilt from the input presentation times and the
 * reorder delay. m_Mutex guards the statistics, the one-second size window and the QP offset that
 * other threads read or set through the runtime extensions.
 */
#include "platform/mfx/sw/sw_encoder.h"

#include "platform/mfx/mfx_extensions.h"
#include "platform/mfx/mfx_fault.h"
#include "platform/mfx/sw/sw_cpu_time.h"
#include "platform/mfx/sw/sw_params.h"
#include "platform/mfx/sw/sw_session.h"
#include "platform/mfx/sw/sw_surface.h"
#include "platform/mfx/sw/sw_threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// GopPicSize taken when the caller leaves it 0; it also keeps the modulo in NextFrameType from
// dividing by zero.
constexpr int SW_DEFAULT_GOP = 256;
// Key-frame interval handed to the codec when IDR frames never repeat, and the cap on GopPicSize
// times IdrEvery.
constexpr int SW_NEVER_IDR = 1 << 30;

// IDR frames come every this many I frames; 0 = only the first frame.
// H.264 counts the I frames between two IDR frames, H.265 the distance.
mfxU32 IdrEvery(const mfxInfoMFX &m)
{
    if (m.CodecId == MFX_CODEC_HEVC)
        return m.IdrInterval;
    return static_cast<mfxU32>(m.IdrInterval) + 1;
}

const char *ProfileName(const mfxInfoMFX &m)
{
    if (m.CodecId == MFX_CODEC_HEVC)
        return "main";
    // Only the low byte is compared, so bits set above it are ignored; any other value maps to
    // high.
    switch (m.CodecProfile & 0xFF) {
    case MFX_PROFILE_AVC_BASELINE:
        return "baseline";
    case MFX_PROFILE_AVC_MAIN:
        return "main";
    default:
        return "high";
    }
}

} // namespace

CSwEncoder::CSwEncoder(CSwSession *pSession)
    : m_pSession(pSession), m_pCodec(nullptr), m_Par(), m_Co2(), m_Co3(), m_Config(), m_Output(),
      m_pRetrySurface(nullptr), m_nBoundBytes(0), m_nFramesSinceIdr(0), m_nFramesIn(0), m_nFirstInputPlace(0), m_nFirstPts(0), m_nFramesOrdered(0), m_nReorderFrames(0), m_nLastDts(0),
      m_bHaveDts(false), m_nFramesOut(0), m_nBitsOut(0), m_nCachedFrames(0), m_nWindowPos(0), m_nWindowCount(0), m_nWindowBytes(0),
      m_nDeltaQP(0), m_nAppliedDeltaQP(0), m_nMinQPDelta(0)
{
}

CSwEncoder::~CSwEncoder()
{
    // The codec instance is owned here; before any Init it is null and the delete does nothing.
    delete m_pCodec;
    // The seat taken in Init is handed back once, and only if one was taken.
    if (m_bSeated)
        SwGiveEncoderSeat();
}

void SwCompleteEncodeParams(mfxVideoParam *pPar)
{
    mfxInfoMFX &m = pPar->mfx;
    pPar->AsyncDepth = SwAsyncDepth(pPar->AsyncDepth);
    if (m.GopPicSize == 0)
        m.GopPicSize = SW_DEFAULT_GOP;
    if (m.GopRefDist == 0)
        m.GopRefDist = 1;
    // Only a zero CropW triggers this, and then CropH is overwritten with Height too.
    if (m.FrameInfo.CropW == 0) {
        m.FrameInfo.CropW = m.FrameInfo.Width;
        m.FrameInfo.CropH = m.FrameInfo.Height;
    }
    if (m.CodecProfile == 0)
        m.CodecProfile = m.CodecId == MFX_CODEC_HEVC ? MFX_PROFILE_HEVC_MAIN : MFX_PROFILE_AVC_HIGH;
}

mfxStatus CSwEncoder::Init(mfxVideoParam *pPar)
{
    // The check runs on a copy with correction on; errors fail Init, while a warning is kept and
    // returned at the end.
    mfxVideoParam par = *pPar;
    mfxStatus stsCheck = SwCheckEncodeParams(m_pSession, &par, true);
    if (stsCheck < MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    m_Par = par;
    // Extension buffers belong to the caller, so m_Par keeps no pointers to them; the two coding
    // options are copied by value below.
    m_Par.ExtParam = nullptr;
    m_Par.NumExtParam = 0;
    SwCompleteEncodeParams(&m_Par);
    if (const auto *pCo2 = SwFindExt<mfxExtCodingOption2>(pPar, MFX_EXTBUFF_CODING_OPTION2))
        m_Co2 = *pCo2;
    if (const auto *pCo3 = SwFindExt<mfxExtCodingOption3>(pPar, MFX_EXTBUFF_CODING_OPTION3))
        m_Co3 = *pCo3;

    SwBuildCodecConfig(m_Par, m_Co2, m_Co3, &m_Config);
    // The seat is taken before the codec opens, so that channels starting
    // together count each other; their sessions, opened first, count too,
    // and so do the channels the program said it is about to start.
    if (!m_bSeated) {
        // A repeated Init keeps the seat it already holds, so each encoder counts once and m_nSeat
        // keeps its first value.
        m_nSeat = SwTakeEncoderSeat();
        m_bSeated = true;
    }
    // Threads are sized for the largest of the three counts: seat 2, 3 open sessions and 4
    // expected encoders count as 4.
    m_Config.nThreads = SwCodecThreads(SwMachineCores(), std::max({m_nSeat, MfxSessionCount(), SwExpectedEncoders()}));
    if (OpenCodec() != MFX_ERR_NONE)
        return MFX_ERR_INVALID_VIDEO_PARAM;

    // Per-frame output bound: the rate buffer when the rate is held by one,
    // else half an uncompressed picture. A larger frame raises it.
    size_t nRawBytes = static_cast<size_t>(m_Config.nWidth) * m_Config.nHeight * 3 / 2;
    size_t nBufferBytes = static_cast<size_t>(m_Config.nBufferKbit) * 1000 / 8;
    // Example: CBR with BufferSizeInKB 1000 gives 8000 kbit, so 1 000 000 bytes; 1920x1080 under
    // another method gives 3 110 400 / 2 = 1 555 200.
    m_nBoundBytes = (m_Config.eRc == SW_RC_CBR && nBufferBytes) ? nBufferBytes : nRawBytes / 2;
    // The floor keeps room for small pictures: 176x144 gives 38 016 / 2 = 19 008 bytes, raised to
    // 64 000.
    m_nBoundBytes = std::max<size_t>(m_nBoundBytes, 64 * 1000);

    double dFps = SwFrameRate(m_Par.mfx.FrameInfo);
    // One slot per frame of a second, rounded: 29.97 fps gives 30 slots; a rate rounding to 0
    // still gets one slot.
    m_vecWindow.assign(std::max<size_t>(1, static_cast<size_t>(std::lround(dFps))), 0);
    m_nReorderFrames = SwReorderDelayFrames(m_Config);
    m_dqInputPts.clear();
    // The decoding-time schedule starts over; m_nFirstPts is taken again from the first picture
    // fed, since the queue is then empty at place 0.
    m_nFirstInputPlace = 0;
    m_nFramesOrdered = 0;
    m_bHaveDts = false;
    return stsCheck;
}

// A new codec instance of the configuration in place of the current one,
// which stays when the new one cannot be opened.
mfxStatus CSwEncoder::OpenCodec()
{
    CSwCodec *pCodec = m_Par.mfx.CodecId == MFX_CODEC_HEVC ? SwCreateX265Codec() : SwCreateX264Codec();
    mfxStatus sts = pCodec->Open(m_Config);
    if (sts != MFX_ERR_NONE) {
        delete pCodec;
        return sts;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex); // the statistics ask the codec what it holds
        std::swap(m_pCodec, pCodec);
    }
    // After the swap pCodec holds the old instance, null on the first open, and is deleted outside
    // the lock.
    delete pCodec;
    return MFX_ERR_NONE;
}

mfxStatus CSwEncoder::Restart()
{
    mfxStatus sts = OpenCodec();
    // On failure nothing is reset and the old instance keeps its pictures.
    if (sts != MFX_ERR_NONE)
        return sts;
    m_dqPending.clear();
    m_pRetrySurface = nullptr;
    // Zero m_nFramesIn makes NextFrameType force an IDR on the next picture; frames waiting for a
    // larger buffer are dropped.
    m_nFramesIn = 0;
    m_nFramesSinceIdr = 0;
    m_dqInputPts.clear();
    m_nFirstInputPlace = 0;
    // The schedule restarts from the next picture's time, while m_bHaveDts and m_nLastDts stay, so
    // SwDecodeTimeStamp still keeps each decoding time above the last one unless the presentation
    // time is lower.
    m_nFramesOrdered = 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nAppliedDeltaQP = 0; // the new instance runs at the configured quality
    return MFX_ERR_NONE;
}

int SwReorderDelayFrames(const SW_CODEC_CONFIG &config)
{
    if (config.nBFrames <= 0)
        return 0;
    // Example: GopRefDist 4 gives three B frames, a delay of 2 with a B pyramid and 1 without.
    return config.bBPyramid && config.nBFrames > 1 ? 2 : 1;
}

int64_t SwDecodeTimeStamp(int64_t nCandidate, int64_t nPts, bool bHaveLast, int64_t nLastDts)
{
    // Example: candidate 3000, nPts 9000 and last 3000 give 3000, raised to 3001; with nPts 2000
    // the result is 2000, as it never passes nPts.
    int64_t nDts = std::min(nCandidate, nPts);
    // Two frames never share a decoding time; after a hole in the input the
    // earlier bound is the one that holds.
    if (bHaveLast && nDts <= nLastDts)
        nDts = std::min(nLastDts + 1, nPts);
    return nDts;
}

void SwBuildCodecConfig(const mfxVideoParam &par, const mfxExtCodingOption2 &co2, const mfxExtCodingOption3 &co3,
                        SW_CODEC_CONFIG *pConfig)
{
    const mfxInfoMFX &m = par.mfx;
    const mfxFrameInfo &fi = m.FrameInfo;
    SW_CODEC_CONFIG &c = *pConfig;
    // Reset to defaults first, so fields a rate-control method does not set keep their default
    // values.
    c = SW_CODEC_CONFIG();
    c.nCodecId = m.CodecId;
    c.nWidth = fi.CropW;
    c.nHeight = fi.CropH;
    c.nFpsNum = fi.FrameRateExtN;
    c.nFpsDen = fi.FrameRateExtD;
    // A missing or square aspect ratio leaves the sample aspect ratio at its default.
    if (fi.AspectRatioW && fi.AspectRatioH && fi.AspectRatioW != fi.AspectRatioH) {
        c.nSarW = fi.AspectRatioW;
        c.nSarH = fi.AspectRatioH;
    }
    c.pszPreset = SwPresetForTargetUsage(m.TargetUsage);
    c.pszProfile = ProfileName(m);
    c.nLevelIdc = m.CodecLevel & 0xFF;
    mfxU32 nIdrEvery = IdrEvery(m);
    // Example: H.264 GopPicSize 60 with IdrInterval 2 gives 60 * 3 = 180; H.265 IdrInterval 0
    // gives SW_NEVER_IDR.
    c.nKeyintMax = nIdrEvery ? static_cast<int>(std::min<mfxU32>(m.GopPicSize * nIdrEvery, SW_NEVER_IDR)) : SW_NEVER_IDR;
    // GopRefDist is the distance between anchors, so 3 means two B frames between them and 1 or 0
    // means none.
    c.nBFrames = m.GopRefDist > 1 ? m.GopRefDist - 1 : 0;
    c.bBPyramid = co2.BRefType == MFX_B_REF_PYRAMID;
    c.nRefFrames = m.NumRefFrame;
    c.nSlices = m.NumSlice;

    double dFps = SwFrameRate(fi);
    int nMultiplier = m.BRCParamMultiplier ? m.BRCParamMultiplier : 1;
    // Example: TargetKbps 5000 with multiplier 2 is 10 000 kbps; BufferSizeInKB 1000 with the same
    // multiplier is 16 000 kbit.
    int nTarget = m.TargetKbps * nMultiplier;
    int nBufferKbit = m.BufferSizeInKB * nMultiplier * 8;
    bool bLookAheadMethod = false;
    switch (m.RateControlMethod) {
    case MFX_RATECONTROL_CBR:
        c.eRc = SW_RC_CBR;
        c.nTargetKbps = nTarget;
        c.nBufferKbit = nBufferKbit;
        if (m.BufferSizeInKB && m.InitialDelayInKB)
            c.dBufferInit = static_cast<double>(m.InitialDelayInKB) / m.BufferSizeInKB;
        break;
    case MFX_RATECONTROL_CQP:
        c.eRc = SW_RC_CQP;
        c.nQpI = m.QPI;
        c.nQpP = m.QPP;
        c.nQpB = m.QPB;
        break;
    case MFX_RATECONTROL_ICQ:
    case MFX_RATECONTROL_LA_ICQ:
        bLookAheadMethod = m.RateControlMethod == MFX_RATECONTROL_LA_ICQ;
        c.eRc = SW_RC_CRF;
        c.dQuality = m.ICQQuality;
        if (co3.WinBRCMaxAvgKbps && co3.WinBRCSize) {
            // Sliding-window cap: the average over WinBRCSize frames stays
            // under WinBRCMaxAvgKbps. A rate buffer lets any stretch of time
            // carry its whole size on top of its rate, so buffer plus rate
            // over the window together make the window's budget: a quarter
            // of it for the buffer, which holds the key frames, and three
            // quarters for the rate.
            const int nCapKbps = co3.WinBRCMaxAvgKbps * nMultiplier;
            // Example: a cap of 6000 kbps over 30 frames at 30 fps is a 6000 kbit window, so a
            // 4500 kbps maximum rate and a 1500 kbit buffer.
            const double dWindowKbit = nCapKbps * co3.WinBRCSize / std::max(dFps, 1.0);
            c.nMaxKbps = std::max(1, nCapKbps * 3 / 4);
            c.nBufferKbit = std::max(1, static_cast<int>(dWindowKbit / 4));
        }
        break;
    case MFX_RATECONTROL_LA_EXT:
        bLookAheadMethod = true;
        // Bit 0 of reserved2, together with the marker in reserved[0], selects constant rate; a
        // missing buffer size falls back to one second at the target rate.
        if (par.reserved[0] == MFX_LA_EXT_MARKER && (par.reserved2 & 1)) {
            c.eRc = SW_RC_CBR; // the channel runs at constant rate
            c.nTargetKbps = nTarget;
            c.nBufferKbit = nBufferKbit ? nBufferKbit : nTarget;
        } else {
            c.eRc = SW_RC_CRF; // quality-driven, capped at the target rate
            // A fixed quality of 28 for H.265 or 23 for H.264, with a buffer of one second at the
            // target rate.
            c.dQuality = m.CodecId == MFX_CODEC_HEVC ? 28.0 : 23.0;
            c.nMaxKbps = nTarget;
            c.nBufferKbit = nTarget;
        }
        break;
    default: // VBR, AVBR, LA, LA_HRD: average rate, capped by MaxKbps
        bLookAheadMethod = m.RateControlMethod == MFX_RATECONTROL_LA || m.RateControlMethod == MFX_RATECONTROL_LA_HRD;
        c.eRc = SW_RC_ABR;
        c.nTargetKbps = nTarget;
        c.nMaxKbps = m.MaxKbps * nMultiplier;
        c.nBufferKbit = nBufferKbit;
        break;
    }
    c.bLookAhead = bLookAheadMethod;
    // A look-ahead depth counts only for the look-ahead methods, and a zero depth leaves the
    // codec's default.
    if (bLookAheadMethod && co2.LookAheadDepth)
        c.nLookAhead = co2.LookAheadDepth;
}

mfxStatus CSwEncoder::GetVideoParam(mfxVideoParam *pPar)
{
    // The caller's extension array and count are written back after the copy, so only buffers the
    // caller attached are filled.
    mfxExtBuffer **ppExt = pPar->ExtParam;
    mfxU16 nExt = pPar->NumExtParam;
    pPar->AsyncDepth = m_Par.AsyncDepth;
    pPar->IOPattern = m_Par.IOPattern;
    pPar->mfx = m_Par.mfx;
    // The size of the buffer one encoded frame needs, in kilobytes.
    size_t nKB = (m_nBoundBytes + 999) / 1000;
    pPar->mfx.BRCParamMultiplier = 1;
    // BufferSizeInKB reports the per-frame output bound, not the rate buffer: 1 555 200 bytes
    // round up to 1556 KB, with the multiplier fixed at 1 and the value capped at 65535.
    pPar->mfx.BufferSizeInKB = static_cast<mfxU16>(std::min<size_t>(nKB, 65535));
    pPar->ExtParam = ppExt;
    pPar->NumExtParam = nExt;
    // The copy skips the header, so the caller's BufferId and BufferSz stay as given.
    if (auto *pCo2 = SwFindExt<mfxExtCodingOption2>(pPar, MFX_EXTBUFF_CODING_OPTION2))
        std::memcpy(reinterpret_cast<mfxU8 *>(pCo2) + sizeof(mfxExtBuffer),
                    reinterpret_cast<const mfxU8 *>(&m_Co2) + sizeof(mfxExtBuffer), sizeof(m_Co2) - sizeof(mfxExtBuffer));
    if (auto *pCo3 = SwFindExt<mfxExtCodingOption3>(pPar, MFX_EXTBUFF_CODING_OPTION3))
        std::memcpy(reinterpret_cast<mfxU8 *>(pCo3) + sizeof(mfxExtBuffer),
                    reinterpret_cast<const mfxU8 *>(&m_Co3) + sizeof(mfxExtBuffer), sizeof(m_Co3) - sizeof(mfxExtBuffer));
    return MFX_ERR_NONE;
}

mfxStatus CSwEncoder::GetEncodeStat(mfxEncodeStat *pStat)
{
    // Under m_Mutex because these counters are written by the encoding thread while other threads
    // may read them.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::memset(pStat, 0, sizeof(*pStat));
    pStat->NumFrame = m_nFramesOut;
    pStat->NumBit = m_nBitsOut;
    pStat->NumCachedFrame = m_nCachedFrames;
    return MFX_ERR_NONE;
}

SW_FORCE_TYPE CSwEncoder::NextFrameType(const mfxEncodeCtrl *pCtrl)
{
    const mfxInfoMFX &m = m_Par.mfx;
    SW_FORCE_TYPE eType = SW_FORCE_AUTO;
    // The first picture since Init or Restart, or one the caller marks IDR, starts a new IDR
    // period.
    if (m_nFramesIn == 0 || (pCtrl && (pCtrl->FrameType & MFX_FRAMETYPE_IDR))) {
        eType = SW_FORCE_IDR;
    } else if (m_nFramesSinceIdr % m.GopPicSize == 0) {
        mfxU32 nIndex = m_nFramesSinceIdr / m.GopPicSize;
        mfxU32 nIdrEvery = IdrEvery(m);
        eType = (nIdrEvery && nIndex % nIdrEvery == 0) ? SW_FORCE_IDR : SW_FORCE_I;
    } else if (pCtrl && (pCtrl->FrameType & MFX_FRAMETYPE_I)) {
        eType = SW_FORCE_I;
    }
    if (eType == SW_FORCE_IDR)
        m_nFramesSinceIdr = 0;
    // The IDR frame itself counts as frame 0, so the frame k places after it sees k on its own
    // call.
    ++m_nFramesSinceIdr;
    ++m_nFramesIn;
    return eType;
}

mfxStatus CSwEncoder::Feed(const mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, bool *pbGot)
{
    const mfxFrameInfo &fi = m_Par.mfx.FrameInfo;
    const mfxFrameInfo &si = pSurface->Info;
    mfxU16 nCropW = si.CropW ? si.CropW : si.Width;
    mfxU16 nCropH = si.CropH ? si.CropH : si.Height;
    // A zero crop on the surface means the full width or height; the usable area must cover the
    // configured crop and be NV12.
    if (nCropW < fi.CropW || nCropH < fi.CropH || si.FourCC != MFX_FOURCC_NV12)
        return MFX_ERR_INVALID_VIDEO_PARAM;

    // The surface is held across the access and released whatever the encode returns.
    SwHoldSurface(pSurface);
    mfxStatus sts;
    {
        CSwSurfaceAccess access(m_pSession, pSurface);
        sts = access.Status();
        if (sts == MFX_ERR_NONE) {
            VPP_PICTURE pic = access.Picture();
            SW_CODEC_INPUT in;
            in.nPitch = pic.nPitch;
            in.pY = pic.pY + static_cast<size_t>(si.CropY) * pic.nPitch + si.CropX;
            // NV12 chroma has half the rows and interleaved U and V bytes, so CropX 16 and CropY 8
            // start it 4 rows and 16 bytes in.
            in.pUV = pic.pUV + static_cast<size_t>(si.CropY / 2) * pic.nPitch + si.CropX;
            // A missing time stamp is made on a 90 kHz clock from the count of pictures before
            // this one: the fourth picture at 30000/1001 gets 3 * 90000 * 1001 / 30000 = 9009.
            if (pSurface->Data.TimeStamp == static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN))
                in.nPts = static_cast<int64_t>(m_nFramesIn) * 90000 * fi.FrameRateExtD / fi.FrameRateExtN;
            else
                in.nPts = static_cast<int64_t>(pSurface->Data.TimeStamp);
            in.eForce = NextFrameType(pCtrl);
            sts = m_pCodec->Encode(&in, &m_Output, pbGot);
            if (sts == MFX_ERR_NONE) {
                // Only the very first picture since Init or Restart sets m_nFirstPts; times are
                // queued only for pictures the codec took.
                if (m_dqInputPts.empty() && 0 == m_nFirstInputPlace)
                    m_nFirstPts = in.nPts;
                m_dqInputPts.push_back(in.nPts);
            }
        }
    }
    SwReleaseSurface(pSurface);
    return sts;
}

void CSwEncoder::Finish(mfxBitstream *pBs, size_t nSize, int64_t nPts, mfxU16 nFrameType)
{
    // The codec's own decoding times follow its look-ahead and threads, not
    // the B-frame structure: the frame takes the time a hardware encoder
    // gives it.
    const int64_t nDts = SwDecodeTimeStamp(NextDecodeTimeStamp(nPts), nPts, m_bHaveDts, m_nLastDts);
    m_nLastDts = nDts;
    m_bHaveDts = true;
    pBs->DataLength += static_cast<mfxU32>(nSize);
    pBs->TimeStamp = static_cast<mfxU64>(nPts);
    pBs->DecodeTimeStamp = nDts;
    pBs->FrameType = nFrameType;
    pBs->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;

    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nFramesOut;
    m_nBitsOut += static_cast<mfxU64>(nSize) * 8;
    // The slot being overwritten leaves the running sum before the new size enters it; the count
    // stops at the window size.
    m_nWindowBytes -= m_vecWindow[m_nWindowPos];
    m_vecWindow[m_nWindowPos] = nSize;
    m_nWindowBytes += nSize;
    m_nWindowPos = (m_nWindowPos + 1) % m_vecWindow.size();
    m_nWindowCount = std::min(m_nWindowCount + 1, m_vecWindow.size());
}

int64_t CSwEncoder::NextDecodeTimeStamp(int64_t nPts)
{
    const mfxFrameInfo &fi = m_Par.mfx.FrameInfo;
    // Frame period on the 90 kHz clock: 30000/1001 gives 3003; a zero numerator gives 0.
    const int64_t nPeriod = fi.FrameRateExtN ? 90000LL * fi.FrameRateExtD / fi.FrameRateExtN : 0;
    const mfxU64 nOrder = m_nFramesOrdered++;
    const mfxU64 nReorder = static_cast<mfxU64>(m_nReorderFrames);
    // With a delay of 2 the first frame gets the first picture's time less 6006 at 30000/1001, and
    // the second gets it less 3003.
    if (nOrder < nReorder)
        return m_nFirstPts - static_cast<int64_t>(nReorder - nOrder) * nPeriod;
    const mfxU64 nPlace = nOrder - nReorder;
    // Times of places before this one are dropped; frame 2 out with a delay of 2 takes the time of
    // picture 0.
    while (!m_dqInputPts.empty() && m_nFirstInputPlace < nPlace) {
        m_dqInputPts.pop_front();
        ++m_nFirstInputPlace;
    }
    // The library gives no more frames than it took.
    return m_dqInputPts.empty() ? nPts : m_dqInputPts.front();
}

void CSwEncoder::WriteFrame(const SW_CODEC_OUTPUT &out, mfxBitstream *pBs)
{
    // The pieces are laid end to end after the existing data; EncodeFrame has checked that they
    // fit.
    mfxU8 *pDst = pBs->Data + pBs->DataOffset + pBs->DataLength;
    for (const auto &piece : out.vecPieces) {
        std::memcpy(pDst, piece.first, piece.second);
        pDst += piece.second;
    }
    Finish(pBs, out.nSize, out.nPts, out.nFrameType);
}

void CSwEncoder::WritePending(mfxBitstream *pBs)
{
    PENDING_FRAME &frame = m_dqPending.front();
    std::memcpy(pBs->Data + pBs->DataOffset + pBs->DataLength, frame.vecData.data(), frame.vecData.size());
    Finish(pBs, frame.vecData.size(), frame.nPts, frame.nFrameType);
    // Popped only after Finish, since frame refers into the deque.
    m_dqPending.pop_front();
}

void CSwEncoder::ApplyQualityOffset()
{
    int nDelta;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only the quality-driven method takes the offset, and only when it has changed since the
        // last call; the codec call runs outside the lock.
        if (m_nDeltaQP == m_nAppliedDeltaQP || m_Config.eRc != SW_RC_CRF)
            return;
        nDelta = m_nAppliedDeltaQP = m_nDeltaQP;
    }
    // Example: quality 23 with offset +5 becomes 28; offset -30 is clamped to 0.
    m_pCodec->SetQuality(std::clamp(m_Config.dQuality + nDelta, 0.0, 51.0));
}

mfxStatus CSwEncoder::EncodeFrameAsync(mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, mfxBitstream *pBs,
                                       mfxSyncPoint *pSyncp)
{
    // The span adds this call's CPU time on the calling thread to the runtime's total when it goes
    // out of scope.
    const CSwCpuSpan span;
    const mfxStatus sts = EncodeFrame(pCtrl, pSurface, pBs, pSyncp);
    const mfxU32 nCached = static_cast<mfxU32>(std::max(0, m_pCodec->Delayed()) + m_dqPending.size());
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nCachedFrames = nCached;
    return sts;
}

mfxStatus CSwEncoder::EncodeFrame(mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, mfxBitstream *pBs,
                                  mfxSyncPoint *pSyncp)
{
    if (!pBs || !pSyncp)
        return MFX_ERR_NULL_PTR;
    // An offset plus length past MaxLength is refused before nFree is computed, so the subtraction
    // below cannot wrap.
    if (!pBs->Data || pBs->MaxLength < static_cast<mfxU64>(pBs->DataOffset) + pBs->DataLength)
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    *pSyncp = nullptr;
    size_t nFree = pBs->MaxLength - pBs->DataOffset - pBs->DataLength;
    // The offset is applied before any picture of this call reaches the codec.
    ApplyQualityOffset();

    // A retry is the surface whose frame waited for a larger buffer; it was already fed and is not
    // fed again.
    bool bRetry = pSurface && pSurface == m_pRetrySurface;
    if (pSurface && !bRetry) {
        // The caller's buffer must take any frame before a picture is taken.
        if (m_dqPending.empty() && nFree < m_nBoundBytes)
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        bool bGot = false;
        mfxStatus sts = Feed(pCtrl, pSurface, &bGot);
        if (sts != MFX_ERR_NONE)
            return sts;
        // A new frame goes straight out only when nothing is queued before it and it fits;
        // otherwise it is queued to keep the output order.
        if (bGot && m_dqPending.empty() && m_Output.nSize <= nFree) {
            m_pRetrySurface = nullptr;
            WriteFrame(m_Output, pBs);
            *pSyncp = m_pSession->NewSyncPoint();
            return MFX_ERR_NONE;
        }
        if (bGot)
            Keep(m_Output);
    } else if (!pSurface && m_dqPending.empty()) {
        // A null surface with nothing pending drains the codec; when no frame is left, the call
        // returns MFX_ERR_MORE_DATA.
        bool bGot = false;
        mfxStatus sts = m_pCodec->Encode(nullptr, &m_Output, &bGot);
        if (sts != MFX_ERR_NONE)
            return sts;
        if (!bGot)
            return MFX_ERR_MORE_DATA;
        if (m_Output.nSize <= nFree) {
            WriteFrame(m_Output, pBs);
            *pSyncp = m_pSession->NewSyncPoint();
            return MFX_ERR_NONE;
        }
        Keep(m_Output);
    }
    // The picture was taken but no frame is ready.
    if (m_dqPending.empty()) {
        m_pRetrySurface = nullptr;
        return MFX_ERR_MORE_DATA;
    }
    if (m_dqPending.front().vecData.size() > nFree) {
        // The picture is taken; a call with the same surface and a larger
        // buffer gets the frame.
        m_pRetrySurface = pSurface;
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    m_pRetrySurface = nullptr;
    // The oldest pending frame goes first, so frames leave in the codec's order.
    WritePending(pBs);
    *pSyncp = m_pSession->NewSyncPoint();
    return MFX_ERR_NONE;
}

void CSwEncoder::Keep(const SW_CODEC_OUTPUT &out)
{
    PENDING_FRAME frame;
    // The pieces are copied out, since m_Output is filled again by the next Encode call.
    frame.vecData.reserve(out.nSize);
    for (const auto &piece : out.vecPieces)
        frame.vecData.insert(frame.vecData.end(), piece.first, piece.first + piece.second);
    frame.nPts = out.nPts;
    frame.nFrameType = out.nFrameType;
    // The bound grows to the largest frame kept, so later calls ask for a buffer that frame fits.
    m_nBoundBytes = std::max(m_nBoundBytes, out.nSize);
    m_dqPending.push_back(std::move(frame));
}

double CSwEncoder::GetRealTimeRateKbps()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nWindowCount == 0)
        return 0.0;
    double dFps = SwFrameRate(m_Par.mfx.FrameInfo);
    // Example: 30 filled slots holding 750 000 bytes at 30 fps give 6000 kbps; with fewer frames
    // the average is over those seen.
    return static_cast<double>(m_nWindowBytes) * 8.0 * dFps / static_cast<double>(m_nWindowCount) / 1000.0;
}

void CSwEncoder::AdjustGlobalDeltaQP(int nDeltaQP, int nMinQPDelta)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Stored only; ApplyQualityOffset passes it to the codec at the next encode call.
    m_nDeltaQP = std::clamp(nDeltaQP, -51, 51);
    m_nMinQPDelta = nMinQPDelta;
}

int CSwEncoder::GetQP()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Constant QP reports QPP, which ApplyQualityOffset never offsets; otherwise the rounded
    // quality plus the applied offset: 23.4 with +3 gives 26.
    return static_cast<int>(std::lround(m_Config.eRc == SW_RC_CQP ? m_Config.nQpP : m_Config.dQuality)) + m_nAppliedDeltaQP;
}
