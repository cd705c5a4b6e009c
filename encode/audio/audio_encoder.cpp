#include "encode/audio/audio_encoder.h"

#include "encode/audio/aac_frame_encoder.h"
#include "encode/audio/audio_timing.h"
#include "foundation/diag.h"
#include "foundation/loop_list_buffer.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/sample_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Loop buffers print their channel as index + 8 to tell them from the video's.
const int AUDIO_BUFFER_INDEX_OFFSET = 8;
// Disagreeing rate readings that switch the codec to the new rate.
const int SAMPLE_RATE_CHANGE_READINGS = 10;
const ULONG DEFAULT_SAMPLE_RATE = 48000;

} // namespace

CAudioEncoder::CAudioEncoder()
    : m_lSampleRate(0), m_lMaxOutputBytes(0), m_pbAACBuffer(nullptr), m_pEncoderHander(nullptr), m_pLame(nullptr),
      m_nOneFrameSampleCount(MP3_FRAME_SAMPLES_MAX), m_nChannel(2), m_nOutSampleRate(48000), m_abyMp3Buffer{},
      m_pRtmpLoopListBuffer(nullptr), m_pSendUdpRtpCB(nullptr), m_pUserData(nullptr), m_llLastTimeStamp(0),
      m_enuQuality(EXCELLENT), m_nCurIndex(0), m_bSendRtmp(false), m_pSendHTTPCB(nullptr), m_pHTTPUserData(nullptr),
      m_nChangedCount(0), m_pSample(nullptr), m_pLoopListBuffer(nullptr), m_bDoFirstAACVideoEncode(true),
      m_nAACBufferCount(0), m_lSettleEndUs(0), m_lMinGapUs(0), m_bAACRun(true), m_bBacklog(false)
{
}

CAudioEncoder::~CAudioEncoder()
{
    delete m_pRtmpLoopListBuffer.exchange(nullptr);
    std::free(m_pSample);
    m_pSample = nullptr;
    delete m_pLoopListBuffer;
    m_pLoopListBuffer = nullptr;
    CloseCodec();
    ClearFirstVideoTime();
}

void CAudioEncoder::ResetFaacEnc(QUALITY_ID enuQuality, int nCurIndex)
{

    m_enuQuality = enuQuality;
    m_nCurIndex = nCurIndex;
    if (!HasChannel()) {
        DIAG_PRINTF("%s:%d   Error: audio encoder channel index %d out of range\n", __FILE__, __LINE__, nCurIndex);
        CloseCodec();
        return;
    }

    CreateRtmpLoopListBuffer(nCurIndex);
    if (nullptr == m_pSample)
        m_pSample = static_cast<PSAMPLE>(std::calloc(1, AUDIO_SAMPLE_BUFFER_SIZE));
    if (nullptr == m_pLoopListBuffer) {
        m_pLoopListBuffer = new CLoopListBuffer(NLOOPBUF_SIZE);
        m_pLoopListBuffer->SetIndex(nCurIndex + AUDIO_BUFFER_INDEX_OFFSET);
    } else {
        // Audio held back in the previous run carries its old time stamps.
        m_pLoopListBuffer->ClearBuffer();
    }
    m_PcmAccumulator.Clear();
    // Gap readings of an unfinished measurement belong to the previous run.
    m_lSettleEndUs = 0;
    m_bBacklog = false;

    m_lSampleRate = DEFAULT_SAMPLE_RATE;
    m_llLastTimeStamp = 0;
    // A running channel keeps the codec it was started with.
    m_bAACRun = IsAACEnc();
    OpenCodec();
}

bool CAudioEncoder::CreateRtmpLoopListBuffer(int nCurIndex)
{
    if (nullptr != m_pRtmpLoopListBuffer.load())
        return true;
    CLoopListBuffer *pRtmpBuffer = new (std::nothrow) CLoopListBuffer(NLOOPBUF_SIZE);
    if (nullptr == pRtmpBuffer)
        return false;
    pRtmpBuffer->SetIndex(nCurIndex + AUDIO_BUFFER_INDEX_OFFSET);
    CLoopListBuffer *pNone = nullptr;
    if (!m_pRtmpLoopListBuffer.compare_exchange_strong(pNone, pRtmpBuffer))
        delete pRtmpBuffer; // another thread was first
    return true;
}

void CAudioEncoder::StartFaacEnc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp)
{
    if (nullptr == pBuffer || 0 == lBytesRead)
        return;
    if (0 == m_llLastTimeStamp) {
        m_llLastTimeStamp = lTimeStamp;
        return;
    }
    if (lTimeStamp == m_llLastTimeStamp)
        return;

    CheckSampleRate(lBytesRead, lTimeStamp);

    if (m_bAACRun)
        DoAACEnc(pBuffer, lBytesRead, lTimeStamp);
    else
        DoMP3Enc(pBuffer, lBytesRead, lTimeStamp);
}

