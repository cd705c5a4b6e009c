// The send thread of a packetiser: UDP or RTP datagrams of seven packets, or
// the byte stream of up to 40 HTTP clients.
#include "stream/ts/ts_encapsulator.h"

#include "foundation/diag.h"
#include "foundation/thread_priority.h"
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_tables.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const int UDP_SEND_BUFFER_BYTES = 2 * 1024 * 1024;
const BYTE RTP_VERSION_BYTE = 0x80;
const BYTE RTP_PAYLOAD_MP2T = 0x21;

// A null packet (PID 0x1FFF), which completes a short datagram.
void WriteNullPacket(BYTE *pbyPacket)
{
    std::memset(pbyPacket, 0xFF, TS_PACKET_SIZE);
    pbyPacket[0] = 0x47;
    pbyPacket[1] = 0x1F;
    pbyPacket[2] = 0xFF;
    pbyPacket[3] = 0x10;
}

bool IsTransientSendError(int nErrno)
{
    return EAGAIN == nErrno || EWOULDBLOCK == nErrno || ENOBUFS == nErrno || EINTR == nErrno;
}

} // namespace

int CTSEncapsulator::OpenSocket()
{
    // A destination that does not parse, or port 0, is refused rather than
    // sent to a wrong address.
    in_addr address;
    if (1 != inet_pton(AF_INET, m_strServerIP, &address)) {
        DIAG_PRINTF("%s(%d) invalid destination address \"%s\"\n", "OpenSocket", __LINE__, m_strServerIP);
        return -1;
    }
    if (0 == m_dwServerPort || m_dwServerPort > 65535) {
        DIAG_PRINTF("%s(%d) invalid destination port %u\n", "OpenSocket", __LINE__, m_dwServerPort);
        return -1;
    }
    int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (nSocket < 0)
        return -1;
    int nSendBuffer = UDP_SEND_BUFFER_BYTES;
    setsockopt(nSocket, SOL_SOCKET, SO_SNDBUF, &nSendBuffer, sizeof(nSendBuffer));
    linger lingerOff = {0, 0};
    setsockopt(nSocket, SOL_SOCKET, SO_LINGER, &lingerOff, sizeof(lingerOff));
    int nFlags = fcntl(nSocket, F_GETFL, 0);
    bool bOk = nFlags >= 0 && 0 == fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK);
    if (bOk && 0 != m_nTTL) {
        bOk = 0 == setsockopt(nSocket, IPPROTO_IP, IP_TTL, &m_nTTL, sizeof(m_nTTL));
        if (bOk && IN_MULTICAST(ntohl(address.s_addr)))
            bOk = 0 == setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &m_nTTL, sizeof(m_nTTL));
    }
    if (!bOk) {
        DIAG_PRINTF("%s(%d) socket set-up failed errno = %d\n", "OpenSocket", __LINE__, errno);
        ::close(nSocket);
        return -1;
    }
    std::memset(&m_SockaddrIn, 0, sizeof(m_SockaddrIn));
    m_SockaddrIn.sin_family = AF_INET;
    m_SockaddrIn.sin_addr = address;
    m_SockaddrIn.sin_port = htons(static_cast<uint16_t>(m_dwServerPort));
    m_nSocket = nSocket;
    return 0;
}

void *CTSEncapsulator::SendTSThread(void *pOwner)
{
    static_cast<CTSEncapsulator *>(pOwner)->SendTSLoop();
    return nullptr;
}

