// VA-API device, frame allocator, surfaces, look-ahead records and the size
// of the buffer that receives one encoded frame.
#include "encode/pipeline/encoding_pipeline.h"

#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sysmem_allocator.h"
#include "encode/sample_common/vaapi_allocator.h"
#include "encode/sample_common/vaapi_device.h"

#include <mfxjpeg.h>

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// On this VA-API path these memory types select VA surfaces.
bool IsVideoMemory(MemType memType)
{
    return memType == D3D9_MEMORY || memType == D3D11_MEMORY;
}

// The base implementation type maps to a zero-based adapter index: HARDWARE2 gives 1, HARDWARE3
// gives 2, HARDWARE4 gives 3, and any other type, hardware or software, gives 0.
mfxU32 AdapterNumber(mfxIMPL impl)
{
    switch (MFX_IMPL_BASETYPE(impl)) {
    case MFX_IMPL_HARDWARE2:
        return 1;
    case MFX_IMPL_HARDWARE3:
        return 2;
    case MFX_IMPL_HARDWARE4:
        return 3;
    default:
        return 0;
    }
}

// The array is value-initialised, so all fields start at zero, then each surface gets the frame
// info and its memory id. It returns null when allocation fails; the caller frees it with
// delete[].
mfxFrameSurface1 *NewSurfaces(const mfxFrameAllocResponse &response, const mfxFrameInfo &info)
{
    mfxFrameSurface1 *pSurfaces = new (std::nothrow) mfxFrameSurface1[response.NumFrameActual]();
    if (pSurfaces) {
        for (mfxU16 i = 0; i < response.NumFrameActual; ++i) {
            pSurfaces[i].Info = info;
            pSurfaces[i].Data.MemId = response.mids[i];
        }
    }
    return pSurfaces;
}

} // namespace

