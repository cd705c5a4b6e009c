/*
 * Packetises every channel's encoded samples into sixteen ring pools of 188-byte packets and lets
 * the multiplex sender take them out in writing order. Each CTSPacketPool is a mutex-guarded ring
 * with head and rear positions, lap counters and running totals of packets written and gone, so a
 * packet can be named by its number in writing order and asked whether it has left.
 * CTSBuffer::WriteTSPacket reads settings and delays outside its lock, then under m_MutexLock
 * passes a sample through the channel's start gate, audio hold and late-video rule before
 * WriteSampleLocked cuts it into packets. Around a new time base, two counters order the pools.
 * m_aullAudioWaitsFor keeps new-base audio back until the announcing video packet has left.
 * m_aullMarkWaitsForAudio keeps that packet back, through MayLeaveInTimeBaseOrder, until the
 * old-base audio written before it has left.
 */
#include "stream/mux/ts_buffer.h"

#include "foundation/common_function.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/ts_time_fields.h"
#include "stream/mux/mux_program_clocks.h"
#include "stream/mux/ts_buffer_packet.h"
#include "stream/mux/ts_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// Frame type bit of an I frame (Media SDK MFX_FRAMETYPE_I).
const WORD MFX_FRAME_TYPE_I = 0x0001;
// The operator's extra PCR delay counts up to two seconds.
const uint32_t PCR_DELAY_MS_MAX = 2000;
// Time stamps count at 90 kHz: a 2300 ms delay adds 2300 × 90 = 207000 ticks.
const ULONG TICKS_PER_MS = 90;

// Video start PIDs that keep every program PID inside the multiplex plan.
const int VIDEO_START_PID_MIN = static_cast<int>(MUX_PMT_START_PID_MIN) + MUX_PROGRAM_MAX;
// Both bounds are the PMT start PID bounds shifted by MUX_PROGRAM_MAX.
const int VIDEO_START_PID_MAX = static_cast<int>(MUX_PMT_START_PID_MAX) + MUX_PROGRAM_MAX;

bool IsValidPool(int index)
{
    return index >= 0 && index < TS_POOL_NUM;
}

// Video of channel index c in pool c, its audio in pool c + 8.
bool IsPoolOfKind(int index, bool isVideo)
{
    // For example, index 9 with isVideo true is refused, and so is index 3 for audio.
    return isVideo ? index >= 0 && index < TS_AUDIO_POOL_OFFSET
                   : index >= TS_AUDIO_POOL_OFFSET && index < TS_POOL_NUM;
}

// Copies only the three fields a sample uses. A failed copy returns false and leaves *pSettings
// untouched; pnChangeCount is filled by GetGlobalSettingCopy.
bool ReadSampleSettings(MUX_SAMPLE_SETTINGS *pSettings, uint64_t *pnChangeCount)
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (!GetGlobalSettingCopy(&globalSettingInfo, pnChangeCount))
        return false;
    pSettings->bTSOutputEnable = globalSettingInfo.bTSOutputEnable;
    pSettings->nPCRDelayMs = globalSettingInfo.nPCRDelay;
    pSettings->bPCRShare = globalSettingInfo.bPCRShare;
    return true;
}

} // namespace

// A video pool holds 2000 slots, 2000 × 188 = 376000 bytes, and an audio pool holds 500 slots. The
// nothrow allocation leaves m_pabyBuffer null on failure, and WriteTSPacket then refuses every
// packet.
CTSPacketPool::CTSPacketPool(int index, TS_PACKET_POOL_TYPE type)
    : m_pabyBuffer(nullptr), m_lHead(0), m_lRear(0),
      m_lMaxCnt(TS_PACKET_VIDEO == type ? TS_VIDEO_POOL_PACKETS : TS_AUDIO_POOL_PACKETS),
      m_lBufferSize(m_lMaxCnt * MUX_PACKET_SIZE), m_mutex(), m_nSampleCount(0), m_nIndex(index), m_nWriteCount(0),
      m_nReadCount(0), m_nDropCount(0)
{
    pthread_mutex_init(&m_mutex, nullptr);
    // Not zero-filled: only slots written since the last clear are read.
    m_pabyBuffer = new (std::nothrow) BYTE[m_lBufferSize];
}

