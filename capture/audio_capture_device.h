// Client of one audio input node of the card (node number = channel index +
// 8). Keeps the 30 mapped buffers streaming and hands every PCM block the
// card delivers to the channel's audio encoder thread once, in capture order,
// with its own capture time: the blocks taken in since the last hand-out wait
// for the encoder in their buffers, which the card does not write meanwhile.
// Only when the encoder falls so far behind that the waiting blocks would
// leave the card fewer than AUDIO_QUEUED_RESERVE buffers to fill is the
// oldest one skipped (and counted); the next block's own time stamp shows the
// gap. The diagnostic configuration can dump raw PCM.
#pragma once

#include "capture/card_buffer_hold.h"
#include "capture/card_node.h"
#include "foundation/values.h"
#include "foundation/wake_signal.h"
#include "platform/card/card_protocol.h"

#include <mfxdefs.h>

#include <pthread.h>

#include <cstdint>
#include <cstdio>

// Buffers the card always keeps to fill, whatever the encoder's backlog: the
// capture thread's own room for being late (about 85 ms).
const unsigned AUDIO_QUEUED_RESERVE = 4;
// Blocks that may wait for the encoder: the ring but the buffer last dequeued,
// the block being read and the reserve (24, about 0.5 s).
const unsigned AUDIO_PENDING_MAX = CARD_CAPTURE_BUFFER_NUM - 2 - AUDIO_QUEUED_RESERVE;

class CAudioCaptureDevice {
public:
    CAudioCaptureDevice();
    ~CAudioCaptureDevice();

    CAudioCaptureDevice(const CAudioCaptureDevice &) = delete;
    CAudioCaptureDevice &operator=(const CAudioCaptureDevice &) = delete;

    bool InitDevice(int nCurDeviceIndex);
    bool StartCapture();
    bool GetFrame();
    // Waits at most nTimeoutMs for the card's next block (the wake
    // descriptor nWakefd ends it early); true when one is there to take in.
    bool WaitFrame(int nWakefd, int nTimeoutMs) { return m_Node.WaitReady(nWakefd, nTimeoutMs); }
    // Hands out the oldest block not yet handed out; false when there is
    // none. The first call after creation only primes: it starts from the
    // newest block. A block handed out stays the encoder's (the driver cannot
    // write its buffer) until ReleaseAudioFrame, or until the next hand-out.
    bool GetAudioFrame(void **ppFrameBuf, ULONG *plLength, mfxU64 *plTimeStamp);
    // The encoder has read the block GetAudioFrame handed out.
    void ReleaseAudioFrame();
    // Whether newer blocks were waiting when the last block was handed out:
    // the encoder is working off a backlog (encoder thread).
    bool IsBehind() const { return m_bHandedOutBehind; }
    // The encoder thread ends: until it asks again, only the newest block
    // waits, and the next hand-out starts from it.
    void StopHandOut();
    // Blocks skipped because the encoder fell too far behind, since creation.
    uint64_t GetSkippedBlocks();
    // Whether a block handed out is not yet released.
    bool IsBlockHandedOut() { return m_Hold.IsReading(); }
    // Notified whenever GetFrame took a new block in: the channel's audio
    // thread waits on it instead of polling.
    CWakeSignal *GetFrameSignal() { return &m_FrameSignal; }

private:
    bool QuitCapture();
    // Gives the buffers no longer needed back to the driver.
    bool GiveBackBuffers();
    void SavePCMFile();
    void ReadPCMDumpConfig();
    void PrintCaptureGap(ULONG lTimeStamp, int32_t nDriverWord);

    typedef struct tagPendingBlock {
        int nSlot;
        ULONG lTimeStamp; // µs
    } PENDING_BLOCK;

    // The waiting block at nPosition, 0 the oldest (m_Mutex held).
    PENDING_BLOCK &PendingAt(unsigned nPosition);
    // Drops the oldest waiting blocks until at most nLeft wait; returns how
    // many it dropped (m_Mutex held).
    unsigned DropOldestLocked(unsigned nLeft);
    // Queues the newest block for the encoder, skipping the oldest waiting
    // ones beyond what the encoder may have waiting (m_Mutex held).
    void QueueBlockLocked(int nSlot, ULONG lTimeStamp);
    // The buffers of the waiting blocks, as a CCardBufferHold mask.
    uint32_t GetWaitingMask();

    bool m_bFirstFrame;
    ULONG m_lLastEncodeTimestamp;
    bool m_bHandedOutBehind; // encoder thread only, as m_lLastEncodeTimestamp
    CCardNode m_Node; // descriptor and slot table
    // Keeps the waiting blocks and the one the encoder reads from the driver.
    CCardBufferHold m_Hold;
    int m_nIndex;
    pthread_mutex_t m_Mutex;
    // Under m_Mutex: blocks taken in and not yet handed out, oldest first;
    // whether an encoder thread reads them (from its first hand-out to
    // StopHandOut); blocks skipped in all and since the last hand-out.
    PENDING_BLOCK m_aPending[CARD_CAPTURE_BUFFER_NUM];
    unsigned m_nPendingFirst;
    unsigned m_nPendingCount;
    bool m_bReaderActive;
    uint64_t m_nSkippedBlocks;
    uint64_t m_nSkippedSinceHandOut;
    CWakeSignal m_FrameSignal;
    int m_nCurDeviceIndex;
    FILE *m_pAudioFile1;
    uint32_t m_nWriteFrameNum;
    uint32_t m_nWriteFrameCount;
    uint32_t m_nDoWriteNum;
    uint32_t m_nDoWriteTotal;
    ULONG m_lLastTimeStamp;
    struct timeval m_strLastTime;
};
