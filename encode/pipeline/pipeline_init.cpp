// Construction, initialisation, component reset and teardown of the pipeline.
#include "encode/pipeline/encoding_pipeline.h"

#include "capture/video_capture_device.h"
#include "encode/pipeline/encode_fair_share.h"
#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sample_utils.h"
#include "foundation/diag.h"
#include "platform/mfx/mfx_extensions.h"
#include "foundation/key_frame_ring_writer.h"
#include "foundation/thread_name.h"
#include "platform/card/card_io.h"

#include <cstdio>

namespace {

// Microsecond clock from the card, handed to the frame ring as its time source.
mfxU64 CardClockUs()
{
    return GetCardIO()->ClockUs();
}

} // namespace

CEncodingPipeline::CEncodingPipeline()
    : m_bSessionOpen(false), m_pmfxENC(nullptr), m_pmfxVPP(nullptr), m_pmfxPreENC(nullptr), m_InputFourCC(0),
      m_pMFXAllocator(nullptr), m_pmfxAllocatorParams(nullptr), m_memType(SYSTEM_MEMORY), m_nPerfOpt(0),
      m_bExternalAlloc(false), m_pEncSurfaces(nullptr), m_pVppSurfaces(nullptr),
      m_EncResponse(), m_VppResponse(), m_PreEncResponse(), m_nFramesToProcess(0), m_hwdev(nullptr),
      m_bSoftRobustFlag(false), m_nTimeout(0), m_nFramesRead(0), m_bCutOutput(false), m_bInsertIDR(false),
      m_nEncSurfIdx(0), m_nVppSurfIdx(0), m_bSendRtmp(false), m_bCBR(false), m_nIndex(0), m_nOutputFrameRate(0),
      m_pYStationData(nullptr), m_pUVStationData(nullptr), m_pAlphaStationData(nullptr), m_nStationTop(0),
      m_nStationHeight(0), m_nStationWidth(0), m_nStationLeft(0), m_bAddLogo(false), m_nErasureAreaTop(0),
      m_nErasureAreaHeight(0), m_nErasureAreaWidth(0), m_nErasureAreaLeft(0), m_bErasureArea(false),
      m_nIBRMaxBitrate(0), m_pLoopListBuffer(nullptr), m_pRtmpRingWriter(nullptr), m_pSample(nullptr), m_pTSSample(nullptr),
      m_pSendUdpRtpCB(nullptr), m_pUserData(nullptr), m_pSendHTTPCB(nullptr), m_pHTTPUserData(nullptr),
      m_pCaptureDevice(nullptr), m_bExitApplication(false), m_nAdjustGlobalDeltaQP(0), m_nAdjustMinQPDelta(0),
      m_RealTimeRateKbps(0), m_llFrameNums1(0), m_lTotalBytes(0), m_FrameAcquire(&m_FrameRing),
      m_MontageFrameThread(), m_bMontageThreadCreated(false), m_nLateReported(m_FrameRing.GetLateCount())
{
    // m_Mutex guards the QP offsets and the stat-mux rate shared with RunRateControl and
    // GetRealTimeRateKbps.
    pthread_mutex_init(&m_Mutex, nullptr);
    m_FrameRing.SetClock(&CardClockUs);
    // The task pool watches the same exit flag that Quit and Close raise through the frame ring.
    m_TaskPool.SetStopFlag(&m_bExitApplication);
}

CEncodingPipeline::~CEncodingPipeline()
{
    // Close runs first, so the acquisition thread is joined and every buffer is freed before the
    // mutex is destroyed.
    Close();
    pthread_mutex_destroy(&m_Mutex);
}

mfxU32 CEncodingPipeline::FileFourCC2EncFourCC(mfxU32 nFourCC)
{
    const mfxU32 FOURCC_I420 = MFX_MAKEFOURCC('I', '4', '2', '0');
    // I420 and YV12 both map to NV12; any other FourCC passes through unchanged.
    return (nFourCC == FOURCC_I420 || nFourCC == MFX_FOURCC_YV12) ? static_cast<mfxU32>(MFX_FOURCC_NV12) : nFourCC;
}

void CEncodingPipeline::Quit()
{
    // Only raises the stop; Close joins the acquisition thread and clears the flag again.
    m_FrameRing.Stop(&m_bExitApplication);
}

