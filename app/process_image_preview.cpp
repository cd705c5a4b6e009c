// The preview composition thread: its own Media SDK video-processing session
// composes the newest picture of every channel into one 1280x720 NV12
// picture, hands it to the GUI thread through the display buffer and watches
// every channel's input format.
#include "app/process_image.h"

#include "app/composite_run.h"
#include "app/global.h"
#include "app/preview_rules.h"
#include "capture/video_capture_device.h"
#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sysmem_allocator.h"
#include "encode/sample_common/vaapi_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Waits of GetFreeSurface for a free surface.
const int FREE_SURFACE_WAIT_US = 10000;
// GetFreeSurface sleeps 10 ms after each failed look and gives up once nWait reaches 30001, so a
// pool with no free surface is given up after 30002 looks and 30001 sleeps, about 300 seconds.
const int FREE_SURFACE_WAITS = 30001;

// Pauses of the loop, in microseconds.
const int PAUSE_NO_SOURCE_US = 1000;   // no device or no recorded format for the channel
const int PAUSE_NO_PICTURE_US = 5000;  // the device handed nothing out
const int PAUSE_MORE_DATA_US = 5000;   // the composition waits for the other streams
const int PAUSE_STOPPED_US = 1250;     // per stream while encoding is stopped
const int PAUSE_ENCODING_US = 7500;    // per stream while encoding runs

// A partial acceleration warning counts as success for QueryIOSurf and Init.
bool IsComponentReady(mfxStatus sts)
{
    return MFX_ERR_NONE == sts || MFX_WRN_PARTIAL_ACCELERATION == sts;
}

// Whether a change of an input format should restart the program: the global
// input resolution is automatic, or the global settings cannot be read.
bool IsInputResolutionAutomatic()
{
    GLOBAL_SETTING_INFO info;
    // Unreadable global settings count as automatic, so a format change then asks for a restart.
    return !GetGlobalSettingCopy(&info) || 0 == info.nInputVideoResolution;
}

} // namespace

void CProcessImage::StartCompositeThread()
{
    // Only one composition thread runs; while the handle is non-zero a call does nothing.
    if (0 != m_CompositeThread)
        return;
    pthread_t thread = 0;
    if (0 != pthread_create(&thread, nullptr, CompositeThread, this)) {
        qDebug() << __FUNCTION__ << __LINE__ << "Error: Create composite thread failed!!!";
        return;
    }
    // The handle is stored only after the thread was created, so a failed start can be tried
    // again.
    m_CompositeThread = thread;
}

void *CProcessImage::CompositeThread(void *pArg)
{
    if (nullptr != pArg)
        static_cast<CProcessImage *>(pArg)->RunComposite();
    return nullptr;
}

void CProcessImage::RunComposite()
{
    COMPOSITE_RUN run; // closes the component, the session and the device when the thread ends
    // When the session cannot be opened, or quit came first, the thread ends before any picture is
    // fetched; run closes what was opened.
    if (!OpenCompositeSession(&run) || m_bExitApplication)
        return;
    // DESCRIBE takes every channel's description from its device again, FETCH goes on with the
    // next picture, END leaves the loop.
    COMPOSITE_NEXT next = COMPOSITE_DESCRIBE;
    bool bCheckLayout = true;
    while (COMPOSITE_END != next) {
        if (COMPOSITE_DESCRIBE == next) {
            for (int n = 0; n < VIDEO_DEVICE_NUM; ++n)
                InitInputFrameInfo(&run.aDescription[n], n);
            // After new descriptions the composition is rebuilt at the next cycle start.
            bCheckLayout = true;
        }
        // A new layout applies only at the start of a composition cycle, so
        // no composed picture mixes two layouts. A failed rebuild is not
        // fatal here: without an input pool the next surface request ends
        // the thread.
        if (bCheckLayout && 0 == run.nCursor) {
            // The rebuild takes the current layout from m_bShowOneStream and m_nCurSetIndex;
            // clearing m_bMouseDoubleClick marks that request as done.
            ResetComposite(&run.params, &run.composite, run.pVpp.get());
            m_bMouseDoubleClick = false;
        }
        // One turn handles one picture of the channel at run.nCursor.
        next = FetchAndCompose(&run);
        // A fetch after quit ends the loop; DESCRIBE and END are taken as they come.
        if (COMPOSITE_FETCH == next && m_bExitApplication)
            next = COMPOSITE_END;
        bCheckLayout = m_bMouseDoubleClick;
    }
}

