/*
 * Simulates one device node of the capture card behind a V4L2-style request interface. Video and
 * audio nodes hand out buffers that fill on a clock driven by the shared card state and the
 * interrupt switch. The TS node instead treats buffer 0 as a ring: the program writes into it and
 * the card plays it out at a rate set by m_nASICycles. Request dispatches each call under m_Mutex
 * in the order S_FMT, REQBUFS, QUERYBUF and Map, QBUF, STREAMON, then DQBUF, which runs Produce to
 * catch the clock up to now. Buffers the program still maps outlive a free by waiting in
 * m_vecOrphan until their last Unmap.
 */
#include "platform/card/sim_node.h"

#include "platform/card/card_protocol.h"
#include "platform/card/sim_card_clock.h"
#include "platform/card/sim_card_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// REQBUFS grants at most this many buffers unless SetGrantedCount overrides the count.
const unsigned MAX_BUFFERS = 32;
// Map reverses this: offset 0x3000000 has none of its low 24 bits set and shifts back to index 3.
const unsigned OFFSET_SHIFT = 24; // buffer n is mapped at offset n << 24
// When Produce finds its clock more than 2 s behind, it skips the lost ticks in one step instead
// of emitting each one.
const uint64_t CATCH_UP_LIMIT_US = 2000000;

// The TS node number is checked first, so it is TS even if it lies in the audio range; numbers
// from CARD_AUDIO_NODE_FIRST up are audio and all lower numbers are video.
SIM_NODE_KIND GetNodeKind(int nNode)
{
    if (nNode == CARD_TS_NODE) {
        return SIM_NODE_TS;
    }
    return nNode >= CARD_AUDIO_NODE_FIRST ? SIM_NODE_AUDIO : SIM_NODE_VIDEO;
}

// Frames per second of a signal code; anything unknown runs at 25.
uint64_t GetVideoRate(int32_t nCode)
{
    switch (nCode) {
    case 7:
        return 50;
    case 3:
        return 60;
    case 2:
        return 30;
    default:
        return 25;
    }
}

// Only these four codes draw a picture; any other code, such as -1 or 0, leaves the buffer's bytes
// as they were.
bool IsPictureCode(int32_t nCode)
{
    return nCode == 2 || nCode == 3 || nCode == 6 || nCode == 7;
}

bool IsInterlacedCode(int32_t nCode)
{
    // Clearing bit 2 turns 6 into 2, so codes 2 and 6 are interlaced and 3 and 7 are not.
    return (nCode & ~4) == 2;
}

// Rounds up to whole 4096-byte pages: 1 gives 4096 and 4097 gives 8192.
size_t RoundToPage(size_t nLength)
{
    const size_t nPage = 4096;
    return (nLength + nPage - 1) / nPage * nPage;
}

} // namespace

// The channel is the node number modulo 8, so nodes 0 and 8 read channel 0's state. A granted
// count and buffer length of -1 mean no override.
CSimNode::CSimNode(int nNode, CSimCardState *pState, SIM_INTERRUPTS *pInterrupts)
    : m_nNode(nNode), m_enuKind(GetNodeKind(nNode)), m_nChannel(nNode % 8), m_pState(pState),
      m_pInterrupts(pInterrupts), m_bStreaming(false), m_bRunning(false), m_nRunGeneration(0), m_nRunCode(0),
      m_nStreamOnUs(0), m_nOriginUs(0), m_nTick(0), m_nPeriodNum(1000000), m_nPeriodDen(25), m_nSequence(0), m_nDropped(0),
      m_nReadBytes(0), m_nWriteBytes(0), m_nLastConsumeUs(0), m_dCredit(0), m_bPlaying(false), m_bStarved(false),
      m_nNextClockUs(0), m_TSCounters(), m_pTSDump(nullptr), m_nGrantedCount(-1), m_nBufferLength(-1), m_nFormatWidth(0),
      m_nFormatHeight(0), m_bBadDequeueIndex(false)
{
    std::memset(&m_Format, 0, sizeof(m_Format));
    switch (m_enuKind) {
    case SIM_NODE_VIDEO:
        m_Format.width = 1920;
        m_Format.height = 1080;
        m_Format.pixelformat = CARD_VIDEO_FOURCC;
        m_Format.field = V4L2_FIELD_INTERLACED;
        break;
    case SIM_NODE_AUDIO:
        m_Format.pixelformat = CARD_AUDIO_FOURCC;
        break;
    case SIM_NODE_TS:
        m_Format.pixelformat = CARD_TS_FOURCC;
        break;
    }
    // Audio and TS formats keep width 0, so their bytesperline is 0 and their sizeimage comes only
    // from GetImageSize.
    m_Format.bytesperline = m_Format.width;
    m_Format.sizeimage = static_cast<uint32_t>(GetImageSize());
}

