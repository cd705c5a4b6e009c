/*
 * Drives one Media SDK hardware encode from a picture source into an elementary stream file, with
 * an optional CSV line per frame. Run opens the files, then calls OpenSession and InitEncoder;
 * InitEncoder sets up the optional look-ahead pre-encoder and one shared pool of system-memory
 * surfaces. Each frame is loaded into a free surface and either encoded directly or first passed
 * through the pre-encoder, whose output surface then goes to the encoder. After the last frame,
 * the pre-encoder and then the encoder are drained with null input. Flags record what was
 * initialized so the destructor closes only that.
 */
#include "tools/mfx_encode/encode_tool.h"

#include "encode/sample_common/sample_status.h"
#include "platform/mfx/mfx_extensions.h"

#include <mfxplugin.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace {

// Prints the status name and number, the function, the text, and the file name without its
// directory.
void PrintErrorLine(mfxStatus sts, const char *pszFunction, const char *pszText, const char *pszFile, int nLine)
{
    const char *pszBase = std::strrchr(pszFile, '/');
    std::ostringstream line;
    line << "\n[ERROR], sts=" << StatusToString(sts) << "(" << static_cast<int>(sts) << "), " << pszFunction << ", "
         << pszText << " at " << (pszBase ? pszBase + 1 : pszFile) << ":" << nLine << "\n";
    std::fputs(line.str().c_str(), stderr);
}

} // namespace

// Only negative statuses count as errors; warnings pass through, and a failing status is returned
// from the calling function.
#define TOOL_CHECK(sts, text)                                                                                \
    do {                                                                                                     \
        mfxStatus stsChecked = (sts);                                                                        \
        if (stsChecked < MFX_ERR_NONE) {                                                                     \
            PrintErrorLine(stsChecked, __func__, text, __FILE__, __LINE__);                                  \
            return stsChecked;                                                                               \
        }                                                                                                    \
    } while (0)

CEncodeTool::CEncodeTool(const ENCODE_OPTIONS &options)
    : m_Options(options), m_Source(options.nWidth, options.nHeight), m_Session(nullptr), m_Response(),
      m_bAllocated(false), m_EncParams(), m_Co2(), m_Co3(), m_pEncExt(), m_LaParams(), m_LaControl(), m_pLaExt(),
      m_bEncoder(false), m_bLookAhead(false), m_Bitstream(), m_LaStat(), m_pLaStat(), m_pOutput(nullptr),
      m_pCsv(nullptr)
{
}

// Components close before the frames they use are freed, and the session closes last; the flags
// and null checks skip any step that setup never reached.
CEncodeTool::~CEncodeTool()
{
    if (m_bEncoder)
        MFXVideoENCODE_Close(m_Session);
    if (m_bLookAhead)
        MFXVideoENC_Close(m_Session);
    if (m_bAllocated)
        m_Allocator.FreeFrames(&m_Response);
    if (m_Session)
        MFXClose(m_Session);
    if (m_pOutput)
        std::fclose(m_pOutput);
    if (m_pCsv)
        std::fclose(m_pCsv);
}

mfxStatus CEncodeTool::OpenSession()
{
    mfxInitParam init = {};
    // Requests any hardware implementation at API version 1.0 or later.
    init.Implementation = MFX_IMPL_HARDWARE_ANY;
    init.Version.Major = 1;
    init.Version.Minor = 0;
    init.GPUCopy = MFX_GPUCOPY_OFF;
    TOOL_CHECK(MFXInitEx(init, &m_Session), "MFXInitEx failed");
    MFXSetPriority(m_Session, MFX_PRIORITY_LOW);
    // HEVC encoding and the look-ahead pre-encoder each come from a plugin loaded into the
    // session.
    if (m_Options.nCodecId == MFX_CODEC_HEVC)
        TOOL_CHECK(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_HEVCE_HW, 1), "LoadPlugin failed");
    if (m_Options.nLookAhead > 0)
        TOOL_CHECK(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_H264LA_HW, 1), "LoadPlugin (look-ahead) failed");
    // The allocator is attached to the session before any component is queried or initialized.
    TOOL_CHECK(m_Allocator.Init(nullptr), "m_Allocator.Init failed");
    TOOL_CHECK(MFXVideoCORE_SetFrameAllocator(m_Session, &m_Allocator), "SetFrameAllocator failed");
    return MFX_ERR_NONE;
}

