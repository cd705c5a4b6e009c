// tscheck FILE [MAX_PCR_GAP_MS] [--rate BIT_PER_SECOND] [--max-pcr-error MS]
//              [--max-audio-start MS]
// Checks a transport-stream file and prints its figures. Exit status 0 when
// it is sound and within the limits given, 1 on an error (structure, a PCR
// stepping back, a time-stamp jump, a unit more than a second ahead of its
// program clock, an audio frame missing) or a limit exceeded, 2 on bad use.
//   MAX_PCR_GAP_MS     largest interval between two PCRs of a program
//   --rate             the stream's constant rate: PCRs are compared with
//                      their byte position
//   --max-pcr-error    largest distance of a PCR from its byte position
//   --max-audio-start  latest first audio PTS after the first video PTS
#include "tools/tscheck/ts_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

typedef struct tagLimits {
    double dMaxPCRGapMs = -1;
    double dMaxPCRErrorMs = -1;
    double dMaxAudioStartMs = -1;
} LIMITS;

bool ReadNumber(const char *pszText, double *pdValue)
{
    char *pszEnd = nullptr;
    *pdValue = std::strtod(pszText, &pszEnd);
    return pszEnd != pszText && '\0' == *pszEnd && *pdValue >= 0;
}

// Every limit the report exceeds, one line each; true when none.
bool WithinLimits(const TS_CHECK_REPORT &report, const LIMITS &limits)
{
    bool bWithin = true;
    if (limits.dMaxPCRGapMs >= 0 && report.llMaxPCRGapTicks > limits.dMaxPCRGapMs * 90) {
        std::printf("PCR gap above %g ms\n", limits.dMaxPCRGapMs);
        bWithin = false;
    }
    if (limits.dMaxPCRErrorMs >= 0 && report.MaxPCRPositionErrorMs() > limits.dMaxPCRErrorMs) {
        std::printf("PCR off its byte position by more than %g ms\n", limits.dMaxPCRErrorMs);
        bWithin = false;
    }
    for (const auto &entry : report.mapPrograms) {
        double dStartMs = 0;
        if (limits.dMaxAudioStartMs >= 0 && entry.second.GetAudioStartMs(&dStartMs) &&
            dStartMs > limits.dMaxAudioStartMs) {
            std::printf("program %d: audio starts more than %g ms after video\n", entry.first,
                        limits.dMaxAudioStartMs);
            bWithin = false;
        }
    }
    return bWithin;
}

} // namespace

int main(int argc, char **argv)
{
    const char *pszFile = nullptr;
    TS_CHECK_OPTIONS options;
    LIMITS limits;
    bool bUsage = false;
    for (int i = 1; i < argc && !bUsage; ++i) {
        const bool bHasValue = i + 1 < argc;
        if (0 == std::strcmp(argv[i], "--rate") && bHasValue)
            bUsage = !ReadNumber(argv[++i], &options.dRateBps);
        else if (0 == std::strcmp(argv[i], "--max-pcr-error") && bHasValue)
            bUsage = !ReadNumber(argv[++i], &limits.dMaxPCRErrorMs);
        else if (0 == std::strcmp(argv[i], "--max-audio-start") && bHasValue)
            bUsage = !ReadNumber(argv[++i], &limits.dMaxAudioStartMs);
        else if ('-' == argv[i][0])
            bUsage = true;
        else if (nullptr == pszFile)
            pszFile = argv[i];
        else if (limits.dMaxPCRGapMs < 0)
            bUsage = !ReadNumber(argv[i], &limits.dMaxPCRGapMs);
        else
            bUsage = true;
    }
    if (bUsage || nullptr == pszFile) {
        std::fprintf(stderr,
                     "usage: %s FILE [MAX_PCR_GAP_MS] [--rate BIT_PER_SECOND] [--max-pcr-error MS] "
                     "[--max-audio-start MS]\n",
                     argv[0]);
        return 2;
    }
    std::ifstream file(pszFile, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", pszFile);
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TS_CHECK_REPORT report;
    bool bSound = CheckTransportStream(data.data(), data.size(), &report, options);
    std::fputs(FormatTSCheckReport(report).c_str(), stdout);
    bSound = WithinLimits(report, limits) && bSound && 0 == report.TimingErrorCount() && 0 == report.FarAheadCount() &&
             0 == report.MissingAudioFrameCount();
    return bSound ? 0 : 1;
}