bool CProcessImage::OpenCompositeSession(COMPOSITE_RUN *pRun)
{
    mfxInitParam initPar;
    std::memset(&initPar, 0, sizeof(initPar));
    // Any hardware implementation with at least API 1.0 is accepted, with GPU copy switched on.
    initPar.Implementation = MFX_IMPL_HARDWARE_ANY;
    initPar.Version.Major = 1;
    initPar.Version.Minor = 0;
    initPar.GPUCopy = MFX_GPUCOPY_ON;
    mfxStatus sts = MFXInitEx(initPar, &pRun->session);
    mfxVersion version;
    std::memset(&version, 0, sizeof(version));
    // The version is asked only if the init did not fail; warnings, which are positive, count as
    // success.
    if (sts >= MFX_ERR_NONE)
        sts = MFXQueryVersion(pRun->session, &version);
    if (sts < MFX_ERR_NONE) {
        PIPE_ERROR(sts, "MFXQueryVersion failed");
        return false;
    }

    pRun->pVpp.reset(new MFXVideoVPP(pRun->session));
    mfxIMPL impl = MFX_IMPL_SOFTWARE;
    // impl starts as software, and only a hardware base type gets a VA-API device; a failed device
    // Init or SetHandle is only logged.
    MFXQueryIMPL(pRun->session, &impl);
    if (MFX_IMPL_HARDWARE == MFX_IMPL_BASETYPE(impl)) {
        pRun->pHwDevice = CreateVAAPIDevice(std::string(), MFX_LIBVA_DRM);
        CHWDevice *phwDev = pRun->pHwDevice;
        PIPE_CHECK_POINTER(phwDev, false);
        if (phwDev->Init(nullptr, 0, 0) < MFX_ERR_NONE)
            qDebug() << __FUNCTION__ << __LINE__ << "phwDev->Init failed !";
        mfxHDL hDisplay = nullptr;
        phwDev->GetHandle(MFX_HANDLE_VA_DISPLAY, &hDisplay);
        if (MFX_ERR_NONE != MFXVideoCORE_SetHandle(pRun->session, MFX_HANDLE_VA_DISPLAY, hDisplay))
            qDebug() << __FUNCTION__ << __LINE__ << "session.SetHandle failed !";
    }
    // The composition runs at low priority so it does not hold up other work on the device.
    MFXSetPriority(pRun->session, MFX_PRIORITY_LOW);

    // The allocator is made once and kept for later rebuilds; it gives system memory frames, as
    // the IOPattern of InitParamsVPP asks.
    if (nullptr == m_pMfxAllocator) {
        m_pMfxAllocator = new SysMemFrameAllocator;
        m_pMfxAllocator->Init(nullptr);
    }
    // The first composition is built here, and the open succeeds only if it was built.
    return ResetComposite(&pRun->params, &pRun->composite, pRun->pVpp.get());
}

