#include "app/program_lock.h"

#include "foundation/directory_lock.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char RUN_DIRECTORY_LOCK_DIR[] = "config";
const char REAL_CARD_NODE[] = "/dev/video0";

// Whether strDir is a directory of this user's own that nobody else may
// enter, made so when it does not exist yet.
bool IsPrivateDirectory(const QByteArray &abyDir)
{
    if (mkdir(abyDir.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(abyDir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           0 == (st.st_mode & 077);
}

// Refused outright: another copy holds the lock, or the lock file is not
// this user's own (whoever owns it could hold it). Other failures (nothing
// can be made there) leave the start alone.
bool RefusesStart(const CDirectoryLock &lock)
{
    return EWOULDBLOCK == lock.GetError() || EPERM == lock.GetError();
}

} // namespace

CProgramLock::CProgramLock() = default;

CProgramLock::~CProgramLock() = default;

QByteArray CProgramLock::PrivateRuntimeDirectory()
{
    const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (nullptr != pszRuntime && '/' == pszRuntime[0]) {
        struct stat st;
        const QByteArray abyRuntime(pszRuntime);
        if (lstat(pszRuntime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            0 == (st.st_mode & 077) && IsPrivateDirectory(abyRuntime + "/korvane"))
            return abyRuntime + "/korvane";
    }
    const QByteArray abyTmp = "/tmp/korvane-" + QByteArray::number(static_cast<qulonglong>(geteuid()));
    return IsPrivateDirectory(abyTmp) ? abyTmp : QByteArray();
}

QByteArray CProgramLock::CardLockName()
{
    struct stat st;
    const char *pszCard = std::getenv("KORVANE_CARD");
    if (nullptr != pszCard && 0 == std::strcmp(pszCard, "sim")) {
        const char *pszControl = std::getenv("KORVANE_CARD_CONTROL");
        if (nullptr == pszControl || stat(pszControl, &st) != 0)
            return QByteArray();
        return "card-sim-" + QByteArray::number(static_cast<qulonglong>(st.st_dev)) + '-' +
               QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ".lock";
    }
    if (stat(REAL_CARD_NODE, &st) != 0 || !S_ISCHR(st.st_mode))
        return QByteArray();
    return "card-" + QByteArray::number(major(st.st_rdev)) + '-' + QByteArray::number(minor(st.st_rdev)) + ".lock";
}

QString CProgramLock::Take()
{
    Release();
    auto pRunDirectoryLock = std::make_unique<CDirectoryLock>(RUN_DIRECTORY_LOCK_DIR, PROGRAM_LOCK_NAME, 0);
    if (RefusesStart(*pRunDirectoryLock)) {
        if (EWOULDBLOCK == pRunDirectoryLock->GetError())
            return QStringLiteral("another copy of the program runs in %1").arg(QDir::currentPath());
        return pRunDirectoryLock->GetErrorText();
    }

    std::unique_ptr<CDirectoryLock> pCardLock;
    const QByteArray abyCard = CardLockName();
    const QByteArray abyDir = abyCard.isEmpty() ? QByteArray() : PrivateRuntimeDirectory();
    if (!abyDir.isEmpty()) {
        pCardLock = std::make_unique<CDirectoryLock>(abyDir, abyCard.constData(), 0);
        if (RefusesStart(*pCardLock)) {
            if (EWOULDBLOCK == pCardLock->GetError())
                return QStringLiteral("another copy of the program uses this capture card");
            return pCardLock->GetErrorText();
        }
    }
    m_pRunDirectoryLock = std::move(pRunDirectoryLock);
    m_pCardLock = std::move(pCardLock);
    return QString();
}

void CProgramLock::Release()
{
    m_pCardLock.reset();
    m_pRunDirectoryLock.reset();
}
