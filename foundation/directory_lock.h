// An advisory lock on a directory, shared by every process that honours it:
// an exclusive flock on a lock file inside the directory. Held from a
// successful construction until destruction. Each object opens the lock file
// on its own, so two threads of one process exclude each other as well.
//
// Only the program's own user can take it: the lock file is made with mode
// 0600 and opened for writing, a lock file of this user that others could
// open is made 0600, and one that is not a regular file of this user (a
// link, a directory, a pipe, another user's file) is refused, so that no
// other local user can hold it and stop the program's saves.
#pragma once

#include <QByteArray>
#include <QString>

class CDirectoryLock
{
  public:
    // Waits up to nWaitMs (0: one try) for the lock on abyDirectory (created
    // as abyDirectory/pszLockName when missing). Whether it was had: IsHeld().
    CDirectoryLock(const QByteArray &abyDirectory, const char *pszLockName, int nWaitMs);
    ~CDirectoryLock();
    CDirectoryLock(const CDirectoryLock &) = delete;
    CDirectoryLock &operator=(const CDirectoryLock &) = delete;

    bool IsHeld() const { return m_nFd >= 0; }
    // Why the lock was not had (errno: EWOULDBLOCK while another holds it,
    // EPERM for a lock file that is not this user's regular file); 0 while held.
    int GetError() const { return m_nError; }
    // The same in words for the operator, naming the lock file; empty while held.
    QString GetErrorText() const;

  private:
    QByteArray m_abyPath;
    int m_nFd;
    int m_nError;
};