CTSPacketPool::~CTSPacketPool()
{
    delete[] m_pabyBuffer;
    pthread_mutex_destroy(&m_mutex);
}

// Positions wrap lazily: with 500 slots, lPos 500 gives slot 0, leaves lPos at 1 and adds one lap.
unsigned long CTSPacketPool::TakeSlot(unsigned long &lPos, uint64_t &nLaps)
{
    if (lPos >= m_lMaxCnt) {
        lPos = 0;
        ++nLaps;
    }
    return lPos++;
}

bool CTSPacketPool::WriteTSPacket(unsigned char *packet)
{
    if (nullptr == packet) {
        DIAG_PRINTF("%s:%d  Error: NULL == pData !!!\n", "ts_buffer.cpp", __LINE__);
        return false;
    }
    if (nullptr == m_pabyBuffer) {
        DIAG_PRINTF("%s:%d  Error: NULL == m_pabyBuffer !!!\n", "ts_buffer.cpp", __LINE__);
        return false;
    }
    uint64_t nDropCount = 0;
    pthread_mutex_lock(&m_mutex);
    // Making room moves the head exactly as a read would. The drop also counts in m_ullGone, so
    // HasLeft treats a dropped packet as gone.
    if (m_nSampleCount >= m_lMaxCnt) {
        // Full: the oldest packet makes room, so the reader never meets a
        // slot that has been written over.
        TakeSlot(m_lHead, m_nReadCount);
        --m_nSampleCount;
        nDropCount = ++m_nDropCount;
        ++m_ullGone;
    }
    const unsigned long lSlot = TakeSlot(m_lRear, m_nWriteCount);
    std::memcpy(m_pabyBuffer + lSlot * MUX_PACKET_SIZE, packet, MUX_PACKET_SIZE);
    ++m_nSampleCount;
    ++m_ullWritten;
    pthread_mutex_unlock(&m_mutex);
    // Once per pool's worth of dropped packets.
    if (nDropCount % m_lMaxCnt == 1) {
        DIAG_PRINTF("%s:%d  Error:  %d, loop buffer is full, oldest packet dropped (%llu dropped) !!!\n",
                    "ts_buffer.cpp", __LINE__, m_nIndex, static_cast<unsigned long long>(nDropCount));
    }
    return true;
}

bool CTSPacketPool::GetTSPacket(unsigned char *packet, const MUX_PACKET_JUDGE *pMayLeave)
{
    if (nullptr == packet)
        return false;
    pthread_mutex_lock(&m_mutex);
    if (0 == m_nSampleCount) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    // Works on copies of the head and its lap, so a packet the judge refuses leaves the pool
    // exactly as it was. The judge runs with this pool's mutex held, so it must not lock this same
    // pool.
    unsigned long lHead = m_lHead;
    uint64_t nReadCount = m_nReadCount;
    const unsigned long lSlot = TakeSlot(lHead, nReadCount);
    std::memcpy(packet, m_pabyBuffer + lSlot * MUX_PACKET_SIZE, MUX_PACKET_SIZE);
    const bool bTaken = nullptr == pMayLeave || (*pMayLeave)(packet);
    if (bTaken) {
        m_lHead = lHead;
        m_nReadCount = nReadCount;
        --m_nSampleCount;
        ++m_ullGone;
    }
    pthread_mutex_unlock(&m_mutex);
    return bTaken;
}

