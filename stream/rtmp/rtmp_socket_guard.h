// Lets another thread abort a connection's blocking socket calls: the owner
// of the socket registers it while it is open, and Abort shuts it down, so
// that a connect, send or receive in progress returns at once.
#pragma once

#include "foundation/mutex_lock.h"

class CRtmpSocketGuard
{
public:
    CRtmpSocketGuard();
    ~CRtmpSocketGuard();

    // Registers an open socket. False (nothing registered) after Abort.
    bool Attach(int nSocket);
    // Forgets the registered socket; call before the socket is closed.
    void Detach();
    // Shuts the registered socket down now and refuses later ones until Rearm.
    void Abort();
    void Rearm();
    bool IsAborted();

private:
    CRtmpSocketGuard(const CRtmpSocketGuard &) = delete;
    CRtmpSocketGuard &operator=(const CRtmpSocketGuard &) = delete;

    CMutexLock m_Lock;
    // A duplicate of the registered socket: its number stays ours until
    // Detach even when the connection's own descriptor is closed meanwhile.
    int m_nSocket;
    bool m_bAborted;
};
