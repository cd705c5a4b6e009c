/*
 * Captured audio blocks pass from a card's capture node to an encoder thread. GetFrame, on the
 * capture thread, dequeues a block, records the newest slot in a small ring of pending blocks
 * under m_Mutex, and notifies m_FrameSignal. GetAudioFrame, on the encoder side, hands out the
 * oldest pending block in place, and ReleaseAudioFrame ends its reading. Buffers stay in m_Hold
 * while pending or being read, and every other buffer goes back to the driver on each GetFrame.
 * When the reader falls too far behind, the oldest blocks are dropped and counted. The call order
 * is InitDevice, StartCapture, repeated GetFrame, then QuitCapture.
 */
#include "capture/audio_capture_device.h"

#include "capture/capture_time.h"
#include "foundation/diag.h"
#include "platform/card/card_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/time.h>

// m_lLastEncodeTimestamp at 0 means the reader is not yet primed, and m_nIndex at -1 means no
// block has been captured yet.
CAudioCaptureDevice::CAudioCaptureDevice()
    : m_bFirstFrame(true), m_lLastEncodeTimestamp(0), m_bHandedOutBehind(false), m_nIndex(-1), m_aPending(),
      m_nPendingFirst(0), m_nPendingCount(0), m_bReaderActive(false), m_nSkippedBlocks(0),
      m_nSkippedSinceHandOut(0), m_nCurDeviceIndex(0), m_pAudioFile1(nullptr), m_nWriteFrameNum(0),
      m_nWriteFrameCount(0), m_nDoWriteNum(0), m_nDoWriteTotal(0), m_lLastTimeStamp(0), m_strLastTime()
{
    pthread_mutex_init(&m_Mutex, nullptr);
}

CAudioCaptureDevice::~CAudioCaptureDevice()
{
    // Capture stops before the mutex is destroyed.
    QuitCapture();
    pthread_mutex_destroy(&m_Mutex);
    if (m_pAudioFile1 != nullptr) {
        std::fclose(m_pAudioFile1);
        m_pAudioFile1 = nullptr;
    }
}

bool CAudioCaptureDevice::InitDevice(int nCurDeviceIndex)
{
    m_nCurDeviceIndex = nCurDeviceIndex;
    if (!m_Node.OpenDevice(CARD_AUDIO_NODE_FIRST + nCurDeviceIndex)) {
        return false;
    }
    m_Node.QueryDriverCapability(); // the answer is not examined
    struct v4l2_pix_format answer;
    // The driver may answer with another fourcc, so the answer is checked below.
    if (!m_Node.SetCaptureFormat(CARD_AUDIO_FOURCC, 0, 0, V4L2_FIELD_ANY, &answer)) {
        DIAG_PRINTF("%s:%d A%d Error: VIDIOC_S_FMT %s !!!\n", __FILE__, __LINE__, nCurDeviceIndex + 1,
                    strerror(errno));
        return false;
    }
    if (answer.pixelformat != CARD_AUDIO_FOURCC) {
        DIAG_PRINTF("%s:%d A%d Error: VIDIOC_S_FMT answered fourcc 0x%08x !!!\n", __FILE__, __LINE__,
                    nCurDeviceIndex + 1, answer.pixelformat);
        return false;
    }
    unsigned nGranted = 0;
    if (!m_Node.RequestBuffers(CARD_CAPTURE_BUFFER_NUM, &nGranted)) {
        DIAG_PRINTF("%s:%d A%d Error: VIDIOC_REQBUFS %s!!!\n", __FILE__, __LINE__, nCurDeviceIndex + 1,
                    strerror(errno));
        return false;
    }
    // The pending ring and StartStreaming both assume exactly CARD_CAPTURE_BUFFER_NUM buffers, so
    // a partial grant fails.
    if (nGranted != CARD_CAPTURE_BUFFER_NUM) {
        DIAG_PRINTF("%s:%d A%d Error: VIDIOC_REQBUFS granted %u of %u buffers!!!\n", __FILE__, __LINE__,
                    nCurDeviceIndex + 1, nGranted, CARD_CAPTURE_BUFFER_NUM);
        return false;
    }
    return m_Node.AllocationMemory(nGranted, CARD_AUDIO_BLOCK_BYTES, true);
}

bool CAudioCaptureDevice::StartCapture()
{
    m_Hold.Reset(); // streaming queues them all
    return m_Node.StartStreaming(CARD_CAPTURE_BUFFER_NUM);
}

