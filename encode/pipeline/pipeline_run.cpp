// The encode loop: free task, free surfaces, next picture, video processing,
// look-ahead (H.265), encoder; finished frames leave through the task pool.
#include "encode/pipeline/encoding_pipeline.h"

#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sample_surface.h"
#include "encode/sample_common/sample_time.h"
#include "foundation/diag.h"
#include "foundation/key_frame_request.h"

#include <unistd.h>

namespace {

// Requests an intra frame that is both a reference and an IDR.
const mfxU16 IDR_FRAME_TYPE = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
// Tries for a free look-ahead record are one millisecond apart, so the wait is bounded at roughly
// 1,500,000 ms.
const int LOOK_AHEAD_WAIT_TRIES = 1500000;

} // namespace

// Clearing FrameType when no IDR is forced matters because the same control record is reused by
// later frames and would otherwise keep asking for an IDR.
void CEncodingPipeline::InsertIDR(mfxEncodeCtrl &ctrl, bool forceIDR)
{
    ctrl.FrameType = forceIDR ? IDR_FRAME_TYPE : 0;
}

// Attaches the unregistered user-data SEI payloads to the task's control on every encode attempt.
// An empty list gives a null pointer and a count of 0, and the pointer refers into
// m_UserDataUnregSEI's storage.
mfxStatus CEncodingPipeline::InitEncFrameParams(sTask *pTask)
{
    PIPE_CHECK_POINTER(pTask, MFX_ERR_NULL_PTR);
    pTask->encCtrl.Payload = m_UserDataUnregSEI.empty() ? nullptr : m_UserDataUnregSEI.data();
    pTask->encCtrl.NumPayload = static_cast<mfxU16>(m_UserDataUnregSEI.size());
    return MFX_ERR_NONE;
}

// A free surface of the pool, polling every millisecond while all are in use;
// gives up when the stop flag is set or after the support library's wait.
mfxU16 CEncodingPipeline::WaitFreeSurface(mfxFrameSurface1 *pSurfaces, mfxU16 nCount)
{
    // At most MSDK_SURFACE_WAIT_INTERVAL + 1 scans, with a 1 ms sleep after each miss.
    for (mfxU32 nWaited = 0; nWaited <= MSDK_SURFACE_WAIT_INTERVAL && !IsStopped(); ++nWaited) {
        const mfxU16 nIndex = GetFreeSurfaceIndex(pSurfaces, nCount);
        if (nIndex != MSDK_INVALID_SURF_IDX) {
            return nIndex;
        }
        usleep(1000);
    }
    return MSDK_INVALID_SURF_IDX;
}

// A free surface's index into *pnIndex; MFX_ERR_MEMORY_ALLOC with its error
// line when none came free (or the stop flag was set meanwhile).
mfxStatus CEncodingPipeline::TakeFreeSurface(mfxFrameSurface1 *pSurfaces, mfxU16 nCount, mfxU16 *pnIndex,
                                             const char *pszIndexName)
{
    *pnIndex = WaitFreeSurface(pSurfaces, nCount);
    if (*pnIndex != MSDK_INVALID_SURF_IDX) {
        return MFX_ERR_NONE;
    }
    // When stopping, the failure is not logged, and Run then returns MFX_ERR_NONE.
    if (!IsStopped()) {
        PIPE_ERROR(MFX_ERR_MEMORY_ALLOC, std::string("MSDK_INVALID_SURF_IDX==") + pszIndexName + " error");
    }
    return MFX_ERR_MEMORY_ALLOC;
}

