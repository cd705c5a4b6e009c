#include "stream/ts/ts_encapsulator.h"

#include "foundation/diag.h"
#include "foundation/thread_priority.h"
#include "stream/ts/ts_clock.h"
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_tables.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

CTSEncapsulator::CTSEncapsulator()
    : m_enuCodec(H264), m_dwAudioDelay(0), m_dwServerPort(0), m_enuProtocolType(UDP), m_nTTL(0),
      m_panVideoPacketData(nullptr), m_bCreateVideoPacketData(false), m_nSocket(-1), m_pSetParamCB(nullptr),
      m_pUserData(nullptr), m_bSendTSThreadRunning(false), m_bEncodeVideoThreadRunning(false), m_nVideoBufferSize(0),
      m_pfnClockUs(MonotonicUs), m_nClientStallTimeoutMs(CLIENT_STALL_TIMEOUT_MS),
      m_vecSlotWrittenUs(TS_RING_PACKETS), m_vecSlotClock(TS_RING_PACKETS)
{
    std::memset(m_strServerIP, 0, sizeof(m_strServerIP));
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i)
        m_ahClientSocket[i].store(-1);
    // Until Initialize reads the settings: the default audio codec, AAC.
    ChoosePMT(SelectPMTTable(m_enuCodec, true));
    ResetState(false);
}

CTSEncapsulator::~CTSEncapsulator()
{
    Close();
    FreeVideoQueue();
}

void CTSEncapsulator::Reset()
{
    // The owner closes the object first; a Reset without it must still not
    // leak threads, the socket or clients. The drop callback stays: the HTTP
    // server registered it once and keeps serving this packetiser's channel
    // across restarts, so clients handed over later are closed by it too.
    Close();
    ResetState(true);
}

void CTSEncapsulator::ResetState(bool bNewRun)
{
    m_nWriteAudioPacketIndex = 0;
    m_nReadAudioPacketIndex = 0;
    m_nBufferAudioSampleCount = 0;
    m_bSendAudioPacket = false;
    // The packet ring (7.3 MiB) and the audio delay ring are not cleared:
    // readers take only slots written since, so their pages are touched as
    // the stream fills them, not at every start.
    // A restart keeps the counters running and announces the new clock; a
    // new object starts them at 0.
    const bool bRestart = bNewRun && m_ullTSWrittenCount.load() > 0;
    m_bVideoDiscontinuity = bRestart;
    m_bAudioDiscontinuity = bRestart;
    if (!bNewRun) {
        m_byVideoContinueIndex = 0;
        m_byAudioContinueIndex = 0;
        m_byPATPMTContinue = 0;
        m_bTablesWritten = false;
    }
    m_nWriteTSIndex.store(0);
    m_nReadTSIndex = 0;
    m_nTSEncapsuCount.store(0);
    m_SendTSThread = 0;
    m_bStopSendTSThread.store(false);
    m_SequenceNumber = 0;
    std::memset(m_szRTPPacket, 0, sizeof(m_szRTPPacket));
    m_nWriteVideoPacketIndex.store(0);
    m_nReadVideoPacketIndex.store(0);
    m_EncodeVideoThread = 0;
    m_bStopEncodeVideoThread.store(false);
    std::memset(&m_SockaddrIn, 0, sizeof(m_SockaddrIn));
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i) {
        m_anReadPtr[i] = -1;
        m_anSendDataOffSet[i] = 0;
        m_anLastSendDataTick[i] = 0;
        m_aullClientReadCount[i] = 0;
        m_allClientLastAcceptMs[i] = 0;
    }
    // A client the HTTP server handed over while the channel was stopping
    // goes back to it too.
    HandBackClients();
    m_anLastKeyVideoIndex.store(0);
    m_nVideoWidth = 0;
    m_nVideoHeight = 0;
    m_ullTSWrittenCount.store(0);
    m_ullLastKeyVideoCount.store(0);
    m_byLastKeyPATPMTContinue = 0;
    m_ullReadTSCount = 0;
    m_bWaitVideoKeyFrame = false;
    m_nDroppedVideoFrames.store(0);
    m_nSenderResyncCount.store(0);
    m_ProgramClock.Reset();
    m_LateVideo.Reset();
    m_AudioRelease.Clear();
    m_Pacer.Reset();
    m_llWriteUs = 0;
    m_llWriteClock = NO_CLOCK;
    m_llRtpClock = 0;
    m_llNextDueUs.store(NOTHING_DUE);
    m_ullBusyClockSteps.store(0);
    m_bVideoStarted.store(false);
    // The delay in frames follows the milliseconds kept across a reset.
    SetAudioDelay(static_cast<int>(m_dwAudioDelay));
}