mfxStatus CEncodeTool::InitEncoder()
{
    const ENCODE_OPTIONS &o = m_Options;
    mfxInfoMFX &m = m_EncParams.mfx;
    m.CodecId = o.nCodecId;
    m.TargetUsage = static_cast<mfxU16>(o.nTargetUsage);
    m.RateControlMethod = static_cast<mfxU16>(o.nRateControl);
    m.GopPicSize = static_cast<mfxU16>(o.nGop);
    m.GopRefDist = static_cast<mfxU16>(o.nRefDist);
    m.IdrInterval = static_cast<mfxU16>(o.nIdrInterval);
    m.CodecProfile = static_cast<mfxU16>(o.nProfile);
    m.CodecLevel = static_cast<mfxU16>(o.nLevel);
    // Only the fields of the chosen method are set: the ICQ quality, one QP for I, P and B frames
    // under CQP (so --icq doubles as the QP), or the bit rates for every other method.
    if (o.nRateControl == MFX_RATECONTROL_ICQ || o.nRateControl == MFX_RATECONTROL_LA_ICQ) {
        m.ICQQuality = static_cast<mfxU16>(o.nQuality);
    } else if (o.nRateControl == MFX_RATECONTROL_CQP) {
        m.QPI = m.QPP = m.QPB = static_cast<mfxU16>(o.nQuality);
    } else {
        m.TargetKbps = static_cast<mfxU16>(o.nKbps);
        m.MaxKbps = static_cast<mfxU16>(o.nMaxKbps);
        m.BufferSizeInKB = static_cast<mfxU16>(o.nBufferKB);
    }
    // When the pre-encoder sits in front, the encoder is set to take frames in encoded order.
    m.EncodedOrder = o.nLookAhead > 0 ? 1 : 0;
    mfxFrameInfo &fi = m.FrameInfo;
    fi.FourCC = MFX_FOURCC_NV12;
    fi.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    fi.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    // Surfaces are padded to multiples of 16 while the crop keeps the real size: 1920x1080 gives
    // 1920x1088.
    fi.Width = static_cast<mfxU16>((o.nWidth + 15) & ~15);
    fi.Height = static_cast<mfxU16>((o.nHeight + 15) & ~15);
    fi.CropW = static_cast<mfxU16>(o.nWidth);
    fi.CropH = static_cast<mfxU16>(o.nHeight);
    fi.FrameRateExtN = o.nFpsNum;
    fi.FrameRateExtD = o.nFpsDen;
    m_EncParams.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    m_EncParams.AsyncDepth = 1;

    m_Co2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
    m_Co2.Header.BufferSz = sizeof(m_Co2);
    // Built-in look-ahead of depth 5 is used only for LA_ICQ, and a pyramid of B references only
    // when GopRefDist exceeds 2.
    m_Co2.LookAheadDepth = o.nRateControl == MFX_RATECONTROL_LA_ICQ ? 5 : 0;
    m_Co2.BRefType = o.nRefDist > 2 ? MFX_B_REF_PYRAMID : 0;
    m_Co3.Header.BufferId = MFX_EXTBUFF_CODING_OPTION3;
    m_Co3.Header.BufferSz = sizeof(m_Co3);
    m_Co3.WinBRCSize = static_cast<mfxU16>(o.nWinBrcSize);
    m_Co3.WinBRCMaxAvgKbps = static_cast<mfxU16>(o.nWinBrcKbps);
    // The extension buffers are members, so the pointers stored in m_EncParams stay valid through
    // Query and Init.
    m_pEncExt[0] = &m_Co2.Header;
    m_pEncExt[1] = &m_Co3.Header;
    m_EncParams.ExtParam = m_pEncExt;
    m_EncParams.NumExtParam = 2;
    if (o.nMarker >= 0)
        MfxSetChannelMarker(&m_EncParams, 0, o.nMarker == 1);

    // Query writes corrected values back into m_EncParams, which the later steps and InitLookAhead
    // read.
    TOOL_CHECK(MFXVideoENCODE_Query(m_Session, &m_EncParams, &m_EncParams), "Query (for encoder) failed");
    mfxFrameAllocRequest request = {};
    TOOL_CHECK(MFXVideoENCODE_QueryIOSurf(m_Session, &m_EncParams, &request), "QueryIOSurf (for encoder) failed");
    mfxU16 nSurfaces = request.NumFrameSuggested;
    // Encoder and pre-encoder draw from the same pool, so their suggested surface counts are
    // added.
    if (o.nLookAhead > 0) {
        TOOL_CHECK(InitLookAhead(), "InitLookAhead failed");
        mfxFrameAllocRequest laRequest = {};
        TOOL_CHECK(MFXVideoENC_QueryIOSurf(m_Session, &m_LaParams, &laRequest), "m_pmfxPreENC->QueryIOSurf failed");
        nSurfaces = static_cast<mfxU16>(nSurfaces + laRequest.NumFrameSuggested);
    }
    TOOL_CHECK(AllocSurfaces(nSurfaces), "AllocSurfaces failed");
    // The pre-encoder is initialized before the encoder, and each flag is set only after its Init
    // succeeds.
    if (o.nLookAhead > 0) {
        TOOL_CHECK(MFXVideoENC_Init(m_Session, &m_LaParams), "m_pmfxPreENC->Init failed");
        m_bLookAhead = true;
    }
    TOOL_CHECK(MFXVideoENCODE_Init(m_Session, &m_EncParams), "m_pmfxENC->Init failed");
    m_bEncoder = true;
    mfxVideoParam current = {};
    TOOL_CHECK(MFXVideoENCODE_GetVideoParam(m_Session, &current), "m_pmfxENC->GetVideoParam failed");
    // The output buffer is sized from the buffer size the encoder settled on, times the multiplier
    // when it is nonzero: 1500 KB gives 1,500,000 bytes. Encode grows the buffer later if a frame
    // does not fit.
    mfxU32 nBytes = current.mfx.BufferSizeInKB * (current.mfx.BRCParamMultiplier ? current.mfx.BRCParamMultiplier : 1) * 1000u;
    m_vecBitstream.resize(nBytes);
    m_Bitstream.Data = m_vecBitstream.data();
    m_Bitstream.MaxLength = nBytes;
    return MFX_ERR_NONE;
}

