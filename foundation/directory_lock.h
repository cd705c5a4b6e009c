// An advisory lock on a directory, shared by every process that honours it:
// an exclusive flock on a lock file inside the directory. Held from a
// successful construction until destruction. Each object opens the lock file
// on its own, so two threads of one process exclude each other as well.
//
// LOCK_OWN_USER: only the program's own user can take it: the lock file is
// made with mode 0600 and opened for writing, a lock file of this user that
// others could open is made 0600, and one that is not a regular file of this
// user (a link, a directory, a pipe, another user's file) is refused, so that
// no other local user can hold it and stop the program's saves.
//
// LOCK_EVERY_USER: the copies of every local user take turns, in a directory
// all users share (sticky and open to all, such as /run/lock). The lock file
// is made readable by all, as a lock is taken through any descriptor of it:
// whichever user's copy made it, the others open it and lock it. It is only
// ever opened for reading, never through a symbolic link and without waiting
// on a pipe that holds the name; anything but a regular file is refused. An
// existing file is opened without asking to create it (a sticky directory
// may refuse that for another user's file), and a missing one is made
// exclusively. The file is never removed: a copy that removed it while
// another was opening it would let a third make a new file and lock that one
// beside the second.
//
// LOCK_EXISTING_FILE: the copies of every local user who can read it take
// turns through a regular file that is there already and stands for what
// they share (the simulated card's control file): it is opened for reading
// only and never made, changed or removed, so the lock leaves nothing behind.
#pragma once

#include <QByteArray>
#include <QString>

// Whose copies take turns through the lock (above).
enum LOCK_USERS { LOCK_OWN_USER, LOCK_EVERY_USER, LOCK_EXISTING_FILE };

class CDirectoryLock
{
  public:
    // Waits up to nWaitMs (0: one try) for the lock on abyDirectory (created
    // as abyDirectory/pszLockName when missing). Whether it was had: IsHeld().
    CDirectoryLock(const QByteArray &abyDirectory, const char *pszLockName, int nWaitMs,
                   LOCK_USERS eUsers = LOCK_OWN_USER);
    ~CDirectoryLock();
    CDirectoryLock(const CDirectoryLock &) = delete;
    CDirectoryLock &operator=(const CDirectoryLock &) = delete;

    bool IsHeld() const { return m_nFd >= 0; }
    // Why the lock was not had (errno: EWOULDBLOCK while another holds it,
    // EPERM for a lock file that is not this user's regular file, or with
    // LOCK_EVERY_USER and LOCK_EXISTING_FILE not a regular file); 0 while held.
    int GetError() const { return m_nError; }
    // The same in words for the operator, naming the lock file; empty while held.
    QString GetErrorText() const;

  private:
    QByteArray m_abyPath;
    LOCK_USERS m_eUsers;
    int m_nFd;
    int m_nError;
};
