/*
 * Runs one video channel of the card. InitDevice opens node CARD_VIDEO_NODE_FIRST plus the channel
 * index, sets a format from the channel settings and maps the buffers, and StartCapture queues
 * them. WaitFrame waits for a buffer, and GetFrame dequeues it and publishes the slot before it as
 * the newest picture. Publishing sets m_nIndex, that slot's time stamp and a cleared bEncoded flag
 * under m_Mutex, stores the signal code and wakes the encoder through m_FrameSignal. The encoder
 * takes each newest picture once through GetVideoFrame, holding its buffer in m_Hold until
 * ReleaseVideoFrame, while the preview reads the newest through GetVppFrame; either gets a
 * placeholder when ChooseCapturePicture selects one.
 */
#include "capture/video_capture_device.h"

#include "capture/capture_rules.h"
#include "capture/capture_time.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_io.h"
#include "platform/card/card_protocol.h"

#include <cerrno>
#include <cstring>

#include <sys/time.h>

namespace {

// The placeholder or live picture for a choice; null for the live slot.
uint8_t *GetPlaceholder(CAPTURE_PICTURE enuPicture, ULONG *plLength)
{
    // Only the four placeholder choices set *plLength; for the live choice it is left untouched.
    switch (enuPicture) {
    case CAPTURE_PICTURE_NO_SIGNAL_1280:
        *plLength = CAPTURE_PICTURE_1280_BYTES;
        return g_pNoSignal1280;
    case CAPTURE_PICTURE_NO_SIGNAL_1920:
        *plLength = CAPTURE_PICTURE_1920_BYTES;
        return g_pNoSignal1920;
    case CAPTURE_PICTURE_UNMATCHED_1280:
        *plLength = CAPTURE_PICTURE_1280_BYTES;
        return g_pUnmatchedSignal1280;
    case CAPTURE_PICTURE_UNMATCHED_1920:
        *plLength = CAPTURE_PICTURE_1920_BYTES;
        return g_pUnmatchedSignal1920;
    case CAPTURE_PICTURE_LIVE:
        break;
    }
    return nullptr;
}

} // namespace

CVideoCaptureDevice::CVideoCaptureDevice()
    : m_bIsHalf(true), m_lLastEncodeTimestamp(0), m_nIndex(-1), m_nCurDeviceIndex(0), m_enuCurVideoRes(INVALID_RES), m_bStopGetFrame(false), m_lTemp(0), m_strLastTime(),
      m_bFirstFrame(true)
{
    pthread_mutex_init(&m_Mutex, nullptr);
}

CVideoCaptureDevice::~CVideoCaptureDevice()
{
    QuitCapture();
    pthread_mutex_destroy(&m_Mutex);
}

bool CVideoCaptureDevice::GetChannelSettingInfo(CHANNEL_SETTING_INFO *pChannelSettingInfo, bool bFresh)
{
    // The settings store is asked for channel index + 1, so device index 0 reads channel 1.
    const unsigned nChannelNum = static_cast<unsigned>(m_nCurDeviceIndex + 1);
    const bool bResult = m_ChannelKept.Get(
        pChannelSettingInfo, CParseChannelSettingConfig::GetChangeCount(),
        [nChannelNum](CHANNEL_SETTING_INFO *pInfo, uint64_t *pnChangeCount) {
            return GetChannelSettingCopy(nChannelNum, pInfo, pnChangeCount);
        },
        bFresh);
    if (!bResult) {
        DIAG_PRINTF("%s:%d  Error: GetChannelSettingInfo failed !!!\n", __FILE__, __LINE__);
    }
    return bResult;
}

bool CVideoCaptureDevice::GetGlobalSettingInfo(GLOBAL_SETTING_INFO *pGlobalSettingInfo)
{
    return m_GlobalKept.Get(pGlobalSettingInfo, CParseGlobalSettingConfig::GetChangeCount(),
                            [](GLOBAL_SETTING_INFO *pInfo, uint64_t *pnChangeCount) {
                                return GetGlobalSettingCopy(pInfo, pnChangeCount);
                            });
}