void CEncodingPipeline::SetSendUdpRtpCallBack(PFN_SEND_VIDEO_UDPRTP_CALLBACK pfn, void *pUserData)
{
    // The callback and user data are copied into the task pool's outputs by ResetMFXComponents. A
    // change made after a reset reaches the pool only at the next reset. Close clears both.
    m_pSendUdpRtpCB = pfn;
    m_pUserData = pUserData;
}

void CEncodingPipeline::SetSendHTTPCallBack(PFN_SEND_VIDEO_UDPRTP_CALLBACK pfn, void *pUserData)
{
    m_pSendHTTPCB = pfn;
    m_pHTTPUserData = pUserData;
}

// Everything of the Media SDK a run holds, in the order of Close.
void CEncodingPipeline::ReleaseSessionObjects()
{
    // The statistics readers hold the encoder and its session in place.
    std::lock_guard<std::mutex> lock(m_EncoderMutex);
    // The components go first, before the frames they use and the plugins and session they were
    // created on.
    delete m_pmfxENC;
    m_pmfxENC = nullptr;
    delete m_pmfxVPP;
    m_pmfxVPP = nullptr;
    delete m_pmfxPreENC;
    m_pmfxPreENC = nullptr;
    FreeVppFilters();
    DeleteFrames();
    m_pPlugin.reset();
    m_pPreEncPlugin.reset();
    m_TaskPool.Close();
    // The session is closed only when Init opened it, so a second call, or a call before any Init,
    // skips it.
    if (m_bSessionOpen) {
        m_mfxSession.Close();
        m_bSessionOpen = false;
    }
    DeleteAllocator();
}