mfxStatus CEncodingPipeline::CreateHWDevice()
{
    // A null device gives MFX_ERR_MEMORY_ALLOC, which CreateAllocator takes as having no render
    // node.
    m_hwdev = CreateVAAPIDevice(m_strDevicePath, MFX_LIBVA_DRM);
    if (!m_hwdev) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    mfxIMPL impl = MFX_IMPL_SOFTWARE;
    if (m_bSessionOpen) {
        m_mfxSession.QueryIMPL(&impl);
    } else {
        // Before the pipeline's session is open, a temporary hardware session is used only to
        // learn the implementation; if it fails to open, impl stays software and adapter 0 is
        // used.
        MFXVideoSession auxSession;
        mfxVersion version = {{1, 1}};
        if (auxSession.Init(MFX_IMPL_HARDWARE_ANY, &version) == MFX_ERR_NONE) {
            auxSession.QueryIMPL(&impl);
            auxSession.Close();
        }
    }
    mfxStatus sts = m_hwdev->Init(nullptr, 0, AdapterNumber(impl));
    PIPE_CHECK(sts, "m_hwdev->Init failed");
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::CreateAllocator()
{
    mfxStatus sts = MFX_ERR_NONE;
    if (IsVideoMemory(m_memType)) {
        sts = CreateHWDevice();
        // Only a missing device falls back to system memory; any other failure ends the call.
        if (sts == MFX_ERR_MEMORY_ALLOC && !m_hwdev) {
            // The session opened without a render node: the software runtime,
            // which works on system memory.
            m_memType = SYSTEM_MEMORY;
        } else {
            PIPE_CHECK(sts, "CreateHWDevice failed");
        }
    }
    // This is tested again because the fallback above may have switched to system memory.
    if (IsVideoMemory(m_memType)) {
        mfxHDL hdl = nullptr;
        sts = m_hwdev->GetHandle(MFX_HANDLE_VA_DISPLAY, &hdl);
        if (sts == MFX_ERR_NONE) {
            // The display handle goes to the session before the allocator is set, and only if it
            // was obtained.
            sts = m_mfxSession.SetHandle(MFX_HANDLE_VA_DISPLAY, hdl);
        }
        PIPE_CHECK(sts, "m_mfxSession.SetHandle failed");
        m_pMFXAllocator = new vaapiFrameAllocator;
        vaapiAllocatorParams *pParams = new vaapiAllocatorParams;
        pParams->m_dpy = hdl;
        m_pmfxAllocatorParams = pParams;
        sts = m_mfxSession.SetFrameAllocator(m_pMFXAllocator);
        PIPE_CHECK(sts, "m_mfxSession.SetFrameAllocator failed");
        // With an external allocator, LoadNextFrame locks each surface per picture; with system
        // memory, AllocFrames locks them once.
        m_bExternalAlloc = true;
    } else {
        m_pMFXAllocator = new SysMemFrameAllocator;
        m_bExternalAlloc = false;
    }
    sts = m_pMFXAllocator->Init(m_pmfxAllocatorParams);
    PIPE_CHECK(sts, "m_pMFXAllocator->Init failed");
    return MFX_ERR_NONE;
}

void CEncodingPipeline::DeleteAllocator()
{
    // The allocator is deleted before the device whose display it was given.
    delete m_pMFXAllocator;
    m_pMFXAllocator = nullptr;
    delete m_pmfxAllocatorParams;
    m_pmfxAllocatorParams = nullptr;
    m_bExternalAlloc = false;
    DeleteHWDevice();
}

void CEncodingPipeline::DeleteHWDevice()
{
    delete m_hwdev;
    m_hwdev = nullptr;
}

// For example, encoder 4, VPP 3 and async 4 give 4 + 3 - 4 + 1 = 4; with pre-encoding suggesting
// 5, another 5 - 4 + 1 makes 6.
mfxU16 CEncodingPipeline::CountEncSurfaces(mfxU16 nEncSuggested, mfxU16 nVppSuggested, mfxU16 nPreEncSuggested,
                                           mfxU16 nAsyncDepth, bool bPreEnc)
{
    long lCount = static_cast<long>(nEncSuggested) + nVppSuggested - nAsyncDepth + 1;
    if (bPreEnc) {
        lCount += static_cast<long>(nPreEncSuggested) - nAsyncDepth + 1;
    }
    // The result is kept between max(1, encoder's suggestion) and 0xFFFF; for example, encoder 4,
    // VPP 1 and async 4 give 2, which is raised to 4.
    return static_cast<mfxU16>(std::clamp(lCount, std::max(1L, static_cast<long>(nEncSuggested)), 0xFFFFL));
}

mfxStatus CEncodingPipeline::AllocFrames()
{
    if (!GetFirstEncoder()) {
        PIPE_ERROR(MFX_ERR_NULL_PTR, "GetFirstEncoder() pointer is NULL");
        return MFX_ERR_NOT_INITIALIZED;
    }
    mfxFrameAllocRequest EncRequest = {};
    mfxFrameAllocRequest VppRequest[2] = {};
    mfxFrameAllocRequest PreEncRequest = {};
    // TargetKbps is saved before Query, which may rewrite the parameters in place, so that a
    // change can be reported.
    const mfxU16 nOldKbps = m_mfxEncParams.mfx.TargetKbps;
    const mfxExtCodingOption2 *pCo2 = m_mfxEncParams.GetExtBuffer<mfxExtCodingOption2>();
    mfxStatus sts = GetFirstEncoder()->Query(&m_mfxEncParams, &m_mfxEncParams);
    PIPE_CHECK(sts, "Query (for encoder) failed");
    if (pCo2 && pCo2->BitrateLimit != MFX_CODINGOPTION_OFF && m_mfxEncParams.mfx.TargetKbps != nOldKbps) {
        std::printf("WARNING: -BitrateLimit:on, target bitrate was changed from %d kbps to %d kbps.\n", nOldKbps,
                    m_mfxEncParams.mfx.TargetKbps);
    }
    sts = GetFirstEncoder()->QueryIOSurf(&m_mfxEncParams, &EncRequest);
    PIPE_CHECK(sts, "QueryIOSurf (for encoder) failed");
    const mfxU16 nAsync = m_mfxEncParams.AsyncDepth;
    mfxU16 nVppSurfaces = 0;
    if (m_pmfxVPP) {
        // The encoder must suggest at least as many surfaces as the async depth.
        if (EncRequest.NumFrameSuggested < nAsync) {
            return MFX_ERR_MEMORY_ALLOC;
        }
        sts = m_pmfxVPP->Query(&m_mfxVppParams, &m_mfxVppParams);
        PIPE_CHECK(sts, "m_pmfxVPP->Query failed");
        sts = m_pmfxVPP->QueryIOSurf(&m_mfxVppParams, VppRequest);
        PIPE_CHECK(sts, "m_pmfxVPP->QueryIOSurf failed");
        // VPP gets at least m_nPerfOpt surfaces, and its request is pinned to that count.
        nVppSurfaces = std::max(VppRequest[0].NumFrameSuggested, m_nPerfOpt);
        VppRequest[0].NumFrameSuggested = VppRequest[0].NumFrameMin = nVppSurfaces;
    } else if (std::max(EncRequest.NumFrameSuggested, m_nPerfOpt) < nAsync) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    if (m_pmfxPreENC) {
        sts = m_pmfxPreENC->Query(&m_mfxPreEncParams, &m_mfxPreEncParams);
        PIPE_CHECK(sts, "m_pmfxPreENC->Query failed");
        sts = m_pmfxPreENC->QueryIOSurf(&m_mfxPreEncParams, &PreEncRequest);
        PIPE_CHECK(sts, "m_pmfxPreENC->QueryIOSurf failed");
    }
    const mfxU16 nEncSurfaces =
        m_pmfxVPP ? CountEncSurfaces(EncRequest.NumFrameSuggested, nVppSurfaces, PreEncRequest.NumFrameSuggested,
                                     nAsync, m_pmfxPreENC != nullptr)
                  : std::max(EncRequest.NumFrameSuggested, m_nPerfOpt);
    EncRequest.NumFrameSuggested = EncRequest.NumFrameMin = nEncSurfaces;
    EncRequest.Info = m_mfxEncParams.mfx.FrameInfo;
    if (m_pmfxVPP) {
        // This marks the encoder surfaces as VPP output when VPP feeds the encoder.
        EncRequest.Type |= MFX_MEMTYPE_FROM_VPPOUT;
    }
    sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &EncRequest, &m_EncResponse);
    PIPE_CHECK(sts, "m_pMFXAllocator->Alloc failed");
    if (m_pmfxVPP) {
        VppRequest[0].Info = m_mfxVppParams.vpp.In;
        sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &VppRequest[0], &m_VppResponse);
        PIPE_CHECK(sts, "m_pMFXAllocator->Alloc failed");
    }
    m_pEncSurfaces = NewSurfaces(m_EncResponse, m_mfxEncParams.mfx.FrameInfo);
    PIPE_CHECK_POINTER(m_pEncSurfaces, MFX_ERR_MEMORY_ALLOC);
    if (m_pmfxVPP) {
        m_pVppSurfaces = NewSurfaces(m_VppResponse, m_mfxVppParams.vpp.In);
        PIPE_CHECK_POINTER(m_pVppSurfaces, MFX_ERR_MEMORY_ALLOC);
    }
    // System-memory surfaces stay locked for their whole life; DeleteFrames unlocks them.
    if (!m_bExternalAlloc) {
        for (mfxU16 i = 0; i < m_EncResponse.NumFrameActual; ++i) {
            sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, m_EncResponse.mids[i], &m_pEncSurfaces[i].Data);
            PIPE_CHECK(sts, "m_pMFXAllocator->Lock failed");
        }
        for (mfxU16 i = 0; m_pVppSurfaces && i < m_VppResponse.NumFrameActual; ++i) {
            sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, m_VppResponse.mids[i], &m_pVppSurfaces[i].Data);
            PIPE_CHECK(sts, "m_pMFXAllocator->Lock failed");
        }
    }
    if (m_pmfxPreENC) {
        // There is one look-ahead record per encoder surface.
        m_PreEncAuxPool.resize(m_EncResponse.NumFrameActual);
        mfxExtLAControl *pControl = m_mfxPreEncParams.AddExtBuffer<mfxExtLAControl>();
        PIPE_CHECK_POINTER(pControl, MFX_ERR_MEMORY_ALLOC);
        // Each record holds NumOutStream x LookAheadDepth frame entries.
        const mfxU32 nEntries = static_cast<mfxU32>(pControl->NumOutStream) * pControl->LookAheadDepth;
        for (PreEncAuxBuffer &aux : m_PreEncAuxPool) {
            aux = PreEncAuxBuffer();
            // The statistics header and its FrameStat array share one block, with the array right
            // after the header.
            const mfxU32 nBytes = sizeof(mfxExtLAFrameStatistics) + nEntries * sizeof(mfxLAFrameInfo);
            BYTE *pBytes = new (std::nothrow) BYTE[nBytes]();
            aux.ppExtParam = new (std::nothrow) mfxExtBuffer *[1];
            // On failure, records built earlier and a pointer array just made stay in the pool for
            // DeleteFrames to free.
            if (!pBytes || !aux.ppExtParam) {
                delete[] pBytes;
                PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, "look-ahead buffer allocation failed");
                return MFX_ERR_MEMORY_ALLOC;
            }
            aux.pStat = reinterpret_cast<mfxExtLAFrameStatistics *>(pBytes);
            aux.pStat->Header.BufferId = MFX_MAKEFOURCC('L', 'A', 'S', 'T');
            aux.pStat->Header.BufferSz = nBytes;
            aux.pStat->NumAlloc = static_cast<mfxU16>(nEntries);
            aux.pStat->FrameStat = reinterpret_cast<mfxLAFrameInfo *>(pBytes + sizeof(mfxExtLAFrameStatistics));
            aux.ppExtParam[0] = &aux.pStat->Header;
            aux.encCtrl.ExtParam = aux.ppExtParam;
            aux.encCtrl.NumExtParam = 1;
            aux.encOutput.ExtParam = aux.ppExtParam;
            aux.encOutput.NumExtParam = 1;
        }
    }
    return MFX_ERR_NONE;
}