bool CVideoCaptureDevice::InitDevice(int nCurDeviceIndex)
{
    m_nCurDeviceIndex = nCurDeviceIndex;
    if (!m_Node.OpenDevice(CARD_VIDEO_NODE_FIRST + nCurDeviceIndex)) {
        return false;
    }
    m_Node.QueryDriverCapability(); // the answer is not examined

    CHANNEL_SETTING_INFO info;
    if (!GetChannelSettingInfo(&info, true)) {
        return false;
    }
    uint32_t nWidth = 0, nHeight = 0, nField = 0;
    // 1080i input asks for 1920x1080 interlaced. 720p input, or an output format value below 2,
    // asks for 1280x720 progressive. Anything else sends 0x0 with field 0 (V4L2_FIELD_ANY), so the
    // driver keeps its own size.
    if (info.nInputVideoFormat == INPUT_1080I_50_60) {
        nWidth = 1920, nHeight = 1080, nField = V4L2_FIELD_INTERLACED;
    } else if (info.nInputVideoFormat == INPUT_720P_50_60 || info.nOutputVideoFormat < 2) {
        nWidth = 1280, nHeight = 720, nField = V4L2_FIELD_NONE;
    }
    struct v4l2_pix_format answer;
    if (!m_Node.SetCaptureFormat(CARD_VIDEO_FOURCC, nWidth, nHeight, nField, &answer)) {
        DIAG_PRINTF("%s:%d  Error: %d VIDIOC_S_FMT %s !!!\n", __FILE__, __LINE__, nCurDeviceIndex + 1,
                    strerror(errno));
        return false;
    }
    // The size is checked only when one was asked for; with 0x0, any answered size is taken.
    bool bSizeKept = (nWidth == 0 && nHeight == 0) || (answer.width == nWidth && answer.height == nHeight);
    if (answer.pixelformat != CARD_VIDEO_FOURCC || !bSizeKept) {
        DIAG_PRINTF("%s:%d  Error: %d VIDIOC_S_FMT answered %ux%u fourcc 0x%08x !!!\n", __FILE__, __LINE__,
                    nCurDeviceIndex + 1, answer.width, answer.height, answer.pixelformat);
        return false;
    }
    unsigned nGranted = 0;
    if (!m_Node.RequestBuffers(CARD_CAPTURE_BUFFER_NUM, &nGranted)) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_REQBUFS %s   %d !!!\n", __FILE__, __LINE__, strerror(errno),
                    nCurDeviceIndex + 1);
        return false;
    }
    // Exactly CARD_CAPTURE_BUFFER_NUM buffers are required, because the newest-index arithmetic
    // and GetVideoFrame's count check both use that constant.
    if (nGranted != CARD_CAPTURE_BUFFER_NUM) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_REQBUFS granted %u of %u buffers   %d !!!\n", __FILE__, __LINE__, nGranted,
                    CARD_CAPTURE_BUFFER_NUM, nCurDeviceIndex + 1);
        return false;
    }
    // Each buffer must hold one and a half bytes per pixel of the answered size, for example 1920
    // × 1080 × 3 / 2 = 3,110,400 bytes.
    size_t nPicture = static_cast<size_t>(answer.width) * answer.height * 3 / 2;
    return m_Node.AllocationMemory(nGranted, nPicture, false);
}

bool CVideoCaptureDevice::StartCapture()
{
    m_Hold.Reset(); // streaming queues them all
    return m_Node.StartStreaming(CARD_CAPTURE_BUFFER_NUM);
}

bool CVideoCaptureDevice::QuitCapture()
{
    return m_Node.QuitCapture();
}

bool CVideoCaptureDevice::StartMSI()
{
    return m_Node.SetCtrl(CARD_CTRL_MSI_ON, 1);
}

void CVideoCaptureDevice::StopMSI()
{
    m_Node.SetCtrl(CARD_CTRL_MSI_OFF, 1);
}

uint32_t CVideoCaptureDevice::GetHardwareStatus()
{
    return m_Node.GetCtrl(CARD_CTRL_STATUS);
}

uint32_t CVideoCaptureDevice::GetSTM32ID()
{
    return m_Node.GetCtrl(CARD_CTRL_STM32_ID);
}

