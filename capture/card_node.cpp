/*
 * Drives one V4L2 capture node of the card through the CardIO layer. Setup runs in this order:
 * open, query capability, set the format, request and mmap buffers, then queue them all and start
 * streaming. After that, buffers are dequeued and requeued one at a time by index. The index from
 * each dequeue is checked against the granted count before any slot is touched. QuitCapture tears
 * down in reverse (stream off, unmap and free, close), also after a setup that stopped halfway.
 */
#include "capture/card_node.h"

#include "foundation/diag.h"
#include "platform/card/card_io.h"
#include "platform/card/card_protocol.h"
#include "platform/card/signal_safe_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

CCardNode::CCardNode()
    : m_nfd(-1), m_pBuffer(nullptr), m_pMapLength(nullptr), m_nBufferCount(0), m_bStreamRequested(false)
{
}

CCardNode::~CCardNode()
{
    // Each teardown step checks its own state. So after an earlier QuitCapture this run only finds
    // the flag clear, a zero count and a -1 descriptor.
    QuitCapture();
}

bool CCardNode::OpenDevice(int nNode)
{
    char szPath[32];
    std::snprintf(szPath, sizeof(szPath), CARD_NODE_PATH_FORMAT, nNode);
    // Opened nonblocking so VIDIOC_DQBUF returns EAGAIN instead of blocking. Dequeue turns that
    // into CARD_DEQUEUE_NONE, and WaitReady does the waiting.
    m_nfd = GetCardIO()->Open(szPath, O_RDWR | O_NONBLOCK);
    if (m_nfd < 0) {
        DIAG_PRINTF("%s:%d  Error: open failed%s!!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    return true;
}

bool CCardNode::QueryDriverCapability()
{
    struct v4l2_capability cap;
    std::memset(&cap, 0, sizeof(cap));
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_QUERYCAP, &cap) < 0) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_QUERYCAP %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    return true;
}

bool CCardNode::SetCaptureFormat(uint32_t nFourcc, uint32_t nWidth, uint32_t nHeight, uint32_t nField,
                                 struct v4l2_pix_format *pAnswer)
{
    struct v4l2_format fmt;
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = nWidth;
    fmt.fmt.pix.height = nHeight;
    fmt.fmt.pix.pixelformat = nFourcc;
    fmt.fmt.pix.field = nField;
    // The driver may adjust the requested size, format or field. *pAnswer carries the values it
    // settled on for the caller to check.
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_S_FMT, &fmt) < 0) {
        return false;
    }
    *pAnswer = fmt.fmt.pix;
    return true;
}

bool CCardNode::RequestBuffers(unsigned nCount, unsigned *pnGranted)
{
    struct v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    req.count = nCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver can grant a different count than asked; *pnGranted carries the count it settled
    // on.
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_REQBUFS, &req) < 0) {
        return false;
    }
    *pnGranted = req.count;
    return true;
}

bool CCardNode::AllocationMemory(unsigned nCount, size_t nMinLength, bool bDriverTime)
{
    // Value-initialised, so a slot that was never mapped has a null pStart, which FreeMemory
    // skips.
    m_pBuffer = new (std::nothrow) BUFFER[nCount]();
    m_pMapLength = new (std::nothrow) size_t[nCount]();
    if (m_pBuffer == nullptr || m_pMapLength == nullptr) {
        DIAG_PRINTF("%s:%d  Error: out of memory %s !!!\n", __FILE__, __LINE__, strerror(ENOMEM));
        delete[] m_pBuffer;
        delete[] m_pMapLength;
        m_pBuffer = nullptr;
        m_pMapLength = nullptr;
        return false;
    }
    // Set before the loop, so a failure partway still lets FreeMemory unmap the slots already
    // mapped.
    m_nBufferCount = nCount;
    for (unsigned i = 0; i < nCount; ++i) {
        struct v4l2_buffer buf = MakeCardBuffer(i);
        if (GetCardIO()->Ioctl(m_nfd, VIDIOC_QUERYBUF, &buf) < 0) {
            DIAG_PRINTF("%s:%d  Error: VIDIOC_QUERYBUF %s !!!\n", __FILE__, __LINE__, strerror(errno));
            return false;
        }
        // A buffer shorter than nMinLength fails setup instead of being mapped for data that would
        // not fit.
        if (buf.length < nMinLength) {
            DIAG_PRINTF("%s:%d  Error: buffer %u holds %u bytes, %zu needed !!!\n", __FILE__, __LINE__, i,
                        buf.length, nMinLength);
            return false;
        }
        void *pStart = GetCardIO()->Mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_nfd,
                                         buf.m.offset);
        if (pStart == MAP_FAILED) {
            DIAG_PRINTF("%s:%d  Error: mmap %s !!!\n", __FILE__, __LINE__, strerror(errno));
            return false;
        }
        m_pBuffer[i].pStart = pStart;
        m_pBuffer[i].lLength = buf.length;
        // The mapped length is kept apart from the slot, and munmap is given this value.
        m_pMapLength[i] = buf.length;
        // The slot starts with the driver's time stamp only when bDriverTime is set; otherwise it
        // keeps its value-initialised stamp.
        if (bDriverTime) {
            m_pBuffer[i].timeStamp = buf.timestamp;
        }
        m_pBuffer[i].bEncoded = false;
    }
    return true;
}

