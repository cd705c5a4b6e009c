// One program per run directory and per capture card. Two copies in one run
// directory would each save their whole memory over the other's saved
// changes, and two on one card would fight over its devices; the second
// copy therefore refuses to start. Both locks are held from Take() until
// Release() or the end of the process, and only the program's own user can
// take them (see CDirectoryLock).
//
//   run directory   config/.program.lock
//   card            a lock file named after the card, in the user's private
//                   runtime directory ($XDG_RUNTIME_DIR/korvane, else
//                   /tmp/korvane-<uid>, used only when it is this user's own
//                   and closed to others): the real card by the device
//                   number of /dev/video0, the simulated one by its control
//                   file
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
    // nothing is held. A lock that cannot be made at all (a read-only run
    // directory, no private runtime directory, no card) does not stop the start.
    QString Take();
    // Gives both back (before the restart starts the new copy).
    void Release();

    // The card's lock file name, empty when the card cannot be named; and the
    // private directory for it, empty when there is none. Exposed for the tests.
    static QByteArray CardLockName();
    static QByteArray PrivateRuntimeDirectory();

private:
    std::unique_ptr<CDirectoryLock> m_pRunDirectoryLock;
    std::unique_ptr<CDirectoryLock> m_pCardLock;
};
