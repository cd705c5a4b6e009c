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
// Time stamps and PCR run this far ahead of the stamps given (100 ms).
const int64_t TIME_STAMP_OFFSET = 9000;
const int PES_PACKET_LENGTH_MAX = 65535;
// Adaptation field: length byte, flags and the 6-byte PCR.
const int PCR_ADAPTATION_SIZE = 8;
const BYTE AF_FLAGS_KEY_PCR = 0x50;  // random_access_indicator, PCR_flag
const BYTE AF_FLAGS_PCR = 0x10;      // PCR_flag
const BYTE AF_FLAG_DISCONTINUITY = 0x80;

// Time stamps are sent TIME_STAMP_OFFSET ahead of the stamps given.
void WriteTimeStamp(BYTE *pby, BYTE byPrefix, int64_t llStamp)
{
    WriteTSTimeStamp(pby, byPrefix, static_cast<uint64_t>(llStamp + TIME_STAMP_OFFSET));
}

// Writes the adaptation field at pby: with a PCR (byPCRFlags not 0: the
// flags, PCR_flag among them) or for stuffing only; nStuffing bytes of room
// are taken up. Returns its size.
int WriteAdaptationField(BYTE *pby, BYTE byPCRFlags, int64_t llPCR, int nStuffing)
{
    if (0 != byPCRFlags) {
        pby[0] = static_cast<BYTE>(7 + nStuffing);
        pby[1] = byPCRFlags;
        WriteTSProgramClock(pby + 2, llPCR);
        std::memset(pby + PCR_ADAPTATION_SIZE, 0xFF, static_cast<size_t>(nStuffing));
        return PCR_ADAPTATION_SIZE + nStuffing;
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

void CTSEncapsulator::PublishPacket()
{
    m_nWriteTSIndex.store((m_nWriteTSIndex.load(std::memory_order_relaxed) + 1) % TS_RING_PACKETS,
                          std::memory_order_release);
    m_ullTSWrittenCount.store(m_ullTSWrittenCount.load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
}

void CTSEncapsulator::InsertPCRIfDue()
{
    CAutoLock lock(m_MutexLock);
    InsertPCRIfDueLocked(PCR_ONLY_TICKS);
}

void CTSEncapsulator::InsertPCRIfDueLocked(int64_t llIntervalTicks)
{
    if (!m_ProgramClock.IsRunning())
        return;
    const int64_t llPCR = m_ProgramClock.At(m_pfnClockUs());
    if (!m_ProgramClock.IsDue(llPCR, llIntervalTicks))
        return;
    // Adaptation field only: the continuity counter stays that of the last
    // video packet.
    BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load(std::memory_order_relaxed)];
    pbyPacket[0] = 0x47;
    pbyPacket[1] = static_cast<BYTE>(TS_PID_VIDEO >> 8);
    pbyPacket[2] = static_cast<BYTE>(TS_PID_VIDEO & 0xFF);
    pbyPacket[3] = static_cast<BYTE>(0x20 | ((m_byVideoContinueIndex - 1) & 0x0F));
    WriteAdaptationField(pbyPacket + TS_HEADER_SIZE, AF_FLAGS_PCR, llPCR,
                         TS_PACKET_SIZE - TS_HEADER_SIZE - PCR_ADAPTATION_SIZE);
    m_ProgramClock.NoteWritten(llPCR);
    PublishPacket();
    m_PacketSignal.Notify();
}

void CTSEncapsulator::WriteTables()
{
    CAutoLock lock(m_MutexLock);
    const BYTE *pbyPMT = m_pbyPMTTable;
    WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], PAT_TABLE, m_byPATPMTContinue);
    PublishPacket();
    WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], pbyPMT, m_byPATPMTContinue);
    PublishPacket();
    m_PacketSignal.Notify();
}

