// The video side of the card multiplex: each finished frame of a channel goes,
// as a copy of its own, to the multiplex input (g_CardMultiplexSink).
#pragma once

#include "foundation/values.h"

#include <mfxstructures.h>

class CKeyFrameRequest;

// When the card multiplex is on: copies the frame of bs into pTSSample (a
// buffer of VIDEO_SAMPLE_BUFFER_BYTES) and packetises it into the video pool
// of channel index nIndex, with a PCR on I and P frames where the card wants
// one. A frame larger than the buffer is left out (the hand-off has reported
// it), and so is a frame the multiplex finds late, which asks
// pKeyFrameRequest (null: nobody) for a key frame. False when nothing was
// written.
bool WriteToCardMultiplexPool(const mfxBitstream &bs, tagSample *pTSSample, int nIndex,
                              CKeyFrameRequest *pKeyFrameRequest = nullptr);
