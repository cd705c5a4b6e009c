// The call trace of the software runtime: one line per call with its key
// parameters (after the call, so outputs show what was given back) and its
// status.
#pragma once

#include "platform/mfx/sw/sw_fault.h"

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxplugin.h>

#include <string>
#include <type_traits>

void SwTraceArg(std::string &strLine, mfxSession session);
void SwTraceArg(std::string &strLine, const mfxSession *pSession);
void SwTraceArg(std::string &strLine, const mfxVideoParam *pPar);
void SwTraceArg(std::string &strLine, const mfxFrameSurface1 *pSurface);
void SwTraceArg(std::string &strLine, const mfxBitstream *pBs);
void SwTraceArg(std::string &strLine, const mfxEncodeCtrl *pCtrl);
void SwTraceArg(std::string &strLine, mfxSyncPoint syncp);
void SwTraceArg(std::string &strLine, const mfxSyncPoint *pSyncp);
void SwTraceArg(std::string &strLine, const mfxFrameAllocRequest *pRequest);
void SwTraceArg(std::string &strLine, const mfxENCInput *pIn);
void SwTraceArg(std::string &strLine, const mfxENCOutput *pOut);
void SwTraceArg(std::string &strLine, const mfxPluginUID *pUid);
void SwTraceArg(std::string &strLine, const mfxInitParam &par);
void SwTraceArg(std::string &strLine, const mfxVersion *pVersion);
void SwTraceArg(std::string &strLine, const void *pOther);
void SwTraceNumber(std::string &strLine, long long nValue);

template <typename T> typename std::enable_if<std::is_integral<T>::value || std::is_enum<T>::value>::type
SwTraceArg(std::string &strLine, T value)
{
    SwTraceNumber(strLine, static_cast<long long>(value));
}

// Writes the line of one call when the trace is on.
template <typename... T> void SwTraceCall(const char *pszFunction, mfxStatus sts, const T &...args)
{
    if (!SwTraceEnabled())
        return;
    std::string strLine;
    (SwTraceArg(strLine, args), ...);
    SwTrace(pszFunction, sts, "%s", strLine.c_str());
}