uint32_t CVideoCaptureDevice::GetFPGAVersion()
{
    return m_Node.GetCtrl(CARD_CTRL_FPGA_VERSION);
}

void CVideoCaptureDevice::PrintCaptureGap(ULONG lTimeStamp, int32_t nCode)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
#if DIAG_ENABLED
    // m_lTemp is 0 until the first picture, so the first call only records the time stamp and the
    // clock.
    if (m_lTemp != 0) {
        // (limit, period, rate) of the signal code
        ULONG lLimit = 60000;
        // The limit, in microseconds between card time stamps, depends on the signal code; codes
        // not named here keep the first set.
        int nPeriod = 40000, nRate = 25;
        if (nCode == RES_720_P_50) {
            lLimit = 30000, nPeriod = 20000, nRate = 50;
        } else if (nCode == RES_720_P_60) {
            lLimit = 24999, nPeriod = 16666, nRate = 60;
        } else if (nCode == RES_1080_I_60) {
            lLimit = 49999, nPeriod = 33333, nRate = 30;
        }
        // Only a gap above the limit is logged, together with the wall-clock time since the
        // previous picture for comparison.
        if (lTimeStamp - m_lTemp > lLimit) {
            char szTime[64];
            GetLocalTimeText(szTime, sizeof(szTime));
            DIAG_PRINTF("Capture(V%d) capture = %llu, system = %lu ms, %d, %d %s", m_nCurDeviceIndex + 1,
                        static_cast<unsigned long long>(lTimeStamp - m_lTemp),
                        static_cast<unsigned long>(GetElapsedMs(m_strLastTime, now)), nPeriod, nRate, szTime);
        }
    }
#else
    (void)nCode;
#endif
    // These are updated whether or not diagnostics are compiled in.
    m_lTemp = lTimeStamp;
    m_strLastTime = now;
}

bool CVideoCaptureDevice::GetFrame()
{
    if (m_bStopGetFrame.load()) {
        return false;
    }
    // A picture the encoder has finished copying since the last step goes back first.
    GiveBackBuffers();
    struct v4l2_buffer buf;
    if (m_Node.Dequeue(&buf) != CARD_DEQUEUE_READY) {
        return false;
    }
    // The dequeued buffer is recorded in m_Hold, so GiveBackBuffers decides when it returns to the
    // driver.
    m_Hold.Hold(buf.index);
    // The first dequeue publishes nothing. From the second on, the slot filled just before the
    // returned buffer becomes the newest picture; with 30 buffers, for example, a returned index 0
    // publishes slot 29.
    if (!m_bFirstFrame) {
        int nNewest = m_Node.GetNewestIndex(buf);
        PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nNewest));
        pthread_mutex_lock(&m_Mutex);
        // The returned buffer's time stamp is stored on the published slot, and bEncoded is
        // cleared so the encoder may take it once. Both change under m_Mutex together with
        // m_nIndex, so readers see a matching set.
        pSlot->timeStamp = buf.timestamp;
        pSlot->bEncoded = false;
        m_nIndex = nNewest;
        pthread_mutex_unlock(&m_Mutex);
        // The notification comes after the unlock, so a woken encoder finds the new index already
        // published.
        m_FrameSignal.Notify();
        int32_t nCode = GetCardDriverWord(buf);
        // The signal code is stored atomically because other methods read it without the mutex.
        m_enuCurVideoRes.store(nCode);
        PrintCaptureGap(GetSlotTimeUs(buf.timestamp), nCode);
    }
    m_bFirstFrame = false;
    // A second give-back after publishing releases the buffers that are no longer kept now that
    // m_nIndex has moved.
    return GiveBackBuffers();
}

bool CVideoCaptureDevice::WaitFrame(int nWakefd, int nTimeoutMs)
{
    if (m_bStopGetFrame.load()) {
        // After StopGetFrame the timeout is still waited out, so a loop calling WaitFrame does not
        // spin. The milliseconds become microseconds in long long, so the product cannot overflow
        // int.
        WaitCardWake(nWakefd, static_cast<long long>(nTimeoutMs) * 1000);
        return false;
    }
    return m_Node.WaitReady(nWakefd, nTimeoutMs);
}

