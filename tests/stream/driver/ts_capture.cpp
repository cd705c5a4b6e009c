/*
 * Captures UDP datagrams on a background thread and offers helpers that read the captured MPEG
 * transport stream. Start opens a receiver socket and its thread; the thread appends each
 * datagram, stamped with its monotonic arrival time, to a list shared under a mutex; Stop joins
 * the thread and closes the socket. Reserve fills a pool of spare buffers so that receiving need
 * not allocate. The free functions strip datagram headers, read PES time stamps and PCRs per
 * 188-byte packet, give each packet its arrival time, and cut a stream so that it starts with PAT,
 * PMT and a key frame.
 */
#include "ts_capture.h"

#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_test_support.h"
#include "stream/ts/ts_types.h"
#include "tools/tscheck/ts_check.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Poll timeout: Stop waits at most about this long for the loop to see the stop flag.
const int RECEIVE_POLL_MS = 20;
const size_t DATAGRAM_ROOM = 2048; // more than any datagram a channel sends

} // namespace

CDatagramCapture::~CDatagramCapture()
{
    Stop();
}

bool CDatagramCapture::Start()
{
    // A second Start while the socket is open fails rather than opening another receiver.
    if (m_nSocket >= 0) {
        return false;
    }
    m_nSocket = OpenUdpReceiver(&m_nPort);
    if (m_nSocket < 0) {
        return false;
    }
    m_bStop = false;
    m_Thread = std::thread([this] { Receive(); });
    return true;
}

void CDatagramCapture::Stop()
{
    // A capture that never started, or has already stopped, has no thread to join.
    if (m_nSocket < 0) {
        return;
    }
    m_bStop = true;
    m_Thread.join();
    close(m_nSocket);
    m_nSocket = -1;
}

void CDatagramCapture::Receive()
{
    while (!m_bStop.load()) {
        pollfd pfd = {m_nSocket, POLLIN, 0};
        // A timeout or poll error just loops back to check the stop flag.
        if (poll(&pfd, 1, RECEIVE_POLL_MS) <= 0) {
            continue;
        }
        TIMED_DATAGRAM datagram;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Reuses a buffer from Reserve if one is left; otherwise resize allocates.
            if (!m_vecSpare.empty()) {
                datagram.vecData.swap(m_vecSpare.back());
                m_vecSpare.pop_back();
            }
        }
        datagram.vecData.resize(DATAGRAM_ROOM);
        const ssize_t nRead = recv(m_nSocket, datagram.vecData.data(), datagram.vecData.size(), 0);
        // A failed receive drops the buffer and keeps no record.
        if (nRead < 0) {
            continue;
        }
        datagram.llWallUs = static_cast<uint64_t>(MonotonicUs());
        // Shrinks to the bytes actually read, so a datagram's size is its length on the wire.
        datagram.vecData.resize(static_cast<size_t>(nRead));
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vecDatagrams.push_back(std::move(datagram));
    }
}

void CDatagramCapture::Reserve(size_t nDatagrams)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Made and taken back once, so that their pages are in memory already.
    const size_t nHeld = m_vecDatagrams.size();
    m_vecDatagrams.resize(nHeld + nDatagrams);
    m_vecDatagrams.resize(nHeld);
    m_vecSpare.reserve(m_vecSpare.size() + nDatagrams);
    for (size_t i = 0; i < nDatagrams; ++i)
        m_vecSpare.emplace_back(DATAGRAM_ROOM, 0);
}

size_t CDatagramCapture::GetCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vecDatagrams.size();
}

std::vector<TIMED_DATAGRAM> CDatagramCapture::Get()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vecDatagrams;
}

std::vector<BYTE> JoinPayloads(const std::vector<TIMED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes)
{
    // Datagrams no longer than nHeaderBytes add nothing; the rest add their bytes after the
    // header.
    std::vector<BYTE> vecStream;
    for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
        if (datagram.vecData.size() > nHeaderBytes) {
            vecStream.insert(vecStream.end(), datagram.vecData.begin() + static_cast<long>(nHeaderBytes),
                             datagram.vecData.end());
        }
    }
    return vecStream;
}

int RtpSequenceNumber(const TIMED_DATAGRAM &datagram)
{
    // Big-endian bytes 2 and 3; datagrams under 4 bytes give -1.
    return datagram.vecData.size() < 4 ? -1 : (datagram.vecData[2] << 8) | datagram.vecData[3];
}

