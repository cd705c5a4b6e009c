// Hand-off buffers, the GOP rate measure, encoder statistics and the in-loop
// rate control of quality-driven H.264 channels.
#include "encode/pipeline/encoding_pipeline.h"

#include "capture/video_capture_device.h"
#include "encode/pipeline/ibr_rate_control.h"
#include "foundation/common_function.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/key_frame_ring_writer.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/mfx/mfx_extensions.h"

#include <cstring>
#include <new>

int CEncodingPipeline::InitSaveBuffer(int nW, int nH)
{
    std::lock_guard<std::mutex> lock(m_SaveBufferMutex);
    if (!m_pLoopListBuffer) {
        // Width is doubled below 481 and height below 273, then width is rounded down to a
        // multiple of 16 and height up to a multiple of 32. For 1920x1080: lW = 1920 and lH =
        // (1080 + 31) & ~31 = 1088. For 320x240: lW = 640 and lH = 480.
        const ULONG lW = static_cast<ULONG>(nW < 481 ? 2 * nW : nW) & ~15UL;
        const ULONG lH = (static_cast<ULONG>(nH < 273 ? 2 * nH : nH) + 31) & ~31UL;
        // Twice the bytes of a 12-bit-per-pixel picture of that size. For 1920x1088 this is 2 *
        // 1088 * ((23040 + 7) / 8) = 2 * 1088 * 2880 = 6,266,880 bytes.
        const ULONG lSize = 2 * lH * ((12 * lW + 7) / 8);
        m_pLoopListBuffer = new (std::nothrow) CLoopListBuffer(lSize);
        if (!m_pLoopListBuffer) {
            return -1;
        }
        // The ring carries the channel index, so this runs only once, when the ring is first
        // created.
        m_pLoopListBuffer->SetIndex(m_nIndex);
    }
    // The writer wraps the ring allocated above, so it must be created after it. Each piece is
    // allocated only while its pointer is null, so a later Init keeps whatever already exists.
    // After a failed allocation, a later call fills in only the pieces still missing.
    if (!m_pRtmpRingWriter) {
        m_pRtmpRingWriter = new (std::nothrow) CKeyFrameRingWriter(m_pLoopListBuffer);
        if (!m_pRtmpRingWriter) {
            return -1;
        }
    }
    if (!m_pSample) {
        BYTE *pBytes = new (std::nothrow) BYTE[VIDEO_SAMPLE_BUFFER_BYTES];
        if (!pBytes) {
            return -1;
        }
        // Only the first 32 bytes of the sample buffer are cleared; the rest is left as allocated.
        std::memset(pBytes, 0, 32);
        m_pSample = reinterpret_cast<tagSample *>(pBytes);
    }
    // The second sample buffer exists only when TS output is supported; otherwise m_pTSSample
    // stays null.
    if (!m_pTSSample && g_bIsSupportTSOutput) {
        BYTE *pBytes = new (std::nothrow) BYTE[VIDEO_SAMPLE_BUFFER_BYTES];
        if (!pBytes) {
            return -1;
        }
        std::memset(pBytes, 0, 32);
        m_pTSSample = reinterpret_cast<tagSample *>(pBytes);
    }
    return 0;
}

void CEncodingPipeline::SetFrameBytes(unsigned long lFrameBytes, unsigned short FrameType, void *pUserData)
{
    CEncodingPipeline *pThis = static_cast<CEncodingPipeline *>(pUserData);
    if (!pThis) {
        return;
    }
    if (!(FrameType & MFX_FRAMETYPE_I)) {
        pThis->m_lTotalBytes += lFrameBytes;
        ++pThis->m_llFrameNums1;
        return;
    }
    const mfxInfoMFX &mfx = pThis->m_mfxEncParams.mfx;
    // A GOP whose counted frames differ from GopPicSize is only reported; the rate below still
    // divides by GopPicSize.
    if (pThis->m_llFrameNums1 != 0 && pThis->m_llFrameNums1 != mfx.GopPicSize) {
        DIAG_PRINTF("%s:%d : frametype = %d  %d != 64 \n", "SetFrameBytes", __LINE__, FrameType,
                    pThis->m_llFrameNums1);
    }
    // The integer division truncates a fractional rate: 30000/1001 gives 29. A zero denominator
    // yields 0, which skips the rate update.
    const mfxU32 nFps = mfx.FrameInfo.FrameRateExtD ? mfx.FrameInfo.FrameRateExtN / mfx.FrameInfo.FrameRateExtD : 0;
    if (nFps != 0 && mfx.GopPicSize != 0) {
        // For example, GopPicSize 50 at 25 fps spans 2 s. A total of 1,000,000 bytes then gives
        // 8,000,000 bits / 2 / 1000 = 4000 kbps.
        const float fSeconds = static_cast<float>(mfx.GopPicSize) / static_cast<float>(nFps);
        const float fKbps = static_cast<float>(pThis->m_lTotalBytes * 8) / fSeconds / 1000.0f;
        pThis->m_RealTimeRateKbps = static_cast<double>(fKbps);
    }
    pThis->m_lTotalBytes = lFrameBytes;
    pThis->m_llFrameNums1 = 1;
}

bool CEncodingPipeline::GetBuffer(tagSample *pSample, bool bGetSampleFromBuffer)
{
    // The save-buffer mutex is held only while the ring pointer is read, not during Get.
    CLoopListBuffer *pRing = GetRtmpLoopListBuffer();
    return pRing && pRing->Get(pSample, bGetSampleFromBuffer);
}