void CEncodingPipeline::DeleteFrames()
{
    // Unlocking happens only for system memory, matching the locks taken in AllocFrames, and
    // before the surface arrays are deleted.
    if (m_pMFXAllocator && !m_bExternalAlloc) {
        for (mfxU16 i = 0; m_pEncSurfaces && i < m_EncResponse.NumFrameActual; ++i) {
            m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, m_EncResponse.mids[i], &m_pEncSurfaces[i].Data);
        }
        for (mfxU16 i = 0; m_pVppSurfaces && i < m_VppResponse.NumFrameActual; ++i) {
            m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, m_VppResponse.mids[i], &m_pVppSurfaces[i].Data);
        }
    }
    delete[] m_pEncSurfaces;
    m_pEncSurfaces = nullptr;
    delete[] m_pVppSurfaces;
    m_pVppSurfaces = nullptr;
    if (m_pMFXAllocator) {
        m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_EncResponse);
        m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_VppResponse);
        m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_PreEncResponse);
    }
    // The responses are reset so that a second call frees nothing twice.
    m_EncResponse = mfxFrameAllocResponse();
    m_VppResponse = mfxFrameAllocResponse();
    m_PreEncResponse = mfxFrameAllocResponse();
    for (PreEncAuxBuffer &aux : m_PreEncAuxPool) {
        delete[] reinterpret_cast<BYTE *>(aux.pStat);
        delete[] aux.ppExtParam;
    }
    m_PreEncAuxPool.clear();
}

