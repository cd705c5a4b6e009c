// korvane_window_bench [--seconds N]: the main window, shown, started by auto
// start with eight channels sending UDP at quality MOBILE on the simulated
// card and the software media runtime. Over N seconds (60 by default) it
// reads the CPU time of the window's own threads (the GUI thread, the sixteen
// capture polling threads and the hardware status thread; the encoders are
// the channels', not the window's), then over another N seconds the longest
// gap between two turns of the GUI thread's event loop, seen by a 1 ms timer,
// with the GUI thread's time on a CPU within it. Runs on the platform
// QT_QPA_PLATFORM names (offscreen when unset; under Xvfb with xcb the
// window's OpenGL painting is part of it).
#include "window_rig.h"

#include "foundation/values.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class CBenchWindow : public CWindowProbe
{
public:
    // The window's own threads now running.
    std::vector<pthread_t> OwnThreads() const
    {
        std::vector<pthread_t> threads(m_VecGetDataThread.begin(), m_VecGetDataThread.end());
        threads.push_back(m_HardStatusThread);
        return threads;
    }
};

int64_t ThreadCpuNs(pthread_t thread)
{
    clockid_t clock;
    struct timespec now;
    if (0 != pthread_getcpuclockid(thread, &clock) || 0 != clock_gettime(clock, &now))
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Drains the channels' UDP streams.
class CUdpSink
{
public:
    CUdpSink() : m_nSocket(socket(AF_INET, SOCK_DGRAM, 0)), m_nPort(0), m_bStop(false)
    {
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(address);
        if (0 == bind(m_nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) &&
            0 == getsockname(m_nSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
            m_nPort = ntohs(address.sin_port);
        m_Thread = std::thread([this] {
            char abyDatagram[65536];
            while (!m_bStop) {
                struct pollfd pollFd = {m_nSocket, POLLIN, 0};
                if (poll(&pollFd, 1, 50) > 0)
                    (void)recv(m_nSocket, abyDatagram, sizeof(abyDatagram), 0);
            }
        });
    }
    ~CUdpSink()
    {
        m_bStop = true;
        m_Thread.join();
        close(m_nSocket);
    }
    unsigned int Port() const { return m_nPort; }

private:
    int m_nSocket;
    unsigned int m_nPort;
    std::atomic<bool> m_bStop;
    std::thread m_Thread;
};

void RunEventLoopFor(int nMs)
{
    QEventLoop loop;
    QTimer::singleShot(nMs, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    int nSeconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (0 == std::strcmp(argv[i], "--seconds"))
            nSeconds = std::atoi(argv[i + 1]);
    }
    if (nSeconds <= 0) {
        std::fprintf(stderr, "usage: korvane_window_bench [--seconds N]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CUdpSink sink;
    CWindowRig rig;
    if (!rig.Open() || !rig.EditGlobal([](GLOBAL_SETTING_INFO &info) { info.bAutoStart = true; })) {
        std::fprintf(stderr, "the scratch run directory could not be made\n");
        return 1;
    }
    for (int nChannel = 1; nChannel <= VIDEO_DEVICE_NUM; ++nChannel) {
        rig.EditChannel(nChannel, [&](CHANNEL_SETTING_INFO &info) {
            info.bUdpOrRtpEnable = true;
            info.bUdpOrRtpAddr = true;
            info.strUdpOrRtpIp = "127.0.0.1";
            info.nUdpOrRtpPort = sink.Port();
        });
    }

    int nResult = 0;
    {
        CBenchWindow window;
        window.Show();
        QElapsedTimer startTimer;
        startTimer.start();
        const bool bRunning = WaitUntil(
            [&] {
                for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
                    if (0 == window.m_ChannelProcessVec[i].GetEncodedFrameCount())
                        return false;
                }
                return true;
            },
            120000);
        if (!bRunning) {
            std::fprintf(stderr, "the eight channels did not all start\n");
            nResult = 1;
        } else {
            std::printf("eight channels encoding %.1f s after the window was shown\n", startTimer.elapsed() / 1000.0);

            // The CPU share of the window's own threads.
            const std::vector<pthread_t> threads = window.OwnThreads();
            const pthread_t guiThread = pthread_self();
            auto fnCpuNs = [&] {
                int64_t llNs = ThreadCpuNs(guiThread);
                for (pthread_t thread : threads)
                    llNs += ThreadCpuNs(thread);
                return llNs;
            };
            const int64_t llGuiBefore = ThreadCpuNs(guiThread);
            const int64_t llCpuBefore = fnCpuNs();
            QElapsedTimer wall;
            wall.start();
            RunEventLoopFor(nSeconds * 1000);
            const double dWallNs = static_cast<double>(wall.nsecsElapsed());
            const double dGuiShare = 100.0 * static_cast<double>(ThreadCpuNs(guiThread) - llGuiBefore) / dWallNs;
            const double dOwnShare = 100.0 * static_cast<double>(fnCpuNs() - llCpuBefore) / dWallNs;

            // The longest gap between two turns of the event loop, and how
            // much of it the GUI thread spent on a CPU (the rest it waited:
            // for a lock, or for a CPU on a loaded machine).
            QElapsedTimer turn;
            qint64 llLongestNs = 0;
            int64_t llLongestCpuNs = 0;
            int64_t llLongestBusyNs = 0;
            int64_t llTurnCpuNs = 0;
            qint64 llTurns = 0;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            QObject::connect(&probe, &QTimer::timeout, [&] {
                const qint64 llGapNs = turn.nsecsElapsed();
                const int64_t llCpuNs = ThreadCpuNs(guiThread);
                if (llTurns++ > 0) {
                    if (llGapNs > llLongestNs) {
                        llLongestNs = llGapNs;
                        llLongestCpuNs = llCpuNs - llTurnCpuNs;
                    }
                    llLongestBusyNs = std::max(llLongestBusyNs, llCpuNs - llTurnCpuNs);
                }
                turn.restart();
                llTurnCpuNs = llCpuNs;
            });
            probe.start(1);
            turn.start();
            RunEventLoopFor(nSeconds * 1000);
            probe.stop();

            std::printf("window's own threads: %.2f %% of one CPU (GUI thread %.2f %%) over %d s\n", dOwnShare,
                        dGuiShare, nSeconds);
            std::printf("longest gap between event-loop turns: %.1f ms (%.1f ms of it on a CPU) over %d s (%lld turns "
                        "of a 1 ms timer); longest time on a CPU between two turns: %.1f ms\n",
                        static_cast<double>(llLongestNs) / 1e6, static_cast<double>(llLongestCpuNs) / 1e6, nSeconds,
                        static_cast<long long>(llTurns), static_cast<double>(llLongestBusyNs) / 1e6);
        }
        QElapsedTimer quitTimer;
        quitTimer.start();
        window.QuitProcessMenu();
        std::printf("quit sequence with every channel running: %.0f ms\n", quitTimer.nsecsElapsed() / 1e6);
    }
    rig.Close();
    return nResult;
}
