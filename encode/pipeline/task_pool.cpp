/*
 * Keeps a fixed ring of encode tasks for one channel, each owning a bitstream buffer and the set
 * of outputs its frames go to. The pipeline takes a task that has no encode sync point, and the
 * encoder fills it. SynchronizeFirstTask waits for the task at m_nTaskBufferStart, hands its frame
 * to every configured output and then moves the start to the next pending task, so frames leave in
 * ring order. A GPU hang with recovery on clears the whole ring. Init has to succeed first; until
 * then, taking or synchronizing a task reports MFX_ERR_NOT_INITIALIZED.
 */
#include "encode/pipeline/task_pool.h"

#include "encode/pipeline/pipeline_log.h"
#include "encode/pipeline/task_card_multiplex.h"
#include "encode/sample_common/sample_time.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/key_frame_ring_writer.h"

#include <cstring>
#include <new>

namespace {

// The longest wait for one task, and the slice in which the stop flag is seen.
const mfxU32 SYNC_WAIT_MS = 1500000;
// With 50 ms slices, a full wait takes up to 30,000 sync calls, and a stop is seen within about 50
// ms.
const mfxU32 SYNC_SLICE_MS = 50;

// Checks the decode timestamp, in 90 kHz ticks, against the channel's previous one. At 25 fps the
// period is 40 ms, so a gap whose whole milliseconds exceed 60, or a stamp not later than the
// previous one, is printed. A stored 0 means no earlier frame, so the first frame is only
// recorded.
void PrintEncodeGap(int nIndex, int nOutputFrameRate, mfxU64 lDts)
{
    if (nIndex < 0 || nIndex >= VIDEO_DEVICE_NUM) {
        return;
    }
    if (nOutputFrameRate != 0) {
        const mfxU64 lLast = g_lLastEVideoMs[nIndex];
        const int nPeriod = 1000 / nOutputFrameRate;
        if (lLast != 0) {
            if (lLast >= lDts) {
                DIAG_PRINTF("ch%d video encode lost %llu > %d ms <<< \n", nIndex,
                            static_cast<unsigned long long>((lLast - lDts) / 90), nPeriod);
            } else if ((lDts - lLast) / 90 > static_cast<mfxU64>(nPeriod) * 3 / 2) {
                DIAG_PRINTF("ch%d video encode lost %lu > %d ms \n", nIndex,
                            static_cast<unsigned long>((lDts - lLast) / 90), nPeriod);
            }
        }
    }
    // The stamp is recorded even when the frame rate is 0 and no check runs.
    g_lLastEVideoMs[nIndex] = lDts;
}

} // namespace

sTask::sTask() : mfxBS(), encCtrl(), pAux(nullptr), EncSyncP(nullptr), m_Outputs() {}

// The bitstream is extended only when it is smaller than nBufferSize, so re-initialising with a
// smaller size keeps the larger buffer.
mfxStatus sTask::Init(const TASK_OUTPUTS &outputs, mfxU32 nBufferSize)
{
    Reset();
    m_Outputs = outputs;
    if (mfxBS.MaxLength < nBufferSize && !mfxBS.Extend(nBufferSize)) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    return MFX_ERR_NONE;
}

mfxStatus sTask::WriteBitstream()
{
    const mfxU32 nLength = mfxBS.DataLength;
    if (nLength == 0) {
        return MFX_ERR_NONE; // nothing was encoded into this task (cleared after a GPU hang)
    }
    // The frame-size callback runs before the size check, so it also sees frames too large for the
    // sample.
    if (m_Outputs.pSetFrameBytesCB && m_Outputs.pSetFrameBytesUD) {
        m_Outputs.pSetFrameBytesCB(nLength, mfxBS.FrameType, m_Outputs.pSetFrameBytesUD);
    }
    tagSample *pSample = m_Outputs.pSample;
    if (pSample) {
        // An oversized frame reaches none of the sample outputs, but the card multiplex below
        // still gets the bitstream and applies its own limit.
        if (nLength > VIDEO_SAMPLE_MAX_PAYLOAD) {
            PIPE_ERROR(MFX_ERR_NOT_ENOUGH_BUFFER, "frame of " + std::to_string(nLength) + " bytes dropped: larger than the sample buffer");
        } else {
            std::memcpy(pSample->abySample, mfxBS.Data + mfxBS.DataOffset, nLength);
            pSample->lSampleLength = nLength;
            pSample->lTimeStamp = static_cast<ULONG>(mfxBS.TimeStamp);
            pSample->lDecodeTimeStamp = static_cast<ULONG>(mfxBS.DecodeTimeStamp);
            pSample->FrameType = mfxBS.FrameType;
            PrintEncodeGap(m_Outputs.nIndex, m_Outputs.nOutputFrameRate, pSample->lDecodeTimeStamp);
            if (m_Outputs.nIndex >= 0 && m_Outputs.nIndex < VIDEO_DEVICE_NUM) {
                uint64_t nNone = 0;
                // Sets the channel's first encode time, converted to microseconds from the 90 kHz
                // stamp, only while it is still zero, so only the first written frame counts.
                g_VFirstEncodeTimeUs[m_Outputs.nIndex].compare_exchange_strong(nNone,
                                                                               pSample->lTimeStamp * 1000 / 90);
            }
            if (m_Outputs.pRtmpRingWriter && m_Outputs.pSendRtmp && m_Outputs.pSendRtmp->load()) {
                // A full ring drops the sample and what follows up to the next key frame.
                m_Outputs.pRtmpRingWriter->Write(pSample);
            }
            if (m_Outputs.pSendUdpRtpCB && m_Outputs.pUserData) {
                m_Outputs.pSendUdpRtpCB(pSample, m_Outputs.pUserData);
            }
            if (m_Outputs.pSendHTTPCB && m_Outputs.pHTTPUserData) {
                m_Outputs.pSendHTTPCB(pSample, m_Outputs.pHTTPUserData);
            }
        }
    }
    // Runs whether or not pSample is set, and its result is not used.
    WriteToCardMultiplexPool(mfxBS, m_Outputs.pTSSample, m_Outputs.nIndex, m_Outputs.pKeyFrameRequest);
    // Clearing the length marks the bitstream as written.
    mfxBS.DataLength = 0;
    return MFX_ERR_NONE;
}