void CTSEncapsulator::SetCodec(CODEC_ID enuCodec)
{
    m_enuCodec = enuCodec;
    ChoosePMT(SelectPMTTable(m_enuCodec, IsAACOutputEnabled()));
}

void CTSEncapsulator::ChoosePMT(const BYTE *pbyTemplate)
{
    if (pbyTemplate == m_pbyPMTTemplate)
        return;
    // A receiver that saw another PMT under this PID must learn of the new
    // one by its version; before any PMT was written there is nothing to
    // supersede.
    if (m_bTablesWritten)
        m_nPMTVersion = (m_nPMTVersion + 1) & 0x1F;
    m_pbyPMTTemplate = pbyTemplate;
    BuildVersionedPMT(m_abyPMT, pbyTemplate, m_nPMTVersion);
}

bool CTSEncapsulator::SetAudioDelay(int nAudioDelayMs)
{
    if (nAudioDelayMs < 0)
        return false;
    m_dwAudioDelay = static_cast<DWORD>(nAudioDelayMs);
    int nFrames = nAudioDelayMs / 21 - 2;
    if (nFrames < 0)
        nFrames = 0;
    if (nFrames > AUDIO_DELAY_FRAMES_MAX)
        nFrames = AUDIO_DELAY_FRAMES_MAX;
    m_nCacheAudioSampleCount = nFrames;
    return true;
}

void CTSEncapsulator::SetServerIP(const char *pszServerIP)
{
    std::memset(m_strServerIP, 0, sizeof(m_strServerIP));
    if (nullptr == pszServerIP || std::strlen(pszServerIP) >= sizeof(m_strServerIP))
        return;
    std::strcpy(m_strServerIP, pszServerIP);
}

void CTSEncapsulator::SetServerPort(unsigned int nServerPort)
{
    m_dwServerPort = nServerPort;
}

void CTSEncapsulator::SetOutType(PROTOCOL_TYPE enuProtocolType)
{
    m_enuProtocolType = enuProtocolType;
}

void CTSEncapsulator::SetTTL(int nTTL)
{
    m_nTTL = nTTL;
}

void CTSEncapsulator::SetParamCallBack(PFN_SET_PARAM_CALLBACK pSetParamCB, void *pUserData)
{
    m_pSetParamCB = pSetParamCB;
    m_pUserData = pUserData;
}

int CTSEncapsulator::Initialize()
{
    // Already running: a second start must not orphan the threads or socket.
    if (m_bSendTSThreadRunning || m_bEncodeVideoThreadRunning || m_nSocket >= 0)
        return 0;
    ChoosePMT(SelectPMTTable(m_enuCodec, IsAACOutputEnabled()));
    m_LateVideo.SetName(HTTP == m_enuProtocolType ? "HTTP output"
                                                  : std::string(UDP == m_enuProtocolType ? "UDP" : "RTP") +
                                                        " output " + m_strServerIP + ":" +
                                                        std::to_string(m_dwServerPort));
    WriteTables();
    if (UDP == m_enuProtocolType || RTP == m_enuProtocolType) {
        if (OpenSocket() < 0)
            return -1;
    }
    m_bStopSendTSThread.store(false);
    if (0 != pthread_create(&m_SendTSThread, nullptr, SendTSThread, this)) {
        DIAG_PRINTF("%s(%d)  Error: m_SendTSThread create failed!!!\n", "Initialize", __LINE__);
        return -1;
    }
    m_bSendTSThreadRunning = true;
    pthread_setname_np(m_SendTSThread, SEND_THREAD_NAME);
    m_bStopEncodeVideoThread.store(false);
    if (0 != pthread_create(&m_EncodeVideoThread, nullptr, EncodeVideoThread, this)) {
        DIAG_PRINTF("%s(%d)  Error: m_EncodeVideoThread create failed!!!\n", "Initialize", __LINE__);
        return -1;
    }
    m_bEncodeVideoThreadRunning = true;
    pthread_setname_np(m_EncodeVideoThread, PACKETISE_THREAD_NAME);
    return 0;
}