// Returns a task without a sync point. When all tasks are busy, it first waits for the oldest one,
// which writes out its frame and is freed, and then looks again.
mfxStatus CEncodingPipeline::GetFreeTask(sTask **ppTask)
{
    mfxStatus sts = m_TaskPool.GetFreeTask(ppTask);
    if (sts != MFX_ERR_NOT_FOUND) {
        return sts;
    }
    sts = m_TaskPool.SynchronizeFirstTask();
    // An undefined-behaviour status from the sync only forces the next frame to be an IDR, and the
    // search goes on.
    if (sts == MFX_ERR_UNDEFINED_BEHAVIOR) {
        DIAG_PRINTF("*************** <<<< %s:%d  %d \n", "GetFreeTask", __LINE__, static_cast<int>(sts));
        m_bInsertIDR = true;
    } else if (sts == MFX_ERR_GPU_HANG) {
        // The task pool reports a GPU hang after clearing every task when its recovery is on. Here
        // the encoder surfaces are freed as well, and the next frame becomes an IDR.
        m_bInsertIDR = true;
        FreeSurfacePool(m_pEncSurfaces, m_EncResponse.NumFrameActual);
    } else if (sts < MFX_ERR_NONE) {
        PIPE_ERROR(sts, "m_TaskPool.SynchronizeFirstTask failed");
        return sts;
    }
    // Positive statuses, such as a wait that timed out, also reach this retry, which may still
    // find no free task and report MFX_ERR_NOT_FOUND.
    return m_TaskPool.GetFreeTask(ppTask);
}

// Runs video processing until it yields an output sync point or a status of zero or below.
// skipFrame passes a null input, so the processor hands out output it still holds.
mfxStatus CEncodingPipeline::VPPOneFrame(const ExtendedSurface &In, ExtendedSurface &Out, const bool &skipFrame)
{
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        mfxStatus sts = m_pmfxVPP->RunFrameVPPAsync(skipFrame ? nullptr : In.pSurface, Out.pSurface, nullptr, &Out.Syncp);
        // Errors, MFX_ERR_MORE_DATA and MFX_ERR_MORE_SURFACE go back to the caller, which decides
        // whether to load, reuse or stop.
        if (sts <= MFX_ERR_NONE) {
            return sts;
        }
        if (Out.Syncp) {
            return MFX_ERR_NONE;
        }
        // A busy device is retried after 1 ms; other warnings without a sync point are retried at
        // once.
        if (sts == MFX_WRN_DEVICE_BUSY) {
            usleep(1000);
        }
    }
}

// Passes a processed picture through the look-ahead pre-encoder. On success, encIn gets the
// picture that leaves the look-ahead, which may be an earlier one because of its delay, and the
// record's control that carries its statistics.
mfxStatus CEncodingPipeline::PreEncOneFrame(const ExtendedSurface &In, ExtendedSurface &Out, sTask *&pTask)
{
    PreEncAuxBuffer *pAux = nullptr;
    for (int nTry = 0; nTry < LOOK_AHEAD_WAIT_TRIES && !pAux; ++nTry) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        pAux = GetFreePreEncAuxBuffer();
        if (!pAux) {
            usleep(1000);
        }
    }
    PIPE_CHECK_POINTER(pAux, MFX_ERR_MEMORY_ALLOC);
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        pAux->encInput.InSurface = In.pSurface;
        mfxStatus sts = m_pmfxPreENC->ProcessFrameAsync(&pAux->encInput, &pAux->encOutput, &Out.Syncp);
        // Errors, including MFX_ERR_MORE_DATA while the look-ahead fills, and a zero status
        // without a sync point end the call with that status.
        if (sts < MFX_ERR_NONE || (sts == MFX_ERR_NONE && !Out.Syncp)) {
            return sts;
        }
        if (Out.Syncp) {
            break;
        }
        if (sts == MFX_WRN_DEVICE_BUSY) {
            usleep(1000);
        }
    }
    // The record stays locked while the task holds it. The task pool unlocks it once the task's
    // frame is written, and DropBusyInput unlocks it when the picture is let go.
    msdk_atomic_inc16(&pAux->Locked);
    Out.pCtrl = &pAux->encCtrl;
    pTask->pAux = pAux;
    PIPE_CHECK_POINTER(pAux->encOutput.ExtParam, MFX_ERR_NULL_PTR);
    if (pAux->encOutput.NumExtParam != 1) {
        PIPE_ERROR(MFX_ERR_UNSUPPORTED, "1!=pAux->encOutput.NumExtParam error");
        return MFX_ERR_UNSUPPORTED;
    }
    // The statistics buffer is the record's single output extension, and its OutSurface is the
    // picture the encoder takes.
    Out.pSurface = reinterpret_cast<mfxExtLAFrameStatistics *>(pAux->encOutput.ExtParam[0])->OutSurface;
    return MFX_ERR_NONE;
}