bool CTSPacketPool::PeekTSPacket(unsigned char *packet)
{
    bool bFound = false;
    // GetTSPacket returns false both for an empty pool and for a refused packet. This judge
    // refuses every packet but records that one was there, which is how a copy is taken without
    // removing it.
    const MUX_PACKET_JUDGE keep = [&bFound](const unsigned char *) {
        bFound = true;
        return false;
    };
    GetTSPacket(packet, &keep);
    return bFound;
}

unsigned int CTSPacketPool::GetSampleCount()
{
    pthread_mutex_lock(&m_mutex);
    const unsigned int nCount = m_nSampleCount;
    pthread_mutex_unlock(&m_mutex);
    return nCount;
}

uint64_t CTSPacketPool::GetDropCount()
{
    pthread_mutex_lock(&m_mutex);
    const uint64_t nCount = m_nDropCount;
    pthread_mutex_unlock(&m_mutex);
    return nCount;
}

void CTSPacketPool::ClearBuffer()
{
    pthread_mutex_lock(&m_mutex);
    m_lHead = 0;
    m_lRear = 0;
    m_nSampleCount = 0;
    m_nWriteCount = 0;
    m_nReadCount = 0;
    // Every packet written so far now counts as gone for HasLeft; the write total and the drop
    // count are kept.
    m_ullGone = m_ullWritten;
    pthread_mutex_unlock(&m_mutex);
}

uint64_t CTSPacketPool::GetWrittenTotal()
{
    pthread_mutex_lock(&m_mutex);
    const uint64_t ullWritten = m_ullWritten;
    pthread_mutex_unlock(&m_mutex);
    return ullWritten;
}

bool CTSPacketPool::HasLeft(uint64_t ullNumber)
{
    pthread_mutex_lock(&m_mutex);
    // Packets leave from the head in writing order, so packet n has left exactly when more than n
    // have gone. With 10 gone, HasLeft(9) is true and HasLeft(10) is false.
    const bool bLeft = m_ullGone > ullNumber;
    pthread_mutex_unlock(&m_mutex);
    return bLeft;
}

CTSBuffer::CTSBuffer()
    : m_vecContinueIndex{}, m_pTSPacketPool{}, m_nVideoStartPID(MUX_DEFAULT_VIDEO_START_PID), m_pfnClockUs(MonotonicUs)
{
    for (int i = 0; i < MUX_PROGRAM_MAX; ++i)
        m_aLateVideo[i].SetName("card multiplex, channel " + std::to_string(i + 1));
    for (int i = 0; i < TS_POOL_NUM; ++i) {
        const TS_PACKET_POOL_TYPE type = i < TS_AUDIO_POOL_OFFSET ? TS_PACKET_VIDEO : TS_PACKET_AUDIO;
        // Pools 0..7 take the video size, and 8..15 the audio size. A pool that cannot be
        // allocated stays null, and the accessors then answer false or 0.
        m_pTSPacketPool[i] = new (std::nothrow) CTSPacketPool(i, type);
    }
}

CTSBuffer::~CTSBuffer()
{
    for (CTSPacketPool *&pPool : m_pTSPacketPool) {
        delete pPool;
        pPool = nullptr;
    }
}

CTSPacketPool *CTSBuffer::Pool(int index) const
{
    return IsValidPool(index) ? m_pTSPacketPool[index] : nullptr;
}

