/*
 * Start-up and exit helpers. They enter the executable's directory, install a SIGINT handler that
 * stops the first card's interrupts and exits, and turn the event loop's value into an exit
 * status, relaunching the program for the restart value.
 */
#include "app/program_entry.h"

#include "app/global.h"
#include "capture/video_capture_device.h"
#include "foundation/diag.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Longest executable path taken; one byte more is read to see a longer one.
const size_t MAX_EXE_PATH = 255;

void SleepMs(long lMs)
{
    // The delay is split into seconds and nanoseconds, so 1500 ms becomes {1, 500000000}.
    struct timespec delay = {lMs / 1000, (lMs % 1000) * 1000000L};
    // When nanosleep is interrupted by a signal, it resumes with the remaining time it wrote back.
    while (-1 == nanosleep(&delay, &delay) && EINTR == errno) {
    }
}

} // namespace

bool EnterExecutableDirectory()
{
    char szPath[MAX_EXE_PATH + 2] = {};
    // readlink adds no terminator; the buffer is zeroed with room to spare. A result of 256 bytes
    // means the path was longer than the limit and is rejected.
    const ssize_t nLength = readlink("/proc/self/exe", szPath, MAX_EXE_PATH + 1);
    if (nLength <= 0 || static_cast<size_t>(nLength) > MAX_EXE_PATH)
        return false;

    char *pSlash = std::strrchr(szPath, '/');
    if (nullptr == pSlash)
        return false;
    // For an executable directly under "/", the slash is kept so that the path stays "/" instead
    // of becoming empty.
    if (pSlash == szPath)
        pSlash[1] = '\0'; // the root directory
    else
        *pSlash = '\0';
    DIAG_PRINTF("Current absolute path is: %s\n", szPath);
    return 0 == chdir(szPath);
}

void ExitHandle(int sig)
{
    if (SIGINT != sig)
        return;
#if DIAG_ENABLED
    static const char s_szLine[] = "Program quits abnormally.\n";
    if (write(STDOUT_FILENO, s_szLine, sizeof(s_szLine) - 1) < 0) {
        // Nothing more can be done about a lost line here.
    }
#endif
    // Card interrupts off; the control request neither allocates nor locks.
    CVideoCaptureDevice *pVideoCaptureDevice = g_pVideoCaptureDeviceVec[0];
    if (nullptr != pVideoCaptureDevice)
        pVideoCaptureDevice->StopMSI();
    SleepMs(20);
    _exit(EXIT_ABNORMAL);
}

bool InstallExitHandle()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = ExitHandle;
    sigemptyset(&action.sa_mask);
    return 0 == sigaction(SIGINT, &action, nullptr);
}

int FinishMain(int nResult, const QString &strProgram)
{
    if (RESTART_REQUEST != nResult) {
        DIAG_PRINTF("quit main done %d\n", nResult);
        return nResult;
    }
    // The restarted copy is started detached, so it keeps running after this process returns.
    SleepMs(1);
    if (!QProcess::startDetached(strProgram, QStringList())) {
        std::fprintf(stderr, "Restart failed: cannot start %s\n", qPrintable(strProgram));
        return EXIT_RESTART_FAILED;
    }
    DIAG_PRINTF("quit main done 773\n");
    return 0;
}
