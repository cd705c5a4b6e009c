// The two codecs of CAudioEncoder: AAC one 1024-sample frame per captured
// block, MP3 in 1152-sample frames collected from the captured blocks.
#include "encode/audio/audio_encoder.h"

#include "encode/audio/aac_frame_encoder.h"
#include "encode/audio/audio_timing.h"
#include "foundation/diag.h"

#include <algorithm>
#include <cstdio>

namespace {

// AAC rate per channel: the Mobile level gets half.
const int AAC_BITRATE_PER_CHANNEL = 64000;
const int AAC_MOBILE_BITRATE_PER_CHANNEL = 32000;
const int MP3_BITRATE_KBPS = 128;
const int MP3_QUALITY = 2;

} // namespace

// Which codec opens depends on m_bAACRun, which is set once per start, and both use m_lSampleRate
// as it is at the call. CheckSampleRate therefore stores the new rate before it calls this.
void CAudioEncoder::OpenCodec()
{
    // A codec left open (no close since the last start) is opened afresh.
    CloseCodec();
    if (m_bAACRun)
        InitFaacEnc();
    else
        InitMP3Enc();
}

// Both closes run whichever codec is active, so a codec left from an earlier run never stays open.
// Each close accepts an encoder that was never opened.
void CAudioEncoder::CloseCodec()
{
    CloseAACEnc();
    CloseMP3Enc();
}

// OpenCodec has just closed everything, so the encoder is created here. For example, stereo at the
// MOBILE level asks Open for 32000 bit/s per channel. If Open fails, the encoder and buffer stay
// null and DoAACEnc drops every block until the next rate change or start.
void CAudioEncoder::InitFaacEnc()
{
    if (nullptr == m_pEncoderHander) {
        m_pEncoderHander = new CAacFrameEncoder;
        const int nBitRatePerChannel = MOBILE == m_enuQuality ? AAC_MOBILE_BITRATE_PER_CHANNEL : AAC_BITRATE_PER_CHANNEL;
        if (!m_pEncoderHander->Open(m_lSampleRate, m_nChannel, nBitRatePerChannel)) {
            DIAG_PRINTF("%s:%d   Error:Failed to open the AAC encoder at %lu Hz\n", __FILE__, __LINE__, m_lSampleRate);
            CloseAACEnc();
            return;
        }
        m_lMaxOutputBytes = m_pEncoderHander->GetMaxOutputBytes();
    }
    // The buffer is sized by the encoder's largest frame, and that same size limits Encode. A
    // frame larger than this makes Encode return a negative value instead of overrunning the
    // buffer.
    if (nullptr == m_pbAACBuffer)
        m_pbAACBuffer = new BYTE[m_lMaxOutputBytes];
}

void CAudioEncoder::CloseAACEnc()
{
    delete m_pEncoderHander;
    m_pEncoderHander = nullptr;
    delete[] m_pbAACBuffer;
    m_pbAACBuffer = nullptr;
    m_lMaxOutputBytes = 0;
}

void CAudioEncoder::InitMP3Enc()
{
    if (nullptr == m_pLame)
        m_pLame = lame_init();
    // A null handle makes DoMP3Enc return at once, so captured blocks are dropped until the codec
    // is opened again.
    if (nullptr == m_pLame) {
        DIAG_PRINTF("%s:%d   Error:Failed to call lame_init()\n", __FILE__, __LINE__);
        return;
    }
    lame_set_num_channels(m_pLame, 2);
    lame_set_in_samplerate(m_pLame, int(m_lSampleRate));
    // With the bit reservoir off, no MP3 frame borrows bits from an earlier one. Each queued
    // sample is therefore complete on its own.
    lame_set_disable_reservoir(m_pLame, 1);
    lame_set_brate(m_pLame, MP3_BITRATE_KBPS);
    lame_set_mode(m_pLame, STEREO);
    lame_set_quality(m_pLame, MP3_QUALITY);
    // The output rate starts at 48000 from construction and is kept from LAME's answer. A 44100 Hz
    // capture is therefore resampled by LAME rather than changing the output rate.
    lame_set_out_samplerate(m_pLame, m_nOutSampleRate);
    if (lame_init_params(m_pLame) < 0) {
        DIAG_PRINTF("%s:%d   Error:Failed to call lame_init_params() at %lu Hz\n", __FILE__, __LINE__, m_lSampleRate);
        CloseMP3Enc();
        return;
    }
    // LAME's frame size also sets the accumulator's frame. For example, 1152 samples × 2 channels
    // × 2 bytes gives 4608 bytes.
    m_nOneFrameSampleCount = lame_get_framesize(m_pLame);
    m_nChannel = lame_get_num_channels(m_pLame);
    m_nOutSampleRate = lame_get_out_samplerate(m_pLame);
    std::printf("m_lSampleRate = %lu  %d  %d %d \n", m_lSampleRate, m_nOneFrameSampleCount, m_nChannel,
                m_nOutSampleRate);

    // The cap matches m_abyMp3Buffer, which has room only for frames of up to
    // MP3_FRAME_SAMPLES_MAX samples.
    if (m_nOneFrameSampleCount <= 0 || m_nOneFrameSampleCount > MP3_FRAME_SAMPLES_MAX ||
        !m_PcmAccumulator.SetFrameBytes(m_nOneFrameSampleCount * m_nChannel * 2)) {
        DIAG_PRINTF("%s:%d   Error: MP3 frame of %d samples not supported\n", __FILE__, __LINE__,
                    m_nOneFrameSampleCount);
        CloseMP3Enc();
    }
}

