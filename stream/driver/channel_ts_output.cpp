// The channel's transport-stream outputs: opening and closing the UDP/RTP and
// HTTP packetisers, and the sample callbacks that feed them from the encoder
// threads.
#include "stream/driver/one_channel_process.h"

#include "capture/video_capture_device.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/setting_ranges.h"
#include "stream/driver/encoder_input_params.h"
#include "stream/ts/ts_encapsulator.h"

#include <vector>

namespace {

// This is passed to SetVideoParam as the bits-per-pixel value on the first frame sent after each
// open.
const int VIDEO_BITS_PER_PIXEL = 12;
// The TTL check and the Initialize failure both log this text, so both failures read alike.
const char *const UDP_RTP_FAILED_TEXT = "UDP or RTP initialize failed!";

} // namespace

// The packetiser is created on the first open and reset on later ones, so the member keeps
// pointing at one object across stops and starts. The owner's destructor deletes it. Codec,
// key-frame request and audio delay are taken from the current settings on every open.
CTSEncapsulator *COneChannelProcess::PrepareTSEncapsulator(CTSEncapsulator **ppEncapsulator, uint32_t nAudioDelay)
{
    if (!*ppEncapsulator) {
        *ppEncapsulator = new CTSEncapsulator();
    } else {
        (*ppEncapsulator)->Reset();
    }
    (*ppEncapsulator)->SetCodec(m_CurChannelSettingInfo.enuCodec);
    (*ppEncapsulator)->SetKeyFrameRequest(&m_KeyFrameRequest);
    (*ppEncapsulator)->SetAudioDelay(static_cast<int>(nAudioDelay));
    return *ppEncapsulator;
}

bool COneChannelProcess::InitializeTSOutput(CTSEncapsulator *pEncapsulator, SEND_CLIENT_INDEX sendClientIndex,
                                            const char *pszFailedText, bool *pbEnable, bool bEnable)
{
    // A negative result logs the failure text and leaves *pbEnable as it was, so the sample
    // callbacks keep skipping this packetiser.
    if (pEncapsulator->Initialize() < 0) {
        SendLogToShow(sendClientIndex, SEND_ERROR, pszFailedText);
        return false;
    }
    *pbEnable = bEnable;
    SendLogToShow(sendClientIndex, SEND_SUCCES, "Running ");
    return true;
}

bool COneChannelProcess::OpenUdpRtpOutput()
{
    const CHANNEL_SETTING_INFO &info = m_CurChannelSettingInfo;
    CTSEncapsulator *pEncapsulator = PrepareTSEncapsulator(&m_pTSEncapsulator, info.nUdpOrRtpAudioDelay);
    pEncapsulator->SetServerIP(info.strUdpOrRtpIp.toLatin1().constData());
    pEncapsulator->SetServerPort(info.nUdpOrRtpPort);
    // A true bUdpOrRtpAddr selects UDP, and only UDP gets a TTL.
    pEncapsulator->SetOutType(info.bUdpOrRtpAddr ? UDP : RTP);
    if (info.bUdpOrRtpAddr) {
        // Without the global settings the system's TTL applies (0); a TTL
        // from them that no datagram can carry fails the output by name.
        GLOBAL_SETTING_INFO global;
        const bool bGlobal = GetGlobalSettingCopy(&global);
        // This returns before Initialize, and the caller then closes the output.
        if (bGlobal && !IsUdpTTL(global.nUdpTTL)) {
            SendLogToShow(UDP_RTP, SEND_ERROR, QString(UDP_RTP_FAILED_TEXT) + " " + UdpTTLFaultText(global.nUdpTTL));
            return false;
        }
        pEncapsulator->SetTTL(bGlobal ? global.nUdpTTL : 0);
    }
    return InitializeTSOutput(pEncapsulator, UDP_RTP, UDP_RTP_FAILED_TEXT, &m_bUdpRtpEnable,
                              info.bUdpOrRtpEnable);
}