namespace {

// The first packet of a unit that begins a key frame: its adaptation field
// carries the random access indicator.
bool IsKeyFrameStart(const BYTE *p)
{
    // p[4] > 0 makes sure the adaptation field has a flags byte before testing it.
    return PacketPID(p) == TS_PID_VIDEO && (p[1] & 0x40) && (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
}

int64_t ReadTimeStamp(const BYTE *p)
{
    // Assembles the 33-bit time stamp from 5 bytes, dropping the marker bits: 3 bits from p[0], 15
    // from p[1] and p[2], 15 from p[3] and p[4].
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (static_cast<int64_t>(p[1]) << 22) |
           (static_cast<int64_t>(p[2] & 0xFE) << 14) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

} // namespace

std::vector<PES_START> ReadPesStarts(const BYTE *pData, size_t nLength)
{
    std::vector<PES_START> vecStarts;
    // Only whole 188-byte packets are read; trailing bytes are ignored.
    for (size_t n = 0; (n + 1) * TS_PACKET_SIZE <= nLength; ++n) {
        const BYTE *p = pData + n * TS_PACKET_SIZE;
        const int nPID = PacketPID(p);
        if (p[0] != 0x47 || !(p[1] & 0x40) || (nPID != TS_PID_VIDEO && nPID != TS_PID_AUDIO)) {
            continue;
        }
        size_t nOffset = 4;
        // Skips the adaptation field: its length byte plus that many bytes.
        if (p[3] & 0x20) {
            nOffset += 1 + p[4];
        }
        // Start code, stream id, length, flags, header length, PTS.
        if (nOffset + 14 > TS_PACKET_SIZE || p[nOffset] != 0 || p[nOffset + 1] != 0 || p[nOffset + 2] != 1 ||
            !(p[nOffset + 7] & 0x80)) {
            continue;
        }
        PES_START start;
        start.nPID = nPID;
        // The PTS sits 9 bytes into the PES header; a DTS follows 5 bytes later only when flagged
        // and within the packet, otherwise DTS equals PTS.
        start.llPTS = ReadTimeStamp(p + nOffset + 9);
        start.llDTS = (p[nOffset + 7] & 0x40) && nOffset + 19 <= TS_PACKET_SIZE ? ReadTimeStamp(p + nOffset + 14)
                                                                                 : start.llPTS;
        start.nPacket = n;
        vecStarts.push_back(start);
    }
    return vecStarts;
}

std::vector<PCR_MARK> ReadPcrMarks(const BYTE *pData, size_t nLength)
{
    std::vector<PCR_MARK> vecMarks;
    for (size_t n = 0; (n + 1) * TS_PACKET_SIZE <= nLength; ++n) {
        const BYTE *p = pData + n * TS_PACKET_SIZE;
        // An adaptation field long enough for its flags and a PCR that says it has one.
        if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) {
            continue;
        }
        PCR_MARK mark;
        mark.llPCR = ReadPCRField(p + 6);
        mark.bDiscontinuity = 0 != (p[5] & 0x80);
        mark.nPacket = n;
        vecMarks.push_back(mark);
    }
    return vecMarks;
}

std::vector<uint64_t> PacketArrivalsUs(const std::vector<TIMED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes)
{
    std::vector<uint64_t> vecArrivals;
    size_t nBytes = 0;
    for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
        nBytes += datagram.vecData.size() > nHeaderBytes ? datagram.vecData.size() - nHeaderBytes : 0;
        // Each packet gets the arrival time of the datagram that completes it. For example, with
        // no header, a 1316-byte datagram at time T gives 7 packets stamped T; a packet split over
        // two datagrams takes the later time. nBytes only grows, so resize never drops entries.
        vecArrivals.resize(nBytes / TS_PACKET_SIZE, datagram.llWallUs);
    }
    return vecArrivals;
}

std::vector<BYTE> JoinAtKeyFrame(const std::vector<BYTE> &vecStream, size_t nFromPacket)
{
    const size_t nPackets = vecStream.size() / TS_PACKET_SIZE;
    size_t nKey = nFromPacket;
    while (nKey < nPackets && !IsKeyFrameStart(&vecStream[nKey * TS_PACKET_SIZE])) {
        ++nKey;
    }
    size_t nPAT = nKey;
    // With no PAT before the key frame, nPAT wraps past zero and the next test rejects it.
    while (nPAT-- > 0 && PacketPID(&vecStream[nPAT * TS_PACKET_SIZE]) != TS_PID_PAT) {
    }
    // Needs a key frame, a PAT before it, and a PMT right after that PAT that still lies before
    // the key frame; otherwise the result is empty.
    if (nKey >= nPackets || nPAT >= nKey || nPAT + 1 >= nKey ||
        PacketPID(&vecStream[(nPAT + 1) * TS_PACKET_SIZE]) != TS_PID_PMT) {
        return {};
    }
    // Keeps PAT and PMT, drops everything between the PMT and the key frame, then copies through
    // the last whole packet.
    std::vector<BYTE> vecJoined(vecStream.begin() + static_cast<long>(nPAT * TS_PACKET_SIZE),
                                vecStream.begin() + static_cast<long>((nPAT + 2) * TS_PACKET_SIZE));
    vecJoined.insert(vecJoined.end(), vecStream.begin() + static_cast<long>(nKey * TS_PACKET_SIZE),
                     vecStream.begin() + static_cast<long>(nPackets * TS_PACKET_SIZE));
    return vecJoined;
}
