// tscheck FILE [MAX_PCR_GAP_MS]: checks a transport-stream file and prints
// its figures; exit status 0 when it is sound, 1 on an error, 2 on bad use.
#include "tools/tscheck/ts_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [MAX_PCR_GAP_MS]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TS_CHECK_REPORT report;
    bool bSound = CheckTransportStream(data.data(), data.size(), &report);
    std::fputs(FormatTSCheckReport(report).c_str(), stdout);
    if (3 == argc && report.llMaxPCRGapTicks > std::atol(argv[2]) * 90L) {
        std::printf("PCR gap above %s ms\n", argv[2]);
        bSound = false;
    }
    return bSound ? 0 : 1;
}
