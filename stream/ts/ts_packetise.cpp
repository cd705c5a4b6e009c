// Packetising of one access unit into the packet ring, and the program tables.
#include "stream/ts/ts_encapsulator.h"

#include "foundation/mutex_lock.h"
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_tables.h"

#include <algorithm>
#include <cstring>

namespace {

const int TS_HEADER_SIZE = 4;
const int PES_HEADER_FIXED = 9;
const int64_t TIME_STAMP_OFFSET = CTSEncapsulator::TIME_STAMP_OFFSET;
const int PES_PACKET_LENGTH_MAX = 65535;
// Adaptation field flags.
const BYTE AF_FLAG_DISCONTINUITY = 0x80;
const BYTE AF_FLAG_RANDOM_ACCESS = 0x40;
const BYTE AF_FLAG_PCR = 0x10;

// Time stamps are sent TIME_STAMP_OFFSET ahead of the stamps given.
void WriteTimeStamp(BYTE *pby, BYTE byPrefix, int64_t llStamp)
{
    WriteTSTimeStamp(pby, byPrefix, static_cast<uint64_t>(llStamp + TIME_STAMP_OFFSET));
}

// Bytes of an adaptation field with these flags (0: none) before stuffing:
// length byte, flags byte and the 6-byte PCR where PCR_flag is set.
int AdaptationFieldSize(BYTE byFlags)
{
    return 0 == byFlags ? 0 : 2 + ((byFlags & AF_FLAG_PCR) ? 6 : 0);
}

// Writes the adaptation field at pby: with the flags byFlags (the PCR where
// PCR_flag is among them), or for stuffing only (byFlags 0); nStuffing bytes
// of room are taken up. Returns its size.
int WriteAdaptationField(BYTE *pby, BYTE byFlags, int64_t llPCR, int nStuffing)
{
    if (0 != byFlags) {
        const int nSize = AdaptationFieldSize(byFlags);
        pby[0] = static_cast<BYTE>(nSize - 1 + nStuffing);
        pby[1] = byFlags;
        if (byFlags & AF_FLAG_PCR)
            WriteTSProgramClock(pby + 2, llPCR);
        std::memset(pby + nSize, 0xFF, static_cast<size_t>(nStuffing));
        return nSize + nStuffing;
    }
    if (nStuffing <= 0)
        return 0;
    pby[0] = static_cast<BYTE>(nStuffing - 1);
    if (nStuffing >= 2) {
        pby[1] = 0x00;
        std::memset(pby + 2, 0xFF, static_cast<size_t>(nStuffing - 2));
    }
    return nStuffing;
}

} // namespace

void CTSEncapsulator::StampWriteLocked()
{
    m_llWriteUs = m_pfnClockUs();
    if (m_ProgramClock.IsRunning())
        m_llWriteClock = m_ProgramClock.At(m_llWriteUs);
}

void CTSEncapsulator::PublishPacket()
{
    const int nSlot = m_nWriteTSIndex.load(std::memory_order_relaxed);
    m_vecSlotWrittenUs[static_cast<size_t>(nSlot)].store(m_llWriteUs, std::memory_order_relaxed);
    m_vecSlotClock[static_cast<size_t>(nSlot)].store(m_llWriteClock, std::memory_order_relaxed);
    // Every write stamps its clock after the clock was set for it, so the
    // base in force is that of m_llWriteClock.
    m_vecSlotTimeBase[static_cast<size_t>(nSlot)].store(m_ProgramClock.GetTimeBase(), std::memory_order_relaxed);
    m_nWriteTSIndex.store((m_nWriteTSIndex.load(std::memory_order_relaxed) + 1) % TS_RING_PACKETS,
                          std::memory_order_release);
    m_ullTSWrittenCount.store(m_ullTSWrittenCount.load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
}

void CTSEncapsulator::InsertPCRIfDue()
{
    CAutoLock lock(m_MutexLock);
    InsertPCRIfDueLocked(PCR_ONLY_TICKS);
    PublishDueLocked();
}

void CTSEncapsulator::InsertPCRIfDueLocked(int64_t llIntervalTicks)
{
    if (!m_ProgramClock.IsRunning())
        return;
    const int64_t llNowUs = m_pfnClockUs();
    const int64_t llPCR = m_ProgramClock.At(llNowUs);
    if (!m_ProgramClock.IsDue(llPCR, llIntervalTicks))
        return;
    m_llWriteUs = llNowUs;
    m_llWriteClock = llPCR;
    // Adaptation field only: the continuity counter stays that of the last
    // video packet.
    BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load(std::memory_order_relaxed)];
    pbyPacket[0] = 0x47;
    pbyPacket[1] = static_cast<BYTE>(TS_PID_VIDEO >> 8);
    pbyPacket[2] = static_cast<BYTE>(TS_PID_VIDEO & 0xFF);
    pbyPacket[3] = static_cast<BYTE>(0x20 | ((m_byVideoContinueIndex - 1) & 0x0F));
    const BYTE byFlags = static_cast<BYTE>(AF_FLAG_PCR | (m_bVideoDiscontinuity ? AF_FLAG_DISCONTINUITY : 0));
    if (m_bVideoDiscontinuity) {
        m_bVideoDiscontinuity = false;
        m_bAudioDiscontinuity = true;
    }
    WriteAdaptationField(pbyPacket + TS_HEADER_SIZE, byFlags, llPCR,
                         TS_PACKET_SIZE - TS_HEADER_SIZE - AdaptationFieldSize(byFlags));
    m_ProgramClock.NoteWritten(llPCR);
    PublishPacket();
    m_PacketSignal.Notify();
}

