#include "foundation/directory_lock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Pause between two tries while another holder has the lock.
const long LOCK_RETRY_NS = 2000000;

long long MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CDirectoryLock::CDirectoryLock(const QByteArray &abyDirectory, const char *pszLockName, int nWaitMs)
    : m_nFd(-1)
    , m_nError(0)
{
    const QByteArray abyLock = abyDirectory + '/' + pszLockName;
    // Not inherited by a program started from here (the restart), and never
    // through a symbolic link or onto a directory.
    const int fd = open(abyLock.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_nError = errno;
        return;
    }
    const long long llDeadline = MonotonicMs() + nWaitMs;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || MonotonicMs() >= llDeadline) {
            m_nError = errno == EINTR ? EWOULDBLOCK : errno;
            close(fd);
            return;
        }
        const struct timespec pause = {0, LOCK_RETRY_NS};
        nanosleep(&pause, nullptr);
    }
    m_nFd = fd;
}

CDirectoryLock::~CDirectoryLock()
{
    // Closing the only descriptor of the open file gives the lock back.
    if (m_nFd >= 0)
        close(m_nFd);
}
