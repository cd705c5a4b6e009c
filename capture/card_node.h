// The steps every card device object takes on its node: open, capability
// query, format, buffer request and mapping, queueing, streaming, dequeueing,
// controls and teardown. All of them go through the card I/O seam. The slot
// table holds one BUFFER per mapped driver buffer.
#pragma once

#include "foundation/values.h"

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>

enum CARD_DEQUEUE_RESULT : int32_t {
    CARD_DEQUEUE_ERROR = -1,
    CARD_DEQUEUE_NONE = 0, // nothing ready (the node is non-blocking)
    CARD_DEQUEUE_READY = 1,
};

class CCardNode {
public:
    CCardNode();
    ~CCardNode(); // runs Quit

    CCardNode(const CCardNode &) = delete;
    CCardNode &operator=(const CCardNode &) = delete;

    bool OpenDevice(int nNode);
    bool QueryDriverCapability();
    // Sends a format; the driver's answer is left in pAnswer. False (errno
    // kept) when the request fails; the caller reports it in its own words.
    bool SetCaptureFormat(uint32_t nFourcc, uint32_t nWidth, uint32_t nHeight, uint32_t nField,
                          struct v4l2_pix_format *pAnswer);
    // Requests nCount buffers; the granted count is left in pnGranted.
    bool RequestBuffers(unsigned nCount, unsigned *pnGranted);
    // Maps every granted buffer; each must be at least nMinLength bytes. With
    // bDriverTime the slots take the driver's time stamp, else zero.
    bool AllocationMemory(unsigned nCount, size_t nMinLength, bool bDriverTime);
    // Queues buffers 0 to nCount - 1 and starts the stream.
    bool StartStreaming(unsigned nCount);

    // One non-blocking dequeue; the descriptor is zeroed apart from type and
    // memory before the request. A ready buffer's index is checked.
    CARD_DEQUEUE_RESULT Dequeue(struct v4l2_buffer *pBuf);
    // Waits at most nTimeoutMs for a buffer to dequeue, ended early by the
    // wake descriptor nWakefd (-1: none). True when one is ready; without an
    // open node, or when the wait fails, the time is waited out (false), so
    // a caller that loops on it never spins.
    bool WaitReady(int nWakefd, int nTimeoutMs);
    // Gives a dequeued descriptor straight back.
    bool Requeue(struct v4l2_buffer *pBuf);
    // Gives dequeued buffer nIndex back to the driver.
    bool RequeueIndex(unsigned nIndex);

    // Controls: a record of their own per call (safe from a signal handler).
    bool SetCtrl(uint32_t nID, int32_t nValue);
    uint32_t GetCtrl(uint32_t nID); // 0 when the request fails
    // Any other request on the node (errno kept).
    bool Request(unsigned long nRequest, void *pArg);

    // Stream off, unmap every mapping, free the slot table, close: every step
    // is attempted even after a failing one. True when all succeeded.
    bool QuitCapture();

    // The newest complete slot when buffer pBuf came back: the driver fills
    // the buffers in turn, so it is the one before (the last for buffer 0).
    int GetNewestIndex(const struct v4l2_buffer &buf) const
    {
        return static_cast<int>((buf.index + m_nBufferCount - 1) % m_nBufferCount);
    }

    int GetFd() const { return m_nfd; }
    unsigned GetBufferCount() const { return m_nBufferCount; }
    PBUFFER GetSlot(unsigned nIndex) const { return nIndex < m_nBufferCount ? &m_pBuffer[nIndex] : nullptr; }

private:
    bool StopCapture();
    bool FreeMemory();
    bool CloseDevice();

    int m_nfd;
    PBUFFER m_pBuffer;
    size_t *m_pMapLength; // length of each mapping, for unmapping it whole
    unsigned m_nBufferCount;
    bool m_bStreamRequested;
};

// A slot's time stamp in microseconds, as the program counts it everywhere.
inline ULONG GetSlotTimeUs(const struct timeval &timeStamp)
{
    return static_cast<ULONG>(timeStamp.tv_sec) * 1000000 + static_cast<ULONG>(timeStamp.tv_usec) + 500;
}
