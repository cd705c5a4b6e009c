#include "process_status.h"

#include <cstdlib>
#include <fstream>

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string strLine;
    return std::getline(file, strLine) ? strLine : std::string("?");
}

long long StatusKb(const char *pszField, const std::string &strStatusFile)
{
    std::ifstream file(strStatusFile);
    std::string strLine;
    const std::string strKey = std::string(pszField) + ":";
    while (std::getline(file, strLine)) {
        if (strLine.compare(0, strKey.size(), strKey) == 0)
            return std::atoll(strLine.c_str() + strKey.size());
    }
    return 0;
}

bool ResetPeakResident()
{
    // "5" resets the peak resident set size (Linux 4.0 on).
    std::ofstream file("/proc/self/clear_refs");
    file << "5";
    file.flush();
    return file.good();
}