CProcessImage::COMPOSITE_NEXT CProcessImage::FetchAndCompose(COMPOSITE_RUN *pRun)
{
    // The cursor moves on only in ComposePicture after a picture was submitted, so every early
    // return here asks the same channel again.
    const int g = pRun->nCursor;
    CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[g];
    const int nOldFormat = m_vecInputVideoFormat[g];
    // A channel without a device, or whose format was never recorded (its
    // settings could not be read at start-up), is asked again and again.
    if (nullptr == pDevice || INVALID_INPUT == nOldFormat) {
        CompositePause(PAUSE_NO_SOURCE_US);
        return COMPOSITE_FETCH;
    }
    void *pPicture = nullptr;
    ULONG lLength = 0;
    // The recorded format goes in as the default; GetVppFrame may replace it with the one of the
    // picture handed out.
    INPUT_VIDEO_FORMAT enuFormat = static_cast<INPUT_VIDEO_FORMAT>(nOldFormat);
    if (!pDevice->GetVppFrame(&pPicture, &lLength, &enuFormat)) {
        CompositePause(PAUSE_NO_PICTURE_US);
        return COMPOSITE_FETCH;
    }
    // The format the device reported is recorded, INVALID_INPUT included; the overlay's
    // invalid-input warning reads this value.
    m_vecInputVideoFormat[g] = enuFormat;
    // The pause between pictures is set by ComposePicture from the encoding state after each
    // composed picture.
    CompositePause(pRun->nPauseUs);

    // Only a change to a valid format counts. The erasure area is rescaled from the old format
    // each time, but a restart is asked for once per run, guarded by bRestartPending.
    if (INVALID_INPUT != enuFormat && nOldFormat != enuFormat) {
        RescaleErasureArea(g, nOldFormat);
        if (IsInputResolutionAutomatic() && !pRun->bRestartPending) {
            qDebug() << "============= channel" << g << enuFormat << nOldFormat
                     << "video format changed, is it reboot now? ============= ";
            if (m_bExitApplication)
                return COMPOSITE_END;
            // Every description is taken again; this picture is not composed.
            pRun->bRestartPending = true;
            // With bRestartPending set, the next picture that is composed and written raises
            // VideoFormatChanged and ends the thread.
            return COMPOSITE_DESCRIBE;
        }
    }
    // The device may succeed without a picture; nothing is composed and the channel is asked
    // again.
    if (nullptr == pPicture) {
        CompositePause(PAUSE_NO_SOURCE_US);
        return COMPOSITE_FETCH;
    }
    return ComposePicture(pRun, static_cast<unsigned char *>(pPicture), lLength, enuFormat);
}

CProcessImage::COMPOSITE_NEXT CProcessImage::ComposePicture(COMPOSITE_RUN *pRun, unsigned char *pPicture,
                                                            ULONG lLength, int nFormat)
{
    const int g = pRun->nCursor;
    // The copy follows the picture actually handed out: its format fixes its
    // size, and a picture shorter than that is not read.
    mfxFrameInfo &description = pRun->aDescription[g];
    mfxU16 nWidth = 0, nHeight = 0;
    // A format without a known preview size keeps the description it had.
    if (GetPreviewPictureSize(nFormat, &nWidth, &nHeight) &&
        (description.CropW != nWidth || description.CropH != nHeight))
        SetPreviewFrameInfo(&description, nWidth, nHeight);
    int nCopyW = 0, nCopyH = 0;
    GetCopySize(description, &nCopyW, &nCopyH);
    // A short picture is skipped, and the same channel is asked again after a 1 ms pause.
    if (lLength < PackedNV12Size(nCopyW, nCopyH)) {
        CompositePause(PAUSE_NO_SOURCE_US);
        return COMPOSITE_FETCH;
    }

    mfxFrameSurface1 *pInput = nullptr;
    // Pool 0 holds the input surfaces, pool 1 the output surfaces.
    mfxStatus sts = GetFreeSurface(0, &pInput);
    if (MFX_ERR_NONE == sts) {
        // The stream's description goes with the surface that carries its picture.
        pInput->Info = description;
        sts = LoadFromFrame(&pInput->Data, &description, pPicture);
        // A failed copy into the input surface ends the thread.
        if (MFX_ERR_NONE != sts)
            return COMPOSITE_END;
    }
    mfxFrameSurface1 *pOutput = nullptr;
    if (MFX_ERR_NONE == sts)
        sts = GetFreeSurface(1, &pOutput);
    // A missing pool, a timeout or a quit while waiting for a surface ends the thread; the error
    // is logged only when not quitting.
    if (MFX_ERR_NONE != sts) {
        if (!m_bExitApplication)
            PIPE_ERROR(sts, "getfreesurface failed");
        return COMPOSITE_END;
    }

    mfxSyncPoint syncp = nullptr;
    sts = pRun->pVpp->RunFrameVPPAsync(pInput, pOutput, nullptr, &syncp);
    // The cursor moves on after every submission, whatever its status, so each stream in turn
    // gives one input to the cycle.
    pRun->nCursor = (g + 1) % VIDEO_DEVICE_NUM;
    // MORE_DATA means the composition still needs the other streams' inputs before it has an
    // output; it is not an error.
    if (MFX_ERR_MORE_DATA == sts) {
        CompositePause(PAUSE_MORE_DATA_US);
        return COMPOSITE_FETCH;
    }
    // Any other status is logged, and the output is still synced and copied.
    if (MFX_ERR_NONE != sts)
        PIPE_ERROR(sts, "RunFrameVPPAsync failed");

    // The wait is at most 300000 ms; its status is not looked at.
    MFXVideoCORE_SyncOperation(pRun->session, syncp, 300000);
    // The composed picture goes into the display buffer under the display lock.
    sts = WriteBuffer(&pOutput->Data, &pRun->params.vpp.Out);
    if (MFX_ERR_NONE != sts)
        PIPE_ERROR(sts, "WriteBuffer failed");
    // The pause is shorter while encoding is stopped than while it runs.
    pRun->nPauseUs = m_bEncodingStopped ? PAUSE_STOPPED_US : PAUSE_ENCODING_US;
    // After a failed write neither the restart nor the repaint is signalled.
    if (MFX_ERR_NONE != sts)
        return COMPOSITE_FETCH;
    // The picture with the new format was written first; the signal is answered on the GUI thread
    // by ResponseVideodFormatChanged.
    if (pRun->bRestartPending) {
        qDebug() << __FUNCTION__ << __LINE__ << pRun->nCursor << "video format changed, is it reboot now?";
        emit VideoFormatChanged();
        return COMPOSITE_END;
    }
    // The GUI learns of each new picture in the display buffer through this signal.
    emit EmitUpdate();
    CompositePause(pRun->nPauseUs);
    return COMPOSITE_FETCH;
}

