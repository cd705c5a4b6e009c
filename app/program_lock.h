// One program per run directory and per capture card. Two copies in one run
// directory would each save their whole memory over the other's saved
// changes, and two on one card would fight over its devices; the second
// copy therefore refuses to start. Both locks are held from Take() until
// Release() or the end of the process.
//
//   run directory   config/.program.lock, which only the program's own user
//                   can take (see CDirectoryLock)
//   card            a lock that the copies of every user honour, so that it
//                   follows the card whoever starts the program and from
//                   wherever: for the real card a lock file named after the
//                   device number of /dev/video0, in the directory every
//                   user and every service of the machine shares for lock
//                   files (/run/lock; /tmp where there is none;
//                   LOCK_EVERY_USER); for the simulated card its control
//                   file itself (LOCK_EXISTING_FILE), which leaves no file
//                   behind
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class CDirectoryLock;

#define PROGRAM_LOCK_NAME ".program.lock"

class CProgramLock
{
public:
    CProgramLock();
    ~CProgramLock();
    CProgramLock(const CProgramLock &) = delete;
    CProgramLock &operator=(const CProgramLock &) = delete;

    // Takes both locks in the working directory (the run directory). Empty
    // when this copy may run; otherwise why it may not, for the operator, and
    // nothing is held. A run directory lock that cannot be made at all (a
    // read-only run directory) does not stop the start, and without a card
    // there is no card lock; a card whose lock cannot be taken does: the
    // copy cannot tell whether another one uses it.
    QString Take();
    // Gives both back (before the restart starts the new copy).
    void Release();

    // The card's lock file (the simulated card's: its control file), empty
    // when there is no card (no /dev/video0, the simulated card without a
    // control file or before it is made); when the card is there but cannot
    // be examined, also empty, with why in *pstrFault. Exposed for the tests.
    static QByteArray CardLockPath(QString *pstrFault = nullptr);

private:
    std::unique_ptr<CDirectoryLock> m_pRunDirectoryLock;
    std::unique_ptr<CDirectoryLock> m_pCardLock;
};