void CTSEncapsulator::SendTSLoop()
{
    // It writes the PCRs the packetising thread has not come to, and it
    // takes the writer's lock to do so: at the encoders' weight it could be
    // put off the processor inside, and hold up the raised packetising
    // thread with it.
    if (!RaiseTimingThread()) {
        DIAG_PRINTF("TS send thread keeps the encoders' priority\n");
    }
    while (!m_bStopSendTSThread.load(std::memory_order_acquire)) {
        // Read before the pass: a unit published from here on ends the wait
        // at once.
        const uint64_t ullSeen = m_PacketSignal.Count();
        m_ullSendPasses.fetch_add(1, std::memory_order_relaxed);
        // This thread keeps the program clock's pace too: whichever of it
        // and the packetising thread the scheduler wakes first writes a due
        // PCR and releases the due audio, so the PCR interval does not hang
        // on one thread's turn when every CPU is busy. It never waits for
        // the writer's lock: a holder that lost its processor inside would
        // hold up this thread's datagrams too, and it writes anyway.
        // (Only once the clock runs: before, there is nothing to keep, and
        // the writer's lock is left to the writer.)
        if (m_bVideoStarted.load(std::memory_order_acquire))
            TryKeepClockPace();
        if (HTTP == m_enuProtocolType) {
            if (SendToClients())
                SleepMs(BLOCKED_PAUSE_MS);
            else
                m_PacketSignal.WaitChange(ullSeen, std::min(IDLE_WAIT_US, GetPCRWaitUs()));
        } else {
            // Until the next datagram is due; a write in between may make
            // one due sooner (a full datagram, a higher rate).
            const int64_t llWaitUs = SendDatagrams();
            if (llWaitUs > 0)
                m_PacketSignal.WaitChange(ullSeen, std::min(llWaitUs, GetPCRWaitUs()));
        }
    }
    if (HTTP != m_enuProtocolType)
        FlushDatagrams();
}

void CTSEncapsulator::FlushDatagrams()
{
    // Tables alone, before the stream began, are not the stream.
    if (!m_bVideoStarted.load(std::memory_order_acquire))
        return;
    // A sender far behind (a machine that starved it) lets its backlog go
    // rather than end the stream with a burst.
    const uint64_t ullWritten = m_ullTSWrittenCount.load(std::memory_order_acquire);
    if (ullWritten - m_ullReadTSCount > static_cast<uint64_t>(DATAGRAMS_PER_PASS * TS_PACKETS_PER_DATAGRAM))
        return;
    while (m_ullReadTSCount < ullWritten) {
        const int nTake = PacketsOfOneTimeBase(
            static_cast<int>(std::min<uint64_t>(ullWritten - m_ullReadTSCount, TS_PACKETS_PER_DATAGRAM)));
        if (SendDatagram(nTake) <= 0)
            return;
    }
}