bool CTSBuffer::WriteTSPacket(const tagSample *sample, int index, bool isVideo, bool isIPFrame,
                              ULONG lSampleBufferBytes, CKeyFrameRequest *pKeyFrameRequest)
{
    if (nullptr == sample)
        return false;
    if (!IsPoolOfKind(index, isVideo)) {
        DIAG_PRINTF("%s(%d) ERROR: WritePacketInPool==============nCaptureIndex =%d is invailed!\n",
                    "WritePacketInPool", __LINE__, index);
        return false;
    }
    const ULONG lLength = sample->lSampleLength;
    // The buffer size is compared first so the subtraction cannot wrap. The sample length must not
    // exceed the buffer size less SAMPLE_HEADER_SIZE.
    if (lSampleBufferBytes < SAMPLE_HEADER_SIZE || lLength > lSampleBufferBytes - SAMPLE_HEADER_SIZE) {
        DIAG_PRINTF("%s(%d) ERROR: WritePacketInPool sample of %lu bytes beyond its buffer of %lu bytes, pool %d\n",
                    "WritePacketInPool", __LINE__, static_cast<unsigned long>(lLength),
                    static_cast<unsigned long>(lSampleBufferBytes), index);
        return false;
    }
    // A sample of length 0 is refused before it can touch the gate or the hold.
    if (0 == lLength)
        return false;

    // Settings first, outside the lock that every encoder shares.
    const int nChannel = isVideo ? index : index - TS_AUDIO_POOL_OFFSET;
    MUX_SAMPLE_SETTINGS settings;
    const bool bGlobal = GetSampleSettings(&settings);
    // The channel's TS delay plus the global PCR delay capped at 2000 ms: for example, 300 +
    // min(2500, 2000) = 2300. Unreadable settings leave only the channel delay.
    const ULONG lDelayNowMs = GetTSDelayMs(nChannel) + (bGlobal ? std::min(settings.nPCRDelayMs, PCR_DELAY_MS_MAX) : 0);
    const bool bSettled = g_bPCRDelaySettled[nChannel].load();
    const bool bPCROnVideo = isVideo && IsPCROnVideoPID(g_nFPGAVersion, bGlobal && settings.bPCRShare);

    CAutoLock lock(m_MutexLock);
    ULONG lDelayMs = 0;
    CChannelStartGate &gate = m_aChannelGate[nChannel];
    // Taken before the gate sees the sample, so the frame that opens the run can be recognised
    // below.
    const bool bWasStarted = gate.IsStarted();
    const bool bKeyFrame = isVideo && 0 != (sample->FrameType & MFX_FRAME_TYPE_I);
    // When the sample is admitted, the gate fills lDelayMs with the delay the sample is written
    // with.
    const bool bAdmitted = isVideo ? gate.AdmitVideo(sample->lTimeStamp, bKeyFrame, bSettled, lDelayNowMs, &lDelayMs)
                                   : gate.AdmitAudio(sample, lDelayNowMs, &lDelayMs);
    if (!bAdmitted)
        return false;
    CMuxAudioHold &hold = m_aAudioHold[nChannel];
    CMuxLateVideo &late = m_aLateVideo[nChannel];
    const int64_t llNowUs = m_pfnClockUs();
    // Audio of a started run is held, not written, and true then means held. The release is tried
    // again here because the announcing video packet may have left its pool since the last video
    // sample.
    if (!isVideo && gate.IsStarted()) {
        hold.Hold(sample, lDelayMs);
        // Audio held back for the sender to take a new time base's first
        // unit goes once it has.
        if (0 != m_aullAudioWaitsFor[nChannel] && m_bHaveVideoDts[nChannel])
            ReleaseHeldAudioLocked(nChannel, m_allLastVideoDts[nChannel], llNowUs);
        return true;
    }
    // The frame that starts the run moves the audio the gate held for it into the hold, all with
    // this frame's delay.
    if (isVideo && !bWasStarted && gate.IsStarted()) {
        // The run starts: the audio of its time that came before the frame.
        for (const std::vector<BYTE> &vecRecord : gate.TakeHeldAudio())
            hold.Hold(reinterpret_cast<const tagSample *>(vecRecord.data()), lDelayMs);
    }
    bool bWritten = false;
    // Audio that the gate admits before the run has started goes straight into its pool.
    if (!isVideo) {
        bWritten = WriteSampleLocked(sample, index, false, false, false, lDelayMs);
    } else if (late.Admit(sample->lDecodeTimeStamp, lDelayMs, bKeyFrame, llNowUs, pKeyFrameRequest)) {
        // A new time base of the late rule reaches the sender on the first
        // unit that goes out after it, as a marked PCR; the old base's audio
        // goes ahead of it.
        if (late.IsNewTimeBaseOwed() && bPCROnVideo)
            LeaveOldBaseAudioLocked(nChannel, llNowUs);
        // The new-base flag is consumed even when the PCR is not on the video PID; a new time base
        // then counts only with bPCROnVideo.
        const bool bNewTimeBase = late.TakeNewTimeBase() && bPCROnVideo;
        CTSPacketPool *pPool = m_pTSPacketPool[index];
        // Pool write numbers start at 0, so the write total is the number this unit's first packet
        // will get.
        const uint64_t ullFirst = nullptr != pPool ? pPool->GetWrittenTotal() : 0;
        if (bNewTimeBase) {
            // Set before the unit's packets can reach the sender.
            CTSPacketPool *pAudioPool = m_pTSPacketPool[nChannel + TS_AUDIO_POOL_OFFSET];
            // The mark waits for every audio packet written so far, including the old-base audio
            // just moved. It is stored with release before the unit's packets exist, so the
            // sender's acquire load already sees it.
            m_aullMarkWaitsForAudio[nChannel].store(nullptr != pAudioPool ? pAudioPool->GetWrittenTotal() : 0,
                                                    std::memory_order_release);
        }
        bWritten = WriteSampleLocked(sample, index, true, bPCROnVideo && (isIPFrame || bNewTimeBase), bNewTimeBase,
                                     lDelayMs);
        if (bWritten && bNewTimeBase)
            m_aullAudioWaitsFor[nChannel] = ullFirst + 1;
    }
    if (isVideo) {
        // The audio of this video's time follows it, also where the video
        // itself was left out.
        m_allLastVideoDts[nChannel] = static_cast<int64_t>(sample->lDecodeTimeStamp);
        m_bHaveVideoDts[nChannel] = true;
        ReleaseHeldAudioLocked(nChannel, m_allLastVideoDts[nChannel], llNowUs);
    }
    return bWritten;
}

