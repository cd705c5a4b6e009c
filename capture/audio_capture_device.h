// Client of one audio input node of the card (node number = channel index +
// 8). Keeps the 30 mapped buffers streaming, tracks the newest 4096-byte PCM
// block with its capture time and hands each new block once to the channel's
// audio encoder thread. The diagnostic configuration can dump raw PCM.
#pragma once

#include "capture/card_buffer_hold.h"
#include "capture/card_node.h"
#include "foundation/values.h"
#include "foundation/wake_signal.h"

#include <mfxdefs.h>

#include <pthread.h>

#include <cstdint>
#include <cstdio>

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
    // A block handed out stays the encoder's (the driver cannot write its
    // buffer) until ReleaseAudioFrame, or until the next hand-out.
    bool GetAudioFrame(void **ppFrameBuf, ULONG *plLength, mfxU64 *plTimeStamp);
    // The encoder has read the block GetAudioFrame handed out.
    void ReleaseAudioFrame();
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

    bool m_bFirstFrame;
    ULONG m_lLastEncodeTimestamp;
    CCardNode m_Node; // descriptor and slot table
    // Keeps the newest block and the one the encoder reads from the driver.
    CCardBufferHold m_Hold;
    int m_nIndex;
    pthread_mutex_t m_Mutex;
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
