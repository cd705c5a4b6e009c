// What the frame-acquisition thread does with each picture the capture device
// hands out: copy it into the ring's write slot, erase, blend the logo, and
// publish it, or for a 1080i input with 50/60 output re-pair the fields so
// that each captured frame yields two frames 20 ms apart.
#pragma once

#include "encode/pipeline/frame_picture.h"
#include "encode/pipeline/frame_ring.h"

#include <atomic>

#include <mfxstructures.h>

#include <cstdint>

typedef struct tagAcquirePicture {
    const BYTE *pBuffer;
    ULONG lLength;        // bytes handed out; nothing beyond them is read
    mfxU64 lTimeStampUs;
    int nCode;            // the input's signal code (CAPUTRE_RESOLUTION)
    int nInputFrameRate;  // pictures per second handed out (the input's, halved where the
                          // device halves it); 0 unknown
} ACQUIRE_PICTURE, *PACQUIRE_PICTURE;

// Spacing of the two frames made from one 1080i frame, in microseconds.
const mfxU64 FIELD_PAIR_DELAY_US = 20000;

class CFrameAcquire {
public:
    explicit CFrameAcquire(CFrameRing *pRing);

    // The picture size (rows of w bytes) and the picture structure of the
    // processing input; nIndex is the channel index of the diagnostics.
    void Configure(int w, int h, mfxU16 nPicStruct, int nIndex);
    void SetErasure(bool bOn, const PICTURE_RECT &rect);
    void SetLogo(bool bOn, const LOGO_PLANES &logo, int nLeft, int nTop);

    // Publishes the pending second frame of a re-paired picture once its
    // delay has passed (nNowUs: monotonic microseconds).
    void PublishDeferred(uint64_t nNowUs);
    // How long a caller with nothing else to do may wait before calling
    // PublishDeferred again: the pending frame's remaining delay, at most
    // nLimitUs.
    uint64_t DeferredWaitUs(uint64_t nNowUs, uint64_t nLimitUs) const;
    // Takes one picture; b5060 = the channel's output runs at 50/60 frames per
    // second. False when the picture was skipped (too short for the picture
    // size, or its slot is being read).
    bool TakePicture(const ACQUIRE_PICTURE &picture, bool b5060, uint64_t nNowUs);

    // Pictures of the input that never came here, by the gaps between the
    // stamps of the pictures taken and the input's rate: the card had moved
    // on to a newer picture before this thread asked for the last one.
    uint64_t GetMissedCount() const { return m_nMissed.load(std::memory_order_relaxed); }

    static bool IsValidCode(int nCode) { return (nCode & ~5) == 2; }
    static bool Is1080iCode(int nCode) { return (nCode & ~4) == 2; }

private:
    void RepairFields(uint64_t nNowUs);

    CFrameRing *m_pRing;
    int m_nWidth;
    int m_nHeight;
    mfxU16 m_nPicStruct;
    int m_nIndex;
    bool m_bErasureArea;
    PICTURE_RECT m_ErasureRect;
    bool m_bAddLogo;
    LOGO_PLANES m_Logo;
    int m_nLogoLeft;
    int m_nLogoTop;
    mfxU64 m_lPrevTimeStampUs;
    bool m_bDeferredPending;
    uint64_t m_nDeferredStartUs;
    uint64_t m_nDeferredDelayUs;
    bool m_bFirstInterlaced;
    std::atomic<uint64_t> m_nMissed{0};
};
