// The channel's video and audio encoder threads and the encoder parameters
// they fill from the settings.
#include "stream/driver/one_channel_process.h"

#include "capture/audio_capture_device.h"
#include "capture/video_capture_device.h"
#include "encode/pipeline/encoding_pipeline.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/parse_global_setting_config.h"
#include "stream/driver/encoder_input_params.h"

#include <QDateTime>

#include <cstdio>
#include <vector>

namespace {

const uint64_t VIDEO_INPUT_POLL_US = 1000;
const uint64_t AUDIO_MISS_PAUSE_US = 5000;

} // namespace

void *COneChannelProcess::VideoEncoderThread(void *pArg)
{
    if (pArg) {
        static_cast<COneChannelProcess *>(pArg)->RunVideoEncoder();
    }
    return nullptr;
}

void *COneChannelProcess::AudioEncoderThread(void *pArg)
{
    if (pArg) {
        static_cast<COneChannelProcess *>(pArg)->RunAudioEncoder();
    }
    return nullptr;
}

void COneChannelProcess::RunVideoEncoder()
{
    while (m_bIsEncoderEnable.load()) {
        CVideoCaptureDevice *pDevice = GetVideoDevice();
        const int nFrameRate = pDevice ? pDevice->GetOutputVideoFrameRate() : 0;
        if (!pDevice || pDevice->GetCaptureRes() == INVALID_RES || nFrameRate == 0) {
            SleepUs(VIDEO_INPUT_POLL_US);
            continue;
        }
        if (InitVideoEncoder(nFrameRate) != MFX_ERR_NONE) {
            DIAG_PRINTF("Error: CH%d InitVideoEncoder failed !!!\n", m_nCurChannelIndex + 1);
            return;
        }
        const int64_t llStartMs = QDateTime::currentMSecsSinceEpoch();
        m_llEncoderStartMs = llStartMs;
        g_llLastCHStartEncodeTime = llStartMs;
        // Published before this look at the flag: a stop either sees the
        // pipeline (and quits it) or this thread sees the stop.
        if (!m_bIsEncoderEnable.load()) {
            return;
        }
        StartRtmpSender();
        CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
        const mfxStatus sts = pEncoder->Run();
        if (sts != MFX_ERR_DEVICE_LOST && sts != MFX_ERR_DEVICE_FAILED) {
            return;
        }
        pEncoder->ResetMFXComponents();
    }
}

int COneChannelProcess::InitVideoEncoder(int nOutputFrameRate)
{
    CEncodingPipeline *pEncoder = m_pVideoEncoder.load();
    if (!pEncoder) {
        pEncoder = new CEncodingPipeline();
        m_pVideoEncoder.store(pEncoder);
    }
    pEncoder->SetCurIndex(m_nCurChannelIndex);
    pEncoder->SetKeyFrameRequest(&m_KeyFrameRequest);
    // The sample observer rides on the UDP/RTP callbacks, which pass nothing
    // on while that output is closed.
    if (m_CurChannelSettingInfo.bUdpOrRtpEnable || m_pfnSampleHook.load()) {
        pEncoder->SetSendUdpRtpCallBack(SendUdpRtpVideo, this);
        m_AudioEncoder.SetSendUdpRtpCallBack(SendUdpRtpAudio, this);
    }
    if (m_CurChannelSettingInfo.bHttpEnable) {
        pEncoder->SetSendHTTPCallBack(SendHttpEncapsulatorVideo, this);
        m_AudioEncoder.SetSendHTTPCallBack(SendHttpEncapsulatorAudio, this);
    }
    sInputParams params;
    InitVideoEncoderParam(&params);
    params.dFrameRate = nOutputFrameRate;
    return pEncoder->Init(&params);
}

void COneChannelProcess::GetResolution(unsigned short &nWidth, unsigned short &nHeight)
{
    CVideoCaptureDevice *pDevice = GetVideoDevice();
    if (!pDevice) {
        DIAG_PRINTF(" Error: g_pVideoCaptureDeviceVec[nCurIndex] is NULL!!\n");
        return;
    }
    bool bInputInvalid = false;
    pDevice->GetCaptureOutputVideoFormat(nWidth, nHeight, bInputInvalid);
}

void COneChannelProcess::GetDstSizeFromGlobalXml(unsigned short &nDstWidth, unsigned short &nDstHeight)
{
    GLOBAL_SETTING_INFO global;
    if (GetGlobalSettingCopy(&global)) {
        GetQualityOutputSize(m_CurChannelSettingInfo.enuQuality, nDstWidth, nDstHeight);
    }
}

void COneChannelProcess::GetEncodeParFromGlobalXml(unsigned short &nICQQuality, unsigned int &nBitrate,
                                                   unsigned short &nIBRMaxBitrate, bool b265)
{
    GLOBAL_SETTING_INFO global;
    if (GetGlobalSettingCopy(&global)) {
        GetQualityEncodePar(global, m_CurChannelSettingInfo.enuQuality, b265, nICQQuality, nBitrate, nIBRMaxBitrate);
    }
}

bool COneChannelProcess::Is5060OutputFrameRate()
{
    CVideoCaptureDevice *pDevice = GetVideoDevice();
    return pDevice && Is5060FrameRate(pDevice->GetOutputVideoFrameRate());
}