void CAudioEncoder::CheckSampleRate(unsigned long lBytesRead, unsigned long long lTimeStamp)
{
    // A time stamp earlier than the previous one reads as no rate.
    const ULONG lGapUs = lTimeStamp > m_llLastTimeStamp ? lTimeStamp - m_llLastTimeStamp : 0;
    m_llLastTimeStamp = lTimeStamp;
    const ULONG lRate = ReadSampleRate(lBytesRead, lGapUs);
    if (0 == lRate || lRate == m_lSampleRate)
        return;
    if (++m_nChangedCount < SAMPLE_RATE_CHANGE_READINGS)
        return;

    DIAG_PRINTF("ch%d  audio changed samplerate %lu -> %lu\n", m_nCurIndex + 1, m_lSampleRate, lRate);
    CloseCodec();
    m_nChangedCount = 0;
    RestartGapMeasurement();
    m_lSampleRate = lRate;
    OpenCodec();
}

void CAudioEncoder::CloseAudioEnc()
{
    CloseCodec();
    m_lSampleRate = 0;
    m_nChangedCount = 0;
    RestartGapMeasurement();
}

void CAudioEncoder::RestartGapMeasurement()
{
    m_bDoFirstAACVideoEncode = true;
    m_lSettleEndUs = 0;
    ClearFirstVideoTime();
    if (HasChannel())
        g_bPCRDelaySettled[m_nCurIndex].store(false);
}

void CAudioEncoder::ClearFirstVideoTime()
{
    if (HasChannel())
        g_VFirstEncodeTimeUs[m_nCurIndex].store(0);
}

bool CAudioEncoder::GetSampleBuffer(tagSample *pSample)
{
    CLoopListBuffer *pRtmpBuffer = m_pRtmpLoopListBuffer.load();
    if (nullptr == pRtmpBuffer || nullptr == pSample)
        return false;
    return pRtmpBuffer->Get(pSample, true);
}

void CAudioEncoder::ClearAudioBuffer()
{
    CLoopListBuffer *pRtmpBuffer = m_pRtmpLoopListBuffer.load();
    if (nullptr != pRtmpBuffer)
        pRtmpBuffer->ClearBuffer();
}

void CAudioEncoder::SetSendUdpRtpCallBack(PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendUdpRtpCB, void *pUserData)
{
    // The argument first: the audio thread reads the callback, then its argument.
    m_pUserData.store(pUserData);
    m_pSendUdpRtpCB.store(pSendUdpRtpCB);
}

void CAudioEncoder::SetSendHTTPCallBack(PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendHTTPCB, void *pHTTPUserData)
{
    m_pHTTPUserData.store(pHTTPUserData);
    m_pSendHTTPCB.store(pSendHTTPCB);
}

void CAudioEncoder::SetSendRtmp(bool bSendRtmp)
{
    m_bSendRtmp.store(bSendRtmp);
}

bool CAudioEncoder::IsAACEnc()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    return GetGlobalSettingCopy(&globalSettingInfo) && globalSettingInfo.bAAC;
}

// The gap is read against every video frame handed off, for the whole run:
// each reading clears the channel's entry, so that the video hand-off stores
// the next frame's time.
//
// Until the first reading the audio is held (at most the largest gap's worth):
// at that reading what was captured before the video frame is let go and the
// rest is held back by the gap, so the audio starts with the first video
// frame. During the settle time that begins with it that first gap holds, and
// the smallest reading is kept, since the first frames of a run leave the
// encoder late; when it is over the hold-back settles on the smallest one,
// and what is held beyond it leaves at once.
//
// The readings of a busy settle time can all be far larger than what the
// video needs once the load has gone. So after it, any reading that needs
// fewer frames lowers the hold-back, and what it holds beyond them leaves at
// once, in order. It never rises again during the run: a rise would stop the
// audio for that long and send the rest late against the program clocks the
// outputs already run on, while audio that comes early waits in every output
// for the video of its time. The card multiplex keeps the delay of the
// settle time (its time stamps carry it, and must not step back).
//
// A backlog that the audio thread works off takes no reading: its capture
// times lie before the video frames handed off meanwhile.
void CAudioEncoder::AlignToFirstVideoFrame(ULONG lFrameTimeUs, ULONG lFrameDurationUs)
{
    if (!HasChannel())
        return;
    // A backlog's frames leave the video's entry for the next frame in time.
    const ULONG lVideoTimeUs = m_bBacklog ? 0 : g_VFirstEncodeTimeUs[m_nCurIndex].exchange(0);
    if (!m_bDoFirstAACVideoEncode) {
        if (0 != lVideoTimeUs)
            LowerHoldBack(GetHoldBackFrames(GetAudioVideoGapUs(lFrameTimeUs, lVideoTimeUs), lFrameDurationUs));
        return;
    }
    if (0 != lVideoTimeUs) {
        const ULONG lReadingUs = GetAudioVideoGapUs(lFrameTimeUs, lVideoTimeUs);
        if (0 == m_lSettleEndUs) {
            DropHeldBefore(lVideoTimeUs - std::min(lVideoTimeUs, lFrameDurationUs / 2));
            m_nAACBufferCount = GetHoldBackFrames(lReadingUs, lFrameDurationUs);
            m_lSettleEndUs = GetSettleEndUs(lFrameTimeUs);
            m_lMinGapUs = lReadingUs;
        } else if (lReadingUs < m_lMinGapUs) {
            m_lMinGapUs = lReadingUs;
        }
    }
    if (0 == m_lSettleEndUs || lFrameTimeUs < m_lSettleEndUs)
        return;

    m_bDoFirstAACVideoEncode = false;
    m_lSettleEndUs = 0;
    g_PCRDelayTimeUs[m_nCurIndex].store(m_lMinGapUs);
    g_bPCRDelaySettled[m_nCurIndex].store(true);
    m_nAACBufferCount = GetHoldBackFrames(m_lMinGapUs, lFrameDurationUs);
    std::printf("ch%d  audio delay %lu packet (pcr delay:%lums) \n", m_nCurIndex + 1,
                static_cast<unsigned long>(m_nAACBufferCount), static_cast<unsigned long>(m_lMinGapUs / 1000));
}

