#include "ffmpeg_peer.h"

#include "process_status.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

std::vector<std::string> X264PeerArgs(const X264_PEER &peer)
{
    std::string strParams = "keyint=" + std::to_string(peer.nGopPicSize) +
                            ":min-keyint=" + std::to_string(peer.nGopPicSize / 2 + 1) +
                            ":scenecut=0:open-gop=0:bframes=" + std::to_string(peer.nGopRefDist - 1) +
                            ":b-adapt=0:b-pyramid=none:nal-hrd=cbr:filler=1:cabac=1:8x8dct=1"
                            // constant rate has no look-ahead in the runtime
                            ":rc-lookahead=0:mbtree=0";
    if (peer.nRefFrames > 0)
        strParams += ":ref=" + std::to_string(peer.nRefFrames);
    if (peer.nThreads > 0)
        strParams += ":threads=" + std::to_string(peer.nThreads) + ":sliced-threads=" + (peer.nThreads > 1 ? "1" : "0");
    const std::string strKbps = std::to_string(peer.nKbps) + "k";
    return {"-c:v",    "libx264",       "-preset",    peer.pszPreset, "-profile:v", "high",
            "-b:v",    strKbps,         "-maxrate",   strKbps,        "-bufsize",   std::to_string(peer.nBufferKbit) + "k",
            "-x264-params", strParams};
}

namespace {

// Watches a child's peak resident memory (VmHWM) while it runs. Only once it
// runs ffmpeg: before its exec the child is a copy of this process, whose
// memory its rusage would count as the child's.
class CPeakWatch
{
public:
    explicit CPeakWatch(pid_t pid) : m_Thread([this, pid] { Watch(pid); }) {}
    ~CPeakWatch() { Finish(); }
    CPeakWatch(const CPeakWatch &) = delete;
    CPeakWatch &operator=(const CPeakWatch &) = delete;

    // Once the child has ended: the last peak read.
    long long Finish()
    {
        m_bStop.store(true);
        if (m_Thread.joinable())
            m_Thread.join();
        return m_llPeakKb.load();
    }

private:
    void Watch(pid_t pid)
    {
        const std::string strDir = "/proc/" + std::to_string(pid) + "/";
        while (!m_bStop.load()) {
            std::ifstream comm(strDir + "comm");
            std::string strName;
            if (std::getline(comm, strName) && strName == "ffmpeg")
                m_llPeakKb.store(std::max(m_llPeakKb.load(), StatusKb("VmHWM", strDir + "status")));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<long long> m_llPeakKb{0};
    std::thread m_Thread;
};

} // namespace

double RusageCpuSeconds(const rusage &usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool RunFfmpeg(const std::vector<std::string> &vecArgs, const std::function<bool(int nFd)> &fnFeed, double *pdCpu,
               long long *pllPeakKb)
{
    std::vector<char *> vecArgv;
    static char s_szName[] = "ffmpeg";
    vecArgv.push_back(s_szName);
    for (const std::string &strArg : vecArgs)
        vecArgv.push_back(const_cast<char *>(strArg.c_str()));
    vecArgv.push_back(nullptr);
    int anPipe[2] = {-1, -1};
    // Close-on-exec: peers started together must not keep each other's
    // input open (the child's dup2 clears it on its standard input).
    if (fnFeed && pipe2(anPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        if (fnFeed) {
            dup2(anPipe[0], STDIN_FILENO);
            close(anPipe[0]);
            close(anPipe[1]);
        }
        // ffmpeg runs with the system's setting for huge pages, as a user
        // starts it, whatever the benchmark chose for its own channels.
        prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
        execvp("ffmpeg", vecArgv.data());
        _exit(127);
    }
    std::unique_ptr<CPeakWatch> pWatch;
    if (pid > 0 && nullptr != pllPeakKb)
        pWatch.reset(new CPeakWatch(pid));
    bool bFed = true;
    if (fnFeed) {
        close(anPipe[0]);
        if (pid > 0) {
            // A child that ends early must not take this process down.
            struct sigaction ignore = {}, previous = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &previous);
            bFed = fnFeed(anPipe[1]);
            sigaction(SIGPIPE, &previous, nullptr);
        }
        close(anPipe[1]);
    }
    if (pid < 0)
        return false;
    int nStatus = 0;
    rusage usage = {};
    const bool bEnded = wait4(pid, &nStatus, 0, &usage) == pid;
    if (pWatch)
        *pllPeakKb = pWatch->Finish();
    if (!bEnded || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return false;
    *pdCpu = RusageCpuSeconds(usage);
    return bFed;
}