bool CVideoCaptureDevice::GiveBackBuffers()
{
    // m_nIndex is written only by this (the capture) thread.
    if (!m_Hold.GiveBack(m_Node, CCardBufferHold::KeepBit(m_nIndex))) {
        DIAG_PRINTF("%s:%d  Error: GetFrame VIDIOC_QBUF %s , %d!!!\n", __FILE__, __LINE__, strerror(errno),
                    m_nCurDeviceIndex + 1);
        return false;
    }
    return true;
}

bool CVideoCaptureDevice::GetFrameBuf(void **ppFrameBuf, ULONG *plLength, int nIndex,
                                      const CHANNEL_SETTING_INFO &info)
{
    int32_t nCode = m_enuCurVideoRes.load();
    CAPTURE_PICTURE enuPicture =
        ChooseCapturePicture(false, nCode, info.nInputVideoFormat, info.nOutputVideoFormat, 0);
    // A placeholder needs no slot, so nIndex is used only for the live picture.
    if (enuPicture == CAPTURE_PICTURE_LIVE) {
        PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nIndex));
        if (pSlot == nullptr) {
            return false;
        }
        *ppFrameBuf = pSlot->pStart;
        *plLength = pSlot->lLength;
        return true;
    }
    *ppFrameBuf = GetPlaceholder(enuPicture, plLength);
    return true;
}

bool CVideoCaptureDevice::GetVideoFrame(void **ppFrameBuf, ULONG *plLength, mfxU64 *plTimeStamp)
{
    // Until InitDevice has mapped CARD_CAPTURE_BUFFER_NUM buffers, no picture is offered.
    if (m_bStopGetFrame.load() || m_Node.GetBufferCount() != CARD_CAPTURE_BUFFER_NUM) {
        return false;
    }
    pthread_mutex_lock(&m_Mutex);
    // Adding the buffer count first turns the initial m_nIndex of -1 into the last slot rather
    // than a negative index.
    int nIndex = (m_nIndex + CARD_CAPTURE_BUFFER_NUM) % CARD_CAPTURE_BUFFER_NUM;
    PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nIndex));
    // A slot already handed out is not handed out again, so each picture reaches the encoder at
    // most once until GetFrame publishes a newer one.
    if (pSlot->bEncoded) {
        pthread_mutex_unlock(&m_Mutex);
        return false;
    }
    pSlot->bEncoded = true;
    // Held from here, together with the choice of the slot: the capture
    // thread does not give the buffer back while the encoder may copy it.
    m_Hold.SetReading(nIndex);
    ULONG lTimeStamp = GetSlotTimeUs(pSlot->timeStamp);
    pthread_mutex_unlock(&m_Mutex);

    CHANNEL_SETTING_INFO info;
    // On a settings or lookup failure, the hold set just above is released, since nothing is
    // handed out.
    if (!GetChannelSettingInfo(&info) || !GetFrameBuf(ppFrameBuf, plLength, nIndex, info)) {
        ReleaseVideoFrame();
        return false;
    }
    // A placeholder does not come from the slot, so the slot's buffer need not stay held; the
    // placeholder is still handed out.
    if (*ppFrameBuf != pSlot->pStart) {
        ReleaseVideoFrame(); // a placeholder picture
    }
    // A picture with the same time stamp as the last one handed out is refused.
    if (lTimeStamp == m_lLastEncodeTimestamp) {
        ReleaseVideoFrame();
        return false;
    }
    // Halving alternates. m_bIsHalf starts true, so the first picture is handed out and flips it
    // to false; the next is refused and flips it back, and so on.
    if (IsHalveRate(m_enuCurVideoRes.load(), info.nInputVideoFormat, info.nOutputVideoFormat)) {
        bool bWasHalf = m_bIsHalf;
        m_bIsHalf = !m_bIsHalf;
        if (!bWasHalf) {
            ReleaseVideoFrame();
            return false;
        }
    }