void CTSBuffer::ReleaseHeldAudioLocked(int nChannel, int64_t llVideoDts, int64_t llNowUs)
{
    // While the sender has not been told of a new time base (the video that
    // took it was left out, or its first packet is still in its pool), the
    // audio of the new base waits: the sender would measure it against the
    // old one.
    CMuxLateVideo &late = m_aLateVideo[nChannel];
    // While an announcement is owed or still waiting in its pool, nothing is released.
    if (late.IsNewTimeBaseOwed() || IsAnnouncementWaitingLocked(nChannel))
        return;
    // Audio whose time the program's clock has passed by more than its
    // headroom would come too late to be played.
    int64_t llPassedBefore = INT64_MIN;
    // Without a clock, INT64_MIN makes no audio count as passed. Otherwise the limit is the clock
    // less its headroom, in stamp ticks.
    if (late.GetClockTicks(llNowUs, &llPassedBefore))
        llPassedBefore -= CMuxProgramClocks::HEADROOM_TICKS / TS_CLOCK_PER_STAMP_TICK;
    std::vector<BYTE> vecRecord;
    ULONG lAudioDelayMs = 0;
    // Each due record goes into the audio pool with the delay stored for it; a write that fails is
    // not retried.
    while (m_aAudioHold[nChannel].TakeDue(llVideoDts, llPassedBefore, &vecRecord, &lAudioDelayMs))
        WriteSampleLocked(reinterpret_cast<const tagSample *>(vecRecord.data()), nChannel + TS_AUDIO_POOL_OFFSET,
                          false, false, false, lAudioDelayMs);
}

