/*
 * Turns the mfx_encode command line into an ENCODE_OPTIONS that starts out with its defaults.
 * ParseEncodeOptions walks argv as name/value pairs and hands each pair to ParseOne, which first
 * tries the table of plain integer options and then the options with their own syntax. The first
 * bad pair stops parsing and prints the usage text. A final check requires an output file, a
 * positive even picture size and a positive frame count.
 */
#include "tools/mfx_encode/encode_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const g_pszUsage =
    "usage: mfx_encode [options]\n"
    "  --codec h264|h265      --size WxH          --fps N[/D]       --frames N\n"
    "  --input FILE.nv12      --output FILE       --csv FILE\n"
    "  --rc METHOD            --kbps N            --max-kbps N      --buffer-kb N\n"
    "  --icq Q (also the QP of --rc 3)            --winbrc FRAMES:KBPS\n"
    "  --gop N                --refdist N         --idr-interval N\n"
    "  --profile N            --level N           --tu 1..7\n"
    "  --lookahead DEPTH      --marker cbr|capped\n"
    "  --qp-offset DELTA@FRAME                    --force-idr FRAME\n";

// Whole-string base-10 integer: "12" passes, while "12a" and "" fail. The long is narrowed to int.
bool ParseInt(const char *pszText, int *pnValue)
{
    char *pEnd = nullptr;
    long nValue = std::strtol(pszText, &pEnd, 10);
    if (pEnd == pszText || *pEnd != '\0')
        return false;
    *pnValue = static_cast<int>(nValue);
    return true;
}

// Splits at the first chSep and parses both halves: "1280x720" with 'x' gives 1280 and 720. The
// first output may already be set when the second half fails.
bool ParsePair(const char *pszText, char chSep, int *pnFirst, int *pnSecond)
{
    const char *pSep = std::strchr(pszText, chSep);
    if (!pSep)
        return false;
    std::string strFirst(pszText, pSep - pszText);
    return ParseInt(strFirst.c_str(), pnFirst) && ParseInt(pSep + 1, pnSecond);
}

// The integer options: name and the field it fills.
struct tagIntOption {
    const char *pszName;
    // A pointer to member, so one table can drive every integer field.
    int ENCODE_OPTIONS::*pField;
};

const tagIntOption g_IntOptions[] = {
    {"--frames", &ENCODE_OPTIONS::nFrames},         {"--rc", &ENCODE_OPTIONS::nRateControl},
    {"--kbps", &ENCODE_OPTIONS::nKbps},             {"--max-kbps", &ENCODE_OPTIONS::nMaxKbps},
    {"--buffer-kb", &ENCODE_OPTIONS::nBufferKB},    {"--icq", &ENCODE_OPTIONS::nQuality},
    {"--gop", &ENCODE_OPTIONS::nGop},               {"--refdist", &ENCODE_OPTIONS::nRefDist},
    {"--idr-interval", &ENCODE_OPTIONS::nIdrInterval}, {"--profile", &ENCODE_OPTIONS::nProfile},
    {"--level", &ENCODE_OPTIONS::nLevel},           {"--tu", &ENCODE_OPTIONS::nTargetUsage},
    {"--lookahead", &ENCODE_OPTIONS::nLookAhead},   {"--force-idr", &ENCODE_OPTIONS::nForceIdrAt},
};

bool ParseOne(const char *pszName, const char *pszValue, ENCODE_OPTIONS *p)
{
    // Table options are tried first; a repeated option overwrites the field, so the last one wins.
    for (const tagIntOption &option : g_IntOptions) {
        if (std::strcmp(pszName, option.pszName) == 0)
            return ParseInt(pszValue, &(p->*option.pField));
    }
    if (std::strcmp(pszName, "--codec") == 0) {
        if (std::strcmp(pszValue, "h264") == 0)
            p->nCodecId = 0x20435641; // "AVC "
        else if (std::strcmp(pszValue, "h265") == 0)
            p->nCodecId = 0x43564548; // "HEVC"
        else
            return false;
        return true;
    }
    if (std::strcmp(pszName, "--size") == 0)
        return ParsePair(pszValue, 'x', &p->nWidth, &p->nHeight);
    // Accepts N/D or N alone: "30000/1001" gives 30000 over 1001, while "25" fails the pair split
    // and keeps the denominator 1. Zero or negative parts fail, but only after being stored.
    if (std::strcmp(pszName, "--fps") == 0) {
        int nNum = 0, nDen = 1;
        if (!ParsePair(pszValue, '/', &nNum, &nDen) && !ParseInt(pszValue, &nNum))
            return false;
        p->nFpsNum = static_cast<mfxU32>(nNum);
        p->nFpsDen = static_cast<mfxU32>(nDen);
        return nNum > 0 && nDen > 0;
    }
    if (std::strcmp(pszName, "--winbrc") == 0)
        return ParsePair(pszValue, ':', &p->nWinBrcSize, &p->nWinBrcKbps);
    if (std::strcmp(pszName, "--qp-offset") == 0)
        return ParsePair(pszValue, '@', &p->nQpOffset, &p->nQpOffsetAt);
    if (std::strcmp(pszName, "--marker") == 0) {
        // Unknown words map to -2 so the call fails.
        p->nMarker = std::strcmp(pszValue, "cbr") == 0 ? 1 : std::strcmp(pszValue, "capped") == 0 ? 0 : -2;
        return p->nMarker >= 0;
    }
    // Any name not matched above is rejected.
    if (std::strcmp(pszName, "--input") == 0)
        p->strInput = pszValue;
    else if (std::strcmp(pszName, "--output") == 0)
        p->strOutput = pszValue;
    else if (std::strcmp(pszName, "--csv") == 0)
        p->strCsv = pszValue;
    else
        return false;
    return true;
}

} // namespace

bool ParseEncodeOptions(int argc, char **argv, ENCODE_OPTIONS *pOptions)
{
    // Options come in pairs, so i steps by 2; a name with no value after it fails.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !ParseOne(argv[i], argv[i + 1], pOptions)) {
            std::fprintf(stderr, "mfx_encode: bad option near \"%s\"\n%s", argv[i], g_pszUsage);
            return false;
        }
    }
    // Odd sizes are refused because NV12 chroma is stored at half size in both directions.
    if (pOptions->strOutput.empty() || pOptions->nWidth <= 0 || pOptions->nHeight <= 0 || (pOptions->nWidth % 2) ||
        (pOptions->nHeight % 2) || pOptions->nFrames <= 0) {
        std::fprintf(stderr, "mfx_encode: an output file and an even picture size are needed\n%s", g_pszUsage);
        return false;
    }
    return true;
}
