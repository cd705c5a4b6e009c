/*
 * Encodes interleaved 16-bit PCM into AAC-LC frames with libavcodec's aac encoder, returning each
 * frame behind an ADTS header. Open validates the format, configures and opens the codec, and
 * allocates one reusable planar float frame and one packet. Encode converts a block into that
 * frame through FillFrame, sends it and takes at most one packet back. Close drains and frees
 * everything; it runs from both Open and the destructor, so an object can be reopened with another
 * format.
 */
#include "encode/audio/aac_frame_encoder.h"

#include "encode/audio/adts_header.h"
#include "foundation/diag.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <cstring>

CAacFrameEncoder::CAacFrameEncoder()
    : m_pCodecContext(nullptr), m_pFrame(nullptr), m_pPacket(nullptr), m_lSampleRate(0), m_nChannels(0),
      m_lBitRate(0), m_llNextPts(0)
{
}

CAacFrameEncoder::~CAacFrameEncoder()
{
    Close();
}

bool CAacFrameEncoder::Open(ULONG lSampleRate, int nChannels, int nBitRatePerChannel)
{
    // Closing first lets Open reset a running encoder, and every failure below also ends in Close,
    // which leaves the object unopened.
    Close();
    if (GetAdtsSampleRateIndex(lSampleRate) < 0 || nChannels < 1 || nChannels > 2 || nBitRatePerChannel <= 0)
        return false;

    const AVCodec *pCodec = avcodec_find_encoder_by_name("aac");
    if (nullptr == pCodec)
        return false;
    m_pCodecContext = avcodec_alloc_context3(pCodec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (nullptr == m_pCodecContext || nullptr == m_pFrame || nullptr == m_pPacket) {
        Close();
        return false;
    }

    m_pCodecContext->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_pCodecContext->sample_rate = int(lSampleRate);
    av_channel_layout_default(&m_pCodecContext->ch_layout, nChannels);
    // The rate is per channel: for example, 64000 with 2 channels asks for 128000 bit/s.
    m_pCodecContext->bit_rate = int64_t(nBitRatePerChannel) * nChannels;
    m_pCodecContext->profile = FF_PROFILE_AAC_LOW;
    m_pCodecContext->time_base = AVRational{1, int(lSampleRate)};
    // FillFrame always supplies AAC_FRAME_SAMPLES samples per frame, so a codec that wants another
    // frame size is refused.
    if (avcodec_open2(m_pCodecContext, pCodec, nullptr) < 0 || m_pCodecContext->frame_size != AAC_FRAME_SAMPLES) {
        Close();
        return false;
    }

    // One planar float frame, allocated once; each Encode converts into it.
    m_pFrame->format = AV_SAMPLE_FMT_FLTP;
    m_pFrame->nb_samples = AAC_FRAME_SAMPLES;
    m_pFrame->sample_rate = int(lSampleRate);
    if (av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodecContext->ch_layout) < 0 ||
        av_frame_get_buffer(m_pFrame, 0) < 0) {
        Close();
        return false;
    }

    m_lSampleRate = lSampleRate;
    m_nChannels = nChannels;
    m_lBitRate = long(m_pCodecContext->bit_rate);
    m_llNextPts = 0;
    return true;
}

void CAacFrameEncoder::Close()
{
    if (nullptr != m_pCodecContext && nullptr != m_pPacket) {
        // Drain the look-ahead so the codec closes empty; the tail is not sent.
        if (avcodec_send_frame(m_pCodecContext, nullptr) >= 0) {
            while (avcodec_receive_packet(m_pCodecContext, m_pPacket) >= 0)
                av_packet_unref(m_pPacket);
        }
    }
    // The libav free functions accept null and reset the pointers, so Close also works on an
    // unopened or half-opened object.
    avcodec_free_context(&m_pCodecContext);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    m_lSampleRate = 0;
    m_nChannels = 0;
    m_lBitRate = 0;
    m_llNextPts = 0;
}

ULONG CAacFrameEncoder::GetMaxOutputBytes() const
{
    return ADTS_MAX_FRAME_BYTES;
}

bool CAacFrameEncoder::FillFrame(const BYTE *pPcm, int nSamples)
{
    // The encoder releases its reference once it has taken the samples, so
    // this normally finds the frame writable and allocates nothing.
    if (av_frame_make_writable(m_pFrame) < 0)
        return false;
    // Samples are interleaved (left, right, left, ...), and memcpy reads each one without assuming
    // the bytes are aligned for int16_t.
    const int16_t *pSamples = reinterpret_cast<const int16_t *>(pPcm);
    for (int nChannel = 0; nChannel < m_nChannels; ++nChannel) {
        float *pPlane = reinterpret_cast<float *>(m_pFrame->data[nChannel]);
        for (int i = 0; i < nSamples; ++i) {
            int16_t nValue;
            std::memcpy(&nValue, pSamples + i * m_nChannels + nChannel, sizeof(nValue));
            // Dividing by 32768 maps -32768 to -1.0 and 32767 to about 0.99997.
            pPlane[i] = float(nValue) / 32768.0f;
        }
        // A short block is padded with silence, yet the time stamp still advances by a whole
        // frame.
        for (int i = nSamples; i < AAC_FRAME_SAMPLES; ++i)
            pPlane[i] = 0.0f;
    }
    m_pFrame->pts = m_llNextPts;
    m_llNextPts += AAC_FRAME_SAMPLES;
    return true;
}

int CAacFrameEncoder::Encode(const BYTE *pPcm, int nSamples, PBYTE pOutput, ULONG lOutputSize)
{
    if (!IsOpen() || nullptr == pPcm || nullptr == pOutput || nSamples <= 0 || nSamples > AAC_FRAME_SAMPLES)
        return -1;
    if (!FillFrame(pPcm, nSamples))
        return -1;

    int nResult = avcodec_send_frame(m_pCodecContext, m_pFrame);
    if (nResult < 0)
        return -1;
    nResult = avcodec_receive_packet(m_pCodecContext, m_pPacket);
    // EAGAIN means the codec is still filling its look-ahead, so the first calls return 0 bytes
    // and the output trails the input.
    if (AVERROR(EAGAIN) == nResult)
        return 0;
    if (nResult < 0)
        return -1;

    int nFrameBytes = -1;
    const ULONG lFrameBytes = ULONG(m_pPacket->size) + ADTS_HEADER_SIZE;
    // If the output is too small or the header cannot be written, the packet is still released and
    // -1 returned, so that frame is lost.
    if (lFrameBytes <= lOutputSize && WriteAdtsHeader(pOutput, m_lSampleRate, m_nChannels, m_pPacket->size)) {
        std::memcpy(pOutput + ADTS_HEADER_SIZE, m_pPacket->data, size_t(m_pPacket->size));
        nFrameBytes = int(lFrameBytes);
    } else {
        DIAG_PRINTF("%s:%d   Error: AAC frame of %d bytes does not fit the output (%lu bytes)\n", __FILE__,
                    __LINE__, m_pPacket->size, lOutputSize);
    }
    av_packet_unref(m_pPacket);
    return nFrameBytes;
}
