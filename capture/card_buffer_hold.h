// The buffers a capture device keeps back from the card's driver. Each
// dequeued buffer stays out of the driver's queue while it is the one last
// dequeued, the newest complete one (the one before it) or the one a consumer
// is reading; the driver writes only queued buffers, so none of these changes
// under its reader. Buffers go back oldest first, so the driver keeps filling
// them in turn; behind a buffer that is still being read the others wait.
#pragma once

#include "capture/card_node.h"
#include "platform/card/card_protocol.h"

#include <mutex>

class CCardBufferHold {
public:
    // Streaming (re)started: the driver has every buffer.
    void Reset();
    // Buffer nBuffer was just dequeued (capture thread).
    void Hold(unsigned nBuffer);
    // Gives back, oldest first, the held buffers up to the first one still
    // needed (capture thread). False when the driver refused one: that
    // buffer leaves the ring (errno tells why).
    bool GiveBack(CCardNode &node, int nNewest);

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
