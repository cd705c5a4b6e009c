/*
 * Reads figures from /proc text files. The readers give a neutral value ("?" or 0) when a file or
 * line cannot be read, so a report still prints.
 */
#include "process_status.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string strLine;
    return std::getline(file, strLine) ? strLine : std::string("?");
}

double HostStealMs()
{
    // The "cpu" line of /proc/stat: the eighth figure is steal, in clock ticks.
    std::ifstream file("/proc/stat");
    std::string strLine;
    if (!std::getline(file, strLine) || strLine.compare(0, 4, "cpu ") != 0)
        return 0;
    std::istringstream fields(strLine.substr(4));
    // Zero-filled, so figures missing from a short line stay 0; in the standard order, steal comes
    // after user, nice, system, idle, iowait, irq and softirq.
    unsigned long long allTicks[8] = {};
    for (unsigned long long &llTicks : allTicks)
        fields >> llTicks;
    // Ticks to ms: 500 ticks at 100 ticks per second give 5000 ms.
    return static_cast<double>(allTicks[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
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