mfxStatus CEncodingPipeline::LoadPlugins(sInputParams *pParams)
{
    mfxVersion version = {};
    mfxStatus sts = m_mfxSession.QueryVersion(&version);
    PIPE_CHECK(sts, "MFXQueryVersion failed");
    // Plain look-ahead is refused when the session's API version lacks the look-ahead feature.
    if (pParams->nRateControlMethod == MFX_RATECONTROL_LA && !CheckVersion(&version, MSDK_FEATURE_LOOK_AHEAD)) {
        std::printf("error: Look ahead is not supported in the %d.%d API version\n", version.Major, version.Minor);
        return MFX_ERR_UNSUPPORTED;
    }
    if (CheckVersion(&version, MSDK_FEATURE_PLUGIN_API)) {
        const mfxPluginUID &uid = msdkGetPluginUID(pParams->bUseHWLib ? MFX_IMPL_HARDWARE : MFX_IMPL_SOFTWARE,
                                                   MSDK_VENCODE, pParams->CodecId);
        // A null GUID means no plugin is needed for this codec and implementation, so nothing is
        // loaded.
        if (!AreGuidsEqual(uid, MSDK_PLUGINGUID_NULL)) {
            m_pPlugin.reset(LoadPlugin(m_mfxSession, uid, 1));
            if (!m_pPlugin) {
                std::printf("Default plugin cannot be loaded (possibly you have to define plugin explicitly)\n");
                PIPE_ERROR(MFX_ERR_UNSUPPORTED, "LoadPlugin failed");
                return MFX_ERR_UNSUPPORTED;
            }
        }
    }
    // The external look-ahead needs its own plugin and an ENC object. The existence of
    // m_pmfxPreENC later decides whether the look-ahead is initialised.
    if (pParams->bEnableExtLA) {
        m_pPreEncPlugin.reset(LoadPlugin(m_mfxSession, MFX_PLUGINID_H264LA_HW, 1));
        PIPE_CHECK_POINTER(m_pPreEncPlugin, MFX_ERR_UNSUPPORTED);
        m_pmfxPreENC = new MFXVideoENC(m_mfxSession);
    }
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::Init(sInputParams *pParams)
{
    PIPE_CHECK_POINTER(pParams, MFX_ERR_NULL_PTR);
    m_pCaptureDevice = pParams->pCaptureDevice;
    m_bAddLogo = pParams->bAddLogo;
    m_nStationLeft = pParams->nStationLeft;
    m_nStationTop = pParams->nStationTop;
    m_nStationWidth = pParams->nStationWidth;
    m_nStationHeight = pParams->nStationHeight;
    m_pYStationData = pParams->pYStationData;
    m_pUVStationData = pParams->pUVStationData;
    m_pAlphaStationData = pParams->pAlphaStationData;
    m_nErasureAreaTop = pParams->nErasureAreaTop;
    m_nErasureAreaHeight = pParams->nErasureAreaHeight;
    m_nErasureAreaLeft = pParams->nErasureAreaLeft;
    m_nErasureAreaWidth = pParams->nErasureAreaWidth;
    m_bErasureArea = pParams->bErasureArea;
    m_bCBR = pParams->bCBR;
    // The hand-off buffers are set up before any session work. On a repeated Init they are kept,
    // since InitSaveBuffer only fills in missing pieces.
    if (InitSaveBuffer(pParams->nDstWidth, pParams->nDstHeight) != 0) {
        PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, "InitSaveBuffer failed");
        return MFX_ERR_MEMORY_ALLOC;
    }
    m_InputFourCC = FileFourCC2EncFourCC(pParams->FileInputFourCC);
    m_nTimeout = pParams->nTimeout;
    m_strDevicePath = pParams->strDevicePath;

    ReleaseSessionObjects(); // a second Init (after a device loss) holds one session
    mfxInitParam initPar = {};
    initPar.Implementation = pParams->bUseHWLib ? MFX_IMPL_HARDWARE_ANY : MFX_IMPL_SOFTWARE;
    // API version 1.0 is requested as the minimum.
    initPar.Version.Major = 1;
    initPar.Version.Minor = 0;
    initPar.GPUCopy = pParams->gpuCopy;
    mfxStatus sts = m_mfxSession.InitEx(initPar);
    PIPE_CHECK(sts, "m_mfxSession.InitEx failed");
    m_bSessionOpen = true;
    MFXSetPriority(m_mfxSession, MFX_PRIORITY_LOW);

    // On a failure here the session stays open and is released by the next Init or by Close.
    sts = LoadPlugins(pParams);
    if (sts != MFX_ERR_NONE) {
        return sts;
    }
    {
        // The encoder is published under m_EncoderMutex, so a statistics reader sees either null
        // or a complete object.
        std::lock_guard<std::mutex> lock(m_EncoderMutex);
        m_pmfxENC = new MFXVideoENCODE(m_mfxSession);
    }
    std::printf("Note: VPP is enabled.\n");
    // VPP is created on every run, so m_pmfxVPP is non-null after a successful Init.
    m_pmfxVPP = new MFXVideoVPP(m_mfxSession);
    m_memType = pParams->memType;
    m_nPerfOpt = pParams->nPerfOpt;
    m_bSoftRobustFlag = pParams->bSoftRobustFlag;

    sts = CreateAllocator();
    PIPE_CHECK(sts, "CreateAllocator failed");
    pParams->memType = m_memType; // system memory when no render node was there
    sts = InitMfxEncParams(pParams);
    PIPE_CHECK(sts, "InitMfxEncParams failed");
    sts = InitMfxVppParams(pParams);
    PIPE_CHECK(sts, "InitMfxVppParams failed");
    if (pParams->bEnableExtLA) {
        sts = InitMfxPreEncParams(pParams);
        PIPE_CHECK(sts, "InitMfxPreEncParams failed");
    }
    // Needs the allocator and all parameter sets above. It allocates frames, initialises the
    // components, and builds the task pool.
    sts = ResetMFXComponents();
    PIPE_CHECK(sts, "ResetMFXComponents failed");
    m_nFramesToProcess = pParams->nNumFrames;

    // The frame ring is created anew on each Init; Close destroys it.
    if (!m_FrameRing.Create()) {
        PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, "frame ring allocation failed");
        return MFX_ERR_MEMORY_ALLOC;
    }
    // The acquisition thread survives repeated Inits and is started only when none is running.
    // Close clears the flag after joining it.
    if (!m_bMontageThreadCreated) {
        // Without it no picture would reach the encoder: a failure, not a note.
        if (!StartMontageFrameThread()) {
            PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, "Create MontageFrameThread failed");
            return MFX_ERR_MEMORY_ALLOC;
        }
        m_bMontageThreadCreated = true;
    }
    return MFX_ERR_NONE;
}