// This returns the first record not in use, or null when every record is taken.
PreEncAuxBuffer *CEncodingPipeline::GetFreePreEncAuxBuffer()
{
    for (PreEncAuxBuffer &aux : m_PreEncAuxPool) {
        if (aux.Locked == 0) {
            return &aux;
        }
    }
    return nullptr;
}

mfxU32 CEncodingPipeline::SufficientBufferBytes(const mfxInfoMFX &mfx)
{
    mfxU64 nBytes = 0;
    if (mfx.CodecId == MFX_CODEC_JPEG) {
        // For JPEG the size is width x height x 3 + 1027 bytes; for example 1920 x 1080 gives
        // 6,221,827 before the cap.
        nBytes = static_cast<mfxU64>(mfx.FrameInfo.Width) * mfx.FrameInfo.Height * 3 + 1027;
    } else {
        const mfxU64 nMultiplier = mfx.BRCParamMultiplier ? mfx.BRCParamMultiplier : 1;
        // For example, a BufferSizeInKB of 1000 with a multiplier of 0, treated as 1, gives
        // 1,000,000 bytes.
        nBytes = static_cast<mfxU64>(mfx.BufferSizeInKB) * nMultiplier * 1000;
    }
    return static_cast<mfxU32>(std::min<mfxU64>(nBytes, MAX_TASK_BITSTREAM_BYTES));
}

mfxU32 CEncodingPipeline::GetSufficientBufferSize()
{
    if (!GetFirstEncoder()) {
        // A result of 0 means no size is known; AllocateSufficientBuffer reports it as an error.
        return 0;
    }
    mfxVideoParam par = {};
    if (GetFirstEncoder()->GetVideoParam(&par) != MFX_ERR_NONE) {
        return 0;
    }
    return SufficientBufferBytes(par.mfx);
}

mfxStatus CEncodingPipeline::AllocateSufficientBuffer(mfxBitstreamWrapper &bs)
{
    mfxU32 nSize = GetSufficientBufferSize();
    if (nSize == 0) {
        PIPE_ERROR(MFX_ERR_UNKNOWN, "ERROR: GetSufficientBufferSize failed");
        return MFX_ERR_UNKNOWN;
    }
    if (bs.MaxLength >= nSize) {
        // The encoder asks for more than its own buffer size: grow, up to a bound.
        if (bs.MaxLength >= MAX_TASK_BITSTREAM_BYTES) {
            PIPE_ERROR(MFX_ERR_NOT_ENOUGH_BUFFER, "encoded frame larger than " +
                                                      std::to_string(MAX_TASK_BITSTREAM_BYTES) + " bytes");
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        // The buffer doubles, capped at MAX_TASK_BITSTREAM_BYTES; for example 2,000,000 becomes
        // 4,000,000 when the cap allows it.
        nSize = std::min(bs.MaxLength * 2, MAX_TASK_BITSTREAM_BYTES);
    }
    if (!bs.Extend(nSize)) {
        PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, "bitstream allocation failed");
        return MFX_ERR_MEMORY_ALLOC;
    }
    return MFX_ERR_NONE;
}
