// An advisory lock that the program's copies of every local user honour: an
// exclusive flock on a lock file in a directory all users share (sticky and
// open to all, such as /run/lock). Held from a successful construction until
// destruction; one try, no waiting.
//
// The lock file is made readable by all, as a lock is taken through any
// descriptor of it: whichever user's copy made it, the others open it and
// lock it. It is only ever opened for reading, never through a symbolic link
// and without waiting on a pipe that holds the name; anything but a regular
// file is refused. An existing file is opened without asking to create it
// (a sticky directory may refuse that for another user's file), and a
// missing one is made exclusively. The file is never removed: a copy that
// removed it while another was opening it would let a third make a new file
// and lock that one beside the second.
#pragma once

#include <QByteArray>
#include <QString>

class CSharedLock
{
  public:
    explicit CSharedLock(const QByteArray &abyPath);
    ~CSharedLock();
    CSharedLock(const CSharedLock &) = delete;
    CSharedLock &operator=(const CSharedLock &) = delete;

    bool IsHeld() const { return m_nFd >= 0; }
    // Why the lock was not had (errno: EWOULDBLOCK while another holds it,
    // EPERM for a lock file that is not a regular file); 0 while held.
    int GetError() const { return m_nError; }
    // The same in words for the operator, naming the lock file; empty while held.
    QString GetErrorText() const;

  private:
    QByteArray m_abyPath;
    int m_nFd;
    int m_nError;
};
