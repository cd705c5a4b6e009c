// korvane_timing_bench: the broadcast timing of every output, measured on
// what arrives: one channel of the simulated card over UDP, RTP and HTTP for
// H.264 and H.265, eight channels in the card multiplex at 38 Mbit/s and at
// QAM 256, each also with a 400 ms capture stall and with a starved encoder,
// (opt-in) UDP and RTP with an encoder that delivers nothing for two seconds,
// and RTMP recorded by nginx; every run for a number of seconds from the
// channels' start, start-up included, with how long the machine itself stood
// still meanwhile (see stall_probe.h). Prints one table row per run and exits
// with status 0 when every run meets the limits (see timing_table.h).
//
// With --busy the run has a busy loop on every CPU (child processes at the
// program's own priority) and the PCR limit becomes 100 ms; run it without
// CAP_SYS_NICE (setpriv --bounding-set=-sys_nice) to see the figures without
// the packetising thread's raised weight. "mixed8" runs eight channels of
// both codecs with UDP, RTP and HTTP outputs and the card multiplex at once;
// each output gets its own row. UDP and RTP runs print how their datagrams
// arrived.
//
// Usage: korvane_timing_bench [--seconds N] [--quality 0..6] [--only NAME[,NAME...]] [--busy 1]
#include "busy_cpus.h"
#include "timing_run.h"
#include "timing_table.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const TIMING_RUN TIMING_RUNS[] = {
    {"udp_h264", TIMING_UDP, H264, USER_SETTING, "", FAULT_NONE},
    {"rtp_h264", TIMING_RTP, H264, USER_SETTING, "", FAULT_NONE},
    {"http_h264", TIMING_HTTP, H264, USER_SETTING, "", FAULT_NONE},
    {"udp_h265", TIMING_UDP, H265, USER_SETTING, "", FAULT_NONE},
    {"rtp_h265", TIMING_RTP, H265, USER_SETTING, "", FAULT_NONE},
    {"http_h265", TIMING_HTTP, H265, USER_SETTING, "", FAULT_NONE},
    {"mux_38_h264", TIMING_MUX, H264, USER_SETTING, "38", FAULT_NONE},
    {"mux_qam256_h264", TIMING_MUX, H264, QAM_256, "", FAULT_NONE},
    {"mux_38_h265", TIMING_MUX, H265, USER_SETTING, "38", FAULT_NONE},
    {"udp_h264_stall", TIMING_UDP, H264, USER_SETTING, "", FAULT_CAPTURE_STALL},
    {"rtp_h265_stall", TIMING_RTP, H265, USER_SETTING, "", FAULT_CAPTURE_STALL},
    {"http_h264_stall", TIMING_HTTP, H264, USER_SETTING, "", FAULT_CAPTURE_STALL},
    {"mux_38_stall", TIMING_MUX, H264, USER_SETTING, "38", FAULT_CAPTURE_STALL},
    {"udp_h264_starved", TIMING_UDP, H264, USER_SETTING, "", FAULT_STARVED_ENCODER},
    {"rtp_h265_starved", TIMING_RTP, H265, USER_SETTING, "", FAULT_STARVED_ENCODER},
    {"http_h264_starved", TIMING_HTTP, H264, USER_SETTING, "", FAULT_STARVED_ENCODER},
    {"mux_qam256_starved", TIMING_MUX, H264, QAM_256, "", FAULT_STARVED_ENCODER},
    {"rtmp_h264", TIMING_RTMP, H264, USER_SETTING, "", FAULT_NONE},
    {"rtmp_h265", TIMING_RTMP, H265, USER_SETTING, "", FAULT_NONE},
    // Not in the default set (see IsOptIn): ten minutes of mixed8 are a
    // soak; a restart run judges a channel that restarts on purpose; after
    // two silent seconds the encoder's late pictures set the clock anew.
    {"mixed8", TIMING_MIXED, H264, USER_SETTING, "38", FAULT_NONE},
    {"udp_h264_restart", TIMING_UDP, H264, USER_SETTING, "", FAULT_FORMAT_CHANGE},
    {"mixed8_restart", TIMING_MIXED, H264, USER_SETTING, "38", FAULT_FORMAT_CHANGE},
    {"udp_h264_silent_2s", TIMING_UDP, H264, USER_SETTING, "", FAULT_SILENT_ENCODER},
    {"rtp_h264_silent_2s", TIMING_RTP, H264, USER_SETTING, "", FAULT_SILENT_ENCODER},
};