int CTSEncapsulator::WriteUnitHeader(BYTE *pbyPacket, PACKET_TYPE enuType, int nLen, int64_t llPTS,
                                     int64_t llDTS, BYTE byPCRFlags, int64_t llPCR, int nStuffing)
{
    BYTE *pby = pbyPacket + TS_HEADER_SIZE;
    pby += WriteAdaptationField(pby, byPCRFlags, llPCR, nStuffing);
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

bool CTSEncapsulator::StampVideoLocked(int64_t llDTS, bool bKeyFrame, int64_t *pllPCR, BYTE *pbyPCRFlags)
{
    m_bVideoStarted.store(true, std::memory_order_release);
    bool bDiscontinuity = false;
    int64_t llPCR = m_ProgramClock.FollowUnit((llDTS - TIME_STAMP_OFFSET) * TS_CLOCK_PER_STAMP_TICK,
                                              m_pfnClockUs(), &bDiscontinuity);
    // The DTS as it is written against the clock: a unit behind it would
    // reach the receiver after its decoding time. One that sets a new time
    // base is on time by definition.
    const int64_t llLead = bDiscontinuity ? 0 : (llDTS + TIME_STAMP_OFFSET) * TS_CLOCK_PER_STAMP_TICK - llPCR;
    if (!m_LateVideo.Admit(llLead, bKeyFrame)) {
        // Left out: no packet, so the counters stay continuous; the PCR keeps
        // the pace it would have had with the unit.
        InsertPCRIfDueLocked(PCR_ON_VIDEO_TICKS);
        return false;
    }
    if (m_LateVideo.TakeNewTimeBase()) {
        llPCR = m_ProgramClock.SetAnew((llDTS - TIME_STAMP_OFFSET) * TS_CLOCK_PER_STAMP_TICK, m_pfnClockUs());
        bDiscontinuity = true;
    }
    if (bKeyFrame) {
        m_anLastKeyVideoIndex.store(m_nWriteTSIndex.load(), std::memory_order_release);
        m_ullLastKeyVideoCount.store(m_ullTSWrittenCount.load(), std::memory_order_release);
        m_byLastKeyPATPMTContinue = m_byPATPMTContinue;
    }
    if (bKeyFrame || bDiscontinuity || m_ProgramClock.IsDue(llPCR, PCR_ON_VIDEO_TICKS)) {
        *pbyPCRFlags = static_cast<BYTE>((bKeyFrame ? AF_FLAGS_KEY_PCR : AF_FLAGS_PCR) |
                                         (bDiscontinuity ? AF_FLAG_DISCONTINUITY : 0));
        m_ProgramClock.NoteWritten(llPCR);
    }
    *pllPCR = llPCR;
    return true;
}

void CTSEncapsulator::PacketiseUnit(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS,
                                    int64_t llDTS, bool bKeyFrame)
{
    CAutoLock lock(m_MutexLock);
    if (nullptr == pData || nLen <= 0)
        return;

    const bool bVideo = VIDEO_TAG == enuType;
    const int nPID = bVideo ? TS_PID_VIDEO : TS_PID_AUDIO;
    BYTE &byContinuity = bVideo ? m_byVideoContinueIndex : m_byAudioContinueIndex;
    // The program clock's PCR on every key frame, on a video unit that finds
    // one due, and wherever the clock had to be set anew; an audio unit that
    // finds one due is preceded by a PCR-only packet, so the PCRs keep their
    // pace (every 41 ms at worst, with a frame each 21 ms) also while the
    // video thread waits for the processor.
    BYTE byPCRFlags = 0;
    int64_t llPCR = 0;
    if (!bVideo)
        InsertPCRIfDueLocked(PCR_ON_VIDEO_TICKS);
    if (bVideo && !StampVideoLocked(llDTS, bKeyFrame, &llPCR, &byPCRFlags))
        return;
    const bool bPCR = 0 != byPCRFlags;
    const int nPESHeader = PES_HEADER_FIXED + ((bVideo && llDTS != llPTS) ? 10 : 5);
    const int nFirstRoom = TS_PACKET_SIZE - TS_HEADER_SIZE - (bPCR ? PCR_ADAPTATION_SIZE : 0) - nPESHeader;

    int nDone = 0;
    bool bFirst = true;
    while (nDone < nLen) {
        const int nRoom = bFirst ? nFirstRoom : TS_PACKET_SIZE - TS_HEADER_SIZE;
        const int nLeft = nLen - nDone;
        const int nStuffing = nLeft < nRoom ? nRoom - nLeft : 0;
        const bool bAdaptation = (bFirst && bPCR) || nStuffing > 0;
        BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load(std::memory_order_relaxed)];
        pbyPacket[0] = 0x47;
        pbyPacket[1] = static_cast<BYTE>((bFirst ? 0x40 : 0x00) | (nPID >> 8));
        pbyPacket[2] = static_cast<BYTE>(nPID & 0xFF);
        pbyPacket[3] = static_cast<BYTE>((bAdaptation ? 0x30 : 0x10) | (byContinuity & 0x0F));
        byContinuity = static_cast<BYTE>((byContinuity + 1) & 0x0F);
        int nOffset;
        if (bFirst)
            nOffset = WriteUnitHeader(pbyPacket, enuType, nLen, llPTS, llDTS, byPCRFlags, llPCR, nStuffing);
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
            const BYTE *pbyPMT = m_pbyPMTTable;
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], PAT_TABLE, m_byPATPMTContinue);
            PublishPacket();
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], pbyPMT, m_byPATPMTContinue);
            PublishPacket();
        }
    }
    m_PacketSignal.Notify();
}
