/*
 * Formats the parameters of one runtime call into a single trace line. Each SwTraceArg overload
 * appends a short field for one parameter type, and SwTraceNumber covers integers and enums
 * through the header's template. Every field goes through Append, which formats into a fixed
 * buffer and puts one space between fields, so SwTraceCall builds the line in argument order. Null
 * pointers are never dereferenced: some overloads write "null" or a null address, others add
 * nothing.
 */
#include "platform/mfx/sw/sw_trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The format attribute lets the compiler check each call's arguments against its printf format
// string (format is argument 2, the variable arguments start at 3).
void Append(std::string &strLine, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string &strLine, const char *pszFormat, ...)
{
    // Longer field text is cut to 159 characters, since vsnprintf stops at the buffer size and
    // still ends the buffer with a terminator.
    char szText[160];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    // No space goes before the first field, so a line never starts with a separator.
    if (!strLine.empty())
        strLine += ' ';
    strLine += szText;
}

} // namespace

void SwTraceArg(std::string &strLine, mfxSession session)
{
    Append(strLine, "session=%p", static_cast<void *>(session));
}

void SwTraceArg(std::string &strLine, const mfxSession *pSession)
{
    // Shows the session stored through the pointer; the trace runs after the call, so this is the
    // session handed back. A null pointer prints as a null address.
    Append(strLine, "session=%p", pSession ? static_cast<void *>(*pSession) : nullptr);
}

void SwTraceArg(std::string &strLine, const mfxVideoParam *pPar)
{
    if (!pPar) {
        Append(strLine, "par=null");
        return;
    }
    const mfxInfoMFX &m = pPar->mfx;
    // Sizes are the crop region, not the allocated width and height; the codec id is printed as 8
    // hex digits.
    Append(strLine, "codec=%08x %ux%u rc=%u kbps=%u gop=%u refdist=%u tu=%u async=%u io=%x ext=%u", m.CodecId,
           m.FrameInfo.CropW, m.FrameInfo.CropH, m.RateControlMethod, m.TargetKbps, m.GopPicSize, m.GopRefDist,
           m.TargetUsage, pPar->AsyncDepth, pPar->IOPattern, pPar->NumExtParam);
}

void SwTraceArg(std::string &strLine, const mfxFrameSurface1 *pSurface)
{
    if (!pSurface)
        Append(strLine, "surface=null");
    else
        Append(strLine, "surface=%p %ux%u pts=%lld locked=%u", static_cast<const void *>(pSurface),
               pSurface->Info.CropW, pSurface->Info.CropH, static_cast<long long>(pSurface->Data.TimeStamp),
               pSurface->Data.Locked);
}

void SwTraceArg(std::string &strLine, const mfxBitstream *pBs)
{
    if (!pBs)
        Append(strLine, "bs=null");
    else
        Append(strLine, "bs=%u/%u pts=%lld dts=%lld type=%u", pBs->DataLength, pBs->MaxLength,
               static_cast<long long>(pBs->TimeStamp), static_cast<long long>(pBs->DecodeTimeStamp), pBs->FrameType);
}

void SwTraceArg(std::string &strLine, const mfxEncodeCtrl *pCtrl)
{
    // A missing control prints as frame type 0.
    Append(strLine, "ctrl=%u", pCtrl ? pCtrl->FrameType : 0u);
}

void SwTraceArg(std::string &strLine, mfxSyncPoint syncp)
{
    Append(strLine, "syncp=%p", static_cast<void *>(syncp));
}

void SwTraceArg(std::string &strLine, const mfxSyncPoint *pSyncp)
{
    Append(strLine, "syncp=%p", pSyncp ? static_cast<void *>(*pSyncp) : nullptr);
}

void SwTraceArg(std::string &strLine, const mfxFrameAllocRequest *pRequest)
{
    // Nothing is appended for a null request, so the field is simply absent from the line.
    if (pRequest)
        Append(strLine, "frames=%u/%u", pRequest->NumFrameMin, pRequest->NumFrameSuggested);
}

void SwTraceArg(std::string &strLine, const mfxENCInput *pIn)
{
    Append(strLine, "in=%p", pIn ? static_cast<const void *>(pIn->InSurface) : nullptr);
}

void SwTraceArg(std::string &strLine, const mfxENCOutput *pOut)
{
    Append(strLine, "out=%p", pOut ? static_cast<const void *>(pOut->OutSurface) : nullptr);
}

void SwTraceArg(std::string &strLine, const mfxPluginUID *pUid)
{
    // Only the first four bytes of the identifier are printed.
    if (pUid)
        Append(strLine, "uid=%02x%02x%02x%02x", pUid->Data[0], pUid->Data[1], pUid->Data[2], pUid->Data[3]);
}

void SwTraceArg(std::string &strLine, const mfxInitParam &par)
{
    Append(strLine, "impl=%x version=%u.%u gpucopy=%u", par.Implementation, par.Version.Major, par.Version.Minor,
           par.GPUCopy);
}

void SwTraceArg(std::string &strLine, const mfxVersion *pVersion)
{
    if (pVersion)
        Append(strLine, "version=%u.%u", pVersion->Major, pVersion->Minor);
}

void SwTraceArg(std::string &strLine, const void *pOther)
{
    // Catch-all for any other pointer argument: the bare address with no field name.
    Append(strLine, "%p", pOther);
}

void SwTraceNumber(std::string &strLine, long long nValue)
{
    // Integers and enums reach here through the header's template, widened to long long.
    Append(strLine, "%lld", nValue);
}