bool IsOptIn(const TIMING_RUN &run)
{
    return TIMING_MIXED == run.enuOutput || FAULT_FORMAT_CHANGE == run.enuFault || FAULT_SILENT_ENCODER == run.enuFault;
}

typedef struct tagBenchOptions {
    int nSeconds = 30;
    // 480 x 272: eight channels fit a shared machine in real time.
    QUALITY_ID enuQuality = MOBILE;
    std::string strOnly;
    bool bBusy = false;
} BENCH_OPTIONS;

bool ParseOptions(int argc, char **argv, BENCH_OPTIONS *pOptions)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *pszValue = argv[i + 1];
        if (0 == std::strcmp(argv[i], "--seconds") && std::atoi(pszValue) >= 4)
            pOptions->nSeconds = std::atoi(pszValue);
        else if (0 == std::strcmp(argv[i], "--quality") && std::atoi(pszValue) >= SUPER && std::atoi(pszValue) <= MOBILE)
            pOptions->enuQuality = static_cast<QUALITY_ID>(std::atoi(pszValue));
        else if (0 == std::strcmp(argv[i], "--only"))
            pOptions->strOnly = pszValue;
        else if (0 == std::strcmp(argv[i], "--busy"))
            pOptions->bBusy = 0 != std::atoi(pszValue);
        else
            return false;
    }
    return 0 == (argc - 1) % 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BENCH_OPTIONS options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds N (4 or more)] [--quality 0..6] [--only NAME[,NAME...]] [--busy 0|1]\n",
                     argv[0]);
        return 2;
    }
    if (options.bBusy)
        SetBusyLimits();
    std::string strTable = FormatTimingHeader(false);
    std::string strRtmpTable = FormatTimingHeader(true);
    bool bAllOk = true;
    std::string strDatagrams;
    // One output's row and how its datagrams arrived; with --only also its
    // check report, after strReportHead.
    auto judge = [&](const TIMING_RUN &judged, const TIMING_RESULT &result, const std::string &strReportHead) {
        std::string strWhy;
        bAllOk = MeetsTimingLimits(judged, result, &strWhy) && bAllOk;
        (TIMING_RTMP == judged.enuOutput ? strRtmpTable : strTable) += FormatTimingRow(judged, result);
        if (!options.strOnly.empty())
            std::fputs((strReportHead + FormatTSCheckReport(result.report)).c_str(), stderr);
        if (result.datagrams.nDatagrams > 0)
            strDatagrams += std::string(judged.pszName) + ":\n" + FormatDatagramTiming(result.datagrams);
    };
    for (const TIMING_RUN &run : TIMING_RUNS) {
        if (options.strOnly.empty() ? IsOptIn(run)
                                    : !QString::fromStdString(options.strOnly).split(',').contains(run.pszName))
            continue;
        std::fprintf(stderr, "%s ...\n", run.pszName);
        CBusyCpus busy;
        if (options.bBusy)
            busy.Start();
        std::vector<TIMING_PART> vecParts;
        const TIMING_RESULT result = RunTiming(run, options.nSeconds, options.enuQuality, &vecParts);
        judge(run, result, "");
        for (const TIMING_PART &part : vecParts) {
            const std::string strName = std::string(run.pszName) + "/" + part.strName;
            TIMING_RUN partRun = run;
            partRun.pszName = strName.c_str();
            partRun.enuOutput = part.enuOutput;
            judge(partRun, part.result, strName + ":\n");
        }
    }
    std::printf("%s\n%s\n%s", strTable.c_str(), strRtmpTable.c_str(), strDatagrams.c_str());
    return bAllOk ? 0 : 1;
}
