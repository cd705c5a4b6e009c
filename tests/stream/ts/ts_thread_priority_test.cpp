// The packetising thread, which writes the clock-driven PCRs, runs with a
// higher weight than the encoders' threads where the system allows it, so a
// burst of encoding on every core does not stretch the PCR interval.
#include "foundation/thread_priority.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The nice values of this process's threads called strName.
std::vector<int> NiceOfThreadsNamed(const std::string &strName)
{
    std::vector<int> vecNice;
    DIR *pDir = opendir("/proc/self/task");
    if (!pDir) {
        return vecNice;
    }
    while (const dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string strComm;
        if (!std::getline(comm, strComm) || strComm != strName) {
            continue;
        }
        errno = 0;
        const int nNice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(pEntry->d_name)));
        if (errno == 0) {
            vecNice.push_back(nNice);
        }
    }
    closedir(pDir);
    return vecNice;
}

// Whether this process may raise a thread's weight (root, CAP_SYS_NICE or
// room under RLIMIT_NICE); tried on a thread of its own.
bool MayRaise()
{
    bool bRaised = false;
    std::thread probe([&bRaised] { bRaised = RaiseTimingThread(); });
    probe.join();
    return bRaised;
}

TEST(TSThreadPriority, ThePacketisingThreadRunsAboveTheEncoders)
{
    CGlobalSettingsScope settings(true);
    unsigned int nPort = 0;
    const int nReceiver = OpenUdpReceiver(&nPort);
    ASSERT_GE(nReceiver, 0);
    std::unique_ptr<CTSEncapsulator> pEnc = NewEncapsulator(H264);
    pEnc->SetServerIP("127.0.0.1");
    pEnc->SetServerPort(nPort);
    pEnc->SetOutType(UDP);
    ASSERT_EQ(0, pEnc->Initialize());
    const int nOwnNice = getpriority(PRIO_PROCESS, 0);
    const int nExpected = MayRaise() ? TIMING_THREAD_NICE : nOwnNice;
    // The thread raises itself as it starts.
    std::vector<int> vecNice;
    for (int i = 0; i < 2000; ++i) {
        vecNice = NiceOfThreadsNamed(CTSEncapsulator::PACKETISE_THREAD_NAME);
        if (vecNice.size() == 1 && vecNice[0] == nExpected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pEnc->Close();
    close(nReceiver);
    ASSERT_EQ(1u, vecNice.size()) << "one packetising thread";
    EXPECT_EQ(nExpected, vecNice[0]);
    EXPECT_EQ(nOwnNice, getpriority(PRIO_PROCESS, 0)) << "the other threads keep their weight";
}

} // namespace