// Timestamps are 90 kHz ticks and are turned into microseconds here, e.g. 900000 ticks give
// 10,000,000 µs. Null surfaces and unknown stamps never count as late.
bool CEncodingPipeline::IsLateInput(const mfxFrameSurface1 *pSurface)
{
    if (!pSurface || pSurface->Data.TimeStamp == static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN))
        return false;
    return m_FrameRing.IsTooOld(pSurface->Data.TimeStamp * 1000 / 90);
}

// Undoes what PreEncOneFrame did for a picture that will not be encoded. The task stays free
// because it never got an encode sync point.
void CEncodingPipeline::DropBusyInput(sTask *pTask)
{
    if (pTask->pAux) {
        msdk_atomic_dec16(&pTask->pAux->Locked);
        pTask->pAux = nullptr;
    }
    m_FrameRing.CountLate();
    DIAG_PRINTF("ch%d picture let go: the encoder stayed busy past its time\n", m_nIndex);
}

// Take is called before the pending flag is checked, so a request arriving while one is pending is
// used up and merged into it. An unknown timestamp becomes 0, which the next picture satisfies
// whatever its stamp.
void CEncodingPipeline::TakeKeyFrameRequest(const mfxFrameSurface1 *pTakenIn)
{
    if (!m_pKeyFrameRequest || !m_pKeyFrameRequest->Take() || m_bKeyFramePending) {
        // A request while an earlier one's picture is still on its way (in
        // the look-ahead) is met by that picture.
        return;
    }
    const mfxU64 nStamp = pTakenIn->Data.TimeStamp;
    m_bKeyFramePending = true;
    m_nKeyFrameFromStamp = nStamp == static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN) ? 0 : nStamp;
}

mfxStatus CEncodingPipeline::EncodeOneFrame(const ExtendedSurface &In, sTask *&pTask)
{
    // The picture an output's key-frame request was waiting for (it may have
    // spent the look-ahead's delay on its way here) becomes an IDR frame.
    if (m_bKeyFramePending && In.pSurface && In.pSurface->Data.TimeStamp >= m_nKeyFrameFromStamp) {
        m_bKeyFramePending = false;
        m_bInsertIDR = true;
    }
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        // The request goes to the control the encoder really gets (on H.265
        // the look-ahead record's), and is used up by an attempt the encoder
        // takes the picture in; a busy encoder's refusal leaves it standing.
        mfxEncodeCtrl *pCtrl = In.pCtrl ? In.pCtrl : &pTask->encCtrl;
        InsertIDR(*pCtrl, m_bInsertIDR);
        mfxStatus sts = InitEncFrameParams(pTask);
        PIPE_CHECK(sts, "ENCODE: InitEncFrameParams failed");
        sts = m_pmfxENC->EncodeFrameAsync(pCtrl, In.pSurface, &pTask->mfxBS, &pTask->EncSyncP);
        // The IDR flag survives only a busy refusal with no sync point; any other outcome,
        // including an error, uses it up.
        if (sts != MFX_WRN_DEVICE_BUSY || pTask->EncSyncP) {
            m_bInsertIDR = false;
        }
        // Positive statuses without a sync point are retried, with a 1 ms pause only for a busy
        // device.
        if (sts > MFX_ERR_NONE) {
            if (pTask->EncSyncP) {
                return MFX_ERR_NONE;
            }
            if (sts == MFX_WRN_DEVICE_BUSY) {
                if (IsLateInput(In.pSurface)) {
                    // The encoder was busy for so long that this picture would
                    // leave late: it is let go, as the ring lets late ones go.
                    DropBusyInput(pTask);
                    return MFX_ERR_NONE;
                }
                usleep(1000);
            }
            continue;
        }
        // The bitstream buffer is enlarged, and the same picture is encoded again.
        if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            sts = AllocateSufficientBuffer(pTask->mfxBS);
            PIPE_CHECK(sts, "AllocateSufficientBuffer failed");
            continue;
        }
        // MFX_ERR_MORE_DATA, returned while the encoder buffers pictures, passes through to the
        // caller, which accepts it.
        return sts == MFX_ERR_MORE_BITSTREAM ? MFX_ERR_NONE : sts;
    }
}