void COneChannelProcess::InitVideoEncoderParam(sInputParams *pParams)
{
    CVideoCaptureDevice *pDevice = GetVideoDevice();
    if (!pDevice) {
        DIAG_PRINTF("Error: g_pVideoCaptureDeviceVec[m_nCurChannelIndex] is NULL !!!\n");
        return;
    }
    GLOBAL_SETTING_INFO global;
    if (!GetGlobalSettingCopy(&global)) {
        return;
    }
    ENCODER_INPUT_SOURCES sources;
    sources.pGlobal = &global;
    sources.pChannel = &m_CurChannelSettingInfo;
    sources.pEncoderPar = &m_EncoderParInfo;
    sources.WeightedPred = m_WeightedPred;
    sources.pStation = &g_pOSDStation[m_nCurChannelIndex];
    sources.device.pCaptureDevice = pDevice;
    GetResolution(sources.device.nCaptureWidth, sources.device.nCaptureHeight);
    sources.device.nOutputFrameRate = pDevice->GetOutputVideoFrameRate();
    FillEncoderInputParams(sources, m_nCurChannelIndex, pParams);
}

void COneChannelProcess::EncodeAudioFrame(const unsigned char *pBuffer, unsigned long lLength, uint64_t llTimeStampUs)
{
    PFN_AUDIO_FRAME_HOOK pfnHook = m_pfnAudioFrameHook.load();
    if (pfnHook) {
        pfnHook(pBuffer, lLength, llTimeStampUs, m_pAudioFrameHookData.load());
    }
    m_AudioEncoder.StartFaacEnc(const_cast<unsigned char *>(pBuffer), lLength, llTimeStampUs);
}

// Captured PCM goes to the audio encoder as it comes, every block in turn.
// When the input stays silent for AUDIO_MISS_LIMIT polls (about two seconds),
// or there is no audio device at all, silent frames take its place at the
// real-time pace, so that the channel's audio stream (and what waits for it
// downstream) keeps going.
void COneChannelProcess::RunAudioEncoder()
{
    m_AudioEncoder.ResetFaacEnc(m_CurChannelSettingInfo.enuQuality, m_nCurChannelIndex);
    if (!GetAudioDevice()) {
        DIAG_PRINTF("Error: g_pAudioCaptureDeviceVec[m_nCurChannelIndex] is NULL !!!\n");
    }
    static const unsigned char abyMuteFrame[MUTE_FRAME_BYTES] = {};
    int nMissCount = 0;
    std::vector<unsigned char> vecBlock;
    m_MuteClock.Reset();
    while (m_bIsEncoderEnable.load()) {
        CAudioCaptureDevice *pDevice = GetAudioDevice();
        // Read before asking for a block: one taken in from here on ends the
        // wait below at once.
        const uint64_t nSeen = pDevice ? pDevice->GetFrameSignal()->Count() : 0;
        void *pFrame = nullptr;
        ULONG lLength = 0;
        mfxU64 llTimeStamp = 0;
        if (pDevice && pDevice->GetAudioFrame(&pFrame, &lLength, &llTimeStamp)) {
            nMissCount = 0;
            m_MuteClock.EndSpell();
            // The block is copied out and its buffer goes back to the card
            // before the encoder's work: a thread kept off the CPU while it
            // encodes then holds none of the card's buffers.
            const bool bBlock = pFrame && lLength > 0;
            if (bBlock) {
                vecBlock.assign(static_cast<const unsigned char *>(pFrame),
                                static_cast<const unsigned char *>(pFrame) + lLength);
            }
            pDevice->ReleaseAudioFrame();
            if (bBlock) {
                m_AudioEncoder.SetBacklog(pDevice->IsBehind());
                EncodeAudioFrame(vecBlock.data(), vecBlock.size(), llTimeStamp);
            } else {
                DIAG_PRINTF("CH%d audio frame is empty\n", m_nCurChannelIndex + 1);
            }
            continue;
        }
        if (pDevice && nMissCount < AUDIO_MISS_LIMIT) {
            ++nMissCount;
            pDevice->GetFrameSignal()->WaitChange(nSeen, static_cast<int64_t>(AUDIO_MISS_PAUSE_US));
            continue;
        }
        if (!m_MuteClock.IsInSpell()) {
            CVideoCaptureDevice *pVideoDevice = GetVideoDevice();
            m_MuteClock.BeginSpell(NowUs(), pVideoDevice ? pVideoDevice->GetCurVideoTimeStampUs() : 0);
        }
        uint64_t llMuteTimeStamp = 0;
        if (m_MuteClock.TakeDueFrame(NowUs(), &llMuteTimeStamp)) {
            m_AudioEncoder.SetBacklog(false);
            EncodeAudioFrame(abyMuteFrame, MUTE_FRAME_BYTES, llMuteTimeStamp);
            continue;
        }
        const uint64_t llWaitUs = m_MuteClock.GetWaitUs(NowUs());
        // Looking at the device on between silent frames ends the spell as
        // soon as real audio is back.
        const uint64_t llPauseUs = llWaitUs < AUDIO_MISS_PAUSE_US ? llWaitUs : AUDIO_MISS_PAUSE_US;
        if (pDevice) {
            pDevice->GetFrameSignal()->WaitChange(nSeen, static_cast<int64_t>(llPauseUs));
        } else {
            SleepUs(llPauseUs);
        }
    }
    // Stopped: the device keeps no backlog for the next start.
    if (CAudioCaptureDevice *pDevice = GetAudioDevice()) {
        pDevice->StopHandOut();
    }
}