bool CTSBuffer::IsAnnouncementWaitingLocked(int nChannel)
{
    if (0 != m_aullAudioWaitsFor[nChannel]) {
        CTSPacketPool *pPool = m_pTSPacketPool[nChannel];
        // The announcement is still waiting when packet number m_aullAudioWaitsFor - 1 has not yet
        // left the video pool.
        if (nullptr != pPool && !pPool->HasLeft(m_aullAudioWaitsFor[nChannel] - 1))
            return true;
        // Cleared once the packet has left, so later calls skip the pool lock.
        m_aullAudioWaitsFor[nChannel] = 0;
    }
    return false;
}

void CTSBuffer::LeaveOldBaseAudioLocked(int nChannel, int64_t llNowUs)
{
    // The audio held back behind an earlier announcement still in its pool
    // is the new base's: the sender has not yet taken the clock it belongs
    // to, and it waits as before.
    const CMuxLateVideo &late = m_aLateVideo[nChannel];
    int64_t llOldTicks = 0;
    int64_t llNewTicks = 0;
    // Nothing moves while an earlier announcement waits, or while either the announced clock or
    // the new clock is unavailable.
    if (IsAnnouncementWaitingLocked(nChannel) || !late.GetAnnouncedClockTicks(llNowUs, &llOldTicks) ||
        !late.GetClockTicks(llNowUs, &llNewTicks))
        return;
    // The sender's clocks: the writer's less its headroom.
    const int64_t llHeadroom = CMuxProgramClocks::HEADROOM_TICKS;
    // Both clocks are in TS clock units, stamp ticks times TS_CLOCK_PER_STAMP_TICK, less the
    // headroom.
    const int64_t llOldClock = llOldTicks * TS_CLOCK_PER_STAMP_TICK - llHeadroom;
    const int64_t llNewClock = llNewTicks * TS_CLOCK_PER_STAMP_TICK - llHeadroom;
    const int64_t llMaxLead = CMuxProgramClocks::MAX_LEAD_STAMP_TICKS * TS_CLOCK_PER_STAMP_TICK;
    std::vector<BYTE> vecRecord;
    ULONG lAudioDelayMs = 0;
    while (m_aAudioHold[nChannel].TakeOldBase(llOldClock, llNewClock, llMaxLead, &vecRecord, &lAudioDelayMs))
        WriteSampleLocked(reinterpret_cast<const tagSample *>(vecRecord.data()), nChannel + TS_AUDIO_POOL_OFFSET,
                          false, false, false, lAudioDelayMs);
}

bool CTSBuffer::WriteSampleLocked(const tagSample *sample, int index, bool isVideo, bool bPCR, bool bNewTimeBase,
                                  ULONG lDelayMs)
{
    const ULONG lLength = sample->lSampleLength;
    const int nChannel = isVideo ? index : index - TS_AUDIO_POOL_OFFSET;
    // Both the PTS and the video DTS carry the delay; an audio DTS is passed through unchanged.
    // For example, a PTS of 900000 with 2300 ms becomes 1107000.
    const ULONG lPts = sample->lTimeStamp + lDelayMs * TICKS_PER_MS;
    const ULONG lDts = isVideo ? sample->lDecodeTimeStamp + lDelayMs * TICKS_PER_MS : sample->lDecodeTimeStamp;

    BYTE abyHead[MUX_PES_HEADER_PTS_DTS];
    const int nHead = WriteMuxPESHeader(abyHead, isVideo, lPts, lDts, lLength);

    CTSPacketPool *pPool = m_pTSPacketPool[index];
    if (nullptr == pPool)
        return false;
    // A sample needing more packets than the pool holds would drop its own first packets while it
    // is being written.
    if (CountMuxPackets(nHead, lLength, bPCR) > pPool->GetCapacity()) {
        // It would push its own beginning out of the pool.
        DIAG_PRINTF("%s(%d) ERROR: WritePacketInPool sample of %lu bytes does not fit pool %d\n", "WritePacketInPool",
                    __LINE__, static_cast<unsigned long>(lLength), index);
        return false;
    }

    MUX_PACKET_INFO info;
    // PIDs come in pairs per channel: with start PID S, channel 2 video is S + 4 and its audio S +
    // 5.
    info.nPID = static_cast<uint32_t>(m_nVideoStartPID + 2 * nChannel + (isVideo ? 0 : 1));
    info.lPCRBase = lDts - MUX_PCR_LEAD_TICKS;
    const BYTE *pbyData = sample->abySample;
    ULONG lLeft = lLength;
    BYTE abyPacket[MUX_PACKET_SIZE];
    // The loop runs at least once, so even a sample whose data fit entirely in the first packet
    // gets its header. The PCR and the discontinuity flag appear only on the first packet, and the
    // payload room shrinks when a PCR is present.
    for (bool bFirst = true; bFirst || lLeft > 0; bFirst = false) {
        info.bUnitStart = bFirst;
        info.bPCR = bFirst && bPCR;
        info.bDiscontinuity = info.bPCR && bNewTimeBase;
        info.nCounter = m_vecContinueIndex[index];
        const int nHeadBytes = bFirst ? nHead : 0;
        const int nData = static_cast<int>(std::min<ULONG>(lLeft, MuxPacketRoom(info.bPCR) - nHeadBytes));
        WriteMuxPacket(abyPacket, info, abyHead, nHeadBytes, pbyData, nData);
        pPool->WriteTSPacket(abyPacket);
        // The counter is kept per pool and wraps from 15 to 0.
        m_vecContinueIndex[index] = static_cast<BYTE>((m_vecContinueIndex[index] + 1) & 0x0F);
        pbyData += nData;
        lLeft -= static_cast<ULONG>(nData);
    }
    return true;
}

