// Where the encoders hand their encoded samples to a part above them (the
// card multiplex) without knowing it: the part implements CSampleSink and
// attaches itself to a CSampleSinkSlot for as long as it exists.
#pragma once

#include "foundation/values.h"

#include <shared_mutex>

class CKeyFrameRequest;

class CSampleSink
{
  public:
    virtual ~CSampleSink() = default;

    // Whether samples are wanted now; a writer asks first and saves itself
    // the preparation of a sample nobody takes.
    virtual bool IsTakingSamples() = 0;
    // Takes one encoded sample of channel index nChannel (0..7): video, with
    // bKeyOrPredicted for I and P frames, or audio. lSampleBufferBytes is the
    // size of the writer's sample buffer, header included. The sample is only
    // read. pKeyFrameRequest is where the sink may ask the writing encoder
    // for a key frame (null: nowhere). False when nothing was taken.
    virtual bool WriteSample(const tagSample *pSample, int nChannel, bool bVideo, bool bKeyOrPredicted,
                             ULONG lSampleBufferBytes, CKeyFrameRequest *pKeyFrameRequest) = 0;
    // A new run of channel index nChannel begins: what it writes from now on
    // starts its stream afresh.
    virtual void StartChannelRun(int nChannel) = 0;
};

// The one sink the encoders write to, attached and detached by its owner on
// any thread while the encoders write.
class CSampleSinkSlot
{
  public:
    // pSink takes the samples from now on (null: nobody). Returns once every
    // write that was going to the previous sink has ended, so its owner may
    // delete it then.
    void Attach(CSampleSink *pSink);
    bool IsAttached(const CSampleSink *pSink);

    // Runs fn(sink) while a sink is attached, which stays attached until fn
    // returns; false when there is none.
    template <typename Fn> bool Use(Fn fn)
    {
        std::shared_lock<std::shared_mutex> lock(m_Mutex);
        return nullptr != m_pSink && fn(*m_pSink);
    }
    // The same, only while the sink takes samples.
    template <typename Writer> bool Write(Writer writer)
    {
        return Use([&](CSampleSink &sink) { return sink.IsTakingSamples() && writer(sink); });
    }

  private:
    std::shared_mutex m_Mutex;
    CSampleSink *m_pSink = nullptr;
};

// The input of the card multiplex, fed by every channel's video and audio
// encoder.
extern CSampleSinkSlot g_CardMultiplexSink;
