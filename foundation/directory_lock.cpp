#include "foundation/directory_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Pause between two tries while another holder has the lock.
const long LOCK_RETRY_NS = 2000000;
const mode_t LOCK_FILE_MODE = 0600;
const mode_t SHARED_LOCK_FILE_MODE = 0644;

long long MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// fd when it is a regular file, with LOCK_OWN_USER this user's own and made
// 0600; else closed, and -errno (EPERM for a file refused).
int KeepLockFile(int fd, LOCK_USERS eUsers)
{
    struct stat st;
    int nError = 0;
    if (fstat(fd, &st) != 0)
        nError = errno;
    else if (!S_ISREG(st.st_mode) || (LOCK_OWN_USER == eUsers && st.st_uid != geteuid()))
        nError = EPERM;
    else if (LOCK_OWN_USER == eUsers && (st.st_mode & 07777) != LOCK_FILE_MODE && fchmod(fd, LOCK_FILE_MODE) != 0)
        nError = errno;
    if (0 == nError)
        return fd;
    close(fd);
    return -nError;
}

// Opens (or makes) the lock file; -errno on failure. Not inherited by a
// program started from here (the restart), never through a symbolic link,
// and without waiting on a pipe or device that holds the name.
int OpenLockFile(const QByteArray &abyPath)
{
    const int fd =
        open(abyPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, LOCK_FILE_MODE);
    if (fd < 0)
        return errno == ELOOP || errno == EISDIR ? -EPERM : -errno;
    return KeepLockFile(fd, LOCK_OWN_USER);
}

// Opens (or makes) a lock file every user can open; -errno on failure. Not
// inherited by a program started from here either.
int OpenSharedLockFile(const QByteArray &abyPath)
{
    const int nFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    // Another copy may make or open the file between the two tries; the
    // loop ends once either of them gets it.
    while (fd < 0) {
        fd = open(abyPath.constData(), nFlags);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = open(abyPath.constData(), nFlags | O_CREAT | O_EXCL, SHARED_LOCK_FILE_MODE);
        if (fd >= 0 && fchmod(fd, SHARED_LOCK_FILE_MODE) != 0) {
            const int nError = errno;
            close(fd);
            return -nError;
        }
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno == ELOOP ? -EPERM : -errno;
    return KeepLockFile(fd, LOCK_EVERY_USER);
}

// Opens a regular file that is there already, for reading; -errno on
// failure. Not inherited by a program started from here either.
int OpenExistingLockFile(const QByteArray &abyPath)
{
    const int fd = open(abyPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -errno;
    return KeepLockFile(fd, LOCK_EXISTING_FILE);
}

int OpenLockFileFor(const QByteArray &abyPath, LOCK_USERS eUsers)
{
    switch (eUsers) {
    case LOCK_EVERY_USER:
        return OpenSharedLockFile(abyPath);
    case LOCK_EXISTING_FILE:
        return OpenExistingLockFile(abyPath);
    default:
        return OpenLockFile(abyPath);
    }
}

} // namespace

CDirectoryLock::CDirectoryLock(const QByteArray &abyDirectory, const char *pszLockName, int nWaitMs,
                               LOCK_USERS eUsers)
    : m_abyPath(abyDirectory + '/' + pszLockName)
    , m_eUsers(eUsers)
    , m_nFd(-1)
    , m_nError(0)
{
    const int fd = OpenLockFileFor(m_abyPath, eUsers);
    if (fd < 0) {
        m_nError = -fd;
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

QString CDirectoryLock::GetErrorText() const
{
    const QString strPath = QFile::decodeName(m_abyPath);
    switch (m_nError) {
    case 0:
        return QString();
    case EWOULDBLOCK:
        return QStringLiteral("%1 is held by another program").arg(strPath);
    case EPERM:
        if (LOCK_OWN_USER != m_eUsers)
            return QStringLiteral("%1 is not a regular file").arg(strPath);
        return QStringLiteral("%1 is not a file of this user's own").arg(strPath);
    default:
        return QStringLiteral("%1: %2").arg(strPath, QString::fromLocal8Bit(strerror(m_nError)));
    }
}
