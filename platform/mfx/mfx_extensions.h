// Media runtime extensions beyond the public Media SDK interface.
//
// On the hardware runtime these are looked up in the system's dispatcher at
// run time; when it lacks them the rate reads 0 and nothing is called. The
// software runtime implements them.
#pragma once

#include <mfxstructures.h>
#include <mfxvideo.h>

// Marker of the look-ahead rate-control method MFX_RATECONTROL_LA_EXT: the
// first reserved word of the encoder's mfxVideoParam carries this value and
// reserved2 carries channel index x 2 + 1 for a constant-rate channel (+ 0
// for a quality-driven, rate-capped one).
#define MFX_LA_EXT_MARKER 1776671u

// Writes the marker for a channel into encoder parameters.
void MfxSetChannelMarker(mfxVideoParam *pPar, int nChannelIndex, bool bCBR);

// The number of channels the program is about to start one after another.
// The software runtime shares the cores between that many encoders from the
// first one on, so that the first channels do not take the threads of those
// that follow (0: only the encoders and sessions open count). The hardware
// runtime runs its own threads and ignores it.
void MfxSetExpectedEncoders(int nEncoders);

extern "C" {
// The running encoder's output rate in kbit/s over about the last second;
// 0 or less when there is none yet. *pdRateKbps is always written.
mfxStatus MFX_CDECL MFXVideoENCODE_GetRealTimeRateKbps(mfxSession session, double *pdRateKbps);
// A QP offset and a minimum-QP delta for the frames that follow. The software
// runtime moves the quality of its constant-quality methods (ICQ, look-ahead
// ICQ, capped look-ahead) by the offset and keeps the rate of the constant-
// and average-rate ones; it does not use the minimum-QP delta.
mfxStatus MFX_CDECL MFXVideoENCODE_AdjustGlobalDeltaQP(mfxSession session, int nDeltaQP, int nMinQPDelta);
// The quantiser the encoder currently aims at.
mfxStatus MFX_CDECL MFXVideoENCODE_GetQP(mfxSession session, unsigned short *pnQP);
}
