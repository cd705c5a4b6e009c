// The video encoder of one channel: pictures from the channel's frame ring
// run through the Media SDK video processing component (deinterlacing,
// scaling, denoising), for H.265 through a look-ahead pre-encoder, then the
// H.264 or H.265 encoder; every encoded frame is handed on as a tagSample.
//
// The channel driver creates one pipeline per channel start, sets the index
// and the send callbacks, calls Init and Run on its video encoder thread,
// resets and re-initialises it after a lost or failed device, calls Quit to
// stop it and deletes it after the encoder thread has ended.
#pragma once

#include "encode/pipeline/frame_acquire.h"
#include "encode/pipeline/frame_ring.h"
#include "encode/pipeline/input_params.h"
#include "encode/pipeline/pre_enc_aux.h"
#include "encode/pipeline/task_pool.h"
#include "encode/sample_common/base_allocator.h"
#include "encode/sample_common/hw_device.h"
#include "encode/sample_common/mfx_video_params_wrapper.h"
#include "encode/sample_common/plugin_loader.h"
#include "foundation/settings_kept.h"
#include "foundation/values.h"

#include <mfxvideo++.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKeyFrameRequest;
class CVideoCaptureDevice;

// One stage's input or output in the encode loop.
struct ExtendedSurface {
    mfxFrameSurface1 *pSurface;
    mfxEncodeCtrl *pCtrl;
    mfxSyncPoint Syncp;
};

// The largest bitstream a task may grow to when the encoder keeps asking for
// more room; beyond it the frame fails.
const mfxU32 MAX_TASK_BITSTREAM_BYTES = 32u * 1024 * 1024;

class CEncodingPipeline {
public:
    CEncodingPipeline();
    virtual ~CEncodingPipeline();
    CEncodingPipeline(const CEncodingPipeline &) = delete;
    CEncodingPipeline &operator=(const CEncodingPipeline &) = delete;

    virtual mfxStatus Init(sInputParams *pParams);
    virtual mfxStatus Run();
    virtual void Close();
    virtual mfxStatus ResetMFXComponents();
    // Stops Run and the acquisition thread; returns at once.
    void Quit();

    void SetCurIndex(int nIndex) { m_nIndex = nIndex; }
    void SetSendUdpRtpCallBack(PFN_SEND_VIDEO_UDPRTP_CALLBACK pfn, void *pUserData);
    void SetSendHTTPCallBack(PFN_SEND_VIDEO_UDPRTP_CALLBACK pfn, void *pUserData);
    void SetSendRtmp(bool bSendRtmp) { m_bSendRtmp = bSendRtmp; }
    // Where the channel's outputs ask for a key frame after they left late
    // pictures out (null: nobody asks). The encode loop takes the request as
    // it takes in its next picture, and that picture is coded as an IDR
    // frame: not one the encoder or its look-ahead already held, which would
    // leave as late as those. Set before Init; it must outlive the pipeline.
    void SetKeyFrameRequest(CKeyFrameRequest *pRequest) { m_pKeyFrameRequest = pRequest; }
    bool GetBuffer(tagSample *pSample, bool bGetSampleFromBuffer);
    // The channel's RTMP video ring; it exists from the first Init until the
    // pipeline is deleted.
    CLoopListBuffer *GetRtmpLoopListBuffer();
    void ClearVideoBuffer();
    // The encoder's statistics; safe from any thread, also while the encoder
    // thread re-initialises the pipeline.
    mfxU32 GetFrameNum();
    mfxU64 GetBitNums();
    double GetRealTimeRateKbps();
    // Pictures the encode loop has taken from the frame ring so far.
    mfxU32 GetFramesRead() const { return m_nFramesRead.load(); }
    // Pictures the acquisition has put into the frame ring so far.
    mfxU64 GetFramesAcquired() const { return m_FrameRing.GetPublishCount(); }
    // Pictures let go for being too late to send.
    mfxU64 GetFramesLate() const { return m_FrameRing.GetLateCount(); }
    // Pictures of the input the acquisition thread never got (see CFrameAcquire).
    mfxU64 GetFramesMissed() const { return m_FrameAcquire.GetMissedCount(); }
    void AdjustGlobalDeltaQP(int deltaQP, int nAdjustMinQPDelta);

    MFXVideoSession *GetFirstSession() { return &m_mfxSession; }
    MFXVideoENCODE *GetFirstEncoder() { return m_pmfxENC; }
    static mfxU32 FileFourCC2EncFourCC(mfxU32 nFourCC);
    static void InsertIDR(mfxEncodeCtrl &ctrl, bool forceIDR);
    static void SetFrameBytes(unsigned long lFrameBytes, unsigned short FrameType, void *pUserData);