#if DIAG_ENABLED
    // A gap above 60000 microseconds between handed-out pictures is logged; a backwards step wraps
    // the unsigned difference, so it is logged too, with its own marking.
    if (m_lLastEncodeTimestamp != 0 && lTimeStamp - m_lLastEncodeTimestamp > 60000) {
        char szTime[64];
        GetLocalTimeText(szTime, sizeof(szTime));
        bool bBackwards = lTimeStamp < m_lLastEncodeTimestamp;
        ULONG lDelta = bBackwards ? m_lLastEncodeTimestamp - lTimeStamp : lTimeStamp - m_lLastEncodeTimestamp;
        DIAG_PRINTF(bBackwards ? "Encoder(V%d) <*****************delta= %llu(%d ms)  cur= %llu, last= %llu   %s"
                               : "Encoder(V%d) *******************delta= %llu(%d ms)  cur= %llu, last= %llu   %s",
                    m_nCurDeviceIndex + 1, static_cast<unsigned long long>(lDelta), 40,
                    static_cast<unsigned long long>(lTimeStamp),
                    static_cast<unsigned long long>(m_lLastEncodeTimestamp), szTime);
    }
#endif
    // Only pictures that are actually handed out update the last time stamp; refused ones have
    // already returned above.
    m_lLastEncodeTimestamp = lTimeStamp;
    *plTimeStamp = lTimeStamp;
    return true;
}

void CVideoCaptureDevice::ReleaseVideoFrame()
{
    // Ends the hold that GetVideoFrame set, so the next GiveBackBuffers on the capture thread may
    // return that buffer.
    m_Hold.ReleaseReading();
}

bool CVideoCaptureDevice::GetVppFrameBuf(void **ppFrameBuf, ULONG *plLength, INPUT_VIDEO_FORMAT *pCurInputVideoFormat)
{
    CHANNEL_SETTING_INFO info;
    if (!GetChannelSettingInfo(&info)) {
        return false;
    }
    int nResolution = 0;
    GLOBAL_SETTING_INFO globalInfo;
    // When the global settings cannot be read, the resolution falls back to 0.
    if (GetGlobalSettingInfo(&globalInfo)) {
        nResolution = globalInfo.nInputVideoResolution;
    }
    int32_t nCode = m_enuCurVideoRes.load();
    CAPTURE_PICTURE enuPicture =
        ChooseCapturePicture(true, nCode, info.nInputVideoFormat, info.nOutputVideoFormat, nResolution);
    if (enuPicture == CAPTURE_PICTURE_LIVE) {
        // Only the index is read under the mutex. The preview neither marks the slot encoded nor
        // holds its buffer, so it may get the same picture repeatedly.
        pthread_mutex_lock(&m_Mutex);
        int nIndex = (m_nIndex + CARD_CAPTURE_BUFFER_NUM) % CARD_CAPTURE_BUFFER_NUM;
        pthread_mutex_unlock(&m_Mutex);
        PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nIndex));
        if (pSlot == nullptr) {
            return false;
        }
        *ppFrameBuf = pSlot->pStart;
        *plLength = pSlot->lLength;
    } else {
        *ppFrameBuf = GetPlaceholder(enuPicture, plLength);
    }
    *pCurInputVideoFormat = GetCapturePictureFormat(enuPicture, nCode);
    return true;
}

bool CVideoCaptureDevice::GetVppFrame(void **ppFrameBuf, ULONG *plLength, INPUT_VIDEO_FORMAT *pCurInputVideoFormat)
{
    if (m_bStopGetFrame.load()) {
        return false;
    }
    return GetVppFrameBuf(ppFrameBuf, plLength, pCurInputVideoFormat);
}

