// One channel's audio encoder: captured 16-bit stereo PCM to AAC (ADTS) or MP3,
// each encoded frame handed as a tagSample to the UDP/RTP and HTTP packetisers,
// the RTMP loop buffer and the card multiplex. It follows the capture rate
// (48000 or 44100 Hz) and, from the channel's first encoded video frame on,
// holds the audio back by the gap between the video and the audio, measured
// over the first second of video and lowered whenever a later reading needs
// less; audio captured before that frame is not sent.
#pragma once

#include "encode/audio/pcm_frame_accumulator.h"
#include "foundation/values.h"

#include <lame/lame.h>

#include <atomic>

class CAacFrameEncoder;
class CLoopListBuffer;

typedef void (*PFN_SEND_AUDIO_UDPRTP_CALLBACK)(tagSample *pSample, void *pUserData);

class CAudioEncoder
{
public:
    // Size of the work sample: a 26-byte header and up to 40944 payload bytes.
    static const ULONG AUDIO_SAMPLE_BUFFER_SIZE = 40970;
    static const ULONG AUDIO_SAMPLE_PAYLOAD_SIZE = AUDIO_SAMPLE_BUFFER_SIZE - SAMPLE_HEADER_SIZE;
    // MP3 output room for one 1152-sample frame: LAME asks for 1.25 x samples + 7200 bytes.
    static const int MP3_FRAME_SAMPLES_MAX = 1152;
    static const int MP3_BUFFER_SIZE = MP3_FRAME_SAMPLES_MAX * 5 / 4 + 7200;

    CAudioEncoder();
    ~CAudioEncoder();
    CAudioEncoder(const CAudioEncoder &) = delete;
    CAudioEncoder &operator=(const CAudioEncoder &) = delete;

    // Prepares a channel start on the audio encoder thread: buffers, 48000 Hz,
    // the codec chosen by the global settings (kept until the next start).
    void ResetFaacEnc(QUALITY_ID enuQuality, int nCurIndex);
    // One captured PCM block (interleaved stereo 16-bit) with its capture time
    // stamp in microseconds.
    void StartFaacEnc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp);
    // Whether the blocks given next are a backlog: captured before the newest
    // block there is, given late because the audio thread fell behind. Set
    // against the video frames handed off meanwhile, their capture times read
    // a gap much smaller than the video's lag, so they take no gap reading
    // (the next block given in time does). Off at every start.
    void SetBacklog(bool bBacklog) { m_bBacklog = bBacklog; }
    // Closes the codec opened by the last start; after the audio thread ended.
    void CloseAudioEnc();

    // Removes the oldest sample of the RTMP loop buffer into pSample (a buffer
    // of AUDIO_SAMPLE_BUFFER_SIZE bytes holds any of them); false when empty.
    bool GetSampleBuffer(tagSample *pSample);
    // Creates the RTMP loop buffer unless it exists. The channel calls it
    // before its threads start, so that the RTMP sender can be handed the
    // buffer while the audio thread prepares its start.
    bool CreateRtmpLoopListBuffer(int nCurIndex);
    // The RTMP loop buffer; null until created, kept until destruction.
    CLoopListBuffer *GetRtmpLoopListBuffer() const { return m_pRtmpLoopListBuffer.load(); }
    void ClearAudioBuffer();

    void SetSendUdpRtpCallBack(PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendUdpRtpCB, void *pUserData);
    void SetSendHTTPCallBack(PFN_SEND_AUDIO_UDPRTP_CALLBACK pSendHTTPCB, void *pHTTPUserData);
    void SetSendRtmp(bool bSendRtmp);

    // The global setting bAAC, read afresh; false when the store cannot be had.
    bool IsAACEnc();

    // State for status displays and tests.
    ULONG GetSampleRate() const { return m_lSampleRate; }
    unsigned int GetHoldBackCount() const { return m_nAACBufferCount; }
    bool IsAACRun() const { return m_bAACRun; }

private:
    void InitFaacEnc();
    void InitMP3Enc();
    void DoAACEnc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp);
    void DoMP3Enc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp);

    void OpenCodec();
    void CloseCodec();
    void CloseAACEnc();
    void CloseMP3Enc();
    void CheckSampleRate(unsigned long lBytesRead, unsigned long long lTimeStamp);
    void AlignToFirstVideoFrame(ULONG lFrameTimeUs, ULONG lFrameDurationUs);
    // After the settle time: a reading that needs fewer than the frames held
    // back lowers the hold-back to them.
    void LowerHoldBack(unsigned int nFrames);
    // Whether the audio waits for the run's first video frame.
    bool IsHoldingForVideo() const;
    // Lets the held frames captured before lTimeUs go unsent.
    void DropHeldBefore(ULONG lTimeUs);
    void QueueSample(const BYTE *pData, ULONG lLength, ULONG lTimeUs, ULONG lFrameDurationUs);
    void DispatchSample(PSAMPLE pSample);
    // Hand-off to the card multiplex's audio pool of this channel, when the
    // card has that output and it is switched on.
    void WriteToCardMultiplexPool(PSAMPLE pSample);
    // A new gap measurement from the next encoded video frame on.
    void RestartGapMeasurement();
    void ClearFirstVideoTime();
    bool HasChannel() const { return m_nCurIndex >= 0 && m_nCurIndex < AUDIO_DEVICE_NUM; }

    ULONG m_lSampleRate;
    ULONG m_lMaxOutputBytes;
    PBYTE m_pbAACBuffer;
    CAacFrameEncoder *m_pEncoderHander;
    lame_global_flags *m_pLame;
    int m_nOneFrameSampleCount;
    int m_nChannel;
    int m_nOutSampleRate;
    BYTE m_abyMp3Buffer[MP3_BUFFER_SIZE];
    CPcmFrameAccumulator m_PcmAccumulator;
    std::atomic<CLoopListBuffer *> m_pRtmpLoopListBuffer;
    std::atomic<PFN_SEND_AUDIO_UDPRTP_CALLBACK> m_pSendUdpRtpCB;
    std::atomic<void *> m_pUserData;
    ULONG m_llLastTimeStamp;
    QUALITY_ID m_enuQuality;
    int m_nCurIndex;
    std::atomic<bool> m_bSendRtmp;
    std::atomic<PFN_SEND_AUDIO_UDPRTP_CALLBACK> m_pSendHTTPCB;
    std::atomic<void *> m_pHTTPUserData;
    int m_nChangedCount;
    PSAMPLE m_pSample;
    CLoopListBuffer *m_pLoopListBuffer;
    bool m_bDoFirstAACVideoEncode;
    unsigned int m_nAACBufferCount;
    // Gap measurement in progress: end of its settle time (0 = no reading
    // yet) and the smallest reading so far, microseconds.
    ULONG m_lSettleEndUs;
    ULONG m_lMinGapUs;
    // Codec of the current run, read once per start.
    bool m_bAACRun;
    bool m_bBacklog;
};