    // Parameter set-up (no runtime calls); public for the parameter tests.
    virtual mfxStatus InitMfxEncParams(sInputParams *pInParams);
    virtual mfxStatus InitMfxPreEncParams(sInputParams *pInParams);
    virtual mfxStatus InitMfxVppParams(sInputParams *pInParams);
    virtual mfxStatus InitVppFilters(bool bCloseDenoise, bool bCloseDeinterlace);
    virtual void FreeVppFilters();
    const MfxVideoParamsWrapper &GetEncParams() const { return m_mfxEncParams; }
    const MfxVideoParamsWrapper &GetVppParams() const { return m_mfxVppParams; }
    const MfxVideoParamsWrapper &GetPreEncParams() const { return m_mfxPreEncParams; }
    mfxU16 GetIBRMaxBitrate() const { return m_nIBRMaxBitrate; }
    // Encode-loop surface counts from the components' suggestions (never
    // below 1, never wrapping).
    static mfxU16 CountEncSurfaces(mfxU16 nEncSuggested, mfxU16 nVppSuggested, mfxU16 nPreEncSuggested,
                                   mfxU16 nAsyncDepth, bool bPreEnc);
    // The in-loop rate control of one encode-loop pass.
    void RunRateControl();

    virtual mfxU32 GetSufficientBufferSize();
    virtual mfxStatus AllocateSufficientBuffer(mfxBitstreamWrapper &bs);
    // Bytes one encoded frame needs by the encoder's parameters (a multiplier
    // of 0 counts as 1), at most MAX_TASK_BITSTREAM_BYTES.
    static mfxU32 SufficientBufferBytes(const mfxInfoMFX &mfx);

protected:
    virtual mfxStatus CreateAllocator();
    virtual void DeleteAllocator();
    virtual mfxStatus CreateHWDevice();
    virtual void DeleteHWDevice();
    virtual mfxStatus AllocFrames();
    virtual void DeleteFrames();
    virtual mfxStatus FillBuffers() { return MFX_ERR_NONE; }
    virtual mfxStatus LoadNextFrame(mfxFrameSurface1 *pSurf);
    virtual PreEncAuxBuffer *GetFreePreEncAuxBuffer();
    virtual mfxStatus PreEncOneFrame(const ExtendedSurface &In, ExtendedSurface &Out, sTask *&pTask);
    virtual mfxStatus VPPOneFrame(const ExtendedSurface &In, ExtendedSurface &Out, const bool &skipFrame);
    virtual mfxStatus EncodeOneFrame(const ExtendedSurface &In, sTask *&pTask);
    // Takes a key-frame request as pTakenIn is taken in: from that picture's
    // stamp on, the next picture given to the encoder becomes an IDR frame.
    void TakeKeyFrameRequest(const mfxFrameSurface1 *pTakenIn);
    // Whether a picture waiting for the encoder has become too late to send.
    bool IsLateInput(const mfxFrameSurface1 *pSurface);
    // Gives back what a task took for a picture that is let go unencoded.
    void DropBusyInput(sTask *pTask);
    virtual mfxStatus GetFreeTask(sTask **ppTask);
    virtual int InitSaveBuffer(int nW, int nH);
    virtual mfxStatus LoadFrameFromBuffer(mfxFrameSurface1 *pSurface, mfxU64 *plTimeStamp);
    // The ring's next picture the fair share lets this channel encode (see
    // encode_fair_share.h); -1 on stop.
    int WaitForFairFrame();
    mfxStatus InitEncFrameParams(sTask *pTask);
    // Starts the frame-acquisition thread; false when it cannot be created.
    virtual bool StartMontageFrameThread();

private:
    static void *MontageFrameThread(void *pArg);
    void RunMontageFrameThread();
    void ReleaseSessionObjects();
    mfxStatus LoadPlugins(sInputParams *pParams);
    mfxStatus InitComponent(mfxStatus sts, const char *pszText);
    mfxStatus CloseComponent(mfxStatus sts, const char *pszText);
    mfxU16 WaitFreeSurface(mfxFrameSurface1 *pSurfaces, mfxU16 nCount);
    mfxStatus TakeFreeSurface(mfxFrameSurface1 *pSurfaces, mfxU16 nCount, mfxU16 *pnIndex, const char *pszIndexName);
    mfxStatus DrainPipeline();
    mfxStatus DrainTasks();
    bool IsStopped() const { return m_bExitApplication.load(); }
    // The encoder's statistics, or false while there is no encoder.
    bool ReadEncodeStat(mfxEncodeStat *pStat);
    // A life-cycle call of the encoder component, with the statistics
    // readers kept out.
    template <typename Call> mfxStatus LockedEncoderCall(Call call)
    {
        std::lock_guard<std::mutex> lock(m_EncoderMutex);
        return call();
    }

