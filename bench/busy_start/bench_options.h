// The whole-number options of a benchmark's command line ("--seconds 60"),
// each with the range it accepts.
#pragma once

#include <vector>

typedef struct tagIntOption {
    const char *pszName; // "--seconds"
    int *pnValue;
    int nMin;
    int nMax;
} INT_OPTION;

// A whole decimal number from nMin to nMax, nothing after it.
bool ReadInt(const char *pszText, int nMin, int nMax, int *pnValue);
// Whether argv[i] names one of the options and argv[i + 1] holds a value in
// its range; the option then takes it.
bool ReadIntOption(int argc, char **argv, int i, const std::vector<INT_OPTION> &vecOptions);
// Says on standard error how the benchmark is called ("usage: <program>
// <options>"); returns the exit status of a bad command line, 2.
int PrintUsage(const char *pszProgram, const char *pszOptions);