void CTSEncapsulator::SetVideoParam(int nWidth, int nHeight, int nBitCount, int nFrameRate)
{
    (void)nFrameRate;
    m_nVideoWidth = nWidth;
    m_nVideoHeight = nHeight;
    if (m_bCreateVideoPacketData)
        return;
    // One uncompressed picture of the output size at the given bit count.
    int nRowBytes = (((nWidth + 15) & ~15) * nBitCount + 7) / 8;
    int nRows = (std::abs(nHeight) + 31) & ~31;
    long long llSize = static_cast<long long>(nRowBytes) * nRows;
    if (llSize <= 0 || llSize > INT_MAX)
        return;
    m_nVideoBufferSize = static_cast<int>(llSize);
    m_panVideoPacketData = new VIDEO_PACKET_DATA[VIDEO_QUEUE_ENTRIES];
    for (int i = 0; i < VIDEO_QUEUE_ENTRIES; ++i) {
        m_panVideoPacketData[i].m_pVideoPacketData = new BYTE[m_nVideoBufferSize];
        m_panVideoPacketData[i].m_nDataLen = 0;
        m_panVideoPacketData[i].m_llPTS = 0;
        m_panVideoPacketData[i].m_llDTS = 0;
        m_panVideoPacketData[i].bKeyFrame = false;
        m_panVideoPacketData[i].m_llHandOffUs = 0;
    }
    // Called from the encoder's thread while the packetising thread already
    // runs: the queue positions (equal, as every queue starts) are left
    // alone, the read position belongs to that thread. The entries reach it
    // with the release store of the write position.
    m_bWaitVideoKeyFrame = false;
    m_bCreateVideoPacketData = true;
}

void CTSEncapsulator::FreeVideoQueue()
{
    if (!m_bCreateVideoPacketData)
        return;
    for (int i = 0; i < VIDEO_QUEUE_ENTRIES; ++i)
        delete[] m_panVideoPacketData[i].m_pVideoPacketData;
    delete[] m_panVideoPacketData;
    m_panVideoPacketData = nullptr;
    // The threads are joined: the next queue starts empty.
    m_nWriteVideoPacketIndex.store(0);
    m_nReadVideoPacketIndex.store(0);
    m_nVideoBufferSize = 0;
    m_bCreateVideoPacketData = false;
}

void CTSEncapsulator::OnVideoESReady(BYTE *pData, int nLen, long lPTS, long lDTS, bool bKeyFrame)
{
    if (!m_bCreateVideoPacketData || nullptr == pData || nLen <= 0)
        return;
    // A frame that does not fit its buffer, or that finds the queue full, is
    // dropped, and so is every frame up to the next key frame: the decoder
    // could not use them.
    if (m_bWaitVideoKeyFrame && !bKeyFrame) {
        m_nDroppedVideoFrames.fetch_add(1);
        return;
    }
    int nWrite = m_nWriteVideoPacketIndex.load(std::memory_order_relaxed);
    int nNext = (nWrite + 1) % VIDEO_QUEUE_ENTRIES;
    if (nLen > m_nVideoBufferSize || nNext == m_nReadVideoPacketIndex.load(std::memory_order_acquire)) {
        m_bWaitVideoKeyFrame = true;
        m_nDroppedVideoFrames.fetch_add(1);
        return;
    }
    m_bWaitVideoKeyFrame = false;
    VIDEO_PACKET_DATA &entry = m_panVideoPacketData[nWrite];
    std::memcpy(entry.m_pVideoPacketData, pData, static_cast<size_t>(nLen));
    entry.m_nDataLen = nLen;
    entry.m_llPTS = lPTS;
    entry.m_llDTS = lDTS;
    entry.bKeyFrame = bKeyFrame;
    entry.m_llHandOffUs = m_pfnClockUs();
    m_nWriteVideoPacketIndex.store(nNext, std::memory_order_release);
    m_bVideoStarted.store(true, std::memory_order_release);
    m_VideoSignal.Notify();
}