    CEncTaskPool m_TaskPool;
    MFXVideoSession m_mfxSession;
    bool m_bSessionOpen;
    MFXVideoENCODE *m_pmfxENC;
    MFXVideoVPP *m_pmfxVPP;
    MFXVideoENC *m_pmfxPreENC;
    MfxVideoParamsWrapper m_mfxEncParams;
    MfxVideoParamsWrapper m_mfxVppParams;
    MfxVideoParamsWrapper m_mfxPreEncParams;
    std::vector<PreEncAuxBuffer> m_PreEncAuxPool;
    mfxU32 m_InputFourCC;
    std::unique_ptr<CPluginLoader> m_pPlugin;
    std::unique_ptr<CPluginLoader> m_pPreEncPlugin;
    MFXFrameAllocator *m_pMFXAllocator;
    mfxAllocatorParams *m_pmfxAllocatorParams;
    MemType m_memType;
    mfxU16 m_nPerfOpt;
    bool m_bExternalAlloc;
    mfxFrameSurface1 *m_pEncSurfaces;
    mfxFrameSurface1 *m_pVppSurfaces;
    mfxFrameAllocResponse m_EncResponse;
    mfxFrameAllocResponse m_VppResponse;
    mfxFrameAllocResponse m_PreEncResponse;
    mfxU32 m_nFramesToProcess;
    std::string m_strDevicePath;
    std::vector<mfxPayload *> m_UserDataUnregSEI;
    CHWDevice *m_hwdev;
    bool m_bSoftRobustFlag;
    mfxU32 m_nTimeout;
    std::atomic<mfxU32> m_nFramesRead;
    bool m_bCutOutput;
    bool m_bInsertIDR;
    CKeyFrameRequest *m_pKeyFrameRequest = nullptr;
    bool m_bKeyFramePending = false;
    mfxU64 m_nKeyFrameFromStamp = 0;
    mfxU16 m_nEncSurfIdx;
    mfxU16 m_nVppSurfIdx;
    std::atomic<bool> m_bSendRtmp;
    bool m_bCBR;
    int m_nIndex;
    int m_nOutputFrameRate;
    mfxU8 *m_pYStationData;
    mfxU8 *m_pUVStationData;
    mfxU8 *m_pAlphaStationData;
    mfxU16 m_nStationTop;
    mfxU16 m_nStationHeight;
    mfxU16 m_nStationWidth;
    mfxU16 m_nStationLeft;
    bool m_bAddLogo;
    mfxU16 m_nErasureAreaTop;
    mfxU16 m_nErasureAreaHeight;
    mfxU16 m_nErasureAreaWidth;
    mfxU16 m_nErasureAreaLeft;
    bool m_bErasureArea;
    mfxU16 m_nIBRMaxBitrate;
    // The hand-off buffers are made by Init on the encoder thread while a
    // stop may empty the RTMP ring from another: m_SaveBufferMutex guards the
    // two pointers.
    std::mutex m_SaveBufferMutex;
    CLoopListBuffer *m_pLoopListBuffer;
    CKeyFrameRingWriter *m_pRtmpRingWriter;
    tagSample *m_pSample;
    tagSample *m_pTSSample;
    PFN_SEND_VIDEO_UDPRTP_CALLBACK m_pSendUdpRtpCB;
    void *m_pUserData;
    PFN_SEND_VIDEO_UDPRTP_CALLBACK m_pSendHTTPCB;
    void *m_pHTTPUserData;
    std::atomic<CVideoCaptureDevice *> m_pCaptureDevice;
    // The global record as the per-picture rate control reads it.
    CSettingsKept<GLOBAL_SETTING_INFO> m_GlobalKept;
    std::atomic<bool> m_bExitApplication;
    pthread_mutex_t m_Mutex;
    mfxI16 m_nAdjustGlobalDeltaQP;
    int m_nAdjustMinQPDelta;
    std::atomic<double> m_RealTimeRateKbps;
    mfxU16 m_llFrameNums1;
    mfxU64 m_lTotalBytes;
    CFrameRing m_FrameRing;
    CFrameAcquire m_FrameAcquire;
    pthread_t m_MontageFrameThread;
    bool m_bMontageThreadCreated;
    // The ring's count of late pictures last reported to the fair share.
    mfxU64 m_nLateReported;
    // Held while the encoder component is created, initialised, closed or
    // deleted, and by the statistics readers of other threads.
    std::mutex m_EncoderMutex;
};
