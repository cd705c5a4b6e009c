// Collects captured PCM blocks of any size into whole codec frames of a fixed
// byte count (the MP3 encoder takes 1152-sample frames, the capture card
// delivers 1024-sample blocks).
#pragma once

#include "foundation/values.h"

class CPcmFrameAccumulator
{
public:
    static const int PCM_BUFFER_SIZE = 8192;

    CPcmFrameAccumulator();

    // Sets the frame size and empties the accumulator. False (frame size 0,
    // nothing accepted) when nFrameBytes is not within 1 and PCM_BUFFER_SIZE.
    bool SetFrameBytes(int nFrameBytes);
    int GetFrameBytes() const { return m_nFrameBytes; }

    // Drops every waiting byte.
    void Clear();
    // Bytes taken in and not yet handed out as part of a frame.
    int GetWaitingBytes() const { return m_nPCMBufferIndex - m_nReadIndex; }

    // Copies as much of the block as there is room for and returns the bytes
    // taken; the caller hands the rest in after taking the frames out.
    ULONG Append(const BYTE *pData, ULONG lBytes);
    // The next whole frame, or null when fewer than a frame's bytes wait. The
    // frame stays valid until the next Append, Compact or Clear.
    const BYTE *NextFrame();
    // Moves the bytes of an incomplete frame to the front.
    void Compact();

private:
    int m_nFrameBytes;
    int m_nPCMBufferIndex;
    int m_nReadIndex;
    alignas(8) BYTE m_abPCMBuffer[PCM_BUFFER_SIZE];
};
