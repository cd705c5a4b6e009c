// channel_encode: runs channel 1 of the simulated card through the encoding
// pipeline for a number of seconds and writes the elementary stream and a CSV
// of the encoded samples (length, PTS, DTS, frame type).
//
// Usage: channel_encode [--codec h264|h265] [--quality 0..6] [--seconds N]
//                       [--signal 2|3|6|7] [--output 0|1] [--ibr] [--gop N]
//                       [--la N] [--es FILE] [--csv FILE]
#include "tools/channel_encode/channel_rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

void PrintUsage()
{
    std::fprintf(stderr, "usage: channel_encode [--codec h264|h265] [--quality 0..6] [--seconds N] "
                         "[--signal 2|3|6|7] [--output 0|1] [--ibr] [--gop N] [--la N] [--es FILE] [--csv FILE]\n");
}

// Relative paths are resolved now because Open later moves into the scratch directory; "out.es"
// run from /work becomes "/work/out.es". If getcwd fails, the path is returned unchanged.
std::string Absolute(const std::string &strPath)
{
    if (strPath.empty() || strPath[0] == '/') {
        return strPath;
    }
    char szDir[4096];
    return getcwd(szDir, sizeof(szDir)) ? std::string(szDir) + "/" + strPath : strPath;
}

} // namespace

int main(int argc, char **argv)
{
    RIG_OPTIONS options;
    double dSeconds = 5;
    std::string strCsv;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // Every option except --ibr consumes the next argument; if that argument is missing the
        // tool prints the usage and exits with 2.
        const char *pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        // Order matters: a later --la overrides the lookahead of 5, and a later --codec h265 sets
        // rate-control row 12.
        if (strArg == "--ibr") {
            options.bCBR = false;
            options.nRateControlMethod = 11;
            options.nLADepth = 5;
            continue;
        }
        if (!pszValue) {
            PrintUsage();
            return 2;
        }
        ++i;
        if (strArg == "--codec") {
            // Any value other than "h265" selects H.264.
            options.enuCodec = std::strcmp(pszValue, "h265") == 0 ? H265 : H264;
            if (options.enuCodec == H265) {
                options.nRateControlMethod = 12;
            }
        } else if (strArg == "--quality") {
            const int nQuality = std::atoi(pszValue);
            if (nQuality < SUPER || nQuality > MOBILE) {
                PrintUsage();
                return 2;
            }
            options.enuQuality = static_cast<QUALITY_ID>(nQuality);
        } else if (strArg == "--seconds") {
            dSeconds = std::atof(pszValue);
        } else if (strArg == "--signal") {
            options.nSignalCode = std::atoi(pszValue);
            // Clearing bit 2 maps codes 2 and 6 to 2, which selects 1080i, while 3 and 7 map to 3,
            // which selects 720p.
            options.nInputFormat = (options.nSignalCode & ~4) == 2 ? INPUT_1080I_50_60 : INPUT_720P_50_60;
        } else if (strArg == "--output") {
            // Only 1 selects a 50/60 output; any other value selects 25/30.
            options.nOutputFormat = std::atoi(pszValue) == 1 ? OUTPUT_50_60 : OUTPUT_25_30;
        } else if (strArg == "--gop") {
            options.nGopPicSize = std::atoi(pszValue);
        } else if (strArg == "--la") {
            options.nLADepth = std::atoi(pszValue);
        } else if (strArg == "--es") {
            options.strEsPath = Absolute(pszValue);
        } else if (strArg == "--csv") {
            strCsv = Absolute(pszValue);
        } else {
            PrintUsage();
            return 2;
        }
    }
    CChannelRig rig;
    if (!rig.Open(options)) {
        std::fprintf(stderr, "channel_encode: the simulated card did not start\n");
        return 1;
    }
    if (!rig.StartEncoder()) {
        std::fprintf(stderr, "channel_encode: the pipeline did not initialise\n");
        return 1;
    }
    // This is wall-clock time: bManualClock keeps its default, so the polling thread feeds the
    // encoder meanwhile.
    std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
    rig.StopEncoder();
    // The samples are copied after StopEncoder, so none can arrive afterwards.
    const std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
    rig.Close();
    if (!strCsv.empty()) {
        FILE *pCsv = std::fopen(strCsv.c_str(), "w");
        if (!pCsv) {
            std::perror(strCsv.c_str());
            return 1;
        }
        std::fprintf(pCsv, "length,pts,dts,frametype\n");
        for (const RIG_SAMPLE &sample : vecSamples) {
            // The casts make each value match %llu whatever width ULONG has.
            std::fprintf(pCsv, "%llu,%llu,%llu,%u\n", static_cast<unsigned long long>(sample.lLength),
                         static_cast<unsigned long long>(sample.lPts), static_cast<unsigned long long>(sample.lDts),
                         static_cast<unsigned>(sample.FrameType));
        }
        std::fclose(pCsv);
    }
    std::printf("%zu samples\n", vecSamples.size());
    // A run that produced no samples exits with 1.
    return vecSamples.empty() ? 1 : 0;
}