// Loops until the input ends, an error occurs or the stop flag is set. Each pass takes a task, an
// encoder surface, optionally a processing surface and a new picture, and sends the picture
// through the stages; the buffered frames are then drained.
mfxStatus CEncodingPipeline::Run()
{
    PIPE_CHECK_POINTER(m_pmfxENC, MFX_ERR_NOT_INITIALIZED);
    ExtendedSurface vppIn = {};
    ExtendedSurface vppOut = {};
    ExtendedSurface encIn = {};
    sTask *pTask = nullptr;
    bool bSkipLoading = false;
    mfxStatus sts = MFX_ERR_NONE;
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        RunRateControl();
        sts = GetFreeTask(&pTask);
        if (sts != MFX_ERR_NONE) {
            break;
        }
        sts = TakeFreeSurface(m_pEncSurfaces, m_EncResponse.NumFrameActual, &m_nEncSurfIdx, "m_nEncSurfIdx");
        if (sts != MFX_ERR_NONE) {
            return IsStopped() ? MFX_ERR_NONE : sts;
        }
        vppOut.pSurface = &m_pEncSurfaces[m_nEncSurfIdx];
        // Without video processing, the picture is loaded straight into the encoder surface.
        vppIn.pSurface = vppOut.pSurface;
        // After MFX_ERR_MORE_SURFACE the processor still has output for the last input, so no new
        // picture is loaded and the processor gets a null input instead.
        if (!bSkipLoading) {
            if (m_pmfxVPP) {
                sts = TakeFreeSurface(m_pVppSurfaces, m_VppResponse.NumFrameActual, &m_nVppSurfIdx, "m_nVppSurfIdx");
                if (sts != MFX_ERR_NONE) {
                    return IsStopped() ? MFX_ERR_NONE : sts;
                }
                vppIn.pSurface = &m_pVppSurfaces[m_nVppSurfIdx];
            }
            vppIn.pSurface->Info.FrameId.ViewId = 0;
            sts = LoadNextFrame(vppIn.pSurface);
            // Any loading failure, including the end of input, leaves the loop for the drain.
            if (sts != MFX_ERR_NONE) {
                break;
            }
            TakeKeyFrameRequest(vppIn.pSurface);
        }
        // Reset to the task's control on each pass; the look-ahead replaces it with its record's
        // control.
        encIn.pCtrl = &pTask->encCtrl;
        if (m_pmfxVPP) {
            sts = VPPOneFrame(vppIn, vppOut, bSkipLoading);
            if (sts == MFX_ERR_MORE_DATA) {
                // The processor needs more input before it yields a picture; the task taken in
                // this pass stays free, as it got no sync point.
                usleep(100);
                continue;
            }
            if (sts == MFX_ERR_MORE_SURFACE) {
                bSkipLoading = true;
            } else if (sts != MFX_ERR_NONE) {
                break;
            } else {
                bSkipLoading = false;
            }
        } else {
            // Copies the loaded surface with an empty sync point, so nothing is recorded below.
            vppOut = vppIn;
        }
        if (m_pmfxPreENC) {
            sts = PreEncOneFrame(vppOut, encIn, pTask);
            if (sts == MFX_ERR_MORE_DATA) {
                continue;
            }
            if (sts != MFX_ERR_NONE) {
                break;
            }
        } else {
            encIn.pSurface = vppOut.pSurface;
        }
        if (vppOut.Syncp) {
            // The task keeps the processing sync point so that an aborted encode can still wait
            // for it. Clearing it keeps the next pass from recording it twice.
            pTask->DependentVppTasks.push_back(vppOut.Syncp);
            vppOut.Syncp = nullptr;
            vppIn.Syncp = nullptr;
        }
        sts = EncodeOneFrame(encIn, pTask);
        // MFX_ERR_MORE_DATA here only means the encoder is still buffering.
        if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
            PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
            return sts;
        }
    }
    if (IsStopped()) {
        return MFX_ERR_NONE;
    }
    // A loop end caused by missing input reaches the drain unless its status is an error;
    // MFX_ERR_NOT_FOUND from GetFreeTask counts as one.
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
        PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
        return sts;
    }
    return DrainPipeline();
}

