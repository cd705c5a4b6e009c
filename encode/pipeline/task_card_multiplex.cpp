/*
 * Copies one encoded frame into the channel's transport-stream sample inside the callback given to
 * g_CardMultiplexSink.Write, whose result is returned; a null sample or a frame above
 * VIDEO_SAMPLE_MAX_PAYLOAD writes nothing and gives false.
 */
#include "encode/pipeline/task_card_multiplex.h"

#include "encode/pipeline/task_pool.h"
#include "foundation/sample_sink.h"

#include <cstring>

bool WriteToCardMultiplexPool(const mfxBitstream &bs, tagSample *pTSSample, int nIndex,
                              CKeyFrameRequest *pKeyFrameRequest)
{
    if (nullptr == pTSSample || bs.DataLength > VIDEO_SAMPLE_MAX_PAYLOAD)
        return false;
    return g_CardMultiplexSink.Write([&](CSampleSink &sink) {
        std::memcpy(pTSSample->abySample, bs.Data + bs.DataOffset, bs.DataLength);
        pTSSample->lSampleLength = bs.DataLength;
        pTSSample->lTimeStamp = static_cast<ULONG>(bs.TimeStamp);
        pTSSample->lDecodeTimeStamp = static_cast<ULONG>(bs.DecodeTimeStamp);
        pTSSample->FrameType = bs.FrameType;
        // B frames are passed to WriteSample with this flag false.
        const bool bIPFrame = 0 != (bs.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_P));
        return sink.WriteSample(pTSSample, nIndex, true, bIPFrame, VIDEO_SAMPLE_BUFFER_BYTES, pKeyFrameRequest);
    });
}