bool CAudioCaptureDevice::QuitCapture()
{
    return m_Node.QuitCapture();
}

void CAudioCaptureDevice::PrintCaptureGap(ULONG lTimeStamp, int32_t nDriverWord)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
#if DIAG_ENABLED
    // A gap is logged when two consecutive stamps, in µs, are more than 30 ms apart. For example,
    // 1,000,000 then 1,042,000 is a 42,000 µs gap and is logged. A driver word of 0 suppresses the
    // log.
    if (nDriverWord != 0 && m_lLastTimeStamp != 0 && lTimeStamp - m_lLastTimeStamp > 30000) {
        int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
        GetLocalTimeParts(&nYear, &nMonth, &nDay, &nHour, &nMinute, &nSecond);
        DIAG_PRINTF("A%d capture = %llu, system = %lu ms, plTimeStamp= %llu, m_lLastTimeStamp = %llu,",
                    m_nCurDeviceIndex + 1, static_cast<unsigned long long>(lTimeStamp - m_lLastTimeStamp),
                    static_cast<unsigned long>(GetElapsedMs(m_strLastTime, now)),
                    static_cast<unsigned long long>(lTimeStamp), static_cast<unsigned long long>(m_lLastTimeStamp));
        DIAG_PRINTF("%d-%d-%d %d:%d:%d\n", nYear, nMonth, nDay, nHour, nMinute, nSecond);
    }
#else
    (void)nDriverWord;
#endif
    // The stamp and the wall time update on every call, so each gap is measured from the previous
    // block.
    m_lLastTimeStamp = lTimeStamp;
    m_strLastTime = now;
}

bool CAudioCaptureDevice::GetFrame()
{
    // A block the encoder has finished with since the last step goes back first.
    GiveBackBuffers();
    struct v4l2_buffer buf;
    if (m_Node.Dequeue(&buf) != CARD_DEQUEUE_READY) {
        return false;
    }
    m_Hold.Hold(buf.index);
    // The first dequeued block is held but never queued, and the GiveBackBuffers at the end
    // returns it.
    if (!m_bFirstFrame) {
        // The newest slot can differ from buf.index, and that newest slot is the one queued.
        int nNewest = m_Node.GetNewestIndex(buf);
        PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(nNewest));
        pthread_mutex_lock(&m_Mutex);
        // Length and stamp are written under the lock because the encoder reads the slot.
        pSlot->lLength = CARD_AUDIO_BLOCK_BYTES;
        pSlot->timeStamp = buf.timestamp;
        m_nIndex = nNewest;
        QueueBlockLocked(nNewest, GetSlotTimeUs(buf.timestamp));
        pthread_mutex_unlock(&m_Mutex);
        m_FrameSignal.Notify();
#if DIAG_ENABLED
        SavePCMFile();
#endif
        PrintCaptureGap(GetSlotTimeUs(buf.timestamp), GetCardDriverWord(buf));
    }
    m_bFirstFrame = false;
    // Buffers that are neither pending nor being read go back to the driver, while the block just
    // queued stays held.
    return GiveBackBuffers();
}

CAudioCaptureDevice::PENDING_BLOCK &CAudioCaptureDevice::PendingAt(unsigned nPosition)
{
    // Position 0 is the oldest pending block. For example, with first at 6, position 3 and a ring
    // of 8, the index is 1.
    return m_aPending[(m_nPendingFirst + nPosition) % CARD_CAPTURE_BUFFER_NUM];
}

unsigned CAudioCaptureDevice::DropOldestLocked(unsigned nLeft)
{
    // At most nLeft blocks are kept, dropped from the front; a count of 5 with nLeft 3 drops 2.
    // The caller holds m_Mutex.
    const unsigned nDropped = m_nPendingCount > nLeft ? m_nPendingCount - nLeft : 0;
    m_nPendingFirst = (m_nPendingFirst + nDropped) % CARD_CAPTURE_BUFFER_NUM;
    m_nPendingCount -= nDropped;
    return nDropped;
}

void CAudioCaptureDevice::QueueBlockLocked(int nSlot, ULONG lTimeStamp)
{
    // Without a reader only the newest block waits, for the first hand-out.
    const unsigned nDropped = DropOldestLocked((m_bReaderActive ? AUDIO_PENDING_MAX : 1) - 1);
    if (m_bReaderActive) {
        // Drops count as skipped only while a reader is active.
        m_nSkippedBlocks += nDropped;
        m_nSkippedSinceHandOut += nDropped;
    }
    PENDING_BLOCK &block = PendingAt(m_nPendingCount);
    block.nSlot = nSlot;
    block.lTimeStamp = lTimeStamp;
    ++m_nPendingCount;
}

