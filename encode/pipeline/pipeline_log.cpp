/*
 * Formats one pipeline error, with status name and number, function, text, and file base name with
 * line, and writes it to stderr.
 */
#include "encode/pipeline/pipeline_log.h"

#include "encode/sample_common/sample_status.h"

#include <cstdio>
#include <cstring>
#include <sstream>

void WritePipelineError(mfxStatus sts, const char *pszFunction, const std::string &strText, const char *pszFile,
                        int nLine)
{
    // Only the part after the last slash of the file path is printed.
    const char *pszBase = std::strrchr(pszFile, '/');
    std::ostringstream line;
    line << "\n[ERROR], sts=" << StatusToString(sts) << "(" << static_cast<int>(sts) << "), " << pszFunction << ", "
         << strText << " at " << (pszBase ? pszBase + 1 : pszFile) << ":" << nLine << "\n";
    std::fputs(line.str().c_str(), stderr);
}