int64_t CTSEncapsulator::SendDatagrams()
{
    const int64_t BLOCKED_PAUSE_US = BLOCKED_PAUSE_MS * 1000;
    for (int nDatagram = 0; nDatagram < DATAGRAMS_PER_PASS; ++nDatagram) {
        uint64_t ullWritten = m_ullTSWrittenCount.load(std::memory_order_acquire);
        if (ullWritten - m_ullReadTSCount > static_cast<uint64_t>(READER_LAP_LIMIT)) {
            // Lapped: start again at the newest key frame when it is still in
            // the ring, else at the writer.
            uint64_t ullKey = m_ullLastKeyVideoCount.load(std::memory_order_acquire);
            m_ullReadTSCount = ullWritten - ullKey < static_cast<uint64_t>(READER_LAP_LIMIT) ? ullKey : ullWritten;
            m_nReadTSIndex = static_cast<int>(m_ullReadTSCount % TS_RING_PACKETS);
            m_nSenderResyncCount.fetch_add(1);
            continue;
        }
        const int64_t llNowUs = m_pfnClockUs();
        const uint64_t ullBacklog = ullWritten - m_ullReadTSCount;
        m_Pacer.NoteWritten(ullWritten * TS_PACKET_SIZE, llNowUs);
        if (0 == ullBacklog)
            return IDLE_WAIT_US;
        const size_t nFirst = static_cast<size_t>(m_ullReadTSCount % TS_RING_PACKETS);
        // A datagram ends before a new time base, null-completed at once: the
        // packets before it are all it will carry.
        const int nAvailable = static_cast<int>(std::min<uint64_t>(ullBacklog, TS_PACKETS_PER_DATAGRAM));
        const int nTake = PacketsOfOneTimeBase(nAvailable);
        // How long the datagram's first packet has waited.
        const int64_t llAgeUs = llNowUs - m_vecSlotWrittenUs[nFirst].load(std::memory_order_relaxed);
        if (nTake == nAvailable && nAvailable < TS_PACKETS_PER_DATAGRAM) {
            // Before the program clock runs (a start's tables, written before
            // its first picture) there is no PCR to be late: the packets wait
            // for the stream, which then follows them at once. An output is
            // heard from its first picture on and is not quiet after it.
            if (NO_CLOCK ==
                m_vecSlotClock[static_cast<size_t>((ullWritten - 1) % TS_RING_PACKETS)].load(std::memory_order_relaxed))
                return IDLE_WAIT_US;
            // A short datagram waits for the packets after it, but not so long
            // that its PCR arrives late: then null packets complete it.
            if (llAgeUs < DATAGRAM_FLUSH_US)
                return DATAGRAM_FLUSH_US - llAgeUs;
        }
        const uint64_t ullBacklogBytes = std::max<uint64_t>(ullBacklog, TS_PACKETS_PER_DATAGRAM) * TS_PACKET_SIZE;
        const int64_t llWaitUs = m_Pacer.WaitUs(ullBacklogBytes, llNowUs);
        // The pace spreads a backlog; the last packets written, with none
        // behind them, it holds no longer than a short datagram waits: at a
        // low rate one datagram's worth of the rate is longer than that, and
        // the PCRs would arrive late.
        if (llWaitUs > 0 && ullBacklog > static_cast<uint64_t>(TS_PACKETS_PER_DATAGRAM))
            return llWaitUs;
        if (llWaitUs > 0 && llAgeUs < DATAGRAM_FLUSH_US)
            return std::min(llWaitUs, DATAGRAM_FLUSH_US - llAgeUs);
        const int nSent = SendDatagram(nTake);
        if (nSent < 0)
            return BLOCKED_PAUSE_US;
        // Lapped while copied: the next turn starts again.
        if (0 == nSent)
            continue;
        // The pacer's rate is of the stream's packets: it is charged with those
        // the datagram carried, not the RTP header nor the null completion.
        m_Pacer.NoteSent(nTake * TS_PACKET_SIZE, ullBacklogBytes, llNowUs);
    }
    // The pass limit: another pass at once, after the stop flag is read.
    return 0;
}

int CTSEncapsulator::PacketsOfOneTimeBase(int nMax) const
{
    bool bClocked = false;
    uint32_t nTimeBase = 0;
    for (int i = 0; i < nMax; ++i) {
        const size_t nSlot = static_cast<size_t>((m_ullReadTSCount + static_cast<uint64_t>(i)) % TS_RING_PACKETS);
        if (NO_CLOCK == m_vecSlotClock[nSlot].load(std::memory_order_relaxed))
            continue;
        const uint32_t nSlotTimeBase = m_vecSlotTimeBase[nSlot].load(std::memory_order_relaxed);
        if (bClocked && nSlotTimeBase != nTimeBase)
            return i;
        bClocked = true;
        nTimeBase = nSlotTimeBase;
    }
    return nMax;
}

