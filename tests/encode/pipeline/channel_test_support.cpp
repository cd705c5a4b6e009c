/*
 * Helpers shared by the channel tests: running shell commands, counting directory entries, polling
 * bounded by time, stepping the manual clock, a SIGALRM watchdog, and parsing the mfx trace file
 * into TRACE_CALL records. FirstPictureAfter and FirstFrameAfter search those records. SetUp and
 * TearDown clear the fault rules and give each process its own stream and trace paths, so the
 * trace searches see only this test's calls.
 */
#include "channel_test_support.h"

#include "platform/mfx/mfx_fault.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace {

// Runs as the SIGALRM handler, so it only calls write and _exit, with no stdio or destructors. The
// exit code is 3 when the message got out and 4 when it did not.
void OnDeadline(int)
{
    static const char s_szText[] = "deadline passed: the step hangs\n";
    const ssize_t nWritten = write(STDERR_FILENO, s_szText, sizeof(s_szText) - 1);
    _exit(nWritten > 0 ? 3 : 4);
}

} // namespace

std::string RunCommand(const std::string &strCommand)
{
    std::string strOut;
    // stderr is merged into the pipe, so a failing command's message comes back in the returned
    // string.
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe) {
        return "popen failed";
    }
    char szLine[512];
    while (std::fgets(szLine, sizeof(szLine), pPipe)) {
        strOut += szLine;
    }
    pclose(pPipe);
    return strOut;
}

// The count includes "." and "..", so on /proc/self/task it is the thread count plus two; the
// tests only compare such counts. A directory that cannot be opened gives 0.
int CountEntries(const char *pszDir)
{
    int nCount = 0;
    if (DIR *pDir = opendir(pszDir)) {
        while (readdir(pDir)) {
            ++nCount;
        }
        closedir(pDir);
    }
    return nCount;
}

bool WaitFor(const std::function<bool()> &bDone, int nTimeoutMs)
{
    // Bounded by time, not by turns: a check that itself takes long (a trace
    // read while the trace grows) must not stretch the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitForSamples(CChannelRig &rig, size_t nCount, int nTimeoutMs)
{
    return WaitFor([&rig, nCount] { return rig.GetSampleCount() >= nCount; }, nTimeoutMs);
}

bool StepUntil(CChannelRig &rig, const std::function<bool()> &bDone, int nMaxPictures, uint64_t nPeriodUs)
{
    // bDone is checked before every step, so a condition that already holds steps no picture. A
    // failed step returns false at once.
    for (int i = 0; i < nMaxPictures && !bDone(); ++i) {
        if (!rig.StepPictures(1, nPeriodUs)) {
            return false;
        }
    }
    return bDone();
}

bool IsIdr(WORD FrameType)
{
    return (FrameType & MFX_FRAMETYPE_IDR) != 0;
}

CDeadline::CDeadline(unsigned nSeconds)
{
    struct sigaction action = {};
    action.sa_handler = OnDeadline;
    // The previous SIGALRM handler is kept in m_OldAction for the destructor to put back.
    sigaction(SIGALRM, &action, &m_OldAction);
    alarm(nSeconds);
}

CDeadline::~CDeadline()
{
    // The alarm is cancelled before the old handler is restored, so a pending alarm cannot reach
    // that handler.
    alarm(0);
    sigaction(SIGALRM, &m_OldAction, nullptr);
}

std::vector<TRACE_CALL> ReadTrace(const std::string &strPath)
{
    std::vector<TRACE_CALL> vecCalls;
    std::ifstream file(strPath);
    std::string strLine;
    while (std::getline(file, strLine)) {
        // The function name is the text before the first space. Any field missing from the line
        // stays 0 or false.
        TRACE_CALL call = {strLine.substr(0, strLine.find(' ')), 0, false, 0, 0, 0, 0, 0, 0};
        // Returns a pointer just past the key. For example, "bs=123/4096" gives nBsLength 123 and
        // nBsMax 4096.
        const auto Field = [&strLine](const char *pszName) -> const char * {
            const size_t nPos = strLine.find(pszName);
            return nPos == std::string::npos ? nullptr : strLine.c_str() + nPos + std::strlen(pszName);
        };
        if (const char *p = Field(" ctrl=")) {
            call.nCtrlFrameType = static_cast<unsigned>(std::strtoul(p, nullptr, 10));
        }
        if (const char *p = Field(" surface=0x")) {
            call.bSurface = true;
            if (const char *q = std::strstr(p, " pts=")) {
                call.nSurfacePts = std::strtoll(q + 5, nullptr, 10);
            }
        }
        if (const char *p = Field(" bs=")) {
            call.nBsLength = std::strtoull(p, nullptr, 10);
            if (const char *q = std::strchr(p, '/')) {
                call.nBsMax = std::strtoull(q + 1, nullptr, 10);
            }
            if (const char *q = std::strstr(p, " pts=")) {
                call.nBsPts = std::strtoll(q + 5, nullptr, 10);
            }
            if (const char *q = std::strstr(p, " type=")) {
                call.nBsFrameType = static_cast<unsigned>(std::strtoul(q + 6, nullptr, 10));
            }
        }
        if (const char *p = Field(" sts=")) {
            call.nSts = static_cast<int>(std::strtol(p, nullptr, 10));
        }
        vecCalls.push_back(call);
    }
    return vecCalls;
}

// Returns the pts and control frame type of the first surface given to the encoder after the first
// call of pszFunction with status nSts, or -1. bSeen is set after the test, so the marking call
// itself never matches.
long long FirstPictureAfter(const std::vector<TRACE_CALL> &vecCalls, const char *pszFunction, int nSts,
                            unsigned *pnCtrlFrameType)
{
    bool bSeen = false;
    for (const TRACE_CALL &call : vecCalls) {
        if (bSeen && call.strFunction == "MFXVideoENCODE_EncodeFrameAsync" && call.bSurface) {
            *pnCtrlFrameType = call.nCtrlFrameType;
            return call.nSurfacePts;
        }
        bSeen = bSeen || (call.strFunction == pszFunction && call.nSts == nSts);
    }
    return -1;
}

long long FirstFrameAfter(const std::vector<TRACE_CALL> &vecCalls, const char *pszFunction, int nSts,
                          unsigned *pnFrameType)
{
    // The same scan as FirstPictureAfter, but for the first non-empty bitstream that
    // EncodeFrameAsync returned with MFX_ERR_NONE.
    bool bSeen = false;
    for (const TRACE_CALL &call : vecCalls) {
        if (bSeen && call.strFunction == "MFXVideoENCODE_EncodeFrameAsync" && call.nSts == MFX_ERR_NONE &&
            call.nBsLength > 0) {
            *pnFrameType = call.nBsFrameType;
            return call.nBsPts;
        }
        bSeen = bSeen || (call.strFunction == pszFunction && call.nSts == nSts);
    }
    return -1;
}

void CChannelTest::SetUp()
{
    MfxFaultClear();
    // The process id in the name keeps test processes running side by side from sharing files.
    m_strEs = std::string(KORVANE_BINARY_DIR) + "/pipeline_test_" + std::to_string(getpid()) + ".es";
    m_strTrace = m_strEs + ".trace";
}

void CChannelTest::TearDown()
{
    MfxFaultClear();
    MfxTraceSetFile(nullptr);
    std::remove(m_strEs.c_str());
    std::remove(m_strTrace.c_str());
}
