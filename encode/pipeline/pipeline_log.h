// The encoding pipeline's error-stream lines:
// "\n[ERROR], sts=<name>(<number>), <function>, <text> at <file>:<line>\n",
// present in both configurations.
#pragma once

#include <mfxdefs.h>

#include <string>

// Writes one error line to stderr. pszFile must be non-null, since its base name is looked up in
// it.
void WritePipelineError(mfxStatus sts, const char *pszFunction, const std::string &strText, const char *pszFile,
                        int nLine);

// Fills in the calling function's name, file and line. The PIPE_CHECK macro evaluates its status
// expression only once and returns only negative statuses, so warnings pass through it.
// PIPE_CHECK_POINTER always reports MFX_ERR_NULL_PTR, whatever value it then returns, and builds
// its text from the pointer expression as written.
#define PIPE_ERROR(sts, text) WritePipelineError((sts), __func__, (text), __FILE__, __LINE__)

// Writes the line and returns the status when it is negative.
#define PIPE_CHECK(sts, text)                                                                                          \
    do {                                                                                                               \
        mfxStatus _sts = (sts);                                                                                        \
        if (_sts < MFX_ERR_NONE) {                                                                                     \
            PIPE_ERROR(_sts, (text));                                                                                  \
            return _sts;                                                                                               \
        }                                                                                                              \
    } while (0)

// A missing pointer: "<name> pointer is NULL" with MFX_ERR_NULL_PTR, then ret.
#define PIPE_CHECK_POINTER(p, ret)                                                                                     \
    do {                                                                                                               \
        if (!(p)) {                                                                                                    \
            PIPE_ERROR(MFX_ERR_NULL_PTR, std::string(#p) + " pointer is NULL");                                        \
            return (ret);                                                                                              \
        }                                                                                                              \
    } while (0)
