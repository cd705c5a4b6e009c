/*
 * Keeps a duplicate descriptor of the connection's socket under one lock, so that Abort from
 * another thread can shut the shared connection down while its owner blocks in it. An abort
 * persists until Rearm.
 */
#include "stream/rtmp/rtmp_socket_guard.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

CRtmpSocketGuard::CRtmpSocketGuard() : m_nSocket(-1), m_bAborted(false)
{
}

CRtmpSocketGuard::~CRtmpSocketGuard()
{
    Detach();
}

bool CRtmpSocketGuard::Attach(int nSocket)
{
    CAutoLock lock(m_Lock);
    if (m_bAborted || nSocket < 0)
        return false;
    if (m_nSocket >= 0)
        close(m_nSocket);
    // Shutting down the duplicate also ends the calls made on the original descriptor. If
    // duplication fails, -1 is left and false is returned.
    m_nSocket = fcntl(nSocket, F_DUPFD_CLOEXEC, 0);
    return m_nSocket >= 0;
}

void CRtmpSocketGuard::Detach()
{
    CAutoLock lock(m_Lock);
    if (m_nSocket >= 0)
        close(m_nSocket);
    m_nSocket = -1;
}

void CRtmpSocketGuard::Abort()
{
    CAutoLock lock(m_Lock);
    m_bAborted = true;
    if (m_nSocket >= 0)
        shutdown(m_nSocket, SHUT_RDWR);
}

void CRtmpSocketGuard::Rearm()
{
    CAutoLock lock(m_Lock);
    m_bAborted = false;
}

bool CRtmpSocketGuard::IsAborted()
{
    CAutoLock lock(m_Lock);
    return m_bAborted;
}