bool CEncodingPipeline::StartMontageFrameThread()
{
    if (pthread_create(&m_MontageFrameThread, nullptr, MontageFrameThread, this) != 0) {
        return false;
    }
    // The thread is named "acq" with the 1-based channel number.
    NameChannelThread(m_MontageFrameThread, "acq", m_nIndex + 1);
    return true;
}

// A component's Init: partial acceleration is only a warning line.
mfxStatus CEncodingPipeline::InitComponent(mfxStatus sts, const char *pszText)
{
    if (sts == MFX_WRN_PARTIAL_ACCELERATION) {
        std::printf("WARNING: partial acceleration\n");
        return MFX_ERR_NONE;
    }
    // Errors are written to stderr. Every non-negative status, not only partial acceleration, is
    // returned as MFX_ERR_NONE.
    if (sts < MFX_ERR_NONE) {
        WritePipelineError(sts, "ResetMFXComponents", pszText, __FILE__, __LINE__);
    }
    return sts < MFX_ERR_NONE ? sts : MFX_ERR_NONE;
}

// A component's Close: one that was never initialised is no failure.
mfxStatus CEncodingPipeline::CloseComponent(mfxStatus sts, const char *pszText)
{
    // Any other error is written out and returned, and the caller then stops the reset.
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_NOT_INITIALIZED) {
        WritePipelineError(sts, "ResetMFXComponents", pszText, __FILE__, __LINE__);
        return sts;
    }
    return MFX_ERR_NONE;
}

// Closes the encoder, VPP and look-ahead in turn, stopping at the first real failure. It then
// replaces the frames and the task pool. The components are initialised again in the order
// look-ahead, encoder, VPP, and the task pool is rebuilt with the outputs and the encoder's async
// depth.
mfxStatus CEncodingPipeline::ResetMFXComponents()
{
    PIPE_CHECK_POINTER(m_pmfxENC, MFX_ERR_NOT_INITIALIZED);
    // The encoder is closed under the encoder lock, so a concurrent statistics query never meets a
    // half-closed encoder.
    mfxStatus sts = CloseComponent(LockedEncoderCall([this] { return m_pmfxENC->Close(); }),
                                   "m_pmfxENC->Close failed");
    if (sts == MFX_ERR_NONE && m_pmfxVPP) {
        sts = CloseComponent(m_pmfxVPP->Close(), "m_pmfxVPP->Close failed");
    }
    // The look-ahead keeps pictures in the surfaces freed below: it lets go of
    // them first (and is initialised again with the new ones).
    if (sts == MFX_ERR_NONE && m_pmfxPreENC) {
        sts = CloseComponent(m_pmfxPreENC->Close(), "m_pmfxPreENC->Close failed");
    }
    if (sts != MFX_ERR_NONE) {
        return sts;
    }
    // Frames and the task pool are released only after every component has let go of them.
    DeleteFrames();
    m_TaskPool.Close();
    sts = AllocFrames();
    PIPE_CHECK(sts, "AllocFrames failed");
    // The encoder and look-ahead take the pixel format and chroma format of the VPP output, since
    // they consume its surfaces.
    m_mfxEncParams.mfx.FrameInfo.FourCC = m_mfxVppParams.vpp.Out.FourCC;
    m_mfxEncParams.mfx.FrameInfo.ChromaFormat = m_mfxVppParams.vpp.Out.ChromaFormat;
    m_mfxPreEncParams.mfx.FrameInfo.FourCC = m_mfxVppParams.vpp.Out.FourCC;
    m_mfxPreEncParams.mfx.FrameInfo.ChromaFormat = m_mfxVppParams.vpp.Out.ChromaFormat;
    if (m_mfxEncParams.mfx.RateControlMethod == MFX_RATECONTROL_LA_EXT) {
        // Only the external look-ahead mode carries the channel index and CBR flag as a marker in
        // the encoder parameters.
        MfxSetChannelMarker(&m_mfxEncParams, m_nIndex, m_bCBR);
    }
    if (m_pmfxPreENC) {
        // The look-ahead is initialised before the encoder that reads its results.
        sts = InitComponent(m_pmfxPreENC->Init(&m_mfxPreEncParams), "m_pmfxPreENC->Init failed");
        if (sts != MFX_ERR_NONE) {
            return sts;
        }
    }
    sts = InitComponent(LockedEncoderCall([this] { return m_pmfxENC->Init(&m_mfxEncParams); }),
                        "m_pmfxENC->Init failed");
    if (sts != MFX_ERR_NONE) {
        return sts;
    }
    // Reads back the parameters the encoder actually accepted; AsyncDepth among them sizes the
    // task pool below.
    sts = m_pmfxENC->GetVideoParam(&m_mfxEncParams);
    PIPE_CHECK(sts, "m_pmfxENC->GetVideoParam failed");
    if (m_pmfxVPP) {
        sts = InitComponent(m_pmfxVPP->Init(&m_mfxVppParams), "m_pmfxVPP->Init failed");
        if (sts != MFX_ERR_NONE) {
            return sts;
        }
    }
    const mfxU32 nBufferSize = GetSufficientBufferSize();
    if (nBufferSize == 0) {
        PIPE_ERROR(MFX_ERR_UNKNOWN, "ERROR: GetSufficientBufferSize failed");
        return MFX_ERR_UNKNOWN;
    }
    CVideoCaptureDevice *pDevice = m_pCaptureDevice.load();
    // Without a capture device the output rate defaults to 25.
    m_nOutputFrameRate = pDevice ? pDevice->GetOutputVideoFrameRate() : 25;
    // SetFrameBytes with this pipeline as user data feeds the per-GOP rate measure from each
    // encoded frame.
    TASK_OUTPUTS outputs = {m_nIndex,      m_nOutputFrameRate, m_pRtmpRingWriter, m_pSample, m_pTSSample,
                            m_pSendUdpRtpCB, m_pUserData,     m_pSendHTTPCB,     m_pHTTPUserData,
                            SetFrameBytes, this,              &m_bSendRtmp,     m_pKeyFrameRequest};
    sts = m_TaskPool.Init(&m_mfxSession, m_mfxEncParams.AsyncDepth, nBufferSize, outputs);
    PIPE_CHECK(sts, "m_TaskPool.Init failed");
    if (m_bSoftRobustFlag) {
        m_TaskPool.SetGpuHangRecoveryFlag();
    }
    // Failure here is returned like any other, after the task pool has already been built.
    sts = FillBuffers();
    PIPE_CHECK(sts, "FillBuffers failed");
    return MFX_ERR_NONE;
}

