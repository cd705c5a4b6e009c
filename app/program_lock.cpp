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

// Where the card's lock is taken: a directory, the lock file in it, and who
// takes turns through it. An empty name when there is no card.
typedef struct tagCardLockPlace {
    QByteArray abyDirectory;
    QByteArray abyName;
    LOCK_USERS eUsers = LOCK_EVERY_USER;
} CARD_LOCK_PLACE;

// The card's lock (see CardLockPath): the real card's is a file named after
// its device number in the shared lock directory; the simulated card's is
// its control file itself, so that the test runs, each with a control file
// of its own, leave no lock file behind.
CARD_LOCK_PLACE CardLockPlace(QString *pstrFault)
{
    CARD_LOCK_PLACE place;
    struct stat st;
    const char *pszCard = std::getenv("KORVANE_CARD");
    const bool bSimulated = nullptr != pszCard && 0 == std::strcmp(pszCard, "sim");
    const char *pszIdentity = bSimulated ? std::getenv("KORVANE_CARD_CONTROL") : REAL_CARD_NODE;
    if (nullptr == pszIdentity || '\0' == pszIdentity[0])
        return place;
    if (stat(pszIdentity, &st) != 0) {
        // A card that is there but hidden from this user may be another
        // copy's: not knowing, this one does not start.
        if (ENOENT != errno && ENOTDIR != errno && nullptr != pstrFault)
            *pstrFault = CardFault(QStringLiteral("%1: %2").arg(QFile::decodeName(pszIdentity),
                                                               QString::fromLocal8Bit(strerror(errno))));
        return place;
    }
    if (bSimulated) {
        const QByteArray abyControl(pszIdentity);
        const int nSlash = abyControl.lastIndexOf('/');
        place.abyDirectory = nSlash < 0 ? QByteArray(".") : abyControl.left(nSlash);
        place.abyName = abyControl.mid(nSlash + 1);
        place.eUsers = LOCK_EXISTING_FILE;
    } else if (S_ISCHR(st.st_mode)) {
        place.abyDirectory = SharedLockDirectory();
        place.abyName = CARD_LOCK_PREFIX + QByteArray::number(major(st.st_rdev)) + '-' +
                        QByteArray::number(minor(st.st_rdev)) + ".lock";
    }
    return place;
}

} // namespace

CProgramLock::CProgramLock() = default;

CProgramLock::~CProgramLock() = default;

QByteArray CProgramLock::CardLockPath(QString *pstrFault)
{
    const CARD_LOCK_PLACE place = CardLockPlace(pstrFault);
    return place.abyName.isEmpty() ? QByteArray() : place.abyDirectory + '/' + place.abyName;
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
    const CARD_LOCK_PLACE card = CardLockPlace(&strCardFault);
    if (!strCardFault.isEmpty())
        return strCardFault;
    if (!card.abyName.isEmpty()) {
        pCardLock = std::make_unique<CDirectoryLock>(card.abyDirectory, card.abyName.constData(), 0, card.eUsers);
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
