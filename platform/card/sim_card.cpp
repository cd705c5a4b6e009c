/*
 * Simulates the capture card behind the card interface: each of the 17 nodes is a CSimNode,
 * reached through the descriptor SIM_FD_BASE plus its number, and all nodes share the card state
 * and interrupt record. Every call first checks that the node is open and applies any failure a
 * test injected. Otherwise controls are answered here and buffer and mapping requests by the node.
 * Every outcome except a would-block dequeue becomes one signal-safe line in an optional trace
 * file. The clock is the monotonic one unless a test sets a manual time.
 */
#include "platform/card/sim_card.h"

#include "platform/card/card_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Descriptors of the simulated nodes: far above what the process opens.
const int SIM_FD_BASE = 0x40000;
// Passed to PollControlFile by dequeues, which come often; opens and control reads pass 0.
const uint64_t CONTROL_POLL_US = 100000;
// How often a held open looks at the control file again.
const useconds_t HOLD_POLL_US = 5000;

// Gives the name written in the trace for a request number; any request not listed reads UNKNOWN.
const char *GetRequestName(unsigned long nRequest)
{
    switch (nRequest) {
    case VIDIOC_QUERYCAP:
        return "VIDIOC_QUERYCAP";
    case VIDIOC_S_FMT:
        return "VIDIOC_S_FMT";
    case VIDIOC_REQBUFS:
        return "VIDIOC_REQBUFS";
    case VIDIOC_QUERYBUF:
        return "VIDIOC_QUERYBUF";
    case VIDIOC_QBUF:
        return "VIDIOC_QBUF";
    case VIDIOC_DQBUF:
        return "VIDIOC_DQBUF";
    case VIDIOC_STREAMON:
        return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF:
        return "VIDIOC_STREAMOFF";
    case VIDIOC_G_CTRL:
        return "VIDIOC_G_CTRL";
    case VIDIOC_S_CTRL:
        return "VIDIOC_S_CTRL";
    case CARD_REQ_GET_TS_POINT:
        return "GET_TS_POINT";
    case CARD_REQ_SEND_TS_PACKET:
        return "SEND_TS_PACKET";
    default:
        return "UNKNOWN";
    }
}