void *CTSEncapsulator::EncodeVideoThread(void *pOwner)
{
    static_cast<CTSEncapsulator *>(pOwner)->EncodeVideoLoop();
    return nullptr;
}

void CTSEncapsulator::EncodeVideoLoop()
{
    if (!RaiseTimingThread()) {
        DIAG_PRINTF("TS packetising thread keeps the encoders' priority\n");
    }
    while (!m_bStopEncodeVideoThread.load(std::memory_order_acquire)) {
        // Read before looking at the queue: a frame queued from here on ends
        // the wait at once.
        const uint64_t ullSeen = m_VideoSignal.Count();
        m_ullVideoPasses.fetch_add(1, std::memory_order_relaxed);
        // Everything queued is packetised in one pass.
        int nRead = m_nReadVideoPacketIndex.load(std::memory_order_relaxed);
        while (nRead != m_nWriteVideoPacketIndex.load(std::memory_order_acquire)) {
            const VIDEO_PACKET_DATA &entry = m_panVideoPacketData[nRead];
            PacketiseUnit(VIDEO_TAG, entry.m_pVideoPacketData, entry.m_nDataLen, entry.m_llPTS, entry.m_llDTS,
                          entry.bKeyFrame, entry.m_llHandOffUs);
            nRead = (nRead + 1) % VIDEO_QUEUE_ENTRIES;
            m_nReadVideoPacketIndex.store(nRead, std::memory_order_release);
        }
        ReleaseDueAudio();
        InsertPCRIfDue();
        m_VideoSignal.WaitChange(ullSeen, GetPCRWaitUs());
    }
}

int64_t CTSEncapsulator::GetPCRWaitUs() const
{
    // Never shorter than this: a wake-up a little late is within the PCR
    // interval's room, a clock that stands still (or a holder of the lock
    // that has not written yet) does not make a spin.
    const int64_t PCR_WAIT_MIN_US = 200;
    const int64_t llDueUs = m_llNextDueUs.load(std::memory_order_acquire);
    if (NOTHING_DUE == llDueUs)
        return IDLE_WAIT_US;
    return std::min(std::max(llDueUs - m_pfnClockUs(), PCR_WAIT_MIN_US), IDLE_WAIT_US);
}

void CTSEncapsulator::PublishDueLocked()
{
    if (!m_ProgramClock.IsRunning()) {
        m_llNextDueUs.store(NOTHING_DUE, std::memory_order_release);
        return;
    }
    int64_t llDueClock = m_ProgramClock.DueAt(PCR_ONLY_TICKS);
    int64_t llAudioPTS = 0;
    if (m_AudioRelease.GetOldestPTS(&llAudioPTS))
        llDueClock = std::min(llDueClock, (llAudioPTS + TIME_STAMP_OFFSET - AUDIO_RELEASE_LEAD) * TS_CLOCK_PER_STAMP_TICK);
    m_llNextDueUs.store(m_ProgramClock.UsAt(llDueClock), std::memory_order_release);
}

void CTSEncapsulator::OnAudioESReady(BYTE *pData, int nLen, long lPTS)
{
    if (nullptr == pData || nLen <= 0)
        return;
    // The program starts with its first video frame; audio before it is
    // not sent.
    if (!m_bVideoStarted.load(std::memory_order_acquire))
        return;
    if (0 == m_nCacheAudioSampleCount) {
        HoldAudio(pData, nLen, lPTS);
        return;
    }
    if (nLen > AUDIO_FRAME_BYTES_MAX) {
        // Cannot be held back; the delay ring keeps its frames.
        DIAG_PRINTF("%s(%d) audio frame of %d bytes dropped\n", "OnAudioESReady", __LINE__, nLen);
        return;
    }
    TS_AUDIO_PACKET_DATA &slot = m_aAudioPacketData[m_nWriteAudioPacketIndex];
    std::memcpy(slot.m_abyAudioData, pData, static_cast<size_t>(nLen));
    slot.m_nDataSize = nLen;
    m_nWriteAudioPacketIndex = (m_nWriteAudioPacketIndex + 1) % AUDIO_DELAY_RING_SLOTS;
    if (!m_bSendAudioPacket) {
        if (++m_nBufferAudioSampleCount >= m_nCacheAudioSampleCount)
            m_bSendAudioPacket = true;
        return;
    }
    // The ring holds n + 1 slots, so the oldest frame is still intact.
    const TS_AUDIO_PACKET_DATA &oldest = m_aAudioPacketData[m_nReadAudioPacketIndex];
    HoldAudio(oldest.m_abyAudioData, oldest.m_nDataSize, lPTS);
    m_nReadAudioPacketIndex = (m_nReadAudioPacketIndex + 1) % AUDIO_DELAY_RING_SLOTS;
}

