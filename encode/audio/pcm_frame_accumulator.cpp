/*
 * One fixed buffer with a write index for Append and a read index for NextFrame. Callers append
 * what fits, take frames until null, Compact the leftover to the front, then append the rest of
 * the block.
 */
#include "encode/audio/pcm_frame_accumulator.h"

#include <algorithm>
#include <cstring>

CPcmFrameAccumulator::CPcmFrameAccumulator()
    : m_nFrameBytes(0), m_nPCMBufferIndex(0), m_nReadIndex(0), m_abPCMBuffer{}
{
}

bool CPcmFrameAccumulator::SetFrameBytes(int nFrameBytes)
{
    // The buffer is emptied before the size is checked, so a rejected size also drops the waiting
    // bytes.
    Clear();
    if (nFrameBytes <= 0 || nFrameBytes > PCM_BUFFER_SIZE) {
        m_nFrameBytes = 0;
        return false;
    }
    m_nFrameBytes = nFrameBytes;
    return true;
}

void CPcmFrameAccumulator::Clear()
{
    m_nPCMBufferIndex = 0;
    m_nReadIndex = 0;
}

ULONG CPcmFrameAccumulator::Append(const BYTE *pData, ULONG lBytes)
{
    if (nullptr == pData || 0 == m_nFrameBytes)
        return 0;
    const ULONG lRoom = ULONG(PCM_BUFFER_SIZE - m_nPCMBufferIndex);
    const ULONG lTaken = std::min(lBytes, lRoom);
    std::memcpy(m_abPCMBuffer + m_nPCMBufferIndex, pData, lTaken);
    m_nPCMBufferIndex += int(lTaken);
    return lTaken;
}

const BYTE *CPcmFrameAccumulator::NextFrame()
{
    if (0 == m_nFrameBytes || GetWaitingBytes() < m_nFrameBytes)
        return nullptr;
    const BYTE *pFrame = m_abPCMBuffer + m_nReadIndex;
    m_nReadIndex += m_nFrameBytes;
    return pFrame;
}

void CPcmFrameAccumulator::Compact()
{
    const int nWaiting = GetWaitingBytes();
    if (m_nReadIndex > 0 && nWaiting > 0)
        std::memmove(m_abPCMBuffer, m_abPCMBuffer + m_nReadIndex, size_t(nWaiting));
    // For example, with 4608-byte frames after two 4096-byte blocks, one frame is taken and the
    // remaining 3584 bytes now start at 0.
    m_nPCMBufferIndex = nWaiting;
    m_nReadIndex = 0;
}