// The arguments a request brings.
void TraceArguments(CSignalSafeLine &line, unsigned long nRequest, const void *pArg)
{
    // A null argument is traced without fields; Ioctl then fails the request with EFAULT unless a
    // failure was injected.
    if (pArg == nullptr) {
        return;
    }
    switch (nRequest) {
    case VIDIOC_S_FMT: {
        const struct v4l2_format *pFormat = static_cast<const struct v4l2_format *>(pArg);
        line.Text(" type=").Unsigned(pFormat->type).Text(" width=").Unsigned(pFormat->fmt.pix.width);
        line.Text(" height=").Unsigned(pFormat->fmt.pix.height).Text(" fourcc=").Hex(pFormat->fmt.pix.pixelformat);
        line.Text(" field=").Unsigned(pFormat->fmt.pix.field);
        break;
    }
    case VIDIOC_REQBUFS: {
        const struct v4l2_requestbuffers *pRequest = static_cast<const struct v4l2_requestbuffers *>(pArg);
        line.Text(" count=").Unsigned(pRequest->count).Text(" type=").Unsigned(pRequest->type);
        line.Text(" memory=").Unsigned(pRequest->memory);
        break;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
        line.Text(" index=").Unsigned(static_cast<const struct v4l2_buffer *>(pArg)->index);
        break;
    case VIDIOC_S_CTRL: {
        const struct v4l2_control *pControl = static_cast<const struct v4l2_control *>(pArg);
        line.Text(" id=").Hex(pControl->id).Text(" value=").Decimal(pControl->value);
        break;
    }
    case VIDIOC_G_CTRL:
        line.Text(" id=").Hex(static_cast<const struct v4l2_control *>(pArg)->id);
        break;
    case CARD_REQ_SEND_TS_PACKET:
        // The TS node's send request carries a plain int, the byte offset written.
        line.Text(" offset=").Decimal(*static_cast<const int *>(pArg));
        break;
    default:
        break;
    }
}

// What a successful request answers.
void TraceAnswer(CSignalSafeLine &line, unsigned long nRequest, const void *pArg)
{
    // Called only on success, it appends what the card filled in: the granted format, the granted
    // buffer count, a buffer's size and map offset, or a dequeued buffer's index, sequence, time
    // and driver word.
    switch (nRequest) {
    case VIDIOC_S_FMT: {
        const struct v4l2_format *pFormat = static_cast<const struct v4l2_format *>(pArg);
        line.Text(" width=").Unsigned(pFormat->fmt.pix.width).Text(" height=").Unsigned(pFormat->fmt.pix.height);
        line.Text(" sizeimage=").Unsigned(pFormat->fmt.pix.sizeimage);
        break;
    }
    case VIDIOC_REQBUFS:
        line.Text(" count=").Unsigned(static_cast<const struct v4l2_requestbuffers *>(pArg)->count);
        break;
    case VIDIOC_QUERYBUF: {
        const struct v4l2_buffer *pBuffer = static_cast<const struct v4l2_buffer *>(pArg);
        line.Text(" length=").Unsigned(pBuffer->length).Text(" offset=").Hex(pBuffer->m.offset);
        break;
    }
    case VIDIOC_DQBUF: {
        const struct v4l2_buffer *pBuffer = static_cast<const struct v4l2_buffer *>(pArg);
        line.Text(" index=").Unsigned(pBuffer->index).Text(" sequence=").Unsigned(pBuffer->sequence);
        // Seconds, a dot, then unpadded microseconds: 5 s and 42 us read "5.42".
        line.Text(" time=").Decimal(pBuffer->timestamp.tv_sec).Text(".");
        line.Decimal(pBuffer->timestamp.tv_usec).Text(" word=").Decimal(GetCardDriverWord(*pBuffer));
        break;
    }
    case VIDIOC_G_CTRL:
        line.Text(" value=").Decimal(static_cast<const struct v4l2_control *>(pArg)->value);
        break;
    case CARD_REQ_GET_TS_POINT:
        line.Text(" unit=").Decimal(*static_cast<const int *>(pArg));
        break;
    default:
        break;
    }
}

void TraceResult(CSignalSafeLine &line, int nResult, int nErrno)
{
    line.Text(" -> ").Decimal(nResult);
    if (nResult < 0) {
        // The error is shown by its symbolic name, or E? when the C library knows none.
        const char *pName = strerrorname_np(nErrno);
        line.Text(" ").Text(pName != nullptr ? pName : "E?");
    }
}

CSignalSafeLine &TraceNode(CSignalSafeLine &line, int nNode)
{
    // Nodes are named by number as in their paths, such as video16 for the TS node.
    return line.Text("video").Decimal(nNode);
}

// "/dev/video<n>" with 0 <= n < 17 gives n; anything else -1.
int ParseNodePath(const char *pPath)
{
    const char *pPrefix = "/dev/video";
    size_t nPrefix = std::strlen(pPrefix);
    if (pPath == nullptr || std::strncmp(pPath, pPrefix, nPrefix) != 0) {
        return -1;
    }
    const char *pDigits = pPath + nPrefix;
    // Refuses an empty suffix, more than two characters and a leading zero: "/dev/video05" and
    // "/dev/video007" give -1, while "/dev/video0" gives 0.
    if (*pDigits == '\0' || std::strlen(pDigits) > 2 || (pDigits[0] == '0' && pDigits[1] != '\0')) {
        return -1;
    }
    int nNode = 0;
    for (; *pDigits != '\0'; ++pDigits) {
        if (*pDigits < '0' || *pDigits > '9') {
            return -1;
        }
        nNode = nNode * 10 + (*pDigits - '0');
    }
    // Two digits can still pass the last node: "/dev/video17" and above give -1.
    return nNode < CARD_NODE_NUM ? nNode : -1;
}

int OpenOutputFile(const char *pPath)
{
    // O_TRUNC starts the file empty, and O_APPEND makes each write land at its end.
    return ::open(pPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

} // namespace

CSimCard::CSimCard() : m_nTracefd(-1), m_nManualClockUs(0), m_pTSDump(nullptr)
{
    for (int i = 0; i < CARD_NODE_NUM; ++i) {
        // Every node receives the card's shared state and interrupt record; the nodes live as long
        // as the card.
        m_apNode[i] = new CSimNode(i, &m_State, &m_Interrupts);
    }
    // The files come from the environment; an unset variable passes null, which each setter treats
    // as no file.
    SetControlFile(std::getenv("KORVANE_CARD_CONTROL"));
    SetTraceFile(std::getenv("KORVANE_CARD_TRACE"));
    SetTSDumpFile(std::getenv("KORVANE_CARD_TS_DUMP"));
}

CSimCard::~CSimCard()
{
    for (int i = 0; i < CARD_NODE_NUM; ++i) {
        delete m_apNode[i];
        m_apNode[i] = nullptr;
    }
    // Passing null closes the trace descriptor.
    SetTraceFile(nullptr);
    if (m_pTSDump != nullptr) {
        std::fclose(m_pTSDump);
        m_pTSDump = nullptr;
    }
}

void CSimCard::SetManualClock(uint64_t nStartUs)
{
    // A nonzero start fixes the card's clock at that value until AdvanceClock moves it; 0 goes
    // back to the monotonic clock.
    m_nManualClockUs.store(nStartUs);
}

void CSimCard::AdvanceClock(uint64_t nUs)
{
    // Advancing when no manual clock is set starts one at nUs.
    m_nManualClockUs.fetch_add(nUs);
}

uint64_t CSimCard::GetNowUs() const
{
    uint64_t nManualUs = m_nManualClockUs.load(std::memory_order_acquire);
    // A manual time of 0 means none, so the manual clock can never read 0.
    return nManualUs != 0 ? nManualUs : CardMonotonicUs();
}

void CSimCard::SetControlFile(const char *pPath)
{
    m_State.SetControlFile(pPath != nullptr ? pPath : "");
}

bool CSimCard::SetTraceFile(const char *pPath)
{
    int nNewfd = -1;
    // A null or empty path turns tracing off.
    if (pPath != nullptr && *pPath != '\0') {
        nNewfd = OpenOutputFile(pPath);
        if (nNewfd < 0) {
            // When the file cannot be opened, the current trace file stays in use.
            return false;
        }
    }
    // The new descriptor is swapped in atomically for readers in WriteTrace; the old one, if any,
    // is closed afterwards.
    int nOldfd = m_nTracefd.exchange(nNewfd);
    if (nOldfd >= 0) {
        ::close(nOldfd);
    }
    return true;
}

bool CSimCard::SetTSDumpFile(const char *pPath)
{
    // The mutex serialises changes of the dump file between callers.
    std::lock_guard<std::mutex> lock(m_DumpMutex);
    FILE *pDump = nullptr;
    if (pPath != nullptr && *pPath != '\0') {
        pDump = std::fopen(pPath, "wb");
        if (pDump == nullptr) {
            return false;
        }
    }
    // The TS node gets the new file before the old one is closed, so it is never left holding a
    // closed FILE.
    m_apNode[CARD_TS_NODE]->SetTSDump(pDump);
    if (m_pTSDump != nullptr) {
        std::fclose(m_pTSDump);
    }
    m_pTSDump = pDump;
    return true;
}

void CSimCard::WriteTrace(const CSignalSafeLine &line) const
{
    int nfd = m_nTracefd.load(std::memory_order_acquire);
    if (nfd >= 0) {
        // A copy takes the newline, leaving the caller's line unchanged, and the line and newline
        // go out in one write. A line already at 511 characters loses its newline.
        CSignalSafeLine full(line);
        full.Text("\n");
        full.WriteTo(nfd);
    }
}

CSimNode *CSimCard::GetOpenNode(int nfd) const
{
    // Descriptors map back to nodes by subtracting SIM_FD_BASE; anything out of range or not open
    // gives null, which callers answer with EBADF.
    int nNode = nfd - SIM_FD_BASE;
    if (nNode < 0 || nNode >= CARD_NODE_NUM || !m_apNode[nNode]->m_bOpen.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return m_apNode[nNode];
}

int CSimCard::GetInjectedFailure(const CSimNode *pNode, unsigned long nRequest) const
{
    // An armed failure hits every matching call until FailRequest clears it; 0 means none.
    if (pNode->m_nFailRequest.load(std::memory_order_acquire) == nRequest) {
        return pNode->m_nFailErrno.load(std::memory_order_acquire);
    }
    return 0;
}

int CSimCard::Open(const char *pPath, int nFlags)
{
    int nNode = ParseNodePath(pPath);
    if (nNode >= 0) {
        // Opens of valid node paths first read the control file. While the hold flag is set they
        // wait in 5 ms steps, reading the file again each time.
        m_State.PollControlFile(GetNowUs(), 0);
        while (m_State.m_bHoldOpen.load()) {
            usleep(HOLD_POLL_US);
            m_State.PollControlFile(GetNowUs(), 0);
        }
    }
    int nErrno = 0;
    // Checks run in order: a bad path or a node in the missing mask gives ENOENT, any access but
    // read-write gives EACCES, and a node already open gives EBUSY.
    if (nNode < 0 || (m_State.m_nMissingNodeMask.load() & (1u << nNode)) != 0) {
        nErrno = ENOENT;
    } else if ((nFlags & O_ACCMODE) != O_RDWR) {
        nErrno = EACCES;
    } else {
        bool bExpected = false;
        // The compare-exchange makes opens exclusive: of two racing opens of one node, only one
        // sets the flag.
        if (!m_apNode[nNode]->m_bOpen.compare_exchange_strong(bExpected, true)) {
            nErrno = EBUSY;
        }
    }
    int nResult = nErrno == 0 ? SIM_FD_BASE + nNode : -1;
    CSignalSafeLine line;
    // The trace shows 0 for a successful open: descriptor numbers mean nothing to a reader.
    if (nNode >= 0) {
        TraceNode(line, nNode);
    } else {
        line.Text(pPath != nullptr ? pPath : "(null)");
    }
    line.Text(" open flags=").Hex(static_cast<unsigned>(nFlags));
    TraceResult(line, nResult < 0 ? -1 : 0, nErrno);
    WriteTrace(line);
    // errno changes only on failure; a successful open leaves it as it was.
    errno = nErrno != 0 ? nErrno : errno;
    return nResult;
}

int CSimCard::Close(int nfd)
{
    CSimNode *pNode = GetOpenNode(nfd);
    if (pNode == nullptr) {
        errno = EBADF;
        return -1;
    }
    int nNode = nfd - SIM_FD_BASE;
    // As with the kernel, the descriptor is gone even when close reports an error.
    int nErrno = GetInjectedFailure(pNode, SIM_REQ_CLOSE);
    // Release runs before the open flag drops, so no new open can take the node while it is being
    // released.
    pNode->Release(GetNowUs());
    if (nNode == CARD_TS_NODE) {
        // Closing the TS node forgets the ASI wait-cycle count that SetControl stored.
        pNode->m_nASICycles = 0;
    }
    pNode->m_bOpen = false;
    int nResult = nErrno == 0 ? 0 : -1;
    CSignalSafeLine line;
    TraceNode(line, nNode).Text(" close");
    TraceResult(line, nResult, nErrno);
    WriteTrace(line);
    if (nErrno != 0) {
        errno = nErrno;
    }
    return nResult;
}

int CSimCard::SetControl(CSimNode *pNode, struct v4l2_control *pControl)
{
    // nNode is -1 for every node except the TS node; only video 0 and the TS node accept controls.
    int nNode = static_cast<int>(pNode == m_apNode[CARD_TS_NODE] ? CARD_TS_NODE : -1);
    if (pNode == m_apNode[CARD_VIDEO_NODE_FIRST]) {
        // Interrupt controls act only with value 1; any other value, or any other control on video
        // 0, gives EINVAL.
        if ((pControl->id == CARD_CTRL_MSI_ON || pControl->id == CARD_CTRL_MSI_OFF) && pControl->value == 1) {
            bool bOn = pControl->id == CARD_CTRL_MSI_ON;
            // Only a switch from off to on stamps the on-time and counts a new generation, so a
            // repeated MSI_ON changes nothing but the flag it already had.
            if (bOn && !m_Interrupts.bOn.load()) {
                m_Interrupts.nOnSinceUs.store(GetNowUs());
                m_Interrupts.nGeneration.fetch_add(1);
            }
            m_Interrupts.bOn.store(bOn);
            return 0;
        }
        return EINVAL;
    }
    if (nNode == CARD_TS_NODE && pControl->id == CARD_CTRL_ASI_SPEED) {
        // The speed is refused when the card has no ASI output, and for a count of 0 or less.
        if (!m_State.m_bASIOutput.load() || pControl->value <= 0) {
            return EINVAL;
        }
        pNode->m_nASICycles.store(static_cast<uint32_t>(pControl->value));
        return 0;
    }
    return EINVAL;
}

int CSimCard::GetControl(CSimNode *pNode, struct v4l2_control *pControl)
{
    // The control file is read first, so the status values below are current.
    m_State.PollControlFile(GetNowUs(), 0);
    if (pNode == m_apNode[CARD_VIDEO_NODE_FIRST]) {
        switch (pControl->id) {
        case CARD_CTRL_STATUS:
            pControl->value = static_cast<int32_t>(m_State.m_nStatusWord.load());
            return 0;
        case CARD_CTRL_STM32_ID:
            pControl->value = static_cast<int32_t>(m_State.m_nCardID.load());
            return 0;
        case CARD_CTRL_FPGA_VERSION:
            pControl->value = static_cast<int32_t>(m_State.m_nFPGAVersion.load());
            return 0;
        default:
            return EINVAL;
        }
    }
    if (pNode == m_apNode[CARD_TS_NODE] && pControl->id == CARD_CTRL_ASI_OUTPUT) {
        pControl->value = m_State.m_bASIOutput.load() ? 1 : 0;
        return 0;
    }
    return EINVAL;
}

int CSimCard::Ioctl(int nfd, unsigned long nRequest, void *pArg)
{
    CSimNode *pNode = GetOpenNode(nfd);
    if (pNode == nullptr) {
        errno = EBADF;
        return -1;
    }
    int nNode = nfd - SIM_FD_BASE;
    CSignalSafeLine line;
    TraceNode(line, nNode).Text(" ").Text(GetRequestName(nRequest));
    if (nRequest == VIDIOC_QUERYCAP || nRequest == VIDIOC_STREAMON || nRequest == VIDIOC_STREAMOFF ||
        nRequest == VIDIOC_DQBUF || nRequest == CARD_REQ_GET_TS_POINT) {
        // no arguments worth tracing
    } else {
        TraceArguments(line, nRequest, pArg);
    }
    // An injected failure replaces the whole request: the node is not asked, and the argument is
    // left as it came.
    int nErrno = GetInjectedFailure(pNode, nRequest);
    if (nErrno == 0) {
        if (pArg == nullptr) {
            // A null argument gives EFAULT for every request, including those traced without
            // arguments.
            nErrno = EFAULT;
        } else if (nRequest == VIDIOC_S_CTRL) {
            // Lock-free: may come from a signal handler.
            nErrno = SetControl(pNode, static_cast<struct v4l2_control *>(pArg));
        } else if (nRequest == VIDIOC_G_CTRL) {
            nErrno = GetControl(pNode, static_cast<struct v4l2_control *>(pArg));
        } else {
            uint64_t nNowUs = GetNowUs();
            if (nRequest == VIDIOC_DQBUF) {
                // Dequeues also read the control file, passing CONTROL_POLL_US.
                m_State.PollControlFile(nNowUs, CONTROL_POLL_US);
            }
            // The time is taken once and handed to the node, so the whole request sees a single
            // instant.
            nErrno = pNode->Request(nRequest, pArg, nNowUs);
        }
    }
    // Only EAGAIN from a dequeue skips the trace; other dequeue errors are traced.
    if (nRequest == VIDIOC_DQBUF && nErrno == EAGAIN) {
        errno = EAGAIN;
        return -1; // polled every millisecond: not traced
    }
    int nResult = nErrno == 0 ? 0 : -1;
    TraceResult(line, nResult, nErrno);
    if (nResult == 0) {
        // The answer follows the result, so a line reads as request, arguments, "-> 0", then what
        // was returned.
        TraceAnswer(line, nRequest, pArg);
    }
    WriteTrace(line);
    if (nErrno != 0) {
        errno = nErrno;
    }
    return nResult;
}

void *CSimCard::Mmap(void *pAddr, size_t nLength, int nProt, int nFlags, int nfd, off_t nOffset)
{
    (void)pAddr;
    (void)nProt;
    CSimNode *pNode = GetOpenNode(nfd);
    if (pNode == nullptr) {
        errno = EBADF;
        return MAP_FAILED;
    }
    int nNode = nfd - SIM_FD_BASE;
    void *pResult = nullptr;
    // mmap is not an ioctl, so its injected failure is looked up under SIM_REQ_MMAP.
    int nErrno = GetInjectedFailure(pNode, SIM_REQ_MMAP);
    if (nErrno == 0) {
        // The node chooses the address; pAddr and nProt are ignored.
        nErrno = pNode->Map(nLength, nFlags, nOffset, &pResult);
    }
    CSignalSafeLine line;
    TraceNode(line, nNode).Text(" mmap offset=").Hex(static_cast<uint64_t>(nOffset));
    line.Text(" length=").Unsigned(nLength);
    TraceResult(line, nErrno == 0 ? 0 : -1, nErrno);
    WriteTrace(line);
    if (nErrno != 0) {
        errno = nErrno;
        return MAP_FAILED;
    }
    return pResult;
}

int CSimCard::Munmap(void *pAddr, size_t nLength)
{
    (void)nLength;
    int nNode = -1;
    int nErrno = EINVAL;
    // Unmapping brings no descriptor, so nodes are searched for the one whose mapping holds pAddr,
    // stopping at the first. An address no node owns gives EINVAL and is traced as "card munmap".
    for (int i = 0; i < CARD_NODE_NUM && nNode < 0; ++i) {
        if (m_apNode[i]->OwnsMapping(pAddr)) {
            nNode = i;
            nErrno = GetInjectedFailure(m_apNode[i], SIM_REQ_MUNMAP);
            // An owned address that the node still fails to unmap is also EINVAL.
            if (nErrno == 0 && !m_apNode[i]->Unmap(pAddr)) {
                nErrno = EINVAL;
            }
        }
    }
    CSignalSafeLine line;
    if (nNode >= 0) {
        TraceNode(line, nNode);
    } else {
        line.Text("card");
    }
    line.Text(" munmap");
    TraceResult(line, nErrno == 0 ? 0 : -1, nErrno);
    WriteTrace(line);
    if (nErrno != 0) {
        errno = nErrno;
        return -1;
    }
    return 0;
}

void CSimCard::FailRequest(int nNode, unsigned long nRequest, int nErrno)
{
    if (nNode < 0 || nNode >= CARD_NODE_NUM) {
        return;
    }
    m_apNode[nNode]->m_nFailErrno = nErrno;
    // An errno of 0 also clears the request, which disarms the node; a node number out of range is
    // ignored.
    m_apNode[nNode]->m_nFailRequest = nErrno != 0 ? nRequest : 0;
}

// This and the next test setters forward to the node and ignore any node number outside 0..16.
void CSimCard::SetGrantedBufferCount(int nNode, int nCount)
{
    if (nNode >= 0 && nNode < CARD_NODE_NUM) {
        m_apNode[nNode]->SetGrantedCount(nCount);
    }
}

void CSimCard::SetBufferLength(int nNode, long nLength)
{
    if (nNode >= 0 && nNode < CARD_NODE_NUM) {
        m_apNode[nNode]->SetBufferLength(nLength);
    }
}

void CSimCard::SetFormatSize(int nNode, uint32_t nWidth, uint32_t nHeight)
{
    if (nNode >= 0 && nNode < CARD_NODE_NUM) {
        m_apNode[nNode]->SetFormatSize(nWidth, nHeight);
    }
}

void CSimCard::SetBadDequeueIndex(int nNode)
{
    if (nNode >= 0 && nNode < CARD_NODE_NUM) {
        m_apNode[nNode]->SetBadDequeueIndex(true);
    }
}

bool CSimCard::IsNodeOpen(int nNode) const
{
    return nNode >= 0 && nNode < CARD_NODE_NUM && m_apNode[nNode]->m_bOpen.load();
}

bool CSimCard::IsStreaming(int nNode)
{
    return nNode >= 0 && nNode < CARD_NODE_NUM && m_apNode[nNode]->IsStreaming();
}

int CSimCard::WaitReady(int nfd, int nWakefd, int nTimeoutMs)
{
    CSimNode *pNode = GetOpenNode(nfd);
    if (pNode == nullptr) {
        errno = EBADF;
        return -1;
    }
    // 0 means a buffer is ready now; a positive value shortens the wait to when one will be; any
    // other value leaves the full timeout.
    const int64_t nReadyInUs = pNode->GetReadyInUs(GetNowUs());
    if (nReadyInUs == 0) {
        return 1;
    }
    int64_t nWaitUs = static_cast<int64_t>(nTimeoutMs > 0 ? nTimeoutMs : 0) * 1000;
    // With a buffer due in 2500 us and a 10 ms timeout, the wait is 2500 us before the node is
    // checked again. That check gives 1 once the clock has moved on, but 0 under a manual clock
    // that stays fixed.
    if (nReadyInUs > 0 && nReadyInUs < nWaitUs) {
        nWaitUs = nReadyInUs;
    }
    // A wake ends the wait with 0, even if the node became ready in the meantime.
    if (WaitCardWake(nWakefd, nWaitUs)) {
        return 0;
    }
    return pNode->GetReadyInUs(GetNowUs()) == 0 ? 1 : 0;
}

int CSimCard::GetOpenNodeCount() const
{
    int nCount = 0;
    for (int i = 0; i < CARD_NODE_NUM; ++i) {
        nCount += m_apNode[i]->m_bOpen.load() ? 1 : 0;
    }
    return nCount;
}

int CSimCard::GetMappedBufferCount()
{
    int nCount = 0;
    for (int i = 0; i < CARD_NODE_NUM; ++i) {
        nCount += m_apNode[i]->GetMappedCount();
    }
    return nCount;
}

// The node's sequence serves as its block count; a node out of range reads 0.
uint64_t CSimCard::GetBlockCount(int nNode)
{
    return nNode >= 0 && nNode < CARD_NODE_NUM ? m_apNode[nNode]->GetSequence() : 0;
}

uint64_t CSimCard::GetDroppedBlocks(int nNode)
{
    return nNode >= 0 && nNode < CARD_NODE_NUM ? m_apNode[nNode]->GetDroppedFrames() : 0;
}

uint64_t CSimCard::GetResidentBufferBytes()
{
    uint64_t nBytes = 0;
    for (int i = 0; i < CARD_NODE_NUM; ++i) {
        nBytes += m_apNode[i]->GetResidentBufferBytes();
    }
    return nBytes;
}

SIM_TS_COUNTERS CSimCard::GetTSCounters()
{
    // These counters are kept by the TS node only.
    return m_apNode[CARD_TS_NODE]->GetTSCounters();
}