bool CCardNode::StartStreaming(unsigned nCount)
{
    // Every buffer goes to the driver before STREAMON, so capture starts with the whole ring to
    // fill.
    for (unsigned i = 0; i < nCount; ++i) {
        struct v4l2_buffer buf = MakeCardBuffer(i);
        if (GetCardIO()->Ioctl(m_nfd, VIDIOC_QBUF, &buf) < 0) {
            DIAG_PRINTF("%s:%d  Error: VIDIOC_QBUF %s  errno = %d  i= %d  !!!\n", __FILE__, __LINE__, strerror(errno),
                        errno, static_cast<int>(i));
            return false;
        }
    }
    int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Marked before the call, so a failed STREAMON is still followed by STREAMOFF in StopCapture.
    m_bStreamRequested = true;
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_STREAMON, &nType) < 0) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_STREAMON %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    return true;
}

CARD_DEQUEUE_RESULT CCardNode::Dequeue(struct v4l2_buffer *pBuf)
{
    *pBuf = MakeCardBuffer(0);
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_DQBUF, pBuf) < 0) {
        // EAGAIN on the nonblocking descriptor only means no buffer is ready yet; any other errno
        // is an error.
        return errno == EAGAIN ? CARD_DEQUEUE_NONE : CARD_DEQUEUE_ERROR;
    }
    if (pBuf->index >= m_nBufferCount) {
        // A slot the driver never granted: nothing of it may be touched.
        DIAG_PRINTF("%s:%d  Error: VIDIOC_DQBUF index %u of %u buffers !!!\n", __FILE__, __LINE__, pBuf->index,
                    m_nBufferCount);
        return CARD_DEQUEUE_ERROR;
    }
    return CARD_DEQUEUE_READY;
}

bool CCardNode::WaitReady(int nWakefd, int nTimeoutMs)
{
    // A closed node or a failed wait still sleeps the timeout on the wake descriptor, so a polling
    // loop does not spin. Only a positive result counts as a buffer being ready.
    const int nResult = m_nfd >= 0 ? GetCardIO()->WaitReady(m_nfd, nWakefd, nTimeoutMs) : -1;
    if (nResult < 0) {
        WaitCardWake(nWakefd, static_cast<long long>(nTimeoutMs) * 1000);
        return false;
    }
    return nResult > 0;
}

bool CCardNode::Requeue(struct v4l2_buffer *pBuf)
{
    return GetCardIO()->Ioctl(m_nfd, VIDIOC_QBUF, pBuf) == 0;
}

bool CCardNode::RequeueIndex(unsigned nIndex)
{
    struct v4l2_buffer buf = MakeCardBuffer(nIndex);
    return Requeue(&buf);
}

bool CCardNode::SetCtrl(uint32_t nID, int32_t nValue)
{
    struct v4l2_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.id = nID;
    ctrl.value = nValue;
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_S_CTRL, &ctrl) < 0) {
#if DIAG_ENABLED
        // Also reached from the SIGINT handler: no stdio here.
        int nErrno = errno;
        CSignalSafeLine line;
        line.Text(__FILE__).Text(":").Decimal(__LINE__).Text("  Error: SetCtrl ").ErrorText(nErrno).Text(" !!!\n");
        line.WriteTo(STDOUT_FILENO);
        // Restored after the write so the caller still sees the ioctl's error.
        errno = nErrno;
#endif
        return false;
    }
    return true;
}

uint32_t CCardNode::GetCtrl(uint32_t nID)
{
    struct v4l2_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.id = nID;
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_G_CTRL, &ctrl) < 0) {
        DIAG_PRINTF("%s:%d  Error: GetCtrl %s !!!\n", __FILE__, __LINE__, strerror(errno));
        // On failure the result is 0, the same value a control read as 0 gives.
        return 0;
    }
    return static_cast<uint32_t>(ctrl.value);
}

bool CCardNode::Request(unsigned long nRequest, void *pArg)
{
    return GetCardIO()->Ioctl(m_nfd, nRequest, pArg) == 0;
}

bool CCardNode::StopCapture()
{
    if (!m_bStreamRequested) {
        return true;
    }
    // Cleared before STREAMOFF, so a later call returns true at once even if this STREAMOFF fails.
    m_bStreamRequested = false;
    int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (GetCardIO()->Ioctl(m_nfd, VIDIOC_STREAMOFF, &nType) < 0) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_STREAMOFF %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    return true;
}

bool CCardNode::FreeMemory()
{
    bool bAllDone = true;
    for (unsigned i = 0; i < m_nBufferCount; ++i) {
        // Slots left unmapped by a setup that stopped early are skipped.
        if (m_pBuffer[i].pStart == nullptr) {
            continue;
        }
        // Unmapping goes on past a failure so every other slot is still released; the result tells
        // whether all of them succeeded.
        if (GetCardIO()->Munmap(m_pBuffer[i].pStart, m_pMapLength[i]) < 0) {
            DIAG_PRINTF("%s:%d  Error: munmap %s !!!\n", __FILE__, __LINE__, strerror(errno));
            bAllDone = false;
        }
        m_pBuffer[i].pStart = nullptr;
    }
    delete[] m_pBuffer;
    delete[] m_pMapLength;
    m_pBuffer = nullptr;
    m_pMapLength = nullptr;
    m_nBufferCount = 0;
    return bAllDone;
}

bool CCardNode::CloseDevice()
{
    if (m_nfd < 0) {
        return true;
    }
    int nfd = m_nfd;
    m_nfd = -1; // the descriptor is released even when close reports an error
    if (GetCardIO()->Close(nfd) < 0) {
        DIAG_PRINTF("%s:%d  Error: CloseDevice %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    return true;
}

bool CCardNode::QuitCapture()
{
    // All three steps run whatever the others return, so a failed stop still frees the maps and
    // closes the descriptor. A node that is already closed skips STREAMOFF.
    bool bStopped = m_nfd < 0 || StopCapture();
    bool bFreed = FreeMemory();
    bool bClosed = CloseDevice();
    return bStopped && bFreed && bClosed;
}
