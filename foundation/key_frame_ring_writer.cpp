/*
 * Wraps a ring's Write in a drop-until-key-frame state: a refused write raises the wait flag, a
 * stored sample clears it, and Reset clears it without any sample.
 */
#include "foundation/key_frame_ring_writer.h"

#include "foundation/loop_list_buffer.h"

CKeyFrameRingWriter::CKeyFrameRingWriter(CLoopListBuffer *pRing) : m_pRing(pRing), m_bWaitKeyFrame(false), m_lDropped(0)
{
}

bool CKeyFrameRingWriter::Write(PSAMPLE pSample)
{
    if (nullptr == m_pRing || nullptr == pSample)
        return false;
    // While waiting, non-key frames are counted and dropped; a key frame is tried on the ring.
    if (m_bWaitKeyFrame && 0 == (pSample->FrameType & 1)) {
        ++m_lDropped;
        return false;
    }
    if (!m_pRing->Write(pSample)) {
        m_bWaitKeyFrame = true;
        ++m_lDropped;
        return false;
    }
    m_bWaitKeyFrame = false;
    return true;
}

void CKeyFrameRingWriter::Reset()
{
    m_bWaitKeyFrame = false;
}
