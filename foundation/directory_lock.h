// An advisory lock on a directory, shared by every process that honours it:
// an exclusive flock on a lock file inside the directory. Held from a
// successful construction until destruction. Each object opens the lock file
// on its own, so two threads of one process exclude each other as well.
#pragma once

#include <QByteArray>

class CDirectoryLock
{
  public:
    // Waits up to nWaitMs for the lock on abyDirectory (created as
    // abyDirectory/pszLockName when missing). Whether it was had: IsHeld().
    CDirectoryLock(const QByteArray &abyDirectory, const char *pszLockName, int nWaitMs);
    ~CDirectoryLock();
    CDirectoryLock(const CDirectoryLock &) = delete;
    CDirectoryLock &operator=(const CDirectoryLock &) = delete;

    bool IsHeld() const { return m_nFd >= 0; }
    // Why the lock was not had (errno); 0 while held.
    int GetError() const { return m_nError; }

  private:
    int m_nFd;
    int m_nError;
};
