// One device node of the simulated card, as its driver keeps it: format,
// memory-mapped buffers with their queue, streaming state, and what the card
// puts into the buffers (pictures, PCM) or takes out of them (the ASI ring).
// Every member is used under m_Mutex; the card's atomic state is read without.
#pragma once

#include "platform/card/sim_pattern.h"

#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

class CSimCardState;

enum SIM_NODE_KIND : int32_t {
    SIM_NODE_VIDEO = 0,
    SIM_NODE_AUDIO = 1,
    SIM_NODE_TS = 2,
};

enum SIM_BUFFER_STATE : int32_t {
    SIM_BUFFER_IDLE = 0,   // with the program, not queued
    SIM_BUFFER_QUEUED = 1, // waiting to be filled
    SIM_BUFFER_DONE = 2,   // filled, waiting to be dequeued
};

typedef struct tagSimBuffer {
    uint8_t *pMemory;
    size_t nLength;      // length reported to the program
    size_t nAllocLength; // page-rounded allocation
    int nMapCount;
    SIM_BUFFER_STATE enuState;
    struct timeval timeStamp;
    uint32_t nSequence;
    int32_t nDriverWord;
    SIM_PATTERN_STATE pattern;
    // A filled video buffer is drawn when it is dequeued, the only time the
    // program may look at it: a catch-up after a stall fills many buffers at
    // once, and drawing only the one handed out keeps that call short.
    bool bDrawPending;
    int32_t nFlatColour; // the channel's flat colour when it was filled; < 0: the pattern
} SIM_BUFFER, *PSIM_BUFFER;

// Counters of the ASI output.
typedef struct tagSimTSCounters {
    uint64_t nConsumedBytes; // of the ring, the card's own packets not counted
    uint64_t nClockPackets;  // the card's own packets with its clock (card_protocol.h)
    uint64_t nWrittenBytes;
    uint32_t nUnderruns; // times the card found the ring empty while playing
    uint32_t nOverruns;  // times the program wrote over bytes the card had not read
    uint32_t nCycles;    // the wait-cycle count set last; 0 = none
} SIM_TS_COUNTERS;

// The card-wide interrupt switch, written lock-free (also from a signal handler).
typedef struct tagSimInterrupts {
    std::atomic<bool> bOn{false};
    std::atomic<uint32_t> nGeneration{0}; // grows with every switch-on
    std::atomic<uint64_t> nOnSinceUs{0};  // monotonic time of the last switch-on
} SIM_INTERRUPTS;

class CSimNode {
public:
    CSimNode(int nNode, CSimCardState *pState, SIM_INTERRUPTS *pInterrupts);
    ~CSimNode();

    CSimNode(const CSimNode &) = delete;
    CSimNode &operator=(const CSimNode &) = delete;

    // The standard requests and the two reused ones; the result is 0 or an
    // error number.
    int Request(unsigned long nRequest, void *pArg, uint64_t nNowUs);

    int Map(size_t nLength, int nFlags, off_t nOffset, void **ppAddr);
    bool OwnsMapping(void *pAddr);
    bool Unmap(void *pAddr); // false when the address is none of this node's buffers
    void Release(uint64_t nNowUs); // the node is closed

    // Microseconds from nNowUs until a dequeue finds a buffer: 0 when one is
    // ready now, -1 when none comes by itself (not streaming, interrupts off,
    // the ASI node).
    int64_t GetReadyInUs(uint64_t nNowUs);

    int GetMappedCount();
    uint64_t GetSequence();
    uint64_t GetDroppedFrames();
    // Bytes of the buffers' pages in memory now.
    uint64_t GetResidentBufferBytes();
    bool IsStreaming();
    SIM_TS_COUNTERS GetTSCounters();
    void SetTSDump(FILE *pDump);

    // Injected driver faults (tests).
    void SetGrantedCount(int nCount);         // < 0: as requested (up to 32)
    void SetBufferLength(long nLength);       // < 0: the format's size
    void SetFormatSize(uint32_t nWidth, uint32_t nHeight); // 0 x 0: answer what was asked
    void SetBadDequeueIndex(bool bBad);       // the next dequeue reports an index out of range

    std::atomic<bool> m_bOpen{false};
    std::atomic<unsigned long> m_nFailRequest{0};
    std::atomic<int> m_nFailErrno{0};
    std::atomic<uint32_t> m_nASICycles{0}; // TS node: wait-cycle count, 0 = none

private:
    int SetFormat(struct v4l2_format *pFormat);
    int RequestBuffers(struct v4l2_requestbuffers *pRequest);
    int QueryBuffer(struct v4l2_buffer *pBuffer);
    int QueueBuffer(struct v4l2_buffer *pBuffer);
    int DequeueBuffer(struct v4l2_buffer *pBuffer, uint64_t nNowUs);
    int StreamOn(uint64_t nNowUs);
    void StreamOff(uint64_t nNowUs);
    int GetTSPoint(int *pnUnit, uint64_t nNowUs);
    int SendTSPacket(const int *pnOffset, uint64_t nNowUs);

    void FillBufferDescription(const SIM_BUFFER &buffer, unsigned nIndex, struct v4l2_buffer *pBuffer) const;
    void FreeBuffers();
    size_t GetImageSize() const;

    void Produce(uint64_t nNowUs);
    uint64_t GetTickTimeUs(uint64_t nTick) const;
    void EmitBlock(uint64_t nTimeUs);
    void DrawPicture(SIM_BUFFER *pBuffer);
    void ConsumeRing(uint64_t nNowUs);
    // Plays the ring's bytes that dBytes more at its rate allow, fewer when
    // it runs dry (an underrun).
    void PlayRing(double dBytes);
    // Plays nBytes of the ring that are there to play.
    void PlayRingBytes(uint64_t nBytes);
    // Plays one of the card's own packets, its clock at dTimeUs.
    void PlayClockPacket(double dTimeUs);

    const int m_nNode;
    const SIM_NODE_KIND m_enuKind;
    const int m_nChannel;
    CSimCardState *const m_pState;
    SIM_INTERRUPTS *const m_pInterrupts;

    std::mutex m_Mutex;
    struct v4l2_pix_format m_Format;
    std::vector<SIM_BUFFER> m_vecBuffer;
    std::vector<SIM_BUFFER> m_vecOrphan; // released while still mapped
    std::deque<unsigned> m_dequeQueued;
    std::deque<unsigned> m_dequeDone;
    bool m_bStreaming;

    // Production on one monotonic clock: block n is due at origin + n x period.
    bool m_bRunning;
    uint32_t m_nRunGeneration;
    int32_t m_nRunCode;
    uint64_t m_nStreamOnUs;
    uint64_t m_nOriginUs;
    uint64_t m_nTick;
    uint64_t m_nPeriodNum; // period = num / den microseconds
    uint64_t m_nPeriodDen;
    uint64_t m_nSequence;
    uint64_t m_nDropped;

    // ASI ring: byte counts since stream on.
    uint64_t m_nReadBytes;
    uint64_t m_nWriteBytes;
    uint64_t m_nLastConsumeUs;
    double m_dCredit;
    bool m_bPlaying;
    bool m_bStarved;
    // When the card's next clock packet is due (card clock).
    uint64_t m_nNextClockUs;
    SIM_TS_COUNTERS m_TSCounters;
    FILE *m_pTSDump;

    int m_nGrantedCount;
    long m_nBufferLength;
    uint32_t m_nFormatWidth;
    uint32_t m_nFormatHeight;
    bool m_bBadDequeueIndex;
};