CSimNode::~CSimNode()
{
    FreeBuffers();
    for (SIM_BUFFER &buffer : m_vecOrphan) {
        ::munmap(buffer.pMemory, buffer.nAllocLength);
    }
}

size_t CSimNode::GetImageSize() const
{
    switch (m_enuKind) {
    case SIM_NODE_VIDEO:
        // NV12 is one luma byte per pixel plus half as much chroma: 1920*1080*3/2 = 3110400 bytes.
        // Audio and TS sizes are fixed whatever the format says.
        return static_cast<size_t>(m_Format.width) * m_Format.height * 3 / 2;
    case SIM_NODE_AUDIO:
        return CARD_AUDIO_BLOCK_BYTES;
    case SIM_NODE_TS:
        return CARD_TS_RING_BYTES;
    }
    return 0;
}

int CSimNode::Request(unsigned long nRequest, void *pArg, uint64_t nNowUs)
{
    // A null argument is answered before the lock is taken. Results are errno values, with 0 for
    // success, returned rather than set.
    if (pArg == nullptr) {
        return EFAULT;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    switch (nRequest) {
    case VIDIOC_QUERYCAP: {
        struct v4l2_capability *pCap = static_cast<struct v4l2_capability *>(pArg);
        std::memset(pCap, 0, sizeof(*pCap));
        std::strncpy(reinterpret_cast<char *>(pCap->driver), "korvane_sim", sizeof(pCap->driver) - 1);
        std::strncpy(reinterpret_cast<char *>(pCap->card), "Simulated capture card", sizeof(pCap->card) - 1);
        std::strncpy(reinterpret_cast<char *>(pCap->bus_info), "platform:korvane-sim", sizeof(pCap->bus_info) - 1);
        pCap->version = 0x010000;
        pCap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        pCap->capabilities = pCap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_S_FMT:
        return SetFormat(static_cast<struct v4l2_format *>(pArg));
    case VIDIOC_REQBUFS:
        return RequestBuffers(static_cast<struct v4l2_requestbuffers *>(pArg));
    case VIDIOC_QUERYBUF:
        return QueryBuffer(static_cast<struct v4l2_buffer *>(pArg));
    case VIDIOC_QBUF:
        return QueueBuffer(static_cast<struct v4l2_buffer *>(pArg));
    case VIDIOC_DQBUF:
        return DequeueBuffer(static_cast<struct v4l2_buffer *>(pArg), nNowUs);
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        // Both stream requests read their argument as a buffer type, and only video capture is
        // accepted.
        if (*static_cast<int *>(pArg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return EINVAL;
        }
        if (nRequest == VIDIOC_STREAMON) {
            return StreamOn(nNowUs);
        }
        // Stopping always succeeds, even on a node that is not streaming.
        StreamOff(nNowUs);
        return 0;
    case CARD_REQ_GET_TS_POINT:
        return m_enuKind == SIM_NODE_TS ? GetTSPoint(static_cast<int *>(pArg), nNowUs) : ENOTTY;
    case CARD_REQ_SEND_TS_PACKET:
        return m_enuKind == SIM_NODE_TS ? SendTSPacket(static_cast<const int *>(pArg), nNowUs) : ENOTTY;
    default:
        return ENOTTY;
    }
}

int CSimNode::SetFormat(struct v4l2_format *pFormat)
{
    if (pFormat->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        return EINVAL;
    }
    // Buffer lengths are fixed when REQBUFS allocates them, so the size may not change while
    // buffers exist or streaming runs.
    if (m_bStreaming || !m_vecBuffer.empty()) {
        return EBUSY;
    }
    struct v4l2_pix_format &pix = pFormat->fmt.pix;
    switch (m_enuKind) {
    case SIM_NODE_VIDEO: {
        // The card captures 1920x1080 or 1280x720 NV12; anything else is
        // answered with its native 1920x1080.
        pix.pixelformat = CARD_VIDEO_FOURCC;
        bool bKnownSize = (pix.width == 1920 && pix.height == 1080) || (pix.width == 1280 && pix.height == 720);
        if (!bKnownSize) {
            pix.width = 1920;
            pix.height = 1080;
        }
        // A size set by SetFormatSize beats both the requested size and the fallback. With
        // 1280x720 set, a request for 1920x1080 is answered 1280x720 and progressive.
        if (m_nFormatWidth != 0) {
            pix.width = m_nFormatWidth;
            pix.height = m_nFormatHeight;
        }
        pix.field = pix.height == 1080 ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
        pix.bytesperline = pix.width;
        break;
    }
    case SIM_NODE_AUDIO:
    case SIM_NODE_TS:
        pix.pixelformat = m_enuKind == SIM_NODE_AUDIO ? CARD_AUDIO_FOURCC : CARD_TS_FOURCC;
        pix.width = 0;
        pix.height = 0;
        pix.field = V4L2_FIELD_NONE;
        pix.bytesperline = 0;
        break;
    }
    // The caller's whole pix becomes the format, and sizeimage is written back so the caller
    // learns the buffer size.
    m_Format = pix;
    m_Format.sizeimage = static_cast<uint32_t>(GetImageSize());
    pix.sizeimage = m_Format.sizeimage;
    return 0;
}

// Mapped buffers move to m_vecOrphan so the program's pointers stay valid until Unmap releases
// them. Both queues are cleared because their indices no longer refer to anything.
void CSimNode::FreeBuffers()
{
    for (SIM_BUFFER &buffer : m_vecBuffer) {
        if (buffer.nMapCount > 0) {
            m_vecOrphan.push_back(buffer); // the program still maps it
        } else {
            ::munmap(buffer.pMemory, buffer.nAllocLength);
        }
    }
    m_vecBuffer.clear();
    m_dequeQueued.clear();
    m_dequeDone.clear();
}

int CSimNode::RequestBuffers(struct v4l2_requestbuffers *pRequest)
{
    if (pRequest->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || pRequest->memory != V4L2_MEMORY_MMAP) {
        return EINVAL;
    }
    if (m_bStreaming) {
        return EBUSY;
    }
    // Only current buffers that are still mapped block a new request; orphans do not.
    for (const SIM_BUFFER &buffer : m_vecBuffer) {
        if (buffer.nMapCount > 0) {
            return EBUSY;
        }
    }
    FreeBuffers();
    // A request for 40 is cut to 32. A granted count replaces any nonzero request, while a count
    // of 0 always frees everything and grants 0.
    unsigned nCount = pRequest->count < MAX_BUFFERS ? pRequest->count : MAX_BUFFERS;
    if (pRequest->count != 0 && m_nGrantedCount >= 0) {
        nCount = static_cast<unsigned>(m_nGrantedCount);
    }
    // A length of 0 still gets one page, through RoundToPage(1).
    size_t nLength = m_nBufferLength >= 0 ? static_cast<size_t>(m_nBufferLength) : GetImageSize();
    for (unsigned i = 0; i < nCount; ++i) {
        SIM_BUFFER buffer;
        std::memset(&buffer, 0, sizeof(buffer));
        buffer.nLength = nLength;
        buffer.nAllocLength = RoundToPage(nLength > 0 ? nLength : 1);
        void *pMemory = ::mmap(nullptr, buffer.nAllocLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure every buffer this call already made is freed too, so the node is left with
        // none.
        if (pMemory == MAP_FAILED) {
            FreeBuffers();
            return ENOMEM;
        }
        buffer.pMemory = static_cast<uint8_t *>(pMemory);
        buffer.enuState = SIM_BUFFER_IDLE;
        ResetSimPatternState(&buffer.pattern);
        m_vecBuffer.push_back(buffer);
    }
    pRequest->count = nCount;
    return 0;
}

// The offset is index << 24, exactly what Map expects, and the flags mirror the buffer's state and
// whether it is mapped.
void CSimNode::FillBufferDescription(const SIM_BUFFER &buffer, unsigned nIndex, struct v4l2_buffer *pBuffer) const
{
    pBuffer->index = nIndex;
    pBuffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    pBuffer->memory = V4L2_MEMORY_MMAP;
    pBuffer->m.offset = nIndex << OFFSET_SHIFT;
    pBuffer->length = static_cast<uint32_t>(buffer.nLength);
    pBuffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (buffer.nMapCount > 0) {
        pBuffer->flags |= V4L2_BUF_FLAG_MAPPED;
    }
    if (buffer.enuState == SIM_BUFFER_QUEUED) {
        pBuffer->flags |= V4L2_BUF_FLAG_QUEUED;
    } else if (buffer.enuState == SIM_BUFFER_DONE) {
        pBuffer->flags |= V4L2_BUF_FLAG_DONE;
    }
}

int CSimNode::QueryBuffer(struct v4l2_buffer *pBuffer)
{
    if (pBuffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || pBuffer->index >= m_vecBuffer.size()) {
        return EINVAL;
    }
    FillBufferDescription(m_vecBuffer[pBuffer->index], pBuffer->index, pBuffer);
    return 0;
}

int CSimNode::QueueBuffer(struct v4l2_buffer *pBuffer)
{
    if (pBuffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || pBuffer->memory != V4L2_MEMORY_MMAP ||
        pBuffer->index >= m_vecBuffer.size()) {
        return EINVAL;
    }
    SIM_BUFFER &buffer = m_vecBuffer[pBuffer->index];
    // Only an idle buffer may be queued; a buffer that is queued or done but not yet dequeued is
    // refused.
    if (buffer.enuState != SIM_BUFFER_IDLE) {
        return EINVAL; // queued twice
    }
    buffer.enuState = SIM_BUFFER_QUEUED;
    // Buffers fill in the order they were queued.
    m_dequeQueued.push_back(pBuffer->index);
    pBuffer->flags = (pBuffer->flags | V4L2_BUF_FLAG_QUEUED) & ~V4L2_BUF_FLAG_DONE;
    return 0;
}

int CSimNode::DequeueBuffer(struct v4l2_buffer *pBuffer, uint64_t nNowUs)
{
    if (pBuffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || pBuffer->memory != V4L2_MEMORY_MMAP) {
        return EINVAL;
    }
    if (!m_bStreaming) {
        return EINVAL;
    }
    // Produce runs first so that every block due by nNowUs is filled. An empty done queue then
    // gives EAGAIN instead of waiting.
    Produce(nNowUs);
    if (m_dequeDone.empty()) {
        return EAGAIN;
    }
    unsigned nIndex = m_dequeDone.front();
    m_dequeDone.pop_front();
    SIM_BUFFER &buffer = m_vecBuffer[nIndex];
    buffer.enuState = SIM_BUFFER_IDLE;
    // The picture is drawn only at dequeue, so Produce's catch-up loop records just the code and
    // colour for each block.
    if (buffer.bDrawPending) {
        DrawPicture(&buffer);
    }
    FillBufferDescription(buffer, nIndex, pBuffer);
    pBuffer->bytesused = static_cast<uint32_t>(buffer.nLength);
    // The field comes from the signal code the block was emitted with, not from the current
    // format.
    pBuffer->field = m_enuKind == SIM_NODE_VIDEO && IsInterlacedCode(buffer.nDriverWord) ? V4L2_FIELD_INTERLACED
                                                                                          : V4L2_FIELD_NONE;
    pBuffer->timestamp = buffer.timeStamp;
    pBuffer->sequence = buffer.nSequence;
    SetCardDriverWord(*pBuffer, buffer.nDriverWord);
    // After SetBadDequeueIndex, the next successful dequeue reports an index 3 past the last
    // buffer. The buffer itself is already idle, and the flag clears after one use.
    if (m_bBadDequeueIndex) {
        m_bBadDequeueIndex = false;
        pBuffer->index = static_cast<uint32_t>(m_vecBuffer.size()) + 3;
    }
    return 0;
}

int CSimNode::StreamOn(uint64_t nNowUs)
{
    if (m_vecBuffer.empty()) {
        return EINVAL;
    }
    // A second STREAMON keeps the running counters untouched.
    if (m_bStreaming) {
        return 0;
    }
    m_bStreaming = true;
    // With m_bRunning false, the first Produce starts the clock from this stream-on time.
    m_bRunning = false;
    m_nStreamOnUs = nNowUs;
    m_nSequence = 0;
    m_nDropped = 0;
    m_nReadBytes = 0;
    m_nWriteBytes = 0;
    m_nLastConsumeUs = nNowUs;
    m_dCredit = 0;
    m_bPlaying = false;
    m_bStarved = false;
    m_nNextClockUs = 0;
    return 0;
}

void CSimNode::StreamOff(uint64_t nNowUs)
{
    // The TS ring is consumed up to now first, so bytes played before the stop are counted.
    if (m_enuKind == SIM_NODE_TS && m_bStreaming) {
        ConsumeRing(nNowUs);
    }
    m_bStreaming = false;
    m_bRunning = false;
    // Buffers and their mappings stay; only the queues are emptied.
    for (SIM_BUFFER &buffer : m_vecBuffer) {
        buffer.enuState = SIM_BUFFER_IDLE;
    }
    m_dequeQueued.clear();
    m_dequeDone.clear();
}

uint64_t CSimNode::GetTickTimeUs(uint64_t nTick) const
{
    // Multiplying before dividing keeps rounding from adding up. At 25 fps, tick 3 falls at origin
    // + 3*1000000/25 = origin + 120000 us.
    return m_nOriginUs + nTick * m_nPeriodNum / m_nPeriodDen;
}

void CSimNode::Produce(uint64_t nNowUs)
{
    uint32_t nGeneration = m_pInterrupts->nGeneration.load(std::memory_order_acquire);
    // The TS node never produces blocks here; its ring is played by ConsumeRing instead.
    if (!m_bStreaming || !m_pInterrupts->bOn.load(std::memory_order_acquire) || m_enuKind == SIM_NODE_TS) {
        m_bRunning = false;
        return;
    }
    // Audio nodes use code 0, so only a new interrupt generation restarts their clock.
    int32_t nCode = m_enuKind == SIM_NODE_VIDEO ? m_pState->m_anSignalCode[m_nChannel].load() : 0;
    if (!m_bRunning || nGeneration != m_nRunGeneration || nCode != m_nRunCode) {
        // Start, restart after the interrupts were off, or a new signal rate:
        // the clock of this node starts again from the last due time.
        uint64_t nOnSinceUs = m_pInterrupts->nOnSinceUs.load(std::memory_order_acquire);
        uint64_t nStartUs = nOnSinceUs > m_nStreamOnUs ? nOnSinceUs : m_nStreamOnUs;
        // A rate change while running continues from the last tick's time. A fresh start, or a
        // restart after the interrupts were off, begins at the later of the interrupts-on time and
        // the stream-on time.
        m_nOriginUs = m_bRunning && nGeneration == m_nRunGeneration ? GetTickTimeUs(m_nTick) : nStartUs;
        m_nTick = 0;
        m_bRunning = true;
        m_nRunGeneration = nGeneration;
        m_nRunCode = nCode;
        if (m_enuKind == SIM_NODE_VIDEO) {
            m_nPeriodNum = 1000000;
            m_nPeriodDen = GetVideoRate(nCode);
        } else {
            // An audio period is one block: CARD_AUDIO_BLOCK_SAMPLES * 1000000 /
            // CARD_AUDIO_SAMPLE_RATE microseconds.
            m_nPeriodNum = static_cast<uint64_t>(CARD_AUDIO_BLOCK_SAMPLES) * 1000000;
            m_nPeriodDen = CARD_AUDIO_SAMPLE_RATE;
        }
    }
    if (nNowUs > GetTickTimeUs(m_nTick) + CATCH_UP_LIMIT_US) {
        // Nobody asked for a long time: every queued buffer is long filled and
        // the rest of the blocks were lost.
        uint64_t nBehind = (nNowUs - GetTickTimeUs(m_nTick)) * m_nPeriodDen / m_nPeriodNum;
        // At 25 fps and 10 s behind, nBehind is 250. With 4 buffers, 246 ticks are skipped and
        // counted as sequence numbers and drops, leaving about 4 ticks for the loop below to fill
        // queued buffers.
        if (nBehind > m_vecBuffer.size()) {
            uint64_t nSkip = nBehind - m_vecBuffer.size();
            m_nTick += nSkip;
            m_nSequence += nSkip;
            m_nDropped += nSkip;
        }
    }
    // A block is due at the end of its period, so the first block comes one period after the
    // origin.
    while (GetTickTimeUs(m_nTick + 1) <= nNowUs) {
        ++m_nTick;
        EmitBlock(GetTickTimeUs(m_nTick));
    }
}

int64_t CSimNode::GetReadyInUs(uint64_t nNowUs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The result is -1 when nothing will come, 0 when a buffer waits, and otherwise the
    // microseconds to the next block, at least 1. That next block may still be dropped if no
    // buffer is queued.
    if (!m_bStreaming)
        return -1;
    Produce(nNowUs);
    if (!m_dequeDone.empty())
        return 0;
    if (!m_bRunning)
        return -1;
    const uint64_t nDueUs = GetTickTimeUs(m_nTick + 1);
    return nDueUs > nNowUs ? static_cast<int64_t>(nDueUs - nNowUs) : 1;
}

void CSimNode::EmitBlock(uint64_t nTimeUs)
{
    // The sequence advances even for a lost block, so gaps in the dequeued sequence numbers show
    // the losses.
    uint64_t nSequence = m_nSequence++;
    if (m_dequeQueued.empty()) {
        ++m_nDropped; // no buffer to fill: the block is lost
        return;
    }
    unsigned nIndex = m_dequeQueued.front();
    m_dequeQueued.pop_front();
    SIM_BUFFER &buffer = m_vecBuffer[nIndex];
    if (m_enuKind == SIM_NODE_VIDEO) {
        buffer.nDriverWord = m_nRunCode;
        buffer.nFlatColour = m_pState->m_anFlatColour[m_nChannel].load();
        buffer.bDrawPending = true;
    } else {
        bool bPresent = m_pState->m_abAudioPresent[m_nChannel].load();
        buffer.nDriverWord = bPresent ? 1 : 0;
        // Smaller audio buffers carry only the presence word. The tone starts at sample sequence *
        // CARD_AUDIO_BLOCK_SAMPLES.
        if (buffer.nLength >= CARD_AUDIO_BLOCK_BYTES) {
            int16_t *pPCM = reinterpret_cast<int16_t *>(buffer.pMemory);
            if (bPresent) {
                WriteSimToneBlock(pPCM, m_nChannel, nSequence * CARD_AUDIO_BLOCK_SAMPLES, CARD_AUDIO_BLOCK_SAMPLES);
            } else {
                std::memset(pPCM, 0, CARD_AUDIO_BLOCK_BYTES);
            }
        }
    }
    // The timestamp is the block's due time, not the time it is dequeued.
    buffer.timeStamp.tv_sec = static_cast<time_t>(nTimeUs / 1000000);
    buffer.timeStamp.tv_usec = static_cast<suseconds_t>(nTimeUs % 1000000);
    buffer.nSequence = static_cast<uint32_t>(nSequence);
    buffer.enuState = SIM_BUFFER_DONE;
    m_dequeDone.push_back(nIndex);
}

void CSimNode::DrawPicture(SIM_BUFFER *pBuffer)
{
    // Clearing the flag first means a skipped draw is not tried again. Drawing needs a picture
    // code and a buffer at least as large as the current format's picture.
    pBuffer->bDrawPending = false;
    size_t nPicture = static_cast<size_t>(m_Format.width) * m_Format.height * 3 / 2;
    if (!IsPictureCode(pBuffer->nDriverWord) || pBuffer->nLength < nPicture) {
        return;
    }
    if (pBuffer->nFlatColour >= 0) {
        DrawSimFlatFrame(pBuffer->pMemory, static_cast<int>(m_Format.width), static_cast<int>(m_Format.height),
                         pBuffer->nFlatColour, &pBuffer->pattern);
    } else {
        DrawSimPatternFrame(pBuffer->pMemory, static_cast<int>(m_Format.width), static_cast<int>(m_Format.height),
                            m_nChannel, pBuffer->nSequence, IsInterlacedCode(pBuffer->nDriverWord),
                            &pBuffer->pattern);
    }
}

void CSimNode::ConsumeRing(uint64_t nNowUs)
{
    uint32_t nCycles = m_nASICycles.load();
    const uint64_t nFromUs = m_nLastConsumeUs;
    // The consume time moves to now even when nothing plays, so time spent standing is never
    // played later.
    m_nLastConsumeUs = nNowUs;
    bool bRunning = m_bStreaming && m_bPlaying && nCycles != 0 && m_pInterrupts->bOn.load() &&
                    !m_vecBuffer.empty() && m_vecBuffer[0].nLength >= CARD_TS_RING_BYTES;
    if (!bRunning || nNowUs < nFromUs) {
        return;
    }
    // The inverse of the program's wait-cycle formula: the ring's rate in
    // bit/s. The card's own packets come on top of it, in its own share.
    const double dBytesPerUs = 216000000.0 / ((nCycles - 1) / 188.0 + 1.0) / 8.0 / 1000000.0;
    // Clock packets the card did not play while it stood are not made up.
    m_nNextClockUs = std::max(m_nNextClockUs, nFromUs);
    uint64_t nAtUs = nFromUs;
    // For each clock time up to now, the ring plays up to that time, then the packet in progress
    // is finished, then the clock packet goes out. The clock packet is stamped later by the time
    // that finishing took beyond the credit already held.
    while (m_nNextClockUs <= nNowUs) {
        PlayRing(dBytesPerUs * static_cast<double>(m_nNextClockUs - nAtUs));
        nAtUs = m_nNextClockUs;
        // The packet on its way goes out whole first (the program writes
        // whole packets, so the write position is a packet's start).
        const uint64_t nToPacketStart = (m_nWriteBytes - m_nReadBytes) % 188;
        const double dLateUs = (static_cast<double>(nToPacketStart) - m_dCredit) / dBytesPerUs;
        PlayRingBytes(nToPacketStart);
        m_dCredit -= static_cast<double>(nToPacketStart);
        PlayClockPacket(static_cast<double>(nAtUs) + std::max(dLateUs, 0.0));
        m_nNextClockUs += CARD_CLOCK_INTERVAL_US;
    }
    // The time after the last clock packet is played as plain ring bytes.
    PlayRing(dBytesPerUs * static_cast<double>(nNowUs - nAtUs));
    if (m_pTSDump != nullptr) {
        std::fflush(m_pTSDump);
    }
}

// Fractional credit carries over between calls, so 0.6 bytes plus 0.6 bytes plays 1 byte and keeps
// 0.2.
void CSimNode::PlayRing(double dBytes)
{
    m_dCredit += dBytes;
    uint64_t nWanted = m_dCredit >= 1.0 ? static_cast<uint64_t>(m_dCredit) : 0;
    uint64_t nAvailable = m_nWriteBytes - m_nReadBytes;
    uint64_t nTake = nWanted;
    // When more is wanted than was written, everything written plays, the credit is dropped, and
    // one underrun is counted per stretch of starving. m_bStarved clears only once a nonzero take
    // is fully met.
    if (nWanted > nAvailable) {
        nTake = nAvailable;
        m_dCredit = 0;
        if (!m_bStarved) {
            ++m_TSCounters.nUnderruns;
            m_bStarved = true;
        }
    } else {
        m_dCredit -= static_cast<double>(nTake);
        m_bStarved = m_bStarved && nTake == 0;
    }
    PlayRingBytes(nTake);
}

void CSimNode::PlayRingBytes(uint64_t nBytes)
{
    const uint8_t *pRing = m_vecBuffer[0].pMemory;
    // A read that crosses the ring's end is split into two chunks, the tail and then the start.
    while (nBytes > 0) {
        size_t nPos = static_cast<size_t>(m_nReadBytes % CARD_TS_RING_BYTES);
        size_t nChunk = CARD_TS_RING_BYTES - nPos;
        if (nChunk > nBytes) {
            nChunk = static_cast<size_t>(nBytes);
        }
        if (m_pTSDump != nullptr) {
            std::fwrite(pRing + nPos, 1, nChunk, m_pTSDump);
        }
        m_nReadBytes += nChunk;
        m_TSCounters.nConsumedBytes += nChunk;
        nBytes -= nChunk;
    }
}

// The clock packet goes into the dump after the ring bytes before it, in play order.
void CSimNode::PlayClockPacket(double dTimeUs)
{
    uint8_t abyPacket[188];
    WriteCardClockPacket(abyPacket, dTimeUs);
    if (m_pTSDump != nullptr) {
        std::fwrite(abyPacket, 1, sizeof(abyPacket), m_pTSDump);
    }
    ++m_TSCounters.nClockPackets;
}

int CSimNode::GetTSPoint(int *pnUnit, uint64_t nNowUs)
{
    if (!m_bStreaming) {
        return EINVAL;
    }
    ConsumeRing(nNowUs);
    *pnUnit = static_cast<int>((m_nReadBytes % CARD_TS_RING_BYTES) / CARD_TS_RING_UNIT);
    return 0;
}

int CSimNode::SendTSPacket(const int *pnOffset, uint64_t nNowUs)
{
    // The offset is the new write position in the ring; the ring size itself is accepted and wraps
    // to 0.
    if (!m_bStreaming || *pnOffset < 0 || static_cast<size_t>(*pnOffset) > CARD_TS_RING_BYTES) {
        return EINVAL;
    }
    ConsumeRing(nNowUs);
    size_t nOffset = static_cast<size_t>(*pnOffset) % CARD_TS_RING_BYTES;
    size_t nOldOffset = static_cast<size_t>(m_nWriteBytes % CARD_TS_RING_BYTES);
    // This is the forward distance from the old write position. The same offset gives 0, and an
    // offset just behind the old one gives almost a whole ring.
    uint64_t nAdvance = (nOffset + CARD_TS_RING_BYTES - nOldOffset) % CARD_TS_RING_BYTES;
    m_nWriteBytes += nAdvance;
    m_TSCounters.nWrittenBytes += nAdvance;
    if (m_nWriteBytes - m_nReadBytes > CARD_TS_RING_BYTES) {
        // The program wrote over bytes the card had not played yet.
        ++m_TSCounters.nOverruns;
        // Read jumps ahead so that exactly one ring of bytes stays unplayed.
        m_nReadBytes = m_nWriteBytes - CARD_TS_RING_BYTES;
    }
    // The first packet starts playback and the clock from now; nothing before it is played.
    if (!m_bPlaying) {
        // The card starts playing, with its clock first.
        m_bPlaying = true;
        m_nLastConsumeUs = nNowUs;
        m_nNextClockUs = nNowUs;
    }
    return 0;
}

int CSimNode::Map(size_t nLength, int nFlags, off_t nOffset, void **ppAddr)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only shared mappings at a multiple of 1 << 24 are accepted, with a nonzero length no longer
    // than the allocation.
    if ((nFlags & MAP_SHARED) == 0 || nOffset < 0 || (nOffset & ((off_t(1) << OFFSET_SHIFT) - 1)) != 0) {
        return EINVAL;
    }
    size_t nIndex = static_cast<size_t>(nOffset >> OFFSET_SHIFT);
    if (nIndex >= m_vecBuffer.size() || nLength == 0 || nLength > m_vecBuffer[nIndex].nAllocLength) {
        return EINVAL;
    }
    // Each Map adds one count and hands out the buffer's own memory, so the program and the node
    // share the same pages.
    ++m_vecBuffer[nIndex].nMapCount;
    *ppAddr = m_vecBuffer[nIndex].pMemory;
    return 0;
}

bool CSimNode::OwnsMapping(void *pAddr)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const std::vector<SIM_BUFFER> *pBuffers : {&m_vecBuffer, &m_vecOrphan}) {
        for (const SIM_BUFFER &buffer : *pBuffers) {
            if (buffer.pMemory == pAddr && buffer.nMapCount > 0) {
                return true;
            }
        }
    }
    return false;
}

// One call undoes one Map. Current buffers only lose a count, while an orphan is unmapped and
// erased when its count reaches zero.
bool CSimNode::Unmap(void *pAddr)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (SIM_BUFFER &buffer : m_vecBuffer) {
        if (buffer.pMemory == pAddr && buffer.nMapCount > 0) {
            --buffer.nMapCount;
            return true;
        }
    }
    for (size_t i = 0; i < m_vecOrphan.size(); ++i) {
        if (m_vecOrphan[i].pMemory == pAddr && m_vecOrphan[i].nMapCount > 0) {
            if (--m_vecOrphan[i].nMapCount == 0) {
                ::munmap(m_vecOrphan[i].pMemory, m_vecOrphan[i].nAllocLength);
                m_vecOrphan.erase(m_vecOrphan.begin() + static_cast<long>(i));
            }
            return true;
        }
    }
    return false;
}