void CTSEncapsulator::WriteTables()
{
    CAutoLock lock(m_MutexLock);
    // A restarted output's tables continue the counter of the last run's.
    // The first ones start the counters at 0, and a receiver may have
    // followed the stream of a program before this one (this program before
    // it restarted itself): the first packet of every PID announces the new
    // counter with the discontinuity indicator.
    const bool bFirst = !m_bTablesWritten;
    if (bFirst) {
        m_bVideoDiscontinuity = true;
        m_bAudioDiscontinuity = true;
    } else {
        m_byPATPMTContinue = static_cast<BYTE>((m_byPATPMTContinue + 1) & 0x0F);
    }
    m_bTablesWritten = true;
    StampWriteLocked();
    for (const BYTE *pbyTable : {PAT_TABLE, static_cast<const BYTE *>(m_abyPMT)}) {
        BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load()];
        if (bFirst)
            WriteDiscontinuityTablePacket(pbyPacket, pbyTable, m_byPATPMTContinue);
        else
            WriteTablePacket(pbyPacket, pbyTable, m_byPATPMTContinue);
        PublishPacket();
    }
    m_PacketSignal.Notify();
}

int CTSEncapsulator::WriteUnitHeader(BYTE *pbyPacket, PACKET_TYPE enuType, int nLen, int64_t llPTS,
                                     int64_t llDTS, BYTE byAFFlags, int64_t llPCR, int nStuffing)
{
    BYTE *pby = pbyPacket + TS_HEADER_SIZE;
    pby += WriteAdaptationField(pby, byAFFlags, llPCR, nStuffing);
    const bool bWithDTS = VIDEO_TAG == enuType && llDTS != llPTS;
    const int nHeaderData = bWithDTS ? 10 : 5;
    int nPESLength = 3 + nHeaderData + nLen;
    if (nPESLength > PES_PACKET_LENGTH_MAX)
        nPESLength = 0;
    pby[0] = 0x00;
    pby[1] = 0x00;
    pby[2] = 0x01;
    pby[3] = VIDEO_TAG == enuType ? 0xE0 : 0xC0;
    pby[4] = static_cast<BYTE>(nPESLength >> 8);
    pby[5] = static_cast<BYTE>(nPESLength);
    pby[6] = 0x80;
    pby[7] = bWithDTS ? 0xC0 : 0x80;
    pby[8] = static_cast<BYTE>(nHeaderData);
    if (bWithDTS) {
        WriteTimeStamp(pby + 9, 0x3, llPTS);
        WriteTimeStamp(pby + 14, 0x1, llDTS);
    } else {
        WriteTimeStamp(pby + 9, 0x2, llPTS);
    }
    pby += PES_HEADER_FIXED + nHeaderData;
    return static_cast<int>(pby - pbyPacket);
}

