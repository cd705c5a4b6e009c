// The 30-slot ring between a channel's frame-acquisition thread (writer) and
// its video encoder thread (reader). The writer never waits for the reader;
// the reader waits until the slot at its position is new or the stop flag is
// set. The stop flag is set under the ring's mutex and every waiter is woken,
// so neither a lost nor a spurious wake-up can hang or end the reader.
#pragma once

#include "foundation/values.h"

#include <mfxdefs.h>

#include <pthread.h>

#include <atomic>

const int MONTAGE_FRAME_COUNT = 30;
// The farthest the encoder may run behind the newest picture: older pictures
// are let go, so a starved encoder drops pictures instead of sending them
// late (the streams' time stamps keep their place against the clock).
const mfxU64 MONTAGE_READER_LAG_MAX_US = 200000;
// The clock the pictures' time stamps come from (the card's), microseconds.
typedef mfxU64 (*PFN_PICTURE_CLOCK_US)();
const int MONTAGE_Y_BYTES = 1920 * 1080;
// The interleaved chroma plane of an NV12 picture: half its luma.
const int MONTAGE_UV_BYTES = MONTAGE_Y_BYTES / 2;

typedef struct tagFrameBuffer {
    PBYTE pY;
    PBYTE pUV;
    int nYLength;
    int nUVLength;
    mfxU64 lTimeStampUs;
    bool bValid;
    mfxU16 PicStruct;
    std::atomic<bool> bNewYUV;
} FRAME_BUFFER, *PFRAME_BUFFER;

class CFrameRing {
public:
    CFrameRing();
    ~CFrameRing();
    CFrameRing(const CFrameRing &) = delete;
    CFrameRing &operator=(const CFrameRing &) = delete;

    // Allocates the 30 slots when absent; false when memory runs out.
    bool Create();
    void Destroy();
    bool Exists() const { return m_pMontageFrameBuffer != nullptr; }
    // The clock of the pictures' time stamps; set before the threads start.
    // With one set, a picture is also let go once it is more than
    // MONTAGE_READER_LAG_MAX_US old by that clock: the pictures a card kept
    // while the capture thread was held up come in a burst, all late.
    void SetClock(PFN_PICTURE_CLOCK_US pfnClockUs) { m_pfnClockUs = pfnClockUs; }
    // Whether a picture stamped lStampUs is too late to be worth encoding by
    // the rule above (the newest picture published, and the clock).
    bool IsTooOld(mfxU64 lStampUs);

    PFRAME_BUFFER Slot(int nIndex) { return &m_pMontageFrameBuffer[nIndex]; }
    int GetWritePos() const { return m_nMontageFrameW.load(); }
    int GetReadPos() const { return m_nMontageFrameR.load(); }
    // Claims slot nIndex for the writer: false while the reader copies it;
    // otherwise the slot stops being new until it is published again.
    bool BeginWrite(int nIndex);
    // Moves the write position on without publishing.
    void SkipWriteSlot();
    // Publishes the slot at the write position, wakes the reader, moves on.
    void Publish();

    // Waits until the slot at the read position is new (returns its index,
    // marked as being read) or *pStop is set (returns -1). Waits in slices,
    // so a flag set without Stop is still seen. A reader that the writer has
    // lapped finds the newest picture first and older ones after it: those
    // are passed over, so pictures leave in capture order and the encoder
    // catches up with the live input. Pictures more than
    // MONTAGE_READER_LAG_MAX_US older than the newest, or than the clock,
    // are passed over too.
    int WaitForFrame(const std::atomic<bool> *pStop);
    // The reader is done with the slot it got: clears its new flag and moves on.
    void ReleaseFrame(int nIndex);
    // Slots published since the ring was created, and of those the ones
    // passed over for being too old.
    mfxU64 GetPublishCount() const { return m_nPublished.load(); }
    mfxU64 GetLateCount() const { return m_nLate.load(); }
    // A picture the reader took is let go after all (see IsTooOld).
    void CountLate() { ++m_nLate; }
    // Sets *pStop under the ring's mutex and wakes every waiter.
    void Stop(std::atomic<bool> *pStop);

private:
    // The latest of the newest picture's stamp and the clock; under the mutex.
    mfxU64 LatestKnownUs() const;

    PFRAME_BUFFER m_pMontageFrameBuffer;
    PFN_PICTURE_CLOCK_US m_pfnClockUs;
    std::atomic<int> m_nMontageFrameW;
    std::atomic<int> m_nMontageFrameR;
    std::atomic<int> m_nReading;
    std::atomic<mfxU64> m_nPublished;
    std::atomic<mfxU64> m_nLate;
    mfxU64 m_lLastTimeStampUs; // of the last picture handed out; 0 = none yet
    mfxU64 m_lNewestTimeStampUs; // of the last picture published
    pthread_mutex_t m_DoEncodeMutex;
    pthread_cond_t m_DoEncodeCond;
};