int CTSEncapsulator::SendDatagram(int nTake)
{
    const bool bRTP = RTP == m_enuProtocolType;
    BYTE *pbyPackets = m_szRTPPacket + TS_RTP_HEADER_SIZE;
    for (int i = 0; i < nTake; ++i)
        std::memcpy(pbyPackets + i * TS_PACKET_SIZE, m_szTSPacket[(m_ullReadTSCount + i) % TS_RING_PACKETS],
                    TS_PACKET_SIZE);
    for (int i = nTake; i < TS_PACKETS_PER_DATAGRAM; ++i)
        WriteNullPacket(pbyPackets + i * TS_PACKET_SIZE);
    // The program clock of the data carried, read with the packets: that of
    // its first packet written while the clock ran (the tables of a start
    // come before it), else the last datagram's. The packets carried lie on
    // one time base (PacketsOfOneTimeBase), so it is the clock of them all.
    for (int i = 0; i < nTake; ++i) {
        const int64_t llSlotClock =
            m_vecSlotClock[(m_ullReadTSCount + static_cast<uint64_t>(i)) % TS_RING_PACKETS].load(std::memory_order_relaxed);
        if (NO_CLOCK != llSlotClock) {
            m_llRtpClock = llSlotClock;
            break;
        }
    }
    // Slots the writer reached again while they were copied are not sent.
    if (m_ullTSWrittenCount.load(std::memory_order_acquire) - m_ullReadTSCount >= static_cast<uint64_t>(TS_RING_PACKETS))
        return 0;
    const BYTE *pbyDatagram = pbyPackets;
    size_t nSize = TS_UDP_DATAGRAM_SIZE;
    if (bRTP) {
        // The program clock of the datagram's first packet, on the payload's
        // 90 kHz clock.
        const uint32_t nTime = static_cast<uint32_t>(m_llRtpClock / TS_CLOCK_PER_STAMP_TICK);
        m_szRTPPacket[0] = RTP_VERSION_BYTE;
        m_szRTPPacket[1] = RTP_PAYLOAD_MP2T;
        m_szRTPPacket[2] = static_cast<BYTE>(m_SequenceNumber >> 8);
        m_szRTPPacket[3] = static_cast<BYTE>(m_SequenceNumber);
        for (int i = 0; i < 4; ++i)
            m_szRTPPacket[4 + i] = static_cast<BYTE>(nTime >> (24 - 8 * i));
        std::memset(m_szRTPPacket + 8, 0, 4);
        pbyDatagram = m_szRTPPacket;
        nSize = TS_RTP_DATAGRAM_SIZE;
    }
    ssize_t nSent =
        sendto(m_nSocket, pbyDatagram, nSize, 0, reinterpret_cast<const sockaddr *>(&m_SockaddrIn), sizeof(m_SockaddrIn));
    // A full socket buffer keeps the datagram for the next pass; other errors
    // lose it, as datagrams may be lost on the way anyway.
    if (nSent < 0 && IsTransientSendError(errno))
        return -1;
    if (bRTP)
        ++m_SequenceNumber;
    m_ullReadTSCount += static_cast<uint64_t>(nTake);
    m_nReadTSIndex = static_cast<int>(m_ullReadTSCount % TS_RING_PACKETS);
    return static_cast<int>(nSize);
}

bool CTSEncapsulator::SendToClients()
{
    bool bLeft = false;
    const int64_t llNowMs = MonotonicMs();
    const time_t tNow = static_cast<time_t>(llNowMs / 1000);
    for (int nSlot = 0; nSlot < HTTP_CLIENT_MAX; ++nSlot) {
        if (m_ahClientSocket[nSlot].load(std::memory_order_acquire) < 0)
            continue;
        const uint64_t ullWritten = m_ullTSWrittenCount.load(std::memory_order_acquire);
        const uint64_t ullBehind = ullWritten - m_aullClientReadCount[nSlot];
        if (0 != m_anLastSendDataTick[nSlot] && tNow - m_anLastSendDataTick[nSlot] >= CLIENT_IDLE_TIMEOUT_SECONDS) {
            DropClient(nSlot);
        } else if (0 == ullBehind) {
            m_allClientLastAcceptMs[nSlot] = llNowMs;
        } else if (ullBehind > static_cast<uint64_t>(READER_LAP_LIMIT) ||
                   llNowMs - m_allClientLastAcceptMs[nSlot] > m_nClientStallTimeoutMs) {
            // Lapped by the writer, or no byte taken for too long: what its
            // connection still holds is stale, so it is reset, not drained.
            DropClient(nSlot, true);
        } else if (SelectModelSendDataToClient(nSlot)) {
            bLeft = bLeft || m_aullClientReadCount[nSlot] != m_ullTSWrittenCount.load(std::memory_order_acquire);
        }
    }
    return bLeft;
}

