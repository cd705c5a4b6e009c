/*
 * Parses bounded decimal options for the benchmarks' command lines and prints their usage line.
 */
#include "bench_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ReadInt(const char *pszText, int nMin, int nMax, int *pnValue)
{
    char *pszEnd = nullptr;
    const long nValue = std::strtol(pszText, &pszEnd, 10);
    // Rejects an empty number, trailing text such as "12x", and values outside [nMin, nMax].
    if (pszEnd == pszText || '\0' != *pszEnd || nValue < nMin || nValue > nMax)
        return false;
    *pnValue = static_cast<int>(nValue);
    return true;
}

bool ReadIntOption(int argc, char **argv, int i, const std::vector<INT_OPTION> &vecOptions)
{
    // An option with no value after it fails, even if its name is known.
    if (i + 1 >= argc)
        return false;
    for (const INT_OPTION &option : vecOptions) {
        if (0 == std::strcmp(argv[i], option.pszName))
            return ReadInt(argv[i + 1], option.nMin, option.nMax, option.pnValue);
    }
    // An unknown name fails the whole command line.
    return false;
}

int PrintUsage(const char *pszProgram, const char *pszOptions)
{
    std::fprintf(stderr, "usage: %s %s\n", pszProgram, pszOptions);
    return 2;
}