bool CTSBuffer::GetTSPacket(int index, unsigned char *packet, const MUX_PACKET_JUDGE *pMayLeave)
{
    CTSPacketPool *pPool = Pool(index);
    return nullptr != pPool && pPool->GetTSPacket(packet, pMayLeave);
}

bool CTSBuffer::PeekTSPacket(int index, unsigned char *packet)
{
    CTSPacketPool *pPool = Pool(index);
    return nullptr != pPool && pPool->PeekTSPacket(packet);
}

bool CTSBuffer::MayLeaveInTimeBaseOrder(int index, const unsigned char *pPacket)
{
    // Audio pools, null packets and packets that announce no time base are never held back.
    if (index < 0 || index >= TS_AUDIO_POOL_OFFSET || nullptr == pPacket || !MuxPacketAnnouncesTimeBase(pPacket))
        return true;
    const uint64_t ullAudioBefore = m_aullMarkWaitsForAudio[index].load(std::memory_order_acquire);
    CTSPacketPool *pAudioPool = Pool(index + TS_AUDIO_POOL_OFFSET);
    // A mark value of 0 means no wait. Otherwise, with 350 audio packets written before the mark,
    // the packet leaves once HasLeft(349) holds.
    return 0 == ullAudioBefore || nullptr == pAudioPool || pAudioPool->HasLeft(ullAudioBefore - 1);
}

unsigned int CTSBuffer::GetSampleCount(int index)
{
    CTSPacketPool *pPool = Pool(index);
    return nullptr != pPool ? pPool->GetSampleCount() : 0;
}

uint64_t CTSBuffer::GetDropCount(int index)
{
    CTSPacketPool *pPool = Pool(index);
    return nullptr != pPool ? pPool->GetDropCount() : 0;
}

void CTSBuffer::StartChannelRun(int nChannel)
{
    // Indices outside 0..7 are ignored.
    if (nChannel < 0 || nChannel >= MUX_PROGRAM_MAX)
        return;
    // Resets every piece of the channel's state under the lock, so a sample in progress never sees
    // a half-reset channel.
    CAutoLock lock(m_MutexLock);
    m_aChannelGate[nChannel].StartRun();
    m_aLateVideo[nChannel].StartRun();
    m_aAudioHold[nChannel].Clear();
    m_aullAudioWaitsFor[nChannel] = 0;
    m_aullMarkWaitsForAudio[nChannel].store(0, std::memory_order_release);
    m_bHaveVideoDts[nChannel] = false;
}

