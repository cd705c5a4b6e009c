/*
 * Keeps a vector of calloc'd extension buffers and republishes ExtParam and NumExtParam from it
 * after every change. The mfxVideoParam fields therefore always list exactly the owned buffers,
 * and the destructor frees each one.
 */
#include "encode/sample_common/mfx_video_params_wrapper.h"

#include <cstdlib>

MfxVideoParamsWrapper::MfxVideoParamsWrapper() : mfxVideoParam() {}

MfxVideoParamsWrapper::~MfxVideoParamsWrapper()
{
    for (mfxExtBuffer *pBuffer : m_vecBuffers)
        std::free(pBuffer);
}

void MfxVideoParamsWrapper::Publish()
{
    // The list is republished after each change because push_back or erase can move the vector's
    // storage. An empty list publishes null rather than the vector's storage.
    ExtParam = m_vecBuffers.empty() ? nullptr : m_vecBuffers.data();
    NumExtParam = static_cast<mfxU16>(m_vecBuffers.size());
}

mfxExtBuffer *MfxVideoParamsWrapper::GetExtBuffer(mfxU32 nId) const
{
    for (mfxExtBuffer *pBuffer : m_vecBuffers)
        if (pBuffer->BufferId == nId)
            return pBuffer;
    return nullptr;
}

mfxExtBuffer *MfxVideoParamsWrapper::AddExtBuffer(mfxU32 nId, mfxU32 nSize)
{
    if (nSize < sizeof(mfxExtBuffer))
        return nullptr;
    if (mfxExtBuffer *pFound = GetExtBuffer(nId))
        return pFound->BufferSz == nSize ? pFound : nullptr;
    // NumExtParam is 16 bits wide, so the list is capped at 0xFFFF buffers.
    if (m_vecBuffers.size() >= 0xFFFF)
        return nullptr;
    mfxExtBuffer *pBuffer = static_cast<mfxExtBuffer *>(std::calloc(1, nSize));
    if (!pBuffer)
        return nullptr;
    pBuffer->BufferId = nId;
    pBuffer->BufferSz = nSize;
    m_vecBuffers.push_back(pBuffer);
    Publish();
    return pBuffer;
}

bool MfxVideoParamsWrapper::RemoveExtBuffer(mfxU32 nId)
{
    for (auto it = m_vecBuffers.begin(); it != m_vecBuffers.end(); ++it) {
        if ((*it)->BufferId != nId)
            continue;
        std::free(*it);
        m_vecBuffers.erase(it);
        Publish();
        return true;
    }
    return false;
}