bool CTSEncapsulator::StampVideoLocked(int64_t llDTS, bool bKeyFrame, int64_t llHandOffUs, int64_t *pllPCR,
                                       BYTE *pbyAFFlags)
{
    m_bVideoStarted.store(true, std::memory_order_release);
    const int64_t llUnitPCR = (llDTS - TIME_STAMP_OFFSET) * TS_CLOCK_PER_STAMP_TICK;
    // The unit is judged at its hand-off: the clock then against its DTS as
    // written. A unit behind it would reach the receiver after its decoding
    // time. One that sets a new time base is on time by definition.
    bool bDiscontinuity = false;
    if (m_ProgramClock.IsOffClock(llUnitPCR, llHandOffUs))
        LeaveOldBaseAudioLocked(llUnitPCR, llHandOffUs);
    const int64_t llAtHandOff = m_ProgramClock.FollowUnit(llUnitPCR, llHandOffUs, &bDiscontinuity);
    const int64_t llLead =
        bDiscontinuity ? 0 : (llDTS + TIME_STAMP_OFFSET) * TS_CLOCK_PER_STAMP_TICK - llAtHandOff;
    if (!m_LateVideo.Admit(llLead, bKeyFrame)) {
        // Left out: no packet, so the counters stay continuous; the PCR keeps
        // the pace it would have had with the unit, and the next one
        // announces a clock the unit set anew.
        m_bVideoDiscontinuity = m_bVideoDiscontinuity || bDiscontinuity;
        InsertPCRIfDueLocked(PCR_ON_VIDEO_TICKS);
        return false;
    }
    if (m_LateVideo.TakeNewTimeBase()) {
        LeaveOldBaseAudioLocked(llUnitPCR, llHandOffUs);
        m_ProgramClock.SetAnew(llUnitPCR, llHandOffUs);
        bDiscontinuity = true;
    }
    // A restarted output's clock starts anew.
    bDiscontinuity = bDiscontinuity || m_bVideoDiscontinuity;
    // The PCR tells when the packet leaves: the clock now.
    StampWriteLocked();
    const int64_t llPCR = m_llWriteClock;
    if (bKeyFrame) {
        m_anLastKeyVideoIndex.store(m_nWriteTSIndex.load(), std::memory_order_release);
        m_ullLastKeyVideoCount.store(m_ullTSWrittenCount.load(), std::memory_order_release);
        m_byLastKeyPATPMTContinue = m_byPATPMTContinue;
    }
    if (bKeyFrame || bDiscontinuity || m_ProgramClock.IsDue(llPCR, PCR_ON_VIDEO_TICKS)) {
        *pbyAFFlags = static_cast<BYTE>(AF_FLAG_PCR | (bKeyFrame ? AF_FLAG_RANDOM_ACCESS : 0) |
                                        (bDiscontinuity ? AF_FLAG_DISCONTINUITY : 0));
        m_ProgramClock.NoteWritten(llPCR);
    }
    if (bDiscontinuity) {
        // The audio's stamps follow the new clock: its PID says so too.
        m_bVideoDiscontinuity = false;
        m_bAudioDiscontinuity = true;
    }
    *pllPCR = llPCR;
    return true;
}

void CTSEncapsulator::LeaveOldBaseAudioLocked(int64_t llNewBase, int64_t llNewBaseUs)
{
    // The furthest a unit leads the clock: its stamps' own lead and as far
    // ahead as the clock lets a unit run before it is set anew.
    const int64_t MAX_UNIT_LEAD = CTSProgramClock::MAX_AHEAD + 2 * TIME_STAMP_OFFSET * TS_CLOCK_PER_STAMP_TICK;
    // Both clocks as they stand now, in the stamps as given (the written
    // ones are TIME_STAMP_OFFSET on).
    CTSProgramClock newClock;
    newClock.SetAnew(llNewBase, llNewBaseUs);
    const int64_t llNowUs = m_pfnClockUs();
    const int64_t llOffset = TIME_STAMP_OFFSET * TS_CLOCK_PER_STAMP_TICK;
    const int64_t llOldClock = m_ProgramClock.At(llNowUs) - llOffset;
    const int64_t llNewClock = newClock.At(llNowUs) - llOffset;
    std::vector<BYTE> vecFrame;
    int64_t llPTS = 0;
    while (m_AudioRelease.TakeOldBase(llOldClock, llNewClock, MAX_UNIT_LEAD, &vecFrame, &llPTS))
        PacketiseLocked(AUDIO_TAG, vecFrame.data(), static_cast<int>(vecFrame.size()), llPTS, llPTS, false, -1);
}

