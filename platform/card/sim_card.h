// The simulated capture card: seventeen device nodes that answer as the
// card's Video4Linux2 driver does (formats, memory-mapped buffers, queueing,
// streaming, the private controls and the two reused request numbers), with
// pictures and PCM produced in real time from the monotonic clock while a
// node streams and the card's interrupts are on, and the ASI output ring
// consumed at the rate its wait-cycle count gives, with the card's own packets
// carrying its clock in between (card_protocol.h, sim_card_clock.h).
//
// Environment, read when the card is created:
//   KORVANE_CARD_CONTROL  control file of key=value lines (sim_card_state.h),
//                         read again whenever it changes
//   KORVANE_CARD_TRACE    file that receives one line per call: node, request,
//                         key arguments and result (dequeues that find no
//                         buffer ready are counted, not traced)
//   KORVANE_CARD_TS_DUMP  file that receives every byte the ASI output plays,
//                         the card's own clock packets included
//
// Safe to call from many threads. The control requests take no lock and
// allocate nothing, so the interrupts-off request may come from a signal
// handler.
#pragma once

#include "platform/card/card_io.h"
#include "platform/card/sim_card_state.h"
#include "platform/card/sim_node.h"
#include "platform/card/signal_safe_line.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Pseudo request numbers for injecting failures into the calls that are not
// requests.
const unsigned long SIM_REQ_MMAP = 1;
const unsigned long SIM_REQ_MUNMAP = 2;
const unsigned long SIM_REQ_CLOSE = 3;

class CSimCard : public CCardIO {
public:
    CSimCard();
    ~CSimCard() override;

    CSimCard(const CSimCard &) = delete;
    CSimCard &operator=(const CSimCard &) = delete;

    int Open(const char *pPath, int nFlags) override;
    int Close(int nfd) override;
    int Ioctl(int nfd, unsigned long nRequest, void *pArg) override;
    void *Mmap(void *pAddr, size_t nLength, int nProt, int nFlags, int nfd, off_t nOffset) override;
    int Munmap(void *pAddr, size_t nLength) override;
    uint64_t ClockUs() override { return GetNowUs(); }
    // Waits for the node's next block due on the card's clock (or the wake
    // descriptor, or the time out).
    int WaitReady(int nfd, int nWakefd, int nTimeoutMs) override;

    // The card's settable state (signal codes, audio, status, ...).
    CSimCardState &GetState() { return m_State; }
    void SetControlFile(const char *pPath);
    bool SetTraceFile(const char *pPath); // null or empty: no trace
    bool SetTSDumpFile(const char *pPath); // null or empty: no dump

    // A clock of the test's own instead of the monotonic clock: the card then
    // runs only as far as the test advances it. nStartUs 0 returns to the
    // monotonic clock.
    void SetManualClock(uint64_t nStartUs);
    void AdvanceClock(uint64_t nUs);
    uint64_t GetNowUs() const;

    // Driver faults for tests, per node.
    void FailRequest(int nNode, unsigned long nRequest, int nErrno); // errno 0 clears
    void SetGrantedBufferCount(int nNode, int nCount);               // < 0: as requested
    void SetBufferLength(int nNode, long nLength);                   // < 0: the format's size
    void SetFormatSize(int nNode, uint32_t nWidth, uint32_t nHeight); // 0 x 0: as asked
    void SetBadDequeueIndex(int nNode);                              // once

    // What the card saw.
    bool IsInterruptOn() const { return m_Interrupts.bOn.load(); }
    bool IsNodeOpen(int nNode) const;
    bool IsStreaming(int nNode);
    int GetOpenNodeCount() const;
    int GetMappedBufferCount(); // mappings the program has not given back
    uint64_t GetBlockCount(int nNode); // pictures or PCM blocks since stream on
    uint64_t GetDroppedBlocks(int nNode); // of those, lost for want of a queued buffer
    SIM_TS_COUNTERS GetTSCounters();
    // Bytes of all nodes' buffers in memory now (the simulated card's memory
    // shows in the process's resident size, where a real card's does not).
    uint64_t GetResidentBufferBytes();

private:
    CSimNode *GetOpenNode(int nfd) const;
    int SetControl(CSimNode *pNode, struct v4l2_control *pControl);
    int GetControl(CSimNode *pNode, struct v4l2_control *pControl);
    int GetInjectedFailure(const CSimNode *pNode, unsigned long nRequest) const;
    void WriteTrace(const CSignalSafeLine &line) const;

    CSimCardState m_State;
    SIM_INTERRUPTS m_Interrupts;
    CSimNode *m_apNode[17];
    std::atomic<int> m_nTracefd;
    std::atomic<uint64_t> m_nManualClockUs;
    std::mutex m_DumpMutex;
    FILE *m_pTSDump;
};