mfxStatus CEncodeTool::InitLookAhead()
{
    // The pre-encoder always uses the AVC codec id and copies frame info, GOP and target usage
    // from the queried encoder parameters, so this must run after that Query.
    m_LaParams.mfx.CodecId = MFX_CODEC_AVC;
    m_LaParams.mfx.FrameInfo = m_EncParams.mfx.FrameInfo;
    m_LaParams.mfx.GopPicSize = m_EncParams.mfx.GopPicSize;
    m_LaParams.mfx.GopRefDist = m_EncParams.mfx.GopRefDist;
    m_LaParams.mfx.TargetUsage = m_EncParams.mfx.TargetUsage;
    m_LaParams.AsyncDepth = 1;
    m_LaParams.IOPattern = m_EncParams.IOPattern;
    m_LaControl.Header.BufferId = MFX_EXTBUFF_LOOKAHEAD_CTRL;
    m_LaControl.Header.BufferSz = sizeof(m_LaControl);
    m_LaControl.LookAheadDepth = static_cast<mfxU16>(m_Options.nLookAhead);
    m_LaControl.NumOutStream = 1;
    // One output stream at the full padded size.
    m_LaControl.OutStream[0].Width = m_LaParams.mfx.FrameInfo.Width;
    m_LaControl.OutStream[0].Height = m_LaParams.mfx.FrameInfo.Height;
    m_pLaExt[0] = &m_LaControl.Header;
    m_LaParams.ExtParam = m_pLaExt;
    m_LaParams.NumExtParam = 1;
    // FrameStat points into m_vecLaFrames, so the vector must not be resized after this; the
    // statistics buffer reaches each ProcessFrameAsync call through m_pLaStat.
    m_vecLaFrames.resize(m_Options.nLookAhead);
    m_LaStat.Header.BufferId = MFX_EXTBUFF_LOOKAHEAD_STAT;
    m_LaStat.Header.BufferSz = sizeof(m_LaStat);
    m_LaStat.NumAlloc = static_cast<mfxU16>(m_vecLaFrames.size());
    m_LaStat.FrameStat = m_vecLaFrames.data();
    m_pLaStat[0] = &m_LaStat.Header;
    return MFXVideoENC_Query(m_Session, &m_LaParams, &m_LaParams);
}

mfxStatus CEncodeTool::AllocSurfaces(mfxU16 nCount)
{
    mfxFrameAllocRequest request = {};
    request.Info = m_EncParams.mfx.FrameInfo;
    request.NumFrameMin = request.NumFrameSuggested = nCount;
    // NumFrameActual may differ from the request, so the surface list follows what the allocator
    // returned.
    request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
    mfxStatus sts = m_Allocator.AllocFrames(&request, &m_Response);
    if (sts != MFX_ERR_NONE)
        return sts;
    m_bAllocated = true;
    m_vecSurfaces.assign(m_Response.NumFrameActual, mfxFrameSurface1());
    for (mfxU16 i = 0; i < m_Response.NumFrameActual; ++i) {
        m_vecSurfaces[i].Info = m_EncParams.mfx.FrameInfo;
        m_vecSurfaces[i].Data.MemId = m_Response.mids[i]; // planes come from the allocator
    }
    return MFX_ERR_NONE;
}