void CTSEncapsulator::HoldAudio(const BYTE *pData, int nLen, int64_t llPTS)
{
    // This thread runs at the encoders' weight: it must not keep the PCR
    // writer waiting behind it, so it neither packetises nor allocates
    // under the lock. The packetising thread, woken, releases the frame
    // when its time comes (the send thread when it comes first).
    std::vector<BYTE> vecFrame(pData, pData + nLen);
    {
        CAutoLock lock(m_MutexLock);
        m_AudioRelease.Hold(std::move(vecFrame), llPTS);
        PublishDueLocked();
    }
    m_VideoSignal.Notify();
}

void CTSEncapsulator::ReleaseDueAudio()
{
    CAutoLock lock(m_MutexLock);
    ReleaseDueAudioLocked();
    PublishDueLocked();
}

bool CTSEncapsulator::TryKeepClockPace()
{
    CTryAutoLock lock(m_MutexLock);
    if (!lock.IsLocked()) {
        m_ullBusyClockSteps.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ReleaseDueAudioLocked();
    InsertPCRIfDueLocked(PCR_ONLY_TICKS);
    PublishDueLocked();
    return true;
}

void CTSEncapsulator::ReleaseDueAudioLocked()
{
    // Audio waits for the clock, which starts with the first video unit.
    if (!m_ProgramClock.IsRunning())
        return;
    const int64_t llDuePTS =
        m_ProgramClock.At(m_pfnClockUs()) / TS_CLOCK_PER_STAMP_TICK + AUDIO_RELEASE_LEAD - TIME_STAMP_OFFSET;
    std::vector<BYTE> vecFrame;
    int64_t llPTS = 0;
    while (m_AudioRelease.TakeDue(llDuePTS, &vecFrame, &llPTS))
        PacketiseLocked(AUDIO_TAG, vecFrame.data(), static_cast<int>(vecFrame.size()), llPTS, llPTS, false, -1);
}

size_t CTSEncapsulator::GetHeldAudioFrames()
{
    CAutoLock lock(m_MutexLock);
    return m_AudioRelease.GetHeldCount();
}

int CTSEncapsulator::Close()
{
    // The packetising thread first: the send thread then sends what was
    // written, so the run's last unit leaves whole (a restarted output's
    // receiver would otherwise find it cut short).
    if (m_bEncodeVideoThreadRunning) {
        m_bStopEncodeVideoThread.store(true, std::memory_order_release);
        m_VideoSignal.Notify();
        pthread_join(m_EncodeVideoThread, nullptr);
        m_bStopEncodeVideoThread.store(false);
        m_bEncodeVideoThreadRunning = false;
    }
    if (m_bSendTSThreadRunning) {
        m_bStopSendTSThread.store(true, std::memory_order_release);
        m_PacketSignal.Notify();
        pthread_join(m_SendTSThread, nullptr);
        m_bStopSendTSThread.store(false);
        m_bSendTSThreadRunning = false;
    }
    FreeVideoQueue();
    if (m_nSocket >= 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
    HandBackClients();
    return 0;
}

void CTSEncapsulator::HandBackClients()
{
    // The clients belong to the HTTP server: every one still served goes back
    // to it, which closes it, so it sees the end of the stream.
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i) {
        if (m_ahClientSocket[i].exchange(-1, std::memory_order_acq_rel) >= 0 && nullptr != m_pSetParamCB)
            m_pSetParamCB(i, m_pUserData);
    }
}

int CTSEncapsulator::GetClientCount() const
{
    int nCount = 0;
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i)
        nCount += m_ahClientSocket[i].load(std::memory_order_acquire) >= 0 ? 1 : 0;
    return nCount;
}
