#include "foundation/shared_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const mode_t SHARED_LOCK_FILE_MODE = 0644;
const int SHARED_LOCK_OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Opens the lock file, making it when missing; -errno on failure. Not
// inherited by a program started from here (the restart).
int OpenSharedLockFile(const QByteArray &abyPath)
{
    int fd = -1;
    // Another copy may make or open the file between the two tries; the
    // loop ends once either of them gets it.
    while (fd < 0) {
        fd = open(abyPath.constData(), SHARED_LOCK_OPEN_FLAGS);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = open(abyPath.constData(), SHARED_LOCK_OPEN_FLAGS | O_CREAT | O_EXCL, SHARED_LOCK_FILE_MODE);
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
    struct stat st;
    int nError = 0;
    if (fstat(fd, &st) != 0)
        nError = errno;
    else if (!S_ISREG(st.st_mode))
        nError = EPERM;
    if (0 == nError)
        return fd;
    close(fd);
    return -nError;
}

} // namespace

CSharedLock::CSharedLock(const QByteArray &abyPath)
    : m_abyPath(abyPath)
    , m_nFd(-1)
    , m_nError(0)
{
    const int fd = OpenSharedLockFile(m_abyPath);
    if (fd < 0) {
        m_nError = -fd;
        return;
    }
    int nResult;
    do
        nResult = flock(fd, LOCK_EX | LOCK_NB);
    while (nResult != 0 && EINTR == errno);
    if (nResult != 0) {
        m_nError = errno;
        close(fd);
        return;
    }
    m_nFd = fd;
}

CSharedLock::~CSharedLock()
{
    // Closing the only descriptor of the open file gives the lock back.
    if (m_nFd >= 0)
        close(m_nFd);
}

QString CSharedLock::GetErrorText() const
{
    const QString strPath = QFile::decodeName(m_abyPath);
    switch (m_nError) {
    case 0:
        return QString();
    case EWOULDBLOCK:
        return QStringLiteral("%1 is held by another program").arg(strPath);
    case EPERM:
        return QStringLiteral("%1 is not a regular file").arg(strPath);
    default:
        return QStringLiteral("%1: %2").arg(strPath, QString::fromLocal8Bit(strerror(m_nError)));
    }
}