// Leaves pAux and the outputs alone; callers release the look-ahead record themselves.
void sTask::Reset()
{
    EncSyncP = nullptr;
    mfxBS.DataOffset = 0;
    mfxBS.DataLength = 0;
    mfxBS.TimeStamp = 0;
    DependentVppTasks.clear();
}

void sTask::Close()
{
    Reset();
    m_Outputs = TASK_OUTPUTS();
    pAux = nullptr;
}

CEncTaskPool::CEncTaskPool()
    : m_pTasks(nullptr), m_nPoolSize(0), m_nTaskBufferStart(0), m_bGpuHangRecovery(false), m_pmfxSession(nullptr),
      m_pStop(nullptr), m_nIndex(0)
{
}

CEncTaskPool::~CEncTaskPool()
{
    Close();
}

// Re-initialising with the same pool size reuses the tasks and only re-initialises each one; a
// different size frees them and allocates them again. An RTMP ring writer and a sample are
// required.
mfxStatus CEncTaskPool::Init(MFXVideoSession *pmfxSession, mfxU32 nPoolSize, mfxU32 nBufferSize,
                             const TASK_OUTPUTS &outputs)
{
    PIPE_CHECK_POINTER(pmfxSession, MFX_ERR_NULL_PTR);
    if (nPoolSize == 0) {
        PIPE_ERROR(MFX_ERR_UNDEFINED_BEHAVIOR, "0==nPoolSize error");
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    if (nBufferSize == 0) {
        PIPE_ERROR(MFX_ERR_UNDEFINED_BEHAVIOR, "0==nBufferSize error");
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    PIPE_CHECK_POINTER(outputs.pRtmpRingWriter, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(outputs.pSample, MFX_ERR_NULL_PTR);
    if (m_pTasks && m_nPoolSize != nPoolSize) {
        Close();
    }
    m_pmfxSession = pmfxSession;
    m_nIndex = outputs.nIndex;
    if (!m_pTasks) {
        m_pTasks = new (std::nothrow) sTask[nPoolSize];
        if (!m_pTasks) {
            return MFX_ERR_MEMORY_ALLOC;
        }
        m_nPoolSize = nPoolSize;
    }
    m_nTaskBufferStart = 0;
    for (mfxU32 i = 0; i < m_nPoolSize; ++i) {
        mfxStatus sts = m_pTasks[i].Init(outputs, nBufferSize);
        PIPE_CHECK(sts, "m_pTasks[i].Init failed");
    }
    return MFX_ERR_NONE;
}

// Scans the ring from the oldest slot; e.g. with 4 tasks and start 2 it checks 2, 3, 0, 1. A
// result of m_nPoolSize means none is free.
mfxU32 CEncTaskPool::GetFreeTaskIndex()
{
    for (mfxU32 n = 0; n < m_nPoolSize; ++n) {
        const mfxU32 i = (m_nTaskBufferStart + n) % m_nPoolSize;
        if (!m_pTasks[i].EncSyncP) {
            return i;
        }
    }
    return m_nPoolSize;
}

mfxStatus CEncTaskPool::GetFreeTask(sTask **ppTask)
{
    PIPE_CHECK_POINTER(ppTask, MFX_ERR_NULL_PTR);
    PIPE_CHECK_POINTER(m_pTasks, MFX_ERR_NOT_INITIALIZED);
    const mfxU32 nIndex = GetFreeTaskIndex();
    if (nIndex >= m_nPoolSize) {
        return MFX_ERR_NOT_FOUND;
    }
    *ppTask = &m_pTasks[nIndex];
    return MFX_ERR_NONE;
}

// Waits in SYNC_SLICE_MS slices and returns the first status other than MFX_WRN_IN_EXECUTION. That
// warning itself comes back when the stop flag is set or when SYNC_WAIT_MS has passed, with
// elapsed time measured as ticks × 1000 / frequency.
mfxStatus CEncTaskPool::WaitTask(sTask &task)
{
    const msdk_tick nStart = msdk_time_get_tick();
    const msdk_tick nFrequency = msdk_time_get_frequency();
    for (;;) {
        mfxStatus sts = m_pmfxSession->SyncOperation(task.EncSyncP, SYNC_SLICE_MS);
        if (sts != MFX_WRN_IN_EXECUTION) {
            return sts;
        }
        if ((m_pStop && m_pStop->load()) || (msdk_time_get_tick() - nStart) * 1000 / nFrequency >= static_cast<msdk_tick>(SYNC_WAIT_MS)) {
            return MFX_WRN_IN_EXECUTION;
        }
    }
}

// Gives every pending operation a zero-timeout sync, then empties every task and restarts the ring
// at slot 0.
void CEncTaskPool::RecoverFromHang()
{
    for (mfxU32 i = 0; i < m_nPoolSize; ++i) {
        if (m_pTasks[i].EncSyncP) {
            m_pmfxSession->SyncOperation(m_pTasks[i].EncSyncP, 0);
        }
    }
    ClearTasks();
    std::printf("GPU hang happened\n");
}

mfxStatus CEncTaskPool::SynchronizeFirstTask()
{
    PIPE_CHECK_POINTER(m_pTasks, MFX_ERR_NOT_INITIALIZED);
    PIPE_CHECK_POINTER(m_pmfxSession, MFX_ERR_NOT_INITIALIZED);
    // Only the oldest slot is waited on; an empty slot there means nothing is pending, which
    // DrainTasks takes as done.
    sTask &task = m_pTasks[m_nTaskBufferStart];
    if (!task.EncSyncP) {
        return MFX_ERR_NOT_FOUND;
    }
    mfxStatus sts = WaitTask(task);
    if (sts == MFX_ERR_GPU_HANG && m_bGpuHangRecovery) {
        RecoverFromHang();
        return MFX_ERR_GPU_HANG;
    }
    // On an abort, the processing operations this frame depended on are synced one by one, each
    // with no wait, before the abort is reported; the task itself stays pending.
    if (sts == MFX_ERR_ABORTED) {
        PIPE_ERROR(sts, "SyncOperation failed");
        while (!task.DependentVppTasks.empty()) {
            sts = m_pmfxSession->SyncOperation(task.DependentVppTasks.front(), 0);
            if (sts == MFX_ERR_GPU_HANG && m_bGpuHangRecovery) {
                RecoverFromHang();
                return MFX_ERR_GPU_HANG;
            }
            if (sts != MFX_ERR_NONE) {
                return sts;
            }
            task.DependentVppTasks.pop_front();
        }
        return MFX_ERR_ABORTED;
    }
    if (sts < MFX_ERR_NONE) {
        PIPE_ERROR(sts, "SyncOperation failed");
        return sts;
    }
    if (sts > MFX_ERR_NONE) {
        return sts; // not finished in time, or stopped while waiting
    }
    sts = task.WriteBitstream();
    PIPE_CHECK(sts, "m_pTasks[m_nTaskBufferStart].WriteBitstream failed");
    // Reset comes after the write because it zeroes DataLength, which WriteBitstream needs, and
    // drops the sync point that marks the task busy.
    task.Reset();
    if (task.pAux) {
        msdk_atomic_dec16(&task.pAux->Locked);
        task.pAux = nullptr;
    }
    // Moves the start to the next pending task in ring order; e.g. with 4 tasks, start 1 and only
    // slot 3 pending, the start becomes 3. When none is pending, n reaches m_nPoolSize and the
    // start stays on this slot.
    for (mfxU32 n = 1; n <= m_nPoolSize; ++n) {
        const mfxU32 i = (m_nTaskBufferStart + n) % m_nPoolSize;
        if (m_pTasks[i].EncSyncP || n == m_nPoolSize) {
            m_nTaskBufferStart = i;
            break;
        }
    }
    return MFX_ERR_NONE;
}

// Drops every task's frame and sync point without waiting.
void CEncTaskPool::ClearTasks()
{
    for (mfxU32 i = 0; i < m_nPoolSize; ++i) {
        sTask &task = m_pTasks[i];
        task.Reset();
        if (task.pAux) {
            task.pAux->Locked = 0; // the runtime will not finish this frame any more
            task.pAux = nullptr;
        }
    }
    m_nTaskBufferStart = 0;
}

// Frees the tasks and forgets the session; a later Init allocates them again.
void CEncTaskPool::Close()
{
    if (m_pTasks) {
        for (mfxU32 i = 0; i < m_nPoolSize; ++i) {
            m_pTasks[i].Close();
        }
        delete[] m_pTasks;
        m_pTasks = nullptr;
    }
    m_pmfxSession = nullptr;
    m_nPoolSize = 0;
    m_nTaskBufferStart = 0;
}