void CAudioEncoder::CloseMP3Enc()
{
    if (nullptr != m_pLame)
        lame_close(m_pLame);
    m_pLame = nullptr;
}

void CAudioEncoder::DoAACEnc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp)
{
    if (nullptr == m_pEncoderHander || nullptr == m_pbAACBuffer || nullptr == m_pSample ||
        nullptr == m_pLoopListBuffer)
        return;

    const ULONG lFrameDurationUs = GetFrameDurationUs(CAacFrameEncoder::AAC_FRAME_SAMPLES, m_lSampleRate);
    const ULONG lSampleFrameBytes = ULONG(m_nChannel) * 2;
    // Example: a 5000-byte stereo block is 1250 samples. Encode gets 1024 samples, then 226
    // samples padded with silence.
    const ULONG lSamples = lBytesRead / lSampleFrameBytes;
    // The capture card delivers one AAC frame per block; a longer block is
    // encoded frame by frame, a shorter one (or a short tail) padded with silence.
    for (ULONG lDone = 0, lFrame = 0; lDone < lSamples; lDone += CAacFrameEncoder::AAC_FRAME_SAMPLES, ++lFrame) {
        const int nSamples = int(std::min<ULONG>(CAacFrameEncoder::AAC_FRAME_SAMPLES, lSamples - lDone));
        const int nBytes =
            m_pEncoderHander->Encode(pBuffer + lDone * lSampleFrameBytes, nSamples, m_pbAACBuffer, m_lMaxOutputBytes);
        // The frame index still advances on 0 or failure, so later frames of the block keep their
        // time offset.
        if (nBytes <= 0)
            continue;
        // Like any AAC encoder with look-ahead, the frame handed out belongs to
        // earlier input; it is stamped with the capture time of this block.
        const ULONG lFrameTimeUs = lTimeStamp + lFrame * lFrameDurationUs;
        // Alignment runs first so the hold-back count and the samples dropped before the video
        // frame are settled before this sample is queued.
        AlignToFirstVideoFrame(lFrameTimeUs, lFrameDurationUs);
        QueueSample(m_pbAACBuffer, ULONG(nBytes), lFrameTimeUs, lFrameDurationUs);
    }
}

void CAudioEncoder::DoMP3Enc(unsigned char *pBuffer, unsigned long lBytesRead, unsigned long long lTimeStamp)
{
    if (nullptr == m_pLame || nullptr == m_pSample || nullptr == m_pLoopListBuffer || 0 == m_lSampleRate)
        return;

    const ULONG lSampleFrameBytes = ULONG(m_nChannel) * 2;
    // Example: 4099 stereo bytes become 4096; the partial sample is discarded.
    const ULONG lBytes = lBytesRead - lBytesRead % lSampleFrameBytes;
    const ULONG lFrameDurationUs = GetFrameDurationUs(ULONG(m_nOneFrameSampleCount), m_lSampleRate);
    // The first frame completed by this block began with the bytes already waiting.
    const ULONG lWaitingUs =
        GetFrameDurationUs(ULONG(m_PcmAccumulator.GetWaitingBytes()) / lSampleFrameBytes, m_lSampleRate);
    // Capture times near zero clamp to 0 instead of wrapping below it.
    const ULONG lFirstFrameTimeUs = lTimeStamp > lWaitingUs ? lTimeStamp - lWaitingUs : 0;

    ULONG lFrame = 0;
    for (ULONG lDone = 0; lDone < lBytes;) {
        // Append may take only part of the block. The ready frames are then encoded and the rest
        // appended on the next pass. Zero taken ends the loop, which would otherwise never finish.
        const ULONG lTaken = m_PcmAccumulator.Append(pBuffer + lDone, lBytes - lDone);
        if (0 == lTaken)
            break;
        lDone += lTaken;
        for (const BYTE *pFrame = m_PcmAccumulator.NextFrame(); nullptr != pFrame;
             pFrame = m_PcmAccumulator.NextFrame(), ++lFrame) {
            const int nBytes = lame_encode_buffer_interleaved(
                m_pLame, reinterpret_cast<short *>(const_cast<BYTE *>(pFrame)), m_nOneFrameSampleCount,
                m_abyMp3Buffer, MP3_BUFFER_SIZE);
            // lFrame still counts a frame that LAME returns as empty, so the stamps of later
            // frames stay in step with the input.
            if (nBytes <= 0)
                continue;
            const ULONG lFrameTimeUs = lFirstFrameTimeUs + lFrame * lFrameDurationUs;
            AlignToFirstVideoFrame(lFrameTimeUs, lFrameDurationUs);
            QueueSample(m_abyMp3Buffer, ULONG(nBytes), lFrameTimeUs, lFrameDurationUs);
        }
        m_PcmAccumulator.Compact();
    }
}
