// What a channel sends over UDP or RTP, received on 127.0.0.1 with the
// arrival time of every datagram, and the PES units found in the transport
// stream it carries.
#pragma once

#include "foundation/values.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

typedef struct tagTimedDatagram {
    uint64_t llWallUs = 0; // monotonic arrival time
    std::vector<BYTE> vecData;
} TIMED_DATAGRAM;

class CDatagramCapture
{
public:
    CDatagramCapture() = default;
    ~CDatagramCapture();
    CDatagramCapture(const CDatagramCapture &) = delete;
    CDatagramCapture &operator=(const CDatagramCapture &) = delete;

    // A socket on a free port of 127.0.0.1 and the thread that receives on it.
    bool Start();
    void Stop();
    unsigned int GetPort() const { return m_nPort; }
    // Room for the next nDatagrams, brought into memory now: a measure of
    // the process's memory taken from here on leaves the receiver out.
    void Reserve(size_t nDatagrams);
    size_t GetCount();
    // The datagrams received so far, in arrival order.
    std::vector<TIMED_DATAGRAM> Get();

private:
    void Receive();

    int m_nSocket = -1;
    unsigned int m_nPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Mutex;
    std::vector<TIMED_DATAGRAM> m_vecDatagrams;
    std::vector<std::vector<BYTE>> m_vecSpare; // reserved datagram buffers
};

// The transport stream of the datagrams: each one's bytes after its first
// nHeaderBytes (12 for RTP, 0 for UDP).
std::vector<BYTE> JoinPayloads(const std::vector<TIMED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes);

// The RTP sequence number of a datagram.
int RtpSequenceNumber(const TIMED_DATAGRAM &datagram);

typedef struct tagPesStart {
    int nPID = 0;
    int64_t llPTS = 0;   // as written: 33 bits, 90 kHz
    int64_t llDTS = 0;   // as written; the PTS when the header has none
    size_t nPacket = 0;  // 188-byte packet index in the stream
} PES_START;

typedef struct tagPcrMark {
    int64_t llPCR = 0;          // 27 MHz
    bool bDiscontinuity = false; // the adaptation field's discontinuity indicator
    size_t nPacket = 0;          // 188-byte packet index in the stream
} PCR_MARK;

// Every PES unit start on the video (0x100) and audio (0x101) PIDs.
std::vector<PES_START> ReadPesStarts(const BYTE *pData, size_t nLength);
// Every PCR, on whichever PID.
std::vector<PCR_MARK> ReadPcrMarks(const BYTE *pData, size_t nLength);
// The arrival time of each 188-byte packet of JoinPayloads(vecDatagrams,
// nHeaderBytes): that of the datagram it came in.
std::vector<uint64_t> PacketArrivalsUs(const std::vector<TIMED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes);

// The stream a receiver tuning in at packet nFromPacket decodes, as the HTTP
// server hands it to a new client: the program tables last written before the
// first video key frame from there on, then everything from that key frame.
// Empty when no key frame follows.
std::vector<BYTE> JoinAtKeyFrame(const std::vector<BYTE> &vecStream, size_t nFromPacket);