mfxFrameSurface1 *CEncodeTool::FreeSurface()
{
    // Returns the first surface not locked by the SDK; nullptr when all are in use, which Run
    // treats as an allocation error.
    for (mfxFrameSurface1 &surface : m_vecSurfaces) {
        if (surface.Data.Locked == 0)
            return &surface;
    }
    return nullptr;
}

mfxStatus CEncodeTool::LoadPicture(int nIndex, mfxFrameSurface1 *pSurface)
{
    // A copy of Data is locked, so the plane pointers obtained by the lock are not written into
    // the surface, which keeps only MemId.
    mfxFrameData data = pSurface->Data;
    mfxStatus sts = m_Allocator.LockFrame(data.MemId, &data);
    if (sts != MFX_ERR_NONE)
        return sts;
    bool bRead = m_Source.Read(nIndex, data.Y, data.UV, data.Pitch);
    m_Allocator.UnlockFrame(data.MemId, &data);
    // A failed read means the source has no more pictures, and Run then stops feeding frames.
    if (!bRead)
        return MFX_ERR_MORE_DATA;
    // 90 kHz time stamp: frame 50 at 25/1 fps gives 50*90000*1/25 = 180000.
    pSurface->Data.TimeStamp = static_cast<mfxU64>(nIndex) * 90000u * m_Options.nFpsDen / m_Options.nFpsNum;
    pSurface->Data.FrameOrder = static_cast<mfxU32>(nIndex);
    return MFX_ERR_NONE;
}

mfxStatus CEncodeTool::Encode(mfxFrameSurface1 *pSurface, int nIndex)
{
    mfxEncodeCtrl ctrl = {};
    mfxEncodeCtrl *pCtrl = nullptr;
    // The controls apply only to real input frames; drain calls pass nIndex -1.
    if (pSurface && nIndex >= 0 && nIndex == m_Options.nForceIdrAt) {
        ctrl.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
        pCtrl = &ctrl;
    }
    if (pSurface && nIndex >= 0 && nIndex == m_Options.nQpOffsetAt)
        MFXVideoENCODE_AdjustGlobalDeltaQP(m_Session, m_Options.nQpOffset, 1);
    for (;;) {
        mfxSyncPoint syncp = nullptr;
        mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(m_Session, pCtrl, pSurface, &m_Bitstream, &syncp);
        // Busy device: wait 1 ms and resubmit the same frame.
        if (sts == MFX_WRN_DEVICE_BUSY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Output buffer too small: double it and retry, refreshing pointer and length because the
        // vector may have moved.
        if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            m_vecBitstream.resize(m_vecBitstream.size() * 2);
            m_Bitstream.Data = m_vecBitstream.data();
            m_Bitstream.MaxLength = static_cast<mfxU32>(m_vecBitstream.size());
            continue;
        }
        // MORE_DATA means the encoder buffered the frame, or during draining that nothing is left;
        // callers do not treat it as an error.
        if (sts == MFX_ERR_MORE_DATA)
            return sts;
        TOOL_CHECK(sts, "m_pmfxENC->EncodeFrameAsync failed");
        // No sync point means no finished frame came out of this call.
        return syncp ? WriteFrame(syncp) : MFX_ERR_NONE;
    }
}

mfxStatus CEncodeTool::LookAhead(mfxFrameSurface1 *pSurface)
{
    mfxENCInput in = {};
    mfxENCOutput out = {};
    in.InSurface = pSurface;
    // Statistics land in m_LaStat, whose OutSurface names the surface the pre-encoder releases for
    // encoding.
    out.ExtParam = m_pLaStat;
    out.NumExtParam = 1;
    mfxSyncPoint syncp = nullptr;
    mfxStatus sts = MFXVideoENC_ProcessFrameAsync(m_Session, &in, &out, &syncp);
    // MORE_DATA means the pre-encoder is still filling its look-ahead window, or, with null input,
    // that it is empty.
    if (sts == MFX_ERR_MORE_DATA)
        return sts;
    TOOL_CHECK(sts, "m_pmfxPreENC->ProcessFrameAsync failed");
    return MFX_ERR_NONE;
}