void CTSBuffer::SetClockSource(PFN_CLOCK_US pfnClockUs)
{
    CAutoLock lock(m_MutexLock);
    // A null source falls back to MonotonicUs.
    m_pfnClockUs = nullptr != pfnClockUs ? pfnClockUs : MonotonicUs;
}

uint64_t CTSBuffer::GetLateVideoUnits(int nChannel)
{
    if (nChannel < 0 || nChannel >= MUX_PROGRAM_MAX)
        return 0;
    return m_aLateVideo[nChannel].GetLeftOutCount();
}

uint64_t CTSBuffer::GetLateVideoRuns(int nChannel)
{
    if (nChannel < 0 || nChannel >= MUX_PROGRAM_MAX)
        return 0;
    return m_aLateVideo[nChannel].GetLateRunCount();
}

uint64_t CTSBuffer::GetLateAudioFrames(int nChannel)
{
    if (nChannel < 0 || nChannel >= MUX_PROGRAM_MAX)
        return 0;
    return m_aAudioHold[nChannel].GetLeftOutCount();
}

void CTSBuffer::ForgetChannelDelays()
{
    CAutoLock lock(m_MutexLock);
    for (CChannelStartGate &gate : m_aChannelGate)
        gate.ForgetDelay();
}

void CTSBuffer::ClearBuffer()
{
    // Only each pool's own mutex is taken, not m_MutexLock. The continuity counters keep running.
    for (CTSPacketPool *pPool : m_pTSPacketPool) {
        if (nullptr != pPool)
            pPool->ClearBuffer();
    }
}

bool CTSBuffer::SetVideoStartPID(int nVideoStartPID)
{
    // Checked before the lock; the message reads the kept value through GetVideoStartPID, which
    // locks on its own.
    if (nVideoStartPID < VIDEO_START_PID_MIN || nVideoStartPID > VIDEO_START_PID_MAX) {
        DIAG_PRINTF("%s(%d) ERROR: video start PID %d is outside %d..%d, %d kept\n", "SetVideoStartPID", __LINE__,
                    nVideoStartPID, VIDEO_START_PID_MIN, VIDEO_START_PID_MAX, GetVideoStartPID());
        return false;
    }
    CAutoLock lock(m_MutexLock);
    m_nVideoStartPID = nVideoStartPID;
    return true;
}

int CTSBuffer::GetVideoStartPID()
{
    CAutoLock lock(m_MutexLock);
    return m_nVideoStartPID;
}

bool CTSBuffer::GetSampleSettings(MUX_SAMPLE_SETTINGS *pSettings)
{
    // Passes the store's current change count, so ReadSampleSettings runs again only after a save.
    return m_SettingsKept.Get(pSettings, CParseGlobalSettingConfig::GetChangeCount(), ReadSampleSettings);
}

bool CTSBuffer::IsTakingSamples()
{
    MUX_SAMPLE_SETTINGS settings;
    // When the card has no TS output, the settings are not read at all.
    return g_bIsSupportTSOutput && GetSampleSettings(&settings) && settings.bTSOutputEnable;
}

bool CTSBuffer::WriteSample(const tagSample *pSample, int nChannel, bool bVideo, bool bKeyOrPredicted,
                            ULONG lSampleBufferBytes, CKeyFrameRequest *pKeyFrameRequest)
{
    // Only channels 0..7 are accepted; the kind then selects pool nChannel or nChannel + 8.
    if (nChannel < 0 || nChannel >= TS_AUDIO_POOL_OFFSET)
        return false;
    return WriteTSPacket(pSample, bVideo ? nChannel : nChannel + TS_AUDIO_POOL_OFFSET, bVideo, bKeyOrPredicted,
                         lSampleBufferBytes, pKeyFrameRequest);
}
