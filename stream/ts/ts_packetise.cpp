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

// Time stamps are sent TIME_STAMP_OFFSET ahead of the stamps given.
void WriteTimeStamp(BYTE *pby, BYTE byPrefix, int64_t llStamp)
{
    WriteTSTimeStamp(pby, byPrefix, static_cast<uint64_t>(llStamp + TIME_STAMP_OFFSET));
}

// Writes the adaptation field at pby: with a PCR (llPCRBase >= 0 selects it)
// or for stuffing only; nStuffing bytes of room are taken up. Returns its size.
int WriteAdaptationField(BYTE *pby, bool bPCR, BYTE byFlags, int64_t llPCRBase, int nStuffing)
{
    if (bPCR) {
        pby[0] = static_cast<BYTE>(7 + nStuffing);
        pby[1] = byFlags;
        WriteTSPCR(pby + 2, static_cast<uint64_t>(llPCRBase));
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
    // From 10 frames per second on the frames carry the PCR often enough.
    const int64_t llClockRate = 90000;
    if (!IsLowFrameRate())
        return;
    const int64_t llNowMs = MonotonicMs();
    CAutoLock lock(m_MutexLock);
    if (!m_bPCRWritten)
        return;
    // The stream time since the last frame's PCR, by the wall clock, kept
    // clear of the next frame's own PCR so the PCR never steps back.
    const int64_t llBase = m_llFramePCRBase + (llNowMs - m_llFramePCRWallMs) * (llClockRate / 1000);
    const int64_t llFrameTicks = llClockRate / m_nVideoFrameRate;
    if (llBase - m_llLastPCRBase < PCR_FILL_INTERVAL_TICKS || llBase > m_llFramePCRBase + llFrameTicks - PCR_FILL_MARGIN_TICKS)
        return;
    // Adaptation field only: the continuity counter stays that of the last
    // video packet.
    BYTE *pbyPacket = m_szTSPacket[m_nWriteTSIndex.load(std::memory_order_relaxed)];
    pbyPacket[0] = 0x47;
    pbyPacket[1] = static_cast<BYTE>(TS_PID_VIDEO >> 8);
    pbyPacket[2] = static_cast<BYTE>(TS_PID_VIDEO & 0xFF);
    pbyPacket[3] = static_cast<BYTE>(0x20 | ((m_byVideoContinueIndex - 1) & 0x0F));
    WriteAdaptationField(pbyPacket + TS_HEADER_SIZE, true, AF_FLAGS_PCR, llBase,
                         TS_PACKET_SIZE - TS_HEADER_SIZE - PCR_ADAPTATION_SIZE);
    m_llLastPCRBase = llBase;
    PublishPacket();
}

void CTSEncapsulator::WriteTables()
{
    CAutoLock lock(m_MutexLock);
    const BYTE *pbyPMT = m_pbyPMTTable;
    WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], PAT_TABLE, m_byPATPMTContinue);
    PublishPacket();
    WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], pbyPMT, m_byPATPMTContinue);
    PublishPacket();
}

int CTSEncapsulator::WriteUnitHeader(BYTE *pbyPacket, PACKET_TYPE enuType, int nLen, int64_t llPTS,
                                     int64_t llDTS, bool bKeyFrame, bool bPCR, int nStuffing)
{
    BYTE *pby = pbyPacket + TS_HEADER_SIZE;
    pby += WriteAdaptationField(pby, bPCR, bKeyFrame ? AF_FLAGS_KEY_PCR : AF_FLAGS_PCR, llDTS - TIME_STAMP_OFFSET,
                                nStuffing);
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

void CTSEncapsulator::PacketiseUnit(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS,
                                    int64_t llDTS, bool bKeyFrame)
{
    CAutoLock lock(m_MutexLock);
    if (bKeyFrame) {
        m_anLastKeyVideoIndex.store(m_nWriteTSIndex.load(), std::memory_order_release);
        m_ullLastKeyVideoCount.store(m_ullTSWrittenCount.load(), std::memory_order_release);
        m_byLastKeyPATPMTContinue = m_byPATPMTContinue;
    }
    if (nullptr == pData || nLen <= 0)
        return;

    const bool bVideo = VIDEO_TAG == enuType;
    const int nPID = bVideo ? TS_PID_VIDEO : TS_PID_AUDIO;
    BYTE &byContinuity = bVideo ? m_byVideoContinueIndex : m_byAudioContinueIndex;
    // A PCR on every key frame and at least every PCR_INTERVAL_TICKS between.
    bool bPCR = false;
    if (bVideo) {
        const int64_t llPCRBase = llDTS - TIME_STAMP_OFFSET;
        const int64_t llSince = llPCRBase - m_llLastPCRBase;
        bPCR = bKeyFrame || !m_bPCRWritten || llSince >= PCR_INTERVAL_TICKS || llSince < 0 || IsLowFrameRate();
        if (bPCR) {
            m_bPCRWritten = true;
            m_llLastPCRBase = llPCRBase;
            m_llFramePCRBase = llPCRBase;
            m_llFramePCRWallMs = MonotonicMs();
        }
    }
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
            nOffset = WriteUnitHeader(pbyPacket, enuType, nLen, llPTS, llDTS, bKeyFrame, bPCR, nStuffing);
        else
            nOffset = TS_HEADER_SIZE + WriteAdaptationField(pbyPacket + TS_HEADER_SIZE, false, 0, 0, nStuffing);
        const int nTake = TS_PACKET_SIZE - nOffset;
        std::memcpy(pbyPacket + nOffset, pData + nDone, static_cast<size_t>(nTake));
        nDone += nTake;
        bFirst = false;
        PublishPacket();
        ++m_nTSEncapsuCount;
        if (0 == m_nTSEncapsuCount % 800) {
            m_byPATPMTContinue = static_cast<BYTE>((m_byPATPMTContinue + 1) & 0x0F);
            const BYTE *pbyPMT = m_pbyPMTTable;
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], PAT_TABLE, m_byPATPMTContinue);
            PublishPacket();
            WriteTablePacket(m_szTSPacket[m_nWriteTSIndex.load()], pbyPMT, m_byPATPMTContinue);
            PublishPacket();
        }
    }
}