// Empties the stages in order, feeding each a null input until it reports nothing left: first
// video processing, then the look-ahead, then the encoder. Finally it waits for every pending
// task.
mfxStatus CEncodingPipeline::DrainPipeline()
{
    sTask *pTask = nullptr;
    mfxStatus sts = MFX_ERR_NONE;
    ExtendedSurface vppOut = {};
    ExtendedSurface encIn = {};
    while (m_pmfxVPP) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        sts = GetFreeTask(&pTask);
        if (sts != MFX_ERR_NONE) {
            break;
        }
        sts = TakeFreeSurface(m_pEncSurfaces, m_EncResponse.NumFrameActual, &m_nEncSurfIdx, "m_nEncSurfIdx");
        if (sts != MFX_ERR_NONE) {
            return IsStopped() ? MFX_ERR_NONE : sts;
        }
        vppOut.pSurface = &m_pEncSurfaces[m_nEncSurfIdx];
        const bool bNoInput = true;
        // A null input asks the processor for the frames it still holds; MFX_ERR_MORE_DATA means
        // none are left and ends this stage.
        sts = VPPOneFrame(ExtendedSurface(), vppOut, bNoInput);
        if (sts == MFX_ERR_MORE_SURFACE) {
            continue;
        }
        if (sts != MFX_ERR_NONE) {
            break;
        }
        encIn.pCtrl = &pTask->encCtrl;
        encIn.pSurface = vppOut.pSurface;
        if (m_pmfxPreENC) {
            sts = PreEncOneFrame(vppOut, encIn, pTask);
            if (sts == MFX_ERR_MORE_DATA) {
                continue;
            }
            if (sts != MFX_ERR_NONE) {
                break;
            }
        }
        if (vppOut.Syncp) {
            pTask->DependentVppTasks.push_back(vppOut.Syncp);
            vppOut.Syncp = nullptr;
        }
        sts = EncodeOneFrame(encIn, pTask);
        if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA && sts != MFX_ERR_MORE_SURFACE) {
            PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
            return sts;
        }
    }
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
        PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
        return sts;
    }
    // Each pass takes a task and asks the look-ahead for a held picture. No free task or
    // MFX_ERR_MORE_DATA ends this stage; other errors end the drain.
    while (m_pmfxPreENC) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        sts = GetFreeTask(&pTask);
        if (sts == MFX_ERR_NONE) {
            encIn = ExtendedSurface();
            encIn.pCtrl = &pTask->encCtrl;
            sts = PreEncOneFrame(ExtendedSurface(), encIn, pTask);
        }
        if (sts != MFX_ERR_NONE) {
            if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
                PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
                return sts;
            }
            break;
        }
        sts = EncodeOneFrame(encIn, pTask);
        if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
            PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
            return sts;
        }
    }
    // A null surface flushes the encoder, and MFX_ERR_MORE_DATA means it holds no more frames. A
    // positive status from GetFreeTask is returned as it is.
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        sts = GetFreeTask(&pTask);
        if (sts == MFX_ERR_NONE) {
            encIn = ExtendedSurface();
            encIn.pCtrl = &pTask->encCtrl;
            sts = EncodeOneFrame(encIn, pTask);
        }
        if (sts == MFX_ERR_MORE_DATA) {
            break;
        }
        if (sts < MFX_ERR_NONE) {
            PIPE_ERROR(sts, "m_pmfxENC->EncodeFrameAsync failed");
            return sts;
        }
        if (sts > MFX_ERR_NONE) {
            return sts;
        }
    }
    return DrainTasks();
}

// Writes out pending tasks, oldest first, until the oldest slot is empty (MFX_ERR_NOT_FOUND). With
// soft robustness, a GPU hang frees the encoder surfaces, forces an IDR and keeps going. Any other
// status is returned, and positive ones such as a timeout are returned without an error line.
mfxStatus CEncodingPipeline::DrainTasks()
{
    for (;;) {
        if (IsStopped()) {
            return MFX_ERR_NONE;
        }
        mfxStatus sts = m_TaskPool.SynchronizeFirstTask();
        if (sts == MFX_ERR_NONE) {
            continue;
        }
        if (sts == MFX_ERR_NOT_FOUND) {
            return MFX_ERR_NONE;
        }
        if (sts == MFX_ERR_GPU_HANG && m_bSoftRobustFlag) {
            m_bInsertIDR = true;
            FreeSurfacePool(m_pEncSurfaces, m_EncResponse.NumFrameActual);
            continue;
        }
        if (sts < MFX_ERR_NONE) {
            PIPE_ERROR(sts, "m_TaskPool.SynchronizeFirstTask failed");
        }
        return sts;
    }
}