// HTTP sets no address or port here, only its own packetiser, its out type and its own audio
// delay.
bool COneChannelProcess::OpenHttpOutput()
{
    const CHANNEL_SETTING_INFO &info = m_CurChannelSettingInfo;
    CTSEncapsulator *pEncapsulator = PrepareTSEncapsulator(&m_pTSEncapsulatorForHttp, info.nHTTPAudioDelay);
    pEncapsulator->SetOutType(HTTP);
    return InitializeTSOutput(pEncapsulator, HTTP_SEND, "HTTP initialize failed!", &m_bHttpEnable, info.bHttpEnable);
}

// A null packetiser is tolerated. Clearing the enable flag stops the callbacks, and the first-send
// flag makes the next frame set the video parameters again.
void COneChannelProcess::CloseTSOutput(CTSEncapsulator *pEncapsulator, bool *pbEnable, bool *pbFirstSend)
{
    if (pEncapsulator) {
        pEncapsulator->Close();
    }
    *pbEnable = false;
    *pbFirstSend = true;
}

void COneChannelProcess::SendVideo(tagSample *pSample, CTSEncapsulator *pEncapsulator, bool bEnable,
                                   bool *pbFirstSend, CChannelStartGate *pStart)
{
    CVideoCaptureDevice *pDevice = GetVideoDevice();
    const int nFrameRate = pDevice ? pDevice->GetOutputVideoFrameRate() : 0;
    // A missing device or a frame rate of 0 drops the frame, just as a closed output does.
    if (nFrameRate == 0 || !pEncapsulator || !bEnable) {
        return;
    }
    // Bit 0 of FrameType is taken as the key-frame flag.
    const bool bKeyFrame = (pSample->FrameType & 1) != 0;
    std::vector<std::vector<BYTE>> vecHeldAudio;
    // The frame that starts the output and the audio held for it go out
    // under the start's lock: the audio thread, which finds the output
    // started, must not hand over a newer frame before them.
    std::unique_lock<std::mutex> startLock(m_TSStartMutex);
    ULONG lNoDelay = 0;
    // The state is read before AdmitVideo, so afterwards it tells whether this very frame is the
    // one that started the output. A frame the gate refuses is dropped.
    const bool bWasStarted = pStart->IsStarted();
    if (!pStart->AdmitVideo(pSample->lTimeStamp, bKeyFrame, ReadSettledLocked(pSample), 0, &lNoDelay)) {
        return;
    }
    if (!bWasStarted) {
        vecHeldAudio = pStart->TakeHeldAudio();
    } else {
        // Once the output is running, the lock is released before packetising, so the audio thread
        // is not held up.
        startLock.unlock();
    }
    // The size comes from the quality table, for example 1280x720 for quality 2. An invalid
    // quality leaves it 0x0.
    if (*pbFirstSend) {
        *pbFirstSend = false;
        unsigned short nWidth = 0;
        unsigned short nHeight = 0;
        GetQualityOutputSize(m_CurChannelSettingInfo.enuQuality, nWidth, nHeight);
        pEncapsulator->SetVideoParam(nWidth, nHeight, VIDEO_BITS_PER_PIXEL, nFrameRate);
    }
    pEncapsulator->OnVideoESReady(pSample->abySample, static_cast<int>(pSample->lSampleLength),
                                  static_cast<long>(pSample->lTimeStamp), static_cast<long>(pSample->lDecodeTimeStamp),
                                  bKeyFrame);
    // The output starts: the audio of its time that came before the frame.
    for (std::vector<BYTE> &vecRecord : vecHeldAudio) {
        // Each held record is read as a tagSample at the start of its bytes.
        tagSample *pAudio = reinterpret_cast<tagSample *>(vecRecord.data());
        pEncapsulator->OnAudioESReady(pAudio->abySample, static_cast<int>(pAudio->lSampleLength),
                                      static_cast<long>(pAudio->lTimeStamp));
    }
}

