/*
 * Implements the slot ring shared by one writer thread and one reader thread. Each slot's bNewYUV
 * marks a published picture the reader has not yet taken, and m_nReading names the slot the reader
 * is copying so that BeginWrite refuses it. Publishing, moving the read position, releasing and
 * stopping all happen under one mutex whose condition variable runs on the monotonic clock. The
 * reader waits in 50 ms slices and passes over pictures that are out of order or too old. Create
 * must succeed before any slot is touched; Destroy frees the slots.
 */
#include "encode/pipeline/frame_ring.h"

#include <ctime>
#include <new>

CFrameRing::CFrameRing() : m_pMontageFrameBuffer(nullptr), m_pfnClockUs(nullptr), m_nMontageFrameW(0), m_nMontageFrameR(-1), m_nReading(-1), m_nPublished(0),
      m_nLate(0), m_lLastTimeStampUs(0), m_lNewestTimeStampUs(0)
{
    pthread_mutex_init(&m_DoEncodeMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadlines in WaitForFrame are taken from CLOCK_MONOTONIC, so the condition must use the
    // same clock; wall-clock changes then cannot stretch or cut a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_DoEncodeCond, &attr);
    pthread_condattr_destroy(&attr);
}

CFrameRing::~CFrameRing()
{
    Destroy();
    pthread_cond_destroy(&m_DoEncodeCond);
    pthread_mutex_destroy(&m_DoEncodeMutex);
}

bool CFrameRing::Create()
{
    if (m_pMontageFrameBuffer) {
        return true;
    }
    PFRAME_BUFFER pRing = new (std::nothrow) FRAME_BUFFER[MONTAGE_FRAME_COUNT];
    if (!pRing) {
        return false;
    }
    bool bOk = true;
    // Every slot is allocated even after one allocation fails, so that Destroy frees each buffer
    // that did succeed.
    for (int i = 0; i < MONTAGE_FRAME_COUNT; ++i) {
        FRAME_BUFFER &slot = pRing[i];
        slot.pY = new (std::nothrow) BYTE[MONTAGE_Y_BYTES];
        slot.pUV = new (std::nothrow) BYTE[MONTAGE_UV_BYTES];
        slot.nYLength = slot.nUVLength = 0;
        slot.lTimeStampUs = 0;
        slot.bValid = false;
        slot.PicStruct = 0;
        slot.bNewYUV = false;
        bOk = bOk && slot.pY && slot.pUV;
    }
    // The ring is stored before the failure check so that Destroy can find and free a partly built
    // ring.
    m_pMontageFrameBuffer = pRing;
    m_nMontageFrameW = 0;
    m_nMontageFrameR = -1;
    m_lLastTimeStampUs = 0;
    m_lNewestTimeStampUs = 0;
    if (!bOk) {
        Destroy();
    }
    return bOk;
}

void CFrameRing::Destroy()
{
    if (!m_pMontageFrameBuffer) {
        return;
    }
    for (int i = 0; i < MONTAGE_FRAME_COUNT; ++i) {
        delete[] m_pMontageFrameBuffer[i].pY;
        delete[] m_pMontageFrameBuffer[i].pUV;
    }
    delete[] m_pMontageFrameBuffer;
    m_pMontageFrameBuffer = nullptr;
}

bool CFrameRing::BeginWrite(int nIndex)
{
    pthread_mutex_lock(&m_DoEncodeMutex);
    // The writer may not take the slot the reader is copying. Clearing bNewYUV keeps the reader
    // from taking a half-written picture.
    const bool bFree = m_nReading.load() != nIndex;
    if (bFree) {
        m_pMontageFrameBuffer[nIndex].bNewYUV = false;
    }
    pthread_mutex_unlock(&m_DoEncodeMutex);
    return bFree;
}

void CFrameRing::SkipWriteSlot()
{
    m_nMontageFrameW = (m_nMontageFrameW.load() + 1) % MONTAGE_FRAME_COUNT;
}

void CFrameRing::Publish()
{
    const int nWrite = m_nMontageFrameW.load();
    pthread_mutex_lock(&m_DoEncodeMutex);
    m_pMontageFrameBuffer[nWrite].bNewYUV = true;
    m_lNewestTimeStampUs = m_pMontageFrameBuffer[nWrite].lTimeStampUs;
    // The read position stays -1 until the first publication, which makes that slot the first one
    // read.
    if (m_nMontageFrameR.load() == -1) {
        m_nMontageFrameR = nWrite;
    }
    ++m_nPublished;
    pthread_cond_broadcast(&m_DoEncodeCond);
    pthread_mutex_unlock(&m_DoEncodeMutex);
    // Only the writer moves the write position, so it is advanced after the reader has been woken.
    m_nMontageFrameW = (nWrite + 1) % MONTAGE_FRAME_COUNT;
}

mfxU64 CFrameRing::LatestKnownUs() const
{
    const mfxU64 lClockUs = m_pfnClockUs ? m_pfnClockUs() : 0;
    // Without a clock only the newest stamp counts.
    return lClockUs > m_lNewestTimeStampUs ? lClockUs : m_lNewestTimeStampUs;
}

bool CFrameRing::IsTooOld(mfxU64 lStampUs)
{
    pthread_mutex_lock(&m_DoEncodeMutex);
    // For example, with a newest stamp of 1,000,000 us, a stamp of 750,000 gives 950,000 <
    // 1,000,000, so it is too old.
    const bool bTooOld = lStampUs + MONTAGE_READER_LAG_MAX_US < LatestKnownUs();
    pthread_mutex_unlock(&m_DoEncodeMutex);
    return bTooOld;
}

int CFrameRing::WaitForFrame(const std::atomic<bool> *pStop)
{
    const long WAIT_SLICE_NS = 50 * 1000 * 1000;
    int nSlot = -1;
    pthread_mutex_lock(&m_DoEncodeMutex);
    while (!pStop->load()) {
        const int nRead = m_nMontageFrameR.load();
        if (nRead >= 0 && m_pMontageFrameBuffer[nRead].bNewYUV.load()) {
            FRAME_BUFFER &slot = m_pMontageFrameBuffer[nRead];
            // For example, with a last handed-out stamp of 5,000,000, a slot stamped 4,960,000 is
            // left behind; the read position moves on and the loop tests the next slot without
            // waiting.
            if (0 != m_lLastTimeStampUs && slot.lTimeStampUs < m_lLastTimeStampUs) {
                // Older than what the encoder already has: the writer lapped us.
                slot.bNewYUV = false;
                m_nMontageFrameR = (nRead + 1) % MONTAGE_FRAME_COUNT;
                continue;
            }
            if (slot.lTimeStampUs + MONTAGE_READER_LAG_MAX_US < LatestKnownUs()) {
                // Too late to be worth encoding: the encoder catches up.
                slot.bNewYUV = false;
                m_nMontageFrameR = (nRead + 1) % MONTAGE_FRAME_COUNT;
                ++m_nLate;
                continue;
            }
            m_lLastTimeStampUs = slot.lTimeStampUs;
            nSlot = nRead;
            m_nReading = nRead;
            break;
        }
        struct timespec until;
        // For example, tv_nsec 980,000,000 plus 50 ms gives 1,030,000,000, which carries to
        // 30,000,000 and one more second.
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += WAIT_SLICE_NS;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        // This returns on a broadcast, a timeout or a spurious wake-up; the loop tests the stop
        // flag and the slot again in every case.
        pthread_cond_timedwait(&m_DoEncodeCond, &m_DoEncodeMutex, &until);
    }
    pthread_mutex_unlock(&m_DoEncodeMutex);
    return nSlot;
}

void CFrameRing::ReleaseFrame(int nIndex)
{
    pthread_mutex_lock(&m_DoEncodeMutex);
    m_pMontageFrameBuffer[nIndex].bNewYUV = false;
    // The next read starts at the slot after the released one; slot 29 wraps to 0.
    m_nMontageFrameR = (nIndex + 1) % MONTAGE_FRAME_COUNT;
    m_nReading = -1;
    pthread_mutex_unlock(&m_DoEncodeMutex);
}

void CFrameRing::Stop(std::atomic<bool> *pStop)
{
    pthread_mutex_lock(&m_DoEncodeMutex);
    // The flag is stored under the mutex, so a reader between its stop test and its wait still
    // receives the broadcast.
    pStop->store(true);
    pthread_cond_broadcast(&m_DoEncodeCond);
    pthread_mutex_unlock(&m_DoEncodeMutex);
}