void CProcessImage::RescaleErasureArea(int nIndex, int nOldFormat)
{
    // The store lives only for this rescale and is destroyed on every path after it was made.
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pStore)
        return;
    CHANNEL_SETTING_INFO info;
    // The read takes the channel number counted from 1, the save the index as given.
    if (pStore->GetChannelSettingInfo(static_cast<unsigned>(nIndex + 1), &info, true) && info.bErasureAreaEnable) {
        pStore->SaveErasureAreaPar(nIndex, RescaleErasureValue(info.nErasureAreaX, nOldFormat),
                                   RescaleErasureValue(info.nErasureAreaY, nOldFormat),
                                   RescaleErasureValue(info.nErasureAreaW, nOldFormat),
                                   RescaleErasureValue(info.nErasureAreaH, nOldFormat));
    }
    CParseChannelSettingConfig::DestoryInstance();
}

void CProcessImage::CompositePause(int nUs)
{
    // No sleep once quitting, so quit is never held up by a pause.
    if (!m_bExitApplication)
        usleep(static_cast<useconds_t>(nUs));
}

bool CProcessImage::ResetComposite(mfxVideoParam *pmfxParamsVideo, mfxExtVPPComposite *pComposite,
                                   MFXVideoVPP *pMfxVPP)
{
    // A missing argument returns false with nothing changed.
    if (nullptr == pmfxParamsVideo || nullptr == pComposite || nullptr == pMfxVPP)
        return false;
    pComposite->Header.BufferId = MFX_EXTBUFF_VPP_COMPOSITE;
    pComposite->Header.BufferSz = sizeof(mfxExtVPPComposite);
    pComposite->Y = PREVIEW_BACKGROUND_Y;
    pComposite->U = PREVIEW_BACKGROUND_U;
    pComposite->V = PREVIEW_BACKGROUND_V;
    pComposite->NumTiles = 0;
    pComposite->NumInputStream = VIDEO_DEVICE_NUM;
    // The stream array is made once, zero-filled, and reused by later rebuilds.
    if (nullptr == pComposite->InputStream)
        pComposite->InputStream = new mfxVPPCompInputStream[VIDEO_DEVICE_NUM]();
    // InitParamsVPP clears the whole parameter block, so the extension must be attached after it.
    InitParamsVPP(pmfxParamsVideo);
    SetCompositeLayout(pComposite->InputStream, m_bShowOneStream, m_nCurSetIndex);

    // The extension is attached only for the query and the initialisation.
    mfxExtBuffer *apExtParam[1] = {&pComposite->Header};
    pmfxParamsVideo->ExtParam = apExtParam;
    pmfxParamsVideo->NumExtParam = 1;
    bool bOk = false;
    mfxFrameAllocRequest request[2];
    std::memset(request, 0, sizeof(request));
    if (!IsComponentReady(pMfxVPP->QueryIOSurf(pmfxParamsVideo, request))) {
        qDebug() << __FUNCTION__ << __LINE__ << "QueryIOSurf failed";
    } else {
        // Every stream keeps one input surface until its composed picture is
        // made: at least one surface per stream.
        request[0].NumFrameSuggested = std::max<mfxU16>(request[0].NumFrameSuggested, VIDEO_DEVICE_NUM);
        // Both counts are raised, not lowered: a runtime asking for more surfaces gets more.
        request[0].NumFrameMin = std::max<mfxU16>(request[0].NumFrameMin, VIDEO_DEVICE_NUM);
        // The component lets go of the surfaces it holds before they are freed.
        pMfxVPP->Close();
        // The old surface arrays go before the allocator frees their frames, so no surface refers
        // to freed memory.
        DestorySurface();
        FreeMfxAllocator();
        // The input pool is sized by request[0] and the output pool by request[1]; a failure of
        // either leaves bOk false.
        if (MFX_ERR_NONE != InitSurfaces(&pmfxParamsVideo->vpp.In, 0, &request[0]) ||
            MFX_ERR_NONE != InitSurfaces(&pmfxParamsVideo->vpp.Out, 1, &request[1]))
            qDebug() << __FUNCTION__ << __LINE__ << "InitSurfaces failed";
        else if (!IsComponentReady(pMfxVPP->Init(pmfxParamsVideo)))
            qDebug() << __FUNCTION__ << __LINE__ << "Init failed";
        else
            bOk = true;
    }
    // apExtParam lives only on this stack frame, so the pointer is cleared before the return on
    // every path.
    pmfxParamsVideo->ExtParam = nullptr;
    pmfxParamsVideo->NumExtParam = 0;
    return bOk;
}