void CVideoCaptureDevice::FitPictureToSize(void **ppFrameBuf, ULONG *plLength, int nWidth, int nHeight)
{
    // For example, 1280 × 720 gives 1,382,400 bytes; a size matching neither placeholder size
    // leaves the picture untouched.
    const ULONG lWanted = static_cast<ULONG>(nWidth) * static_cast<ULONG>(nHeight) * 3 / 2;
    if (lWanted != CAPTURE_PICTURE_1920_BYTES && lWanted != CAPTURE_PICTURE_1280_BYTES) {
        return;
    }
    const bool bWant1920 = lWanted == CAPTURE_PICTURE_1920_BYTES;
    // A picture already on the wanted side of the 1920 size needs no exchange.
    if ((*plLength >= CAPTURE_PICTURE_1920_BYTES) == bWant1920) {
        return;
    }
    // Live pictures match none of the placeholder pointers, so they pass through unchanged.
    if (*ppFrameBuf == g_pNoSignal1280 || *ppFrameBuf == g_pNoSignal1920) {
        *ppFrameBuf =
            GetPlaceholder(bWant1920 ? CAPTURE_PICTURE_NO_SIGNAL_1920 : CAPTURE_PICTURE_NO_SIGNAL_1280, plLength);
    } else if (*ppFrameBuf == g_pUnmatchedSignal1280 || *ppFrameBuf == g_pUnmatchedSignal1920) {
        *ppFrameBuf =
            GetPlaceholder(bWant1920 ? CAPTURE_PICTURE_UNMATCHED_1920 : CAPTURE_PICTURE_UNMATCHED_1280, plLength);
    }
}

void CVideoCaptureDevice::StopGetFrame()
{
    m_bStopGetFrame.store(true);
}

int CVideoCaptureDevice::GetInputVideoFrameRate()
{
    return GetInputFrameRate(m_enuCurVideoRes.load());
}

int CVideoCaptureDevice::GetOutputVideoFrameRate()
{
    int32_t nCode = m_enuCurVideoRes.load();
    // Without a signal code there is no output rate; a failed settings read also gives 0.
    if (nCode == INVALID_RES) {
        return 0;
    }
    CHANNEL_SETTING_INFO info;
    if (!GetChannelSettingInfo(&info)) {
        return 0;
    }
    return GetOutputFrameRate(nCode, info.nOutputVideoFormat);
}

bool CVideoCaptureDevice::IsOutputFormat5060()
{
    CHANNEL_SETTING_INFO info;
    return GetChannelSettingInfo(&info) && info.nOutputVideoFormat == OUTPUT_50_60;
}

bool CVideoCaptureDevice::IsHalveFrameRate()
{
    int32_t nCode = m_enuCurVideoRes.load();
    CHANNEL_SETTING_INFO info;
    if (!GetChannelSettingInfo(&info)) {
        return false;
    }
    return IsHalveRate(nCode, info.nInputVideoFormat, info.nOutputVideoFormat);
}

void CVideoCaptureDevice::GetCaptureOutputVideoFormat(unsigned short &nWidth, unsigned short &nHeight,
                                                      bool &bInputVideoResolutionInvalid)
{
    int32_t nCode = m_enuCurVideoRes.load();
    bInputVideoResolutionInvalid = !IsValidSignalCode(nCode);
    CHANNEL_SETTING_INFO info;
    // On a failed settings read, the width and height are left as the caller passed them, while
    // the invalid flag has already been set.
    if (!GetChannelSettingInfo(&info)) {
        return;
    }
    bool b1920 = IsOutputSize1920(nCode, info.nInputVideoFormat);
    nWidth = b1920 ? 1920 : 1280;
    nHeight = b1920 ? 1080 : 720;
}

CAPUTRE_RESOLUTION CVideoCaptureDevice::GetCaptureRes()
{
    return static_cast<CAPUTRE_RESOLUTION>(m_enuCurVideoRes.load());
}

ULONG CVideoCaptureDevice::GetCurVideoTimeStampUs()
{
    pthread_mutex_lock(&m_Mutex);
    int nIndex = (m_nIndex + CARD_CAPTURE_BUFFER_NUM) % CARD_CAPTURE_BUFFER_NUM;
    PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nIndex));
    // 500 is what GetSlotTimeUs returns for a zero time stamp, so a missing slot reads as time
    // zero.
    ULONG lTimeStamp = pSlot != nullptr ? GetSlotTimeUs(pSlot->timeStamp) : 500;
    pthread_mutex_unlock(&m_Mutex);
    return lTimeStamp;
}