void CEncodingPipeline::Close()
{
    // The acquisition thread reads the surfaces and the capture device: it
    // ends before anything it reads is released.
    if (m_bMontageThreadCreated) {
        // Close may come without Quit: stop the thread here, then join it.
        m_FrameRing.Stop(&m_bExitApplication);
        pthread_join(m_MontageFrameThread, nullptr);
        m_bMontageThreadCreated = false;
        // The flag is cleared so that a thread started by a later Init does not stop at once.
        m_bExitApplication = false;
    }
    // The session objects are released only once the thread that reads the surfaces has ended.
    ReleaseSessionObjects();
    {
        // The save-buffer mutex keeps GetRtmpLoopListBuffer and ClearVideoBuffer from using the
        // ring while it is freed.
        std::lock_guard<std::mutex> lock(m_SaveBufferMutex);
        // The writer is deleted before the ring it wraps.
        delete m_pRtmpRingWriter;
        m_pRtmpRingWriter = nullptr;
        if (m_pLoopListBuffer) {
            m_pLoopListBuffer->ClearBuffer();
            delete m_pLoopListBuffer;
            m_pLoopListBuffer = nullptr;
        }
    }
    // Both samples were allocated as BYTE arrays, so they are freed as such.
    delete[] reinterpret_cast<BYTE *>(m_pSample);
    m_pSample = nullptr;
    delete[] reinterpret_cast<BYTE *>(m_pTSSample);
    m_pTSSample = nullptr;
    m_pSendUdpRtpCB = m_pSendHTTPCB = nullptr;
    m_pUserData = m_pHTTPUserData = nullptr;
    m_bSendRtmp = false;
    m_pCaptureDevice = nullptr;
    m_FrameRing.Destroy();
    // The channel's share in the encode fair-share registry is given up last.
    GetEncodeFairShare().Leave(m_nIndex);
}