uint32_t CAudioCaptureDevice::GetWaitingMask()
{
    uint32_t nMask = 0;
    pthread_mutex_lock(&m_Mutex);
    for (unsigned i = 0; i < m_nPendingCount; ++i) {
        // The mask covers every pending slot, so GiveBack keeps those buffers from the driver.
        nMask |= CCardBufferHold::KeepBit(PendingAt(i).nSlot);
    }
    pthread_mutex_unlock(&m_Mutex);
    return nMask;
}

bool CAudioCaptureDevice::GiveBackBuffers()
{
    // The waiting blocks first, then (in the hold) the one being read: a
    // block handed out in between is the one being read by then.
    if (!m_Hold.GiveBack(m_Node, GetWaitingMask())) {
        DIAG_PRINTF("%s:%d  A%d Error: GetFrame VIDIOC_QBUF %s!!!\n", __FILE__, __LINE__, m_nCurDeviceIndex + 1,
                    strerror(errno));
        return false;
    }
    return true;
}

bool CAudioCaptureDevice::GetAudioFrame(void **ppFrameBuf, ULONG *plLength, mfxU64 *plTimeStamp)
{
    pthread_mutex_lock(&m_Mutex);
    // Any call marks a reader, so from now on QueueBlockLocked keeps up to AUDIO_PENDING_MAX
    // blocks.
    m_bReaderActive = true;
    if (m_nPendingCount == 0) {
        // Nothing new: the newest block's time, as the last one handed out.
        PBUFFER pNewest = m_nIndex >= 0 ? m_Node.GetSlot(static_cast<unsigned>(m_nIndex)) : nullptr;
        if (pNewest != nullptr) {
            *plTimeStamp = GetSlotTimeUs(pNewest->timeStamp);
        }
        pthread_mutex_unlock(&m_Mutex);
        return false;
    }
    if (m_lLastEncodeTimestamp == 0) {
        // The first call after creation only primes: from the newest block on.
        m_lLastEncodeTimestamp = PendingAt(m_nPendingCount - 1).lTimeStamp;
        *plTimeStamp = m_lLastEncodeTimestamp;
        // Priming empties the queue; the first block is handed out on a later call.
        DropOldestLocked(0);
        m_nSkippedSinceHandOut = 0;
        pthread_mutex_unlock(&m_Mutex);
        return false;
    }
    // The entry is copied before the drop, because its ring position may be reused.
    const PENDING_BLOCK block = PendingAt(0);
    // Keeping count - 1 removes exactly the oldest block.
    DropOldestLocked(m_nPendingCount - 1);
    // Held from here, together with taking it off the queue: the capture
    // thread does not give the buffer back while the encoder may read it.
    m_Hold.SetReading(block.nSlot);
    // m_bHandedOutBehind records whether more blocks were still waiting after this hand-out.
    m_bHandedOutBehind = m_nPendingCount > 0;
    [[maybe_unused]] const uint64_t nSkipped = m_nSkippedSinceHandOut;
    [[maybe_unused]] const uint64_t nSkippedInAll = m_nSkippedBlocks;
    m_nSkippedSinceHandOut = 0;
    pthread_mutex_unlock(&m_Mutex);
    // The skip is logged outside the lock, from the copies.
    if (nSkipped != 0) {
        DIAG_PRINTF("A%d %llu audio blocks skipped: the encoder was more than %u blocks behind (%llu in all)\n",
                    m_nCurDeviceIndex + 1, static_cast<unsigned long long>(nSkipped), AUDIO_PENDING_MAX,
                    static_cast<unsigned long long>(nSkippedInAll));
    }
    *plTimeStamp = block.lTimeStamp;
    PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(block.nSlot));
    // A null slot or a repeated stamp releases the hold at once and hands out nothing.
    if (pSlot == nullptr || block.lTimeStamp == m_lLastEncodeTimestamp) {
        ReleaseAudioFrame(); // the driver stamped two blocks alike
        return false;
    }
    m_lLastEncodeTimestamp = block.lTimeStamp;
    *ppFrameBuf = pSlot->pStart;
    *plLength = CARD_AUDIO_BLOCK_BYTES;
    return true;
}

void CAudioCaptureDevice::ReleaseAudioFrame()
{
    m_Hold.ReleaseReading();
}

