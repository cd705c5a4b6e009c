#include "app/program_lock.h"

#include "foundation/directory_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const char RUN_DIRECTORY_LOCK_DIR[] = "config";
const char REAL_CARD_NODE[] = "/dev/video0";
// Where the card's lock lives: the same directory for every user, every
// session and every service (a service's private /tmp does not hide it);
// the fallback only on a machine that has no such directory at all.
const char SHARED_LOCK_DIR[] = "/run/lock";
const char SHARED_LOCK_FALLBACK_DIR[] = "/tmp";
const char CARD_LOCK_PREFIX[] = "korvane-card-";

// The run directory's lock refuses the start outright when another copy
// holds it, or when its file is not this user's own (whoever owns it could
// hold it). Other failures (nothing can be made there) leave the start alone.
bool RefusesStart(const CDirectoryLock &lock)
{
    return EWOULDBLOCK == lock.GetError() || EPERM == lock.GetError();
}

QString CardFault(const QString &strWhy)
{
    return QStringLiteral("the capture card cannot be locked: %1").arg(strWhy);
}

QByteArray SharedLockDirectory()
{
    struct stat st;
    return stat(SHARED_LOCK_DIR, &st) == 0 && S_ISDIR(st.st_mode) ? SHARED_LOCK_DIR : SHARED_LOCK_FALLBACK_DIR;
}

// The card's lock file name, after the card alone (see CardLockPath).
QByteArray CardLockName(QString *pstrFault)
{
    struct stat st;
    const char *pszCard = std::getenv("KORVANE_CARD");
    const bool bSimulated = nullptr != pszCard && 0 == std::strcmp(pszCard, "sim");
    const char *pszIdentity = bSimulated ? std::getenv("KORVANE_CARD_CONTROL") : REAL_CARD_NODE;
    if (nullptr == pszIdentity || '\0' == pszIdentity[0])
        return QByteArray();
    if (stat(pszIdentity, &st) != 0) {
        // A card that is there but hidden from this user may be another
        // copy's: not knowing, this one does not start.
        if (ENOENT != errno && ENOTDIR != errno && nullptr != pstrFault)
            *pstrFault = CardFault(QStringLiteral("%1: %2").arg(QFile::decodeName(pszIdentity),
                                                               QString::fromLocal8Bit(strerror(errno))));
        return QByteArray();
    }
    QByteArray abyName;
    if (bSimulated)
        abyName = "sim-" + QByteArray::number(static_cast<qulonglong>(st.st_dev)) + '-' +
                  QByteArray::number(static_cast<qulonglong>(st.st_ino));
    else if (S_ISCHR(st.st_mode))
        abyName = QByteArray::number(major(st.st_rdev)) + '-' + QByteArray::number(minor(st.st_rdev));
    else
        return QByteArray();
    return CARD_LOCK_PREFIX + abyName + ".lock";
}

} // namespace

CProgramLock::CProgramLock() = default;

CProgramLock::~CProgramLock() = default;

QByteArray CProgramLock::CardLockPath(QString *pstrFault)
{
    const QByteArray abyName = CardLockName(pstrFault);
    return abyName.isEmpty() ? QByteArray() : SharedLockDirectory() + '/' + abyName;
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
    QString strCardFault;
    const QByteArray abyCard = CardLockName(&strCardFault);
    if (!strCardFault.isEmpty())
        return strCardFault;
    if (!abyCard.isEmpty()) {
        pCardLock = std::make_unique<CDirectoryLock>(SharedLockDirectory(), abyCard.constData(), 0, LOCK_EVERY_USER);
        if (EWOULDBLOCK == pCardLock->GetError())
            return QStringLiteral("another copy of the program uses this capture card");
        if (!pCardLock->IsHeld())
            return CardFault(pCardLock->GetErrorText());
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