bool CTSEncapsulator::SelectModelSendDataToClient(int nSlot)
{
    const int nSocket = m_ahClientSocket[nSlot].load(std::memory_order_acquire);
    uint64_t ullRead = m_aullClientReadCount[nSlot];
    int nOffset = m_anSendDataOffSet[nSlot];
    for (int n = 0; n < HTTP_PACKETS_PER_PASS && !m_bStopSendTSThread.load(std::memory_order_relaxed); ++n) {
        if (ullRead == m_ullTSWrittenCount.load(std::memory_order_acquire))
            break;
        const int64_t llNowMs = MonotonicMs();
        m_anLastSendDataTick[nSlot] = static_cast<time_t>(llNowMs / 1000);
        const BYTE *pbyPacket = m_szTSPacket[ullRead % TS_RING_PACKETS];
        bool bBlocked = false;
        while (nOffset < TS_PACKET_SIZE) {
            ssize_t nSent = send(nSocket, pbyPacket + nOffset, static_cast<size_t>(TS_PACKET_SIZE - nOffset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
            if (nSent > 0) {
                nOffset += static_cast<int>(nSent);
                m_allClientLastAcceptMs[nSlot] = llNowMs;
            } else if (nSent < 0 && EINTR == errno) {
                continue;
            } else if (0 == nSent || EAGAIN == errno || EWOULDBLOCK == errno) {
                bBlocked = true;
                break;
            } else {
                DropClient(nSlot);
                return false;
            }
        }
        if (bBlocked)
            break;
        // A packet the writer overwrote while it was being sent reached the
        // client corrupted: the client cannot continue.
        if (m_ullTSWrittenCount.load(std::memory_order_acquire) - ullRead >= static_cast<uint64_t>(TS_RING_PACKETS)) {
            DropClient(nSlot, true);
            return false;
        }
        nOffset = 0;
        ++ullRead;
    }
    m_aullClientReadCount[nSlot] = ullRead;
    m_anReadPtr[nSlot] = static_cast<int>(ullRead % TS_RING_PACKETS);
    m_anSendDataOffSet[nSlot] = nOffset;
    return true;
}

void CTSEncapsulator::DropClient(int nSlot, bool bAbortive)
{
    if (bAbortive) {
        linger lingerAbort = {1, 0};
        setsockopt(m_ahClientSocket[nSlot].load(), SOL_SOCKET, SO_LINGER, &lingerAbort, sizeof(lingerAbort));
    }
    m_ahClientSocket[nSlot].store(-1, std::memory_order_release);
    m_anSendDataOffSet[nSlot] = 0;
    m_anLastSendDataTick[nSlot] = 0;
    m_anReadPtr[nSlot] = -1;
    if (nullptr != m_pSetParamCB)
        m_pSetParamCB(nSlot, m_pUserData);
}

int CTSEncapsulator::OnClientConnected(int nSocket, int nSlot)
{
    if (nSlot < 0 || nSlot >= HTTP_CLIENT_MAX)
        return -1;
    BYTE abyTables[2 * TS_PACKET_SIZE];
    {
        // The client starts at the newest key frame; its tables carry the
        // counter the ring's tables had there, so the repetitions that follow
        // continue it. They begin the client's stream: a client that
        // followed another (before this program restarted) learns so.
        CAutoLock lock(m_MutexLock);
        m_aullClientReadCount[nSlot] = m_ullLastKeyVideoCount.load(std::memory_order_acquire);
        m_anReadPtr[nSlot] = m_anLastKeyVideoIndex.load(std::memory_order_acquire);
        WriteDiscontinuityTablePacket(abyTables, PAT_TABLE, m_byLastKeyPATPMTContinue);
        WriteDiscontinuityTablePacket(abyTables + TS_PACKET_SIZE, m_abyPMT, m_byLastKeyPATPMTContinue);
    }
    const int64_t llNowMs = MonotonicMs();
    m_anSendDataOffSet[nSlot] = 0;
    m_anLastSendDataTick[nSlot] = static_cast<time_t>(llNowMs / 1000);
    m_allClientLastAcceptMs[nSlot] = llNowMs;
    if (send(nSocket, abyTables, sizeof(abyTables), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(abyTables)))
        DIAG_PRINTF("%s(%d) send failed errno = %d\n", "OnClientConnected", __LINE__, errno);
    m_ahClientSocket[nSlot].store(nSocket, std::memory_order_release);
    return 0;
}