CLoopListBuffer *CEncodingPipeline::GetRtmpLoopListBuffer()
{
    std::lock_guard<std::mutex> lock(m_SaveBufferMutex);
    return m_pLoopListBuffer;
}

void CEncodingPipeline::ClearVideoBuffer()
{
    std::lock_guard<std::mutex> lock(m_SaveBufferMutex);
    if (m_pLoopListBuffer) {
        m_pLoopListBuffer->ClearBuffer();
    }
    if (m_pRtmpRingWriter) {
        m_pRtmpRingWriter->Reset();
    }
}

bool CEncodingPipeline::ReadEncodeStat(mfxEncodeStat *pStat)
{
    // The encoder thread replaces the encoder on a re-initialisation; the
    // query holds it in place.
    std::lock_guard<std::mutex> lock(m_EncoderMutex);
    // False when the pipeline is stopped, has no encoder, or the encoder reports any status other
    // than MFX_ERR_NONE.
    return !IsStopped() && m_pmfxENC && m_pmfxENC->GetEncodeStat(pStat) == MFX_ERR_NONE;
}

mfxU32 CEncodingPipeline::GetFrameNum()
{
    CVideoCaptureDevice *pDevice = m_pCaptureDevice.load();
    // A capture device whose output frame rate is 0 reports 0 frames without querying the encoder.
    // A missing device falls through to the encoder query.
    if (pDevice && pDevice->GetOutputVideoFrameRate() == 0) {
        return 0;
    }
    mfxEncodeStat stat = {};
    return ReadEncodeStat(&stat) ? stat.NumFrame : 0;
}

mfxU64 CEncodingPipeline::GetBitNums()
{
    mfxEncodeStat stat = {};
    // Reports 0 bits until the encoder has counted at least one frame.
    return ReadEncodeStat(&stat) && stat.NumFrame != 0 ? stat.NumBit : 0;
}

double CEncodingPipeline::GetRealTimeRateKbps()
{
    // For H.264 the rate is read under m_Mutex, the same lock RunRateControl holds while it stores
    // the stat-mux reading. Other codecs read the atomic without the lock.
    if (m_mfxEncParams.mfx.CodecId != MFX_CODEC_AVC) {
        return m_RealTimeRateKbps.load();
    }
    pthread_mutex_lock(&m_Mutex);
    const double dRate = m_RealTimeRateKbps.load();
    pthread_mutex_unlock(&m_Mutex);
    return dRate;
}

void CEncodingPipeline::AdjustGlobalDeltaQP(int deltaQP, int nAdjustMinQPDelta)
{
    pthread_mutex_lock(&m_Mutex);
    // Only stored here; the values reach the encoder on the next stat-mux pass of RunRateControl.
    // deltaQP is truncated to 16 bits.
    m_nAdjustGlobalDeltaQP = static_cast<mfxI16>(deltaQP);
    m_nAdjustMinQPDelta = nAdjustMinQPDelta;
    pthread_mutex_unlock(&m_Mutex);
}

namespace {

bool IsStatMuxMode(const GLOBAL_SETTING_INFO &info)
{
    // Stat-mux requires encode mode 2, TS output support, and TS output enabled in the global
    // settings.
    return info.nEncodeMode == 2 && g_bIsSupportTSOutput && info.bTSOutputEnable;
}

} // namespace

// Runs only for an existing encoder in LA_ICQ mode. In stat-mux mode, the encoder's rate reading
// is stored and the externally set QP offsets are pushed to it, all under m_Mutex. Otherwise,
// including when the global settings cannot be read, the reading goes through the IBR decision
// against m_nIBRMaxBitrate.
void CEncodingPipeline::RunRateControl()
{
    if (!m_pmfxENC || m_mfxEncParams.mfx.RateControlMethod != MFX_RATECONTROL_LA_ICQ) {
        return;
    }
    mfxSession session = m_mfxSession;
    double dReading = 0;
    GLOBAL_SETTING_INFO global;
    // Passes the current change count and a loader that copies the global settings.
    const bool bGlobal = m_GlobalKept.Get(&global, CParseGlobalSettingConfig::GetChangeCount(),
                                          [](GLOBAL_SETTING_INFO *pInfo, uint64_t *pnChangeCount) {
                                              return GetGlobalSettingCopy(pInfo, pnChangeCount);
                                          });
    if (bGlobal && IsStatMuxMode(global)) {
        pthread_mutex_lock(&m_Mutex);
        MFXVideoENCODE_GetRealTimeRateKbps(session, &dReading);
        m_RealTimeRateKbps = dReading;
        // Every pass, also an offset of 0, so that an earlier offset does not stick.
        MFXVideoENCODE_AdjustGlobalDeltaQP(session, m_nAdjustGlobalDeltaQP, m_nAdjustMinQPDelta);
        pthread_mutex_unlock(&m_Mutex);
        return;
    }
    MFXVideoENCODE_GetRealTimeRateKbps(session, &dReading);
    const IBR_DECISION decision = ComputeIbrDecision(dReading, m_nIBRMaxBitrate);
    // The stored rate comes from the decision rather than the raw reading.
    m_RealTimeRateKbps = decision.dStoredRateKbps;
    if (decision.bApply) {
        // An offset is applied only when the decision asks for it, always with a minimum-QP delta
        // of 1.
        MFXVideoENCODE_AdjustGlobalDeltaQP(session, decision.nDeltaQP, 1);
    }
}