void CAudioCaptureDevice::StopHandOut()
{
    pthread_mutex_lock(&m_Mutex);
    // The reader is marked inactive and the newest pending block is kept, so drops are not counted
    // until GetAudioFrame runs again.
    m_bReaderActive = false;
    DropOldestLocked(1);
    m_nSkippedSinceHandOut = 0;
    pthread_mutex_unlock(&m_Mutex);
}

uint64_t CAudioCaptureDevice::GetSkippedBlocks()
{
    pthread_mutex_lock(&m_Mutex);
    const uint64_t nSkipped = m_nSkippedBlocks;
    pthread_mutex_unlock(&m_Mutex);
    return nSkipped;
}

#if DIAG_ENABLED
void CAudioCaptureDevice::ReadPCMDumpConfig()
{
    FILE *pConfig = std::fopen("./config/write_audio.txt", "r");
    if (pConfig == nullptr) {
        return;
    }
    char aszLine[5][10];
    bool bComplete = true;
    for (int i = 0; i < 5 && bComplete; ++i) {
        bComplete = std::fgets(aszLine[i], sizeof(aszLine[i]), pConfig) != nullptr;
    }
    std::fclose(pConfig);
    if (!bComplete || aszLine[0][0] == '0') {
        return;
    }
    // The channel digit is '1' + index, so only single-digit channels match.
    char cChannel = static_cast<char>('1' + m_nCurDeviceIndex);
    if (aszLine[1][0] != cChannel && aszLine[2][0] != cChannel) {
        return;
    }
    long nBlocks = std::strtol(aszLine[3], nullptr, 10);
    long nFiles = std::strtol(aszLine[4], nullptr, 10);
    // Zero blocks means 2000, and negative or over 10000 means 10000. Zero files means 1.
    m_nWriteFrameCount = nBlocks == 0 ? 2000 : (nBlocks > 10000 || nBlocks < 0 ? 10000 : static_cast<uint32_t>(nBlocks));
    m_nDoWriteTotal = nFiles == 0 ? 1 : static_cast<uint32_t>(nFiles);
}

void CAudioCaptureDevice::SavePCMFile()
{
    // The config is read again on each call until it sets a block count.
    if (m_nWriteFrameNum == 0 && m_nWriteFrameCount == 0) {
        ReadPCMDumpConfig();
    }
    if (m_nDoWriteNum >= m_nDoWriteTotal) {
        return;
    }
    if (m_pAudioFile1 == nullptr) {
        if (m_nDoWriteNum == 0) {
            DIAG_PRINTF("A%d================== start write audio pcm ==================  %d \n", m_nCurDeviceIndex + 1,
                        static_cast<int>(m_nWriteFrameCount));
        }
        if (mkdir("./pcm", 0700) != 0 && errno != EEXIST) {
            DIAG_PRINTF("create pcm dir failed : %s \n", strerror(errno));
        }
        char szName[64];
        std::snprintf(szName, sizeof(szName), "pcm/%d_%u.pcm", m_nCurDeviceIndex + 1, m_nDoWriteNum);
        m_pAudioFile1 = std::fopen(szName, "wb");
        if (m_pAudioFile1 == nullptr) {
            DIAG_PRINTF("NULL == m_pAudioFile1 ");
            return;
        }
    }
    if (m_nWriteFrameNum < m_nWriteFrameCount) {
        pthread_mutex_lock(&m_Mutex);
        // Each call writes the newest block; m_nIndex is read under the lock.
        PBUFFER pSlot = m_Node.GetSlot(static_cast<unsigned>(m_nIndex));
        pthread_mutex_unlock(&m_Mutex);
        if (pSlot != nullptr) {
            std::fwrite(pSlot->pStart, 1, CARD_AUDIO_BLOCK_BYTES, m_pAudioFile1);
        }
        ++m_nWriteFrameNum;
        return;
    }
    // Once a file holds m_nWriteFrameCount blocks, the next call closes it and writes no block.
    // The file after it opens on the call following that.
    std::fclose(m_pAudioFile1);
    m_pAudioFile1 = nullptr;
    m_nWriteFrameNum = 0;
    ++m_nDoWriteNum;
    if (m_nDoWriteNum >= m_nDoWriteTotal) {
        DIAG_PRINTF("A%d================== write audio pcm  end ==================  %d \n", m_nCurDeviceIndex + 1,
                    static_cast<int>(m_nWriteFrameCount));
    }
}
#endif
