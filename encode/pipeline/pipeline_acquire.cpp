// The frame-acquisition thread and the encode loop's input step.
#include "encode/pipeline/encoding_pipeline.h"

#include "capture/video_capture_device.h"
#include "encode/pipeline/encode_fair_share.h"
#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sample_time.h"
#include "foundation/diag.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace {

// Longest wait for the device's next picture: the stop flag is checked at
// least this often.
const uint64_t ACQUIRE_WAIT_US = 20000;

} // namespace

// This is the thread entry point; pArg is the pipeline, and a null argument ends the thread at
// once.
void *CEncodingPipeline::MontageFrameThread(void *pArg)
{
    if (pArg) {
        static_cast<CEncodingPipeline *>(pArg)->RunMontageFrameThread();
    }
    return nullptr;
}

void CEncodingPipeline::RunMontageFrameThread()
{
    // Without the ring's slots (Create not run or failed) there is nowhere to put pictures.
    if (!m_FrameRing.Exists()) {
        return;
    }
    // The picture size comes from the first stage the picture feeds: the VPP input surfaces when
    // VPP runs, otherwise the encoder's.
    const mfxFrameSurface1 *pSurface = (m_pmfxVPP && m_pVppSurfaces) ? m_pVppSurfaces : m_pEncSurfaces;
    if (!pSurface) {
        return;
    }
    const mfxFrameInfo info = pSurface->Info;
    if (info.FourCC != MFX_FOURCC_NV12 && info.FourCC != MFX_FOURCC_YV12) {
        DIAG_PRINTF("error: input yuv is not nv12 or yv12 !!\n");
        return;
    }
    // The crop size is used only when both crop values are set.
    const int w = (info.CropW && info.CropH) ? info.CropW : info.Width;
    const int h = (info.CropW && info.CropH) ? info.CropH : info.Height;
    // The acquirer is set up once, from the pipeline's values at thread start; later changes to
    // them are not seen by this loop.
    m_FrameAcquire.Configure(w, h, m_mfxVppParams.vpp.In.PicStruct, m_nIndex);
    m_FrameAcquire.SetErasure(m_bErasureArea,
                              PICTURE_RECT{m_nErasureAreaLeft, m_nErasureAreaTop, m_nErasureAreaWidth, m_nErasureAreaHeight});
    m_FrameAcquire.SetLogo(m_bAddLogo,
                           LOGO_PLANES{m_pYStationData, m_pUVStationData, m_pAlphaStationData, m_nStationWidth,
                                       m_nStationHeight},
                           m_nStationLeft, m_nStationTop);
    while (!IsStopped()) {
        // The device may be missing for a while; the loop polls every millisecond until one is
        // there.
        CVideoCaptureDevice *pDevice = m_pCaptureDevice.load();
        if (!pDevice) {
            usleep(1000);
            continue;
        }
        // Read before asking for a picture: one taken in from here on ends
        // the wait below at once.
        const uint64_t nSeen = pDevice->GetFrameSignal()->Count();
        m_FrameAcquire.PublishDeferred(static_cast<uint64_t>(msdk_time_get_tick()));
        void *pBuffer = nullptr;
        ULONG lLength = 0;
        mfxU64 lTimeStamp = 0;
        if (!pDevice->GetVideoFrame(&pBuffer, &lLength, &lTimeStamp) || !pBuffer) {
            // The wait length comes from the acquirer, given the current tick and ACQUIRE_WAIT_US.
            const uint64_t nWaitUs =
                m_FrameAcquire.DeferredWaitUs(static_cast<uint64_t>(msdk_time_get_tick()), ACQUIRE_WAIT_US);
            pDevice->GetFrameSignal()->WaitChange(nSeen, static_cast<int64_t>(nWaitUs));
            continue;
        }
        // The input may have changed format since the encoder started.
        CVideoCaptureDevice::FitPictureToSize(&pBuffer, &lLength, w, h);
        // A halved input hands out every other picture on purpose.
        const int nInputRate = pDevice->GetInputVideoFrameRate();
        // For example, a 50 fps input that is halved hands out 25 pictures a second.
        const int nHandOutRate = pDevice->IsHalveFrameRate() ? nInputRate / 2 : nInputRate;
        const ACQUIRE_PICTURE picture = {static_cast<const BYTE *>(pBuffer), lLength, lTimeStamp,
                                         static_cast<int>(pDevice->GetCaptureRes()), nHandOutRate};
        const bool b5060 = CFrameAcquire::Is1080iCode(picture.nCode) && pDevice->IsOutputFormat5060();
        m_FrameAcquire.TakePicture(picture, b5060, static_cast<uint64_t>(msdk_time_get_tick()));
        pDevice->ReleaseVideoFrame(); // copied: the card may fill its buffer again
    }
}

// A negative result means the stop flag was set. Otherwise the slot is returned only when the fair
// share lets this channel encode it.
int CEncodingPipeline::WaitForFairFrame()
{
    for (;;) {
        const int nSlot = m_FrameRing.WaitForFrame(&m_bExitApplication);
        if (nSlot < 0) {
            return nSlot;
        }
        const mfxU64 nLate = m_FrameRing.GetLateCount();
        // Only the late pictures counted since the last call are reported; for example, a late
        // count of 12 against 10 already reported passes 2.
        const bool bPassOver = GetEncodeFairShare().TakePicture(m_nIndex, nLate - m_nLateReported,
                                                                static_cast<uint64_t>(msdk_time_get_tick()));
        m_nLateReported = nLate;
        if (!bPassOver) {
            return nSlot;
        }
        // Behind and better off than the other channels that are behind:
        // this channel's turn on the CPU goes to them.
        m_FrameRing.ReleaseFrame(nSlot);
    }
}