mfxStatus CProcessImage::InitParamsVPP(mfxVideoParam *pParams)
{
    PIPE_CHECK_POINTER(pParams, MFX_ERR_NULL_PTR);
    // Zeroed first, so every field not set below is 0.
    std::memset(pParams, 0, sizeof(*pParams));
    mfxFrameInfo *apInfo[2] = {&pParams->vpp.In, &pParams->vpp.Out};
    for (mfxFrameInfo *pInfo : apInfo) {
        pInfo->FourCC = MFX_FOURCC_NV12;
        pInfo->ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        pInfo->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        pInfo->FrameRateExtN = 25;
        pInfo->FrameRateExtD = 1;
        pInfo->CropX = 0;
        pInfo->CropY = 0;
        pInfo->CropW = PREVIEW_WIDTH;
        pInfo->CropH = PREVIEW_HEIGHT;
    }
    // Input surfaces are 1920x1088, a multiple of 16 both ways; each stream's description gives
    // the size of its picture within them.
    pParams->vpp.In.Width = 1920;
    pParams->vpp.In.Height = 1088;
    pParams->vpp.Out.Width = PREVIEW_WIDTH;
    pParams->vpp.Out.Height = PREVIEW_HEIGHT;
    // One operation in flight at a time: each submission is synced before the next output.
    pParams->AsyncDepth = 1;
    pParams->IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::InitInputFrameInfo(mfxFrameInfo *pFrameInfo, int nCurIndex)
{
    PIPE_CHECK_POINTER(pFrameInfo, MFX_ERR_NULL_PTR);
    unsigned short nWidth = 0, nHeight = 0;
    CVideoCaptureDevice *pDevice =
        nCurIndex >= 0 && nCurIndex < VIDEO_DEVICE_NUM ? g_pVideoCaptureDeviceVec[nCurIndex] : nullptr;
    if (nullptr == pDevice) {
        qDebug() << __FUNCTION__ << __LINE__ << " Error: g_pVideoCaptureDeviceVec[nCurIndex] is NULL!!";
    } else {
        bool bInputVideoResolutionInvalid = false;
        pDevice->GetCaptureOutputVideoFormat(nWidth, nHeight, bInputVideoResolutionInvalid);
    }
    // Without a device the description is made from a 0x0 size.
    SetPreviewFrameInfo(pFrameInfo, nWidth, nHeight);
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::InitSurfaces(mfxFrameInfo *pInfo, unsigned indx, mfxFrameAllocRequest *pRequest)
{
    PIPE_CHECK_POINTER(m_pMfxAllocator, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pRequest, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pInfo, MFX_ERR_NULL_PTR);
    // Only two pools exist: 0 for input, 1 for output.
    if (indx > 1)
        return MFX_ERR_UNSUPPORTED;
    mfxStatus sts = m_pMfxAllocator->AllocFrames(pRequest, &m_response[indx]);
    // The old surface array is dropped whatever the allocation gave.
    delete[] m_pSurfaces[indx];
    m_pSurfaces[indx] = nullptr;
    m_anSurfaceCount[indx] = 0;
    // A failed allocation leaves the pool empty with a count of 0.
    const mfxU16 nCount = MFX_ERR_NONE == sts ? m_response[indx].NumFrameActual : 0;
    if (0 == nCount)
        return sts; // no pool: the next surface request fails
    m_pSurfaces[indx] = new mfxFrameSurface1[nCount];
    m_anSurfaceCount[indx] = nCount;
    for (mfxU16 i = 0; i < nCount; ++i) {
        mfxFrameSurface1 &surface = m_pSurfaces[indx][i];
        std::memset(&surface, 0, sizeof(surface));
        surface.Info = *pInfo;
        surface.Data.MemId = m_response[indx].mids[i];
        // Locked for the pool's life: the plane pointers stay set.
        sts = m_pMfxAllocator->LockFrame(surface.Data.MemId, &surface.Data);
    }
    // Only the status of the last frame's lock is returned.
    return sts;
}

mfxStatus CProcessImage::GetFreeSurface(mfxU16 nIndex, mfxFrameSurface1 **ppSurface)
{
    if (nIndex > 1 || nullptr == m_pSurfaces[nIndex]) {
        PIPE_ERROR(MFX_ERR_NULL_PTR, "m_pSurfaces[nIndex] pointer is NULL");
        return MFX_ERR_NULL_PTR;
    }
    PIPE_CHECK_POINTER(ppSurface, MFX_ERR_NULL_PTR);
    for (int nWait = 0;; ++nWait) {
        const mfxU16 nFree = GetFreeSurfaceIndex(nIndex);
        // 0xFFFF is GetFreeSurfaceIndex's mark for no free surface.
        if (0xFFFF != nFree) {
            *ppSurface = &m_pSurfaces[nIndex][nFree];
            return MFX_ERR_NONE;
        }
        // Quit never waits for a surface.
        if (m_bExitApplication)
            return MFX_ERR_ABORTED;
        if (nWait >= FREE_SURFACE_WAITS)
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        usleep(FREE_SURFACE_WAIT_US);
    }
}

mfxU16 CProcessImage::GetFreeSurfaceIndex(mfxU16 nIndex)
{
    if (nIndex > 1 || nullptr == m_pSurfaces[nIndex])
        return 0xFFFF;
    // The first unlocked surface in pool order is taken.
    for (mfxU16 i = 0; i < m_anSurfaceCount[nIndex]; ++i) {
        // The runtime changes the counter from its own threads.
        if (0 == __atomic_load_n(&m_pSurfaces[nIndex][i].Data.Locked, __ATOMIC_ACQUIRE))
            return i;
    }
    return 0xFFFF;
}

mfxStatus CProcessImage::LoadFromFrame(mfxFrameData *pData, mfxFrameInfo *pInfo, unsigned char *pBuffer)
{
    PIPE_CHECK_POINTER(pData, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pInfo, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pBuffer, MFX_ERR_NULL_PTR);
    // Only NV12 surfaces are filled.
    if (MFX_FOURCC_NV12 != pInfo->FourCC)
        return MFX_ERR_UNSUPPORTED;
    int nWidth = 0, nHeight = 0;
    GetCopySize(*pInfo, &nWidth, &nHeight);
    // A zero height copies nothing and counts as success.
    if (0 == nHeight)
        return MFX_ERR_NONE;
    PIPE_CHECK_POINTER(pData->Y, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pData->UV, MFX_ERR_NULL_PTR);
    // The source is packed with a pitch equal to the width: luma of width times height bytes, then
    // the interleaved chroma; for 1280x720 the chroma starts at byte 921600.
    CopyNV12(CropLuma(*pData, *pInfo), CropChroma(*pData, *pInfo), SurfacePitch(*pData), pBuffer,
             pBuffer + static_cast<size_t>(nWidth) * nHeight, nWidth, nWidth, nHeight);
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::WriteBuffer(mfxFrameData *pData, mfxFrameInfo *pInfo)
{
    PIPE_CHECK_POINTER(pData, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pInfo, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(m_pDisplayBuffer, MFX_ERR_NULL_PTR);
    if (MFX_FOURCC_NV12 != pInfo->FourCC)
        return MFX_ERR_UNSUPPORTED;
    int nWidth = 0, nHeight = 0;
    GetCopySize(*pInfo, &nWidth, &nHeight);
    // A picture larger than the display buffer is refused before anything is copied.
    if (PackedNV12Size(nWidth, nHeight) > static_cast<size_t>(DISPLAY_BUFFER_SIZE))
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    PIPE_CHECK_POINTER(pData->Y, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(pData->UV, MFX_ERR_NULL_PTR);
    // The buffer takes the same packed layout; PaintOpengl reads the chroma at WINDOW_WIDTH times
    // WINDOW_HEIGHT.
    uint8_t *pDisplay = reinterpret_cast<uint8_t *>(m_pDisplayBuffer);
    // The GUI thread uploads under the same lock.
    std::lock_guard<std::mutex> lock(m_DisplayMutex);
    CopyNV12(pDisplay, pDisplay + static_cast<size_t>(nWidth) * nHeight, nWidth, CropLuma(*pData, *pInfo),
             CropChroma(*pData, *pInfo), SurfacePitch(*pData), nWidth, nHeight);
    // PaintOpengl uploads nothing until the first picture has been written.
    m_bDisplayValid = true;
    return MFX_ERR_NONE;
}

void CProcessImage::DestorySurface()
{
    // Both pools' surface arrays are dropped; their frames are freed by FreeMfxAllocator.
    for (int i = 0; i < 2; ++i) {
        delete[] m_pSurfaces[i];
        m_pSurfaces[i] = nullptr;
        m_anSurfaceCount[i] = 0;
    }
}

void CProcessImage::FreeMfxAllocator()
{
    if (nullptr == m_pMfxAllocator)
        return;
    for (mfxFrameAllocResponse &response : m_response) {
        m_pMfxAllocator->FreeFrames(&response);
        // The response is cleared after its frames are freed.
        std::memset(&response, 0, sizeof(response));
    }
}

void CProcessImage::ResponseVideodFormatChanged()
{
    // QueryIsReboot runs one second later on this object's thread; the timer ends with the object.
    QTimer::singleShot(1000, this, &CProcessImage::QueryIsReboot);
}

void CProcessImage::ResponseUpdate()
{
    // paintEvent draws the picture and the overlay only while m_bUpdate is set, and clears it as
    // it does.
    m_bUpdate = true;
    update();
}
