// AAC LC encoder for captured 16-bit stereo PCM, one 1024-sample frame per
// call, each encoded frame handed out with its ADTS header. It wraps
// libavcodec's native AAC encoder.
#pragma once

#include "foundation/values.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CAacFrameEncoder
{
public:
    // Samples per channel of one AAC frame.
    static const int AAC_FRAME_SAMPLES = 1024;

    CAacFrameEncoder();
    ~CAacFrameEncoder();
    CAacFrameEncoder(const CAacFrameEncoder &) = delete;
    CAacFrameEncoder &operator=(const CAacFrameEncoder &) = delete;

    // Opens the encoder at lSampleRate Hz for nChannels interleaved channels
    // at nBitRatePerChannel bit/s per channel (MPEG-4 LC). Closes a previous
    // opening first. False when the codec cannot be opened.
    bool Open(ULONG lSampleRate, int nChannels, int nBitRatePerChannel);
    void Close();
    bool IsOpen() const { return nullptr != m_pCodecContext; }

    // The largest frame Encode can write, header included.
    ULONG GetMaxOutputBytes() const;

    // Encodes nSamples (at most AAC_FRAME_SAMPLES; a shorter block is padded
    // with silence) interleaved 16-bit samples per channel. When the encoder
    // hands out a frame, writes it with its ADTS header to pOutput and returns
    // its size; 0 while the encoder is still filling its look-ahead; negative
    // on failure or when the frame does not fit into lOutputSize bytes.
    int Encode(const BYTE *pPcm, int nSamples, PBYTE pOutput, ULONG lOutputSize);

    ULONG GetSampleRate() const { return m_lSampleRate; }
    long GetBitRate() const { return m_lBitRate; }

private:
    bool FillFrame(const BYTE *pPcm, int nSamples);

    AVCodecContext *m_pCodecContext;
    AVFrame *m_pFrame;
    AVPacket *m_pPacket;
    ULONG m_lSampleRate;
    int m_nChannels;
    long m_lBitRate;
    int64_t m_llNextPts;
};