void CAudioEncoder::LowerHoldBack(unsigned int nFrames)
{
    if (nFrames >= m_nAACBufferCount)
        return;
    DIAG_PRINTF("ch%d  audio delay %u -> %u packet\n", m_nCurIndex + 1, m_nAACBufferCount, nFrames);
    m_nAACBufferCount = nFrames;
}

bool CAudioEncoder::IsHoldingForVideo() const
{
    return m_bDoFirstAACVideoEncode && 0 == m_lSettleEndUs;
}

void CAudioEncoder::DropHeldBefore(ULONG lTimeUs)
{
    const ULONG lStamp = lTimeUs * 90 / 1000;
    while (m_pLoopListBuffer->Get(m_pSample, false) && m_pSample->lTimeStamp < lStamp)
        m_pLoopListBuffer->Get(m_pSample, true);
}

void CAudioEncoder::QueueSample(const BYTE *pData, ULONG lLength, ULONG lTimeUs, ULONG lFrameDurationUs)
{
    if (0 == lLength)
        return;
    if (lLength > AUDIO_SAMPLE_PAYLOAD_SIZE) {
        DIAG_PRINTF("%s:%d   Error: ch%d audio frame of %lu bytes exceeds the sample buffer\n", __FILE__, __LINE__,
                    m_nCurIndex + 1, lLength);
        return;
    }
    m_pSample->lSampleLength = lLength;
    m_pSample->lTimeStamp = lTimeUs * 90 / 1000;
    m_pSample->lDecodeTimeStamp = 0;
    m_pSample->FrameType = 0;
    std::memcpy(m_pSample->abySample, pData, lLength);

    m_pLoopListBuffer->Write(m_pSample);
    if (IsHoldingForVideo()) {
        // Older than any first video frame can be: never sent.
        const int nMaxHeld = static_cast<int>(GetHoldBackFrames(AUDIO_HOLD_FOR_VIDEO_US, lFrameDurationUs)) + 1;
        while (m_pLoopListBuffer->GetSampleCount() > nMaxHeld && m_pLoopListBuffer->Get(m_pSample, true)) {
        }
        return;
    }
    while (m_pLoopListBuffer->GetSampleCount() > static_cast<int>(m_nAACBufferCount) &&
           m_pLoopListBuffer->Get(m_pSample, true))
        DispatchSample(m_pSample);
}

void CAudioEncoder::DispatchSample(PSAMPLE pSample)
{
    const PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendUdpRtpCB = m_pSendUdpRtpCB.load();
    if (nullptr != pSendUdpRtpCB)
        pSendUdpRtpCB(pSample, m_pUserData.load());

    const PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendHTTPCB = m_pSendHTTPCB.load();
    void *pHTTPUserData = m_pHTTPUserData.load();
    if (nullptr != pSendHTTPCB && nullptr != pHTTPUserData)
        pSendHTTPCB(pSample, pHTTPUserData);

    CLoopListBuffer *pRtmpBuffer = m_pRtmpLoopListBuffer.load();
    if (nullptr != pRtmpBuffer && m_bSendRtmp.load())
        pRtmpBuffer->Write(pSample);

    WriteToCardMultiplexPool(pSample);
}

void CAudioEncoder::WriteToCardMultiplexPool(PSAMPLE pSample)
{
    if (!HasChannel())
        return;
    g_CardMultiplexSink.Write([&](CSampleSink &sink) {
        return sink.WriteSample(pSample, m_nCurIndex, false, false, AUDIO_SAMPLE_BUFFER_SIZE, nullptr);
    });
}
