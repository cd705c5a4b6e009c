// The buffers a capture device keeps back from the card's driver. Each
// dequeued buffer stays out of the driver's queue while it is the one last
// dequeued, one its device still needs (the newest complete one, blocks
// waiting for their reader) or the one a consumer is reading; the driver
// writes only queued buffers, so none of these changes under its reader.
// Buffers go back oldest first, so the driver keeps filling them in turn;
// behind a buffer that is still being read the others wait.
#pragma once

#include "capture/card_node.h"
#include "platform/card/card_protocol.h"

#include <cstdint>
#include <mutex>

static_assert(CARD_CAPTURE_BUFFER_NUM <= 32, "a buffer's bit in a 32-bit mask");

class CCardBufferHold {
public:
    // Streaming (re)started: the driver has every buffer.
    void Reset();
    // Buffer nBuffer was just dequeued (capture thread).
    void Hold(unsigned nBuffer);
    // Gives back, oldest first, the held buffers up to the first one still
    // needed: one in nKeep (bit n: buffer n), or the one being read (capture
    // thread). False when the driver refused one: that buffer leaves the ring
    // (errno tells why).
    bool GiveBack(CCardNode &node, uint32_t nKeep);
    // The bit of buffer nBuffer in a GiveBack mask (none for -1).
    static uint32_t KeepBit(int nBuffer) { return nBuffer >= 0 ? uint32_t(1) << nBuffer : 0; }

    // A consumer reads buffer nBuffer until ReleaseReading (-1: none).
    void SetReading(int nBuffer);
    void ReleaseReading() { SetReading(-1); }
    // Whether a consumer holds a buffer now.
    bool IsReading();

private:
    unsigned m_anHeld[CARD_CAPTURE_BUFFER_NUM] = {};
    unsigned m_nFirst = 0;
    unsigned m_nCount = 0;
    std::mutex m_ReadingMutex;
    int m_nReading = -1;
};