mfxStatus CEncodingPipeline::LoadFrameFromBuffer(mfxFrameSurface1 *pSurface, mfxU64 *plTimeStamp)
{
    PIPE_CHECK_POINTER(pSurface, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(m_pCaptureDevice, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(plTimeStamp, MFX_ERR_NULL_PTR);
    const int nSlot = WaitForFairFrame();
    if (nSlot < 0) {
        DIAG_PRINTF("-------- false == m_pMontageFrameBuffer[m_nMontageFrameR].bNewYUV --------------------%d\n",
                    m_FrameRing.GetReadPos());
        return MFX_ERR_MORE_DATA;
    }
    PFRAME_BUFFER pSlot = m_FrameRing.Slot(nSlot);
    mfxFrameInfo &info = pSurface->Info;
    mfxFrameData &data = pSurface->Data;
    if (!data.Y || !data.UV) {
        m_FrameRing.ReleaseFrame(nSlot);
        return MFX_ERR_NULL_PTR;
    }
    const bool bCrop = info.CropW && info.CropH;
    const int nCols = bCrop ? info.CropW : info.Width;
    int nRows = bCrop ? info.CropH : info.Height;
    // For example, 1920 columns and a slot holding 1,036,800 luma bytes allow 540 rows; the chroma
    // loop then copies 270.
    nRows = std::min(nRows, nCols ? pSlot->nYLength / nCols : 0); // never beyond what the slot holds
    const mfxU32 nPitch = data.Pitch;
    // The copy lands at the crop origin; the chroma origin row is CropY / 2, since each chroma row
    // covers two luma rows.
    BYTE *pY = data.Y + info.CropX + static_cast<size_t>(info.CropY) * nPitch;
    BYTE *pUV = data.UV + info.CropX + static_cast<size_t>(info.CropY / 2) * nPitch;
    for (int y = 0; y < nRows; ++y) {
        std::memcpy(pY + static_cast<size_t>(y) * nPitch, pSlot->pY + static_cast<size_t>(y) * nCols, nCols);
    }
    for (int y = 0; y < nRows / 2; ++y) {
        std::memcpy(pUV + static_cast<size_t>(y) * nPitch, pSlot->pUV + static_cast<size_t>(y) * nCols, nCols);
    }
    *plTimeStamp = pSlot->lTimeStampUs;
    info.PicStruct = pSlot->PicStruct;
    // This is the ring slot before this one, wrapping from slot 0 to slot 29.
    const PFRAME_BUFFER pPrev = m_FrameRing.Slot((nSlot + MONTAGE_FRAME_COUNT - 1) % MONTAGE_FRAME_COUNT);
    if (m_nOutputFrameRate != 0 && pPrev->lTimeStampUs != 0 && pPrev->lTimeStampUs < pSlot->lTimeStampUs) {
        const mfxU64 lGap = (pSlot->lTimeStampUs - pPrev->lTimeStampUs) / 1000;
        // A warning is given when the gap exceeds 1.5 output periods; at 25 fps the period is 40
        // ms, so gaps above 60 ms are reported.
        const int nPeriod = 1000 / m_nOutputFrameRate;
        if (static_cast<mfxU64>(nPeriod) * 3 / 2 < lGap) {
            DIAG_PRINTF("   ch%d video init lost %d > %d ms \n", m_nIndex, static_cast<int>(lGap), nPeriod);
        }
    }
    // The slot is released only after copying, so the writer cannot refill it mid-copy.
    m_FrameRing.ReleaseFrame(nSlot);
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::LoadNextFrame(mfxFrameSurface1 *pSurf)
{
    PIPE_CHECK_POINTER(pSurf, MFX_ERR_NULL_PTR);
    const bool bTimeOutExceeded = true; // no input time-out: the end of input ends the loop
    mfxStatus sts = MFX_ERR_NONE;
    if (m_bExternalAlloc) {
        // With an external allocator the surface must be locked for the CPU copy and unlocked
        // after it.
        sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, pSurf->Data.MemId, &pSurf->Data);
        PIPE_CHECK(sts, "m_pMFXAllocator->Lock failed");
    }
    mfxU64 lStamp = 0;
    if (!IsStopped()) {
        sts = LoadFrameFromBuffer(pSurf, &lStamp);
        usleep(100);
        // Microsecond stamps become 90 kHz ticks; for example 1,000,000 us becomes 90,000.
        pSurf->Data.TimeStamp = lStamp * 90 / 1000;
    }
    if (m_bExternalAlloc) {
        // also on stop: the surface goes back unlocked
        mfxStatus stsUnlock = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, pSurf->Data.MemId, &pSurf->Data);
        PIPE_CHECK(stsUnlock, "m_pMFXAllocator->Unlock failed");
    }
    if (sts == MFX_ERR_MORE_DATA && !bTimeOutExceeded) {
        m_bInsertIDR = m_bCutOutput;
        return MFX_ERR_MORE_DATA;
    }
    // FrameOrder counts every call that gets here, including ones that return MFX_ERR_MORE_DATA.
    pSurf->Data.FrameOrder = m_nFramesRead++;
    return sts;
}