mfxStatus CEncodeTool::LookAheadThenEncode(mfxFrameSurface1 *pSurface, int nIndex)
{
    mfxStatus sts = LookAhead(pSurface);
    // The encoder gets the surface the pre-encoder hands out, together with the index of the frame
    // just loaded, which drives the IDR and QP controls.
    return sts == MFX_ERR_NONE ? Encode(m_LaStat.OutSurface, nIndex) : sts;
}

mfxStatus CEncodeTool::WriteFrame(mfxSyncPoint syncp)
{
    // Waits up to 60 s for the frame, then appends its bytes starting at DataOffset.
    TOOL_CHECK(MFXVideoCORE_SyncOperation(m_Session, syncp, 60000), "SyncOperation failed");
    std::fwrite(m_Bitstream.Data + m_Bitstream.DataOffset, 1, m_Bitstream.DataLength, m_pOutput);
    double dRate = 0.0;
    MFXVideoENCODE_GetRealTimeRateKbps(m_Session, &dRate);
    // The CSV columns match the header line written in Run.
    if (m_pCsv)
        std::fprintf(m_pCsv, "%llu,%lld,%u,%u,%.1f\n", static_cast<unsigned long long>(m_Bitstream.TimeStamp),
                     static_cast<long long>(m_Bitstream.DecodeTimeStamp), m_Bitstream.FrameType,
                     m_Bitstream.DataLength, dRate);
    // Resetting length and offset makes the next frame start at the beginning of the buffer, so
    // each frame is written once.
    m_Bitstream.DataLength = 0;
    m_Bitstream.DataOffset = 0;
    return MFX_ERR_NONE;
}

mfxStatus CEncodeTool::Run()
{
    // The source is opened before any output file or session.
    if (!m_Source.Open(m_Options.strInput)) {
        std::fprintf(stderr, "mfx_encode: cannot read %s\n", m_Options.strInput.c_str());
        return MFX_ERR_NOT_FOUND;
    }
    m_pOutput = std::fopen(m_Options.strOutput.c_str(), "wb");
    // The CSV file is optional; the output file is required.
    m_pCsv = m_Options.strCsv.empty() ? nullptr : std::fopen(m_Options.strCsv.c_str(), "w");
    if (!m_pOutput || (!m_Options.strCsv.empty() && !m_pCsv)) {
        std::fprintf(stderr, "mfx_encode: cannot write the output files\n");
        return MFX_ERR_NOT_FOUND;
    }
    if (m_pCsv)
        std::fprintf(m_pCsv, "pts,dts,frame_type,size,rate_kbps\n");
    TOOL_CHECK(OpenSession(), "OpenSession failed");
    TOOL_CHECK(InitEncoder(), "InitEncoder failed");

    bool bLookAhead = m_Options.nLookAhead > 0;
    // The loop stops early when the source runs out before nFrames pictures.
    for (int i = 0; i < m_Options.nFrames; ++i) {
        mfxFrameSurface1 *pSurface = FreeSurface();
        if (!pSurface)
            TOOL_CHECK(MFX_ERR_MEMORY_ALLOC, "MSDK_INVALID_SURF_IDX==nEncSurfIdx error");
        mfxStatus sts = LoadPicture(i, pSurface);
        if (sts == MFX_ERR_MORE_DATA)
            break;
        TOOL_CHECK(sts, "LoadNextFrame failed");
        sts = bLookAhead ? LookAheadThenEncode(pSurface, i) : Encode(pSurface, i);
        // MORE_DATA from the encoder or pre-encoder means buffering, not failure.
        if (sts != MFX_ERR_MORE_DATA && sts < MFX_ERR_NONE)
            return sts;
    }
    // Drain the pre-encoder (the encoder may still hold back what it gives),
    // then the encoder.
    mfxStatus sts = MFX_ERR_NONE;
    // Each surface the pre-encoder gives out while draining goes to the encoder; the loop ends on
    // the first status other than success, normally MORE_DATA.
    while (bLookAhead && (sts = LookAhead(nullptr)) == MFX_ERR_NONE) {
        sts = Encode(m_LaStat.OutSurface, -1);
        if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA)
            return sts;
    }
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA)
        return sts;
    // Null input flushes the frames the encoder still holds, until it reports MORE_DATA, which
    // counts as success.
    while ((sts = Encode(nullptr, -1)) >= MFX_ERR_NONE) {
    }
    return sts == MFX_ERR_MORE_DATA ? MFX_ERR_NONE : sts;
}