// The format stays, but sizeimage is recomputed. Mapped buffers become orphans rather than being
// freed.
void CSimNode::Release(uint64_t nNowUs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    StreamOff(nNowUs);
    FreeBuffers();
    m_Format.sizeimage = static_cast<uint32_t>(GetImageSize());
}

int CSimNode::GetMappedCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int nCount = 0;
    for (const SIM_BUFFER &buffer : m_vecBuffer) {
        nCount += buffer.nMapCount;
    }
    for (const SIM_BUFFER &buffer : m_vecOrphan) {
        nCount += buffer.nMapCount;
    }
    return nCount;
}

uint64_t CSimNode::GetSequence()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nSequence;
}

uint64_t CSimNode::GetDroppedFrames()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nDropped;
}

uint64_t CSimNode::GetResidentBufferBytes()
{
    // Pages are counted from bit 0 of mincore's result. A buffer whose mincore call fails adds
    // nothing, and orphans are not counted.
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint64_t nBytes = 0;
    std::vector<unsigned char> vecResident;
    for (const SIM_BUFFER &buffer : m_vecBuffer) {
        vecResident.assign((buffer.nAllocLength + nPage - 1) / nPage, 0);
        if (0 != mincore(buffer.pMemory, buffer.nAllocLength, vecResident.data()))
            continue;
        for (unsigned char byPage : vecResident)
            nBytes += (byPage & 1) ? nPage : 0;
    }
    return nBytes;
}

bool CSimNode::IsStreaming()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bStreaming;
}

SIM_TS_COUNTERS CSimNode::GetTSCounters()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    SIM_TS_COUNTERS counters = m_TSCounters;
    // The cycle count is read at call time; it is not part of the locked counters.
    counters.nCycles = m_nASICycles.load();
    return counters;
}

void CSimNode::SetTSDump(FILE *pDump)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pTSDump = pDump;
}

void CSimNode::SetGrantedCount(int nCount)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nGrantedCount = nCount;
}

void CSimNode::SetBufferLength(long nLength)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nBufferLength = nLength;
}

void CSimNode::SetFormatSize(uint32_t nWidth, uint32_t nHeight)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nFormatWidth = nWidth;
    m_nFormatHeight = nHeight;
}

void CSimNode::SetBadDequeueIndex(bool bBad)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bBadDequeueIndex = bBad;
}
