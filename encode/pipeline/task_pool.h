// The encode tasks of one channel: each submitted frame holds a task with its
// own bitstream until its sync point has been waited for; finishing a task is
// where an encoded frame leaves the encoder as a tagSample for the RTMP ring
// buffer and the UDP/RTP and HTTP senders.
#pragma once

#include "encode/pipeline/pre_enc_aux.h"
#include "encode/sample_common/mfx_bitstream_wrapper.h"
#include "foundation/loop_list_buffer.h"
#include "foundation/values.h"

#include <mfxvideo++.h>

#include <atomic>
#include <list>

class CKeyFrameRequest;
class CKeyFrameRingWriter;

typedef void (*PFN_SEND_VIDEO_UDPRTP_CALLBACK)(tagSample *pSample, void *pUserData);
typedef void (*PFN_SET_FRAME_BYTES_CALLBACK)(unsigned long lFrameBytes, unsigned short FrameType, void *pUserData);

// Sample buffers of the hand-off: 4 MiB of payload plus the header.
const ULONG VIDEO_SAMPLE_BUFFER_BYTES = 0x40000A;
const ULONG VIDEO_SAMPLE_MAX_PAYLOAD = VIDEO_SAMPLE_BUFFER_BYTES - SAMPLE_HEADER_SIZE;

// Where a task's frame goes; the same for every task of a pool.
typedef struct tagTaskOutputs {
    int nIndex;
    int nOutputFrameRate;
    CKeyFrameRingWriter *pRtmpRingWriter; // writes the RTMP video ring
    tagSample *pSample;
    tagSample *pTSSample;
    PFN_SEND_VIDEO_UDPRTP_CALLBACK pSendUdpRtpCB;
    void *pUserData;
    PFN_SEND_VIDEO_UDPRTP_CALLBACK pSendHTTPCB;
    void *pHTTPUserData;
    PFN_SET_FRAME_BYTES_CALLBACK pSetFrameBytesCB;
    void *pSetFrameBytesUD;
    const std::atomic<bool> *pSendRtmp; // the pipeline's RTMP switch, read once per frame
    CKeyFrameRequest *pKeyFrameRequest;  // where the card multiplex asks for a key frame; may be null
} TASK_OUTPUTS, *PTASK_OUTPUTS;

struct sTask {
    mfxBitstreamWrapper mfxBS;
    mfxEncodeCtrl encCtrl;
    PreEncAuxBuffer *pAux;
    mfxSyncPoint EncSyncP;
    std::list<mfxSyncPoint> DependentVppTasks;
    TASK_OUTPUTS m_Outputs;

    sTask();
    mfxStatus Init(const TASK_OUTPUTS &outputs, mfxU32 nBufferSize);
    // Hands the finished frame on; a zero-length frame is skipped, one larger
    // than the sample buffer is dropped with an error line.
    mfxStatus WriteBitstream();
    void Reset();
    void Close();
};

class CEncTaskPool {
public:
    CEncTaskPool();
    virtual ~CEncTaskPool();
    CEncTaskPool(const CEncTaskPool &) = delete;
    CEncTaskPool &operator=(const CEncTaskPool &) = delete;

    virtual mfxStatus GetFreeTask(sTask **ppTask);
    // Waits for the oldest task in flight (in slices, giving up when the stop
    // flag is set: MFX_ERR_ABORTED) and hands its frame on.
    virtual mfxStatus SynchronizeFirstTask();
    virtual void Close();
    virtual void SetGpuHangRecoveryFlag() { m_bGpuHangRecovery = true; }
    // Empties every task and gives its look-ahead record back.
    virtual void ClearTasks();
    virtual mfxStatus Init(MFXVideoSession *pmfxSession, mfxU32 nPoolSize, mfxU32 nBufferSize,
                           const TASK_OUTPUTS &outputs);
    virtual mfxU32 GetFreeTaskIndex();

    void SetStopFlag(const std::atomic<bool> *pStop) { m_pStop = pStop; }
    mfxU32 GetPoolSize() const { return m_nPoolSize; }
    sTask *GetTask(mfxU32 nIndex) { return nIndex < m_nPoolSize ? &m_pTasks[nIndex] : nullptr; }

private:
    mfxStatus WaitTask(sTask &task);
    void RecoverFromHang();

    sTask *m_pTasks;
    mfxU32 m_nPoolSize;
    mfxU32 m_nTaskBufferStart;
    bool m_bGpuHangRecovery;
    MFXVideoSession *m_pmfxSession;
    const std::atomic<bool> *m_pStop;
    int m_nIndex;
};