// The reading is cached per PTS/DTS pair. A sample that reaches both outputs gets one answer, even
// if the global flag changes between the two calls. It runs under m_TSStartMutex, and a start
// resets the cache.
bool COneChannelProcess::ReadSettledLocked(const tagSample *pSample)
{
    SETTLED_READING &reading = m_SettledReading;
    if (!reading.bTaken || reading.lPts != pSample->lTimeStamp || reading.lDts != pSample->lDecodeTimeStamp) {
        reading.bTaken = true;
        reading.lPts = pSample->lTimeStamp;
        reading.lDts = pSample->lDecodeTimeStamp;
        // An index outside 0..VIDEO_DEVICE_NUM-1, including -1, reads as not settled.
        reading.bSettled = m_nCurChannelIndex >= 0 && m_nCurChannelIndex < VIDEO_DEVICE_NUM &&
                           g_bPCRDelaySettled[m_nCurChannelIndex].load();
    }
    return reading.bSettled;
}

void COneChannelProcess::SendAudio(tagSample *pSample, CTSEncapsulator *pEncapsulator, bool bEnable,
                                   CChannelStartGate *pStart)
{
    // The audio callbacks pass the sample on unchecked, so a null one stops here.
    if (!pSample || !pEncapsulator || !bEnable) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_TSStartMutex);
        ULONG lNoDelay = 0;
        // A sample the gate refuses is not packetised here.
        if (!pStart->AdmitAudio(pSample, 0, &lNoDelay)) {
            return;
        }
    }
    pEncapsulator->OnAudioESReady(pSample->abySample, static_cast<int>(pSample->lSampleLength),
                                  static_cast<long>(pSample->lTimeStamp));
}

// This is called before any gating, so the hook sees samples even while an output is disabled or
// not yet started.
void COneChannelProcess::ObserveSample(const tagSample *pSample, bool bVideo)
{
    const PFN_SAMPLE_HOOK pfnHook = m_pfnSampleHook.load();
    if (pfnHook && pSample) {
        pfnHook(pSample, bVideo, m_pSampleHookData.load());
    }
}

// pUserData is the channel object, and the output's packetiser, enable flag, first-send flag and
// gate are read from it on every call.
void COneChannelProcess::SendUdpRtpVideo(tagSample *pSample, void *pUserData)
{
    COneChannelProcess *pThis = static_cast<COneChannelProcess *>(pUserData);
    if (pSample && pThis) {
        pThis->ObserveSample(pSample, true);
        pThis->SendVideo(pSample, pThis->m_pTSEncapsulator, pThis->m_bUdpRtpEnable, &pThis->m_bFirstSendUdpRtp,
                         &pThis->m_UdpRtpStart);
    }
}

// Only the UDP/RTP callbacks call the sample hook, so the HTTP path adds no second observation.
void COneChannelProcess::SendHttpEncapsulatorVideo(tagSample *pSample, void *pUserData)
{
    COneChannelProcess *pThis = static_cast<COneChannelProcess *>(pUserData);
    if (pSample && pThis) {
        pThis->SendVideo(pSample, pThis->m_pTSEncapsulatorForHttp, pThis->m_bHttpEnable, &pThis->m_bFirstSendHttp,
                         &pThis->m_HttpStart);
    }
}

void COneChannelProcess::SendUdpRtpAudio(tagSample *pSample, void *pUserData)
{
    COneChannelProcess *pThis = static_cast<COneChannelProcess *>(pUserData);
    if (pThis) {
        pThis->ObserveSample(pSample, false);
        pThis->SendAudio(pSample, pThis->m_pTSEncapsulator, pThis->m_bUdpRtpEnable, &pThis->m_UdpRtpStart);
    }
}

void COneChannelProcess::SendHttpEncapsulatorAudio(tagSample *pSample, void *pUserData)
{
    COneChannelProcess *pThis = static_cast<COneChannelProcess *>(pUserData);
    if (pThis) {
        pThis->SendAudio(pSample, pThis->m_pTSEncapsulatorForHttp, pThis->m_bHttpEnable, &pThis->m_HttpStart);
    }
}