void CTSEncapsulator::PacketiseUnit(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS,
                                    int64_t llDTS, bool bKeyFrame, int64_t llHandOffUs)
{
    CAutoLock lock(m_MutexLock);
    PacketiseLocked(enuType, pData, nLen, llPTS, llDTS, bKeyFrame, llHandOffUs);
    PublishDueLocked();
}

void CTSEncapsulator::PacketiseLocked(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS,
                                      int64_t llDTS, bool bKeyFrame, int64_t llHandOffUs)
{
    if (nullptr == pData || nLen <= 0)
        return;

    const bool bVideo = VIDEO_TAG == enuType;
    const int nPID = bVideo ? TS_PID_VIDEO : TS_PID_AUDIO;
    BYTE &byContinuity = bVideo ? m_byVideoContinueIndex : m_byAudioContinueIndex;
    // The program clock's PCR on every key frame, on a video unit that finds
    // one due, and wherever the clock had to be set anew; an audio unit that
    // finds one due is preceded by a PCR-only packet, so the PCRs keep their
    // pace whichever units come.
    BYTE byAFFlags = 0;
    int64_t llPCR = 0;
    if (bVideo) {
        if (!StampVideoLocked(llDTS, bKeyFrame, llHandOffUs < 0 ? m_pfnClockUs() : llHandOffUs, &llPCR,
                              &byAFFlags))
            return;
    } else {
        InsertPCRIfDueLocked(PCR_ON_VIDEO_TICKS);
        StampWriteLocked();
        if (m_bAudioDiscontinuity) {
            byAFFlags = AF_FLAG_DISCONTINUITY;
            m_bAudioDiscontinuity = false;
        }
    }
    const bool bAdaptationFirst = 0 != byAFFlags;
    const int nPESHeader = PES_HEADER_FIXED + ((bVideo && llDTS != llPTS) ? 10 : 5);
    const int nFirstRoom = TS_PACKET_SIZE - TS_HEADER_SIZE - AdaptationFieldSize(byAFFlags) - nPESHeader;

    int nDone = 0;
    bool bFirst = true;
    while (nDone < nLen) {
        const int nRoom = bFirst ? nFirstRoom : TS_PACKET_SIZE - TS_HEADER_SIZE;
        const int nLeft = nLen - nDone;
        const int nStuffing = nLeft < nRoom ? nRoom - nLeft : 0;
        const bool bAdaptation = (bFirst && bAdaptationFirst) || nStuffing > 0;
        BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load(std::memory_order_relaxed)];
        pbyPacket[0] = 0x47;
        pbyPacket[1] = static_cast<BYTE>((bFirst ? 0x40 : 0x00) | (nPID >> 8));
        pbyPacket[2] = static_cast<BYTE>(nPID & 0xFF);
        pbyPacket[3] = static_cast<BYTE>((bAdaptation ? 0x30 : 0x10) | (byContinuity & 0x0F));
        byContinuity = static_cast<BYTE>((byContinuity + 1) & 0x0F);
        int nOffset;
        if (bFirst)
            nOffset = WriteUnitHeader(pbyPacket, enuType, nLen, llPTS, llDTS, byAFFlags, llPCR, nStuffing);
        else
            nOffset = TS_HEADER_SIZE + WriteAdaptationField(pbyPacket + TS_HEADER_SIZE, 0, 0, nStuffing);
        const int nTake = TS_PACKET_SIZE - nOffset;
        std::memcpy(pbyPacket + nOffset, pData + nDone, static_cast<size_t>(nTake));
        nDone += nTake;
        bFirst = false;
        PublishPacket();
        // Counted under m_MutexLock; the status getter reads it without.
        const unsigned int nCount = m_nTSEncapsuCount.fetch_add(1, std::memory_order_relaxed) + 1;
        if (0 == nCount % 800) {
            m_byPATPMTContinue = static_cast<BYTE>((m_byPATPMTContinue + 1) & 0x0F);
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], PAT_TABLE, m_byPATPMTContinue);
            PublishPacket();
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], m_abyPMT, m_byPATPMTContinue);
            PublishPacket();
        }
    }
    m_PacketSignal.Notify();
}
