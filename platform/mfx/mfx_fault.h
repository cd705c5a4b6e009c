// Test hooks of the software media runtime.
//
// Fault injection: the nCall-th call (counted from when the rule is set, 1 for
// the next call) of a Media SDK function, named as in the API
// ("MFXVideoENCODE_EncodeFrameAsync", "MFXVideoCORE_SyncOperation",
// "MFXVideoVPP_RunFrameVPPAsync", "MFXVideoENC_ProcessFrameAsync", ...), returns
// sts instead of doing its work; with MfxFaultSetFrom that call and every later
// one do, until the rules are cleared. MFX_ERR_DEVICE_LOST and
// MFX_ERR_DEVICE_FAILED stay with the session: every later operation of that
// session answers the same until it is closed. Rules also come from the
// environment, read at the first call:
// KORVANE_MFX_FAULT="<function>:<n>:<status>[;...]", "<n>+" for a rule from
// that call on.
//
// Slow start: with KORVANE_MFX_SLOW_START="<ms>:<seconds>", every
// MFXVideoENCODE_EncodeFrameAsync of a session in the first <seconds>
// seconds after that session's first one waits <ms> milliseconds before it
// does its work, as an encoder does on a machine that is busy while its
// channels start; each session that waits says so once on the error stream.
//
// Call trace: when KORVANE_MFX_TRACE names a file (or MfxTraceSetFile was
// called), every call of the software runtime appends one line with its key
// parameters and its status.
#pragma once

#include <mfxdefs.h>

void MfxFaultSet(const char *pszFunction, unsigned nCall, mfxStatus sts);
void MfxFaultSetFrom(const char *pszFunction, unsigned nCall, mfxStatus sts);
void MfxFaultClear();

// Sessions of the software runtime open at this moment.
int MfxSessionCount();

// Opens (appends to) the trace file; null closes it.
void MfxTraceSetFile(const char *pszPath);
