#include "thread_cpu.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>

namespace {

std::string ReadLine(const std::string &strPath)
{
    std::ifstream file(strPath);
    std::string strLine;
    std::getline(file, strLine);
    return strLine;
}

} // namespace

std::map<int, TASK_CPU> ReadTaskCpuNs()
{
    std::map<int, TASK_CPU> mapCpu;
    DIR *pDir = opendir("/proc/self/task");
    if (!pDir)
        return mapCpu;
    while (const dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.')
            continue;
        const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
        // schedstat: nanoseconds on a CPU, then waiting, then time slices.
        const std::string strStat = ReadLine(strTask + "/schedstat");
        const std::string strName = ReadLine(strTask + "/comm");
        if (strStat.empty() || strName.empty())
            continue; // the thread ended meanwhile
        mapCpu[std::stoi(pEntry->d_name)] = TASK_CPU{strName, std::stoull(strStat)};
    }
    closedir(pDir);
    return mapCpu;
}

std::map<std::string, unsigned long long> ReadThreadCpuNs()
{
    std::map<std::string, unsigned long long> mapCpu;
    for (const auto &task : ReadTaskCpuNs())
        mapCpu[task.second.strName] += task.second.llCpuNs;
    return mapCpu;
}

unsigned long long ReadProcessCpuNs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const unsigned long long llUs =
        static_cast<unsigned long long>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000ULL +
        static_cast<unsigned long long>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return llUs * 1000ULL;
}
