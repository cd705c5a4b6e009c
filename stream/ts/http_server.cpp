/*
 * Serves the channels' transport streams over HTTP. Initialize binds a non-blocking listening
 * socket and starts one thread, which polls it together with the pending connections, accepting
 * new ones and reading their request lines. A parsed request is handed over to a free client slot
 * and to its channel's CTSEncapsulator, which is given CloseClientSocket as its callback. The slot
 * table, its count and the encapsulator pointers are shared under m_MutexLock. The pending list is
 * touched only by the server thread, and by Close once that thread has been joined.
 */
#include "stream/ts/http_server.h"

#include "foundation/diag.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_encapsulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const int LISTEN_BACKLOG = 40;
const int CLIENT_SEND_BUFFER_BYTES = 1024 * 1024;
const int ACCEPT_POLL_MS = 10;

// The other flags are kept: F_SETFL replaces them all, so O_NONBLOCK is added to what F_GETFL
// read.
bool SetNonBlocking(int nSocket)
{
    int nFlags = fcntl(nSocket, F_GETFL, 0);
    return nFlags >= 0 && 0 == fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK);
}

} // namespace

CHttpServer::CHttpServer()
    : m_dwServerPort(0), m_nListenSocket(-1), m_nValidClientCount(0), m_HttpSvrThread(0), m_bListenSocketAccept(false),
      m_bHttpSvrThreadRunning(false), m_nRequestTimeoutMs(REQUEST_TIMEOUT_MS),
      m_pPendingClients(new PENDING_CLIENT[PENDING_MAX]), m_nPendingCount(0)
{
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i) {
        m_anProgramIndex[i] = -1;
        m_ahClientSocket[i] = -1;
    }
    for (int i = 0; i < HTTP_CHANNEL_NUM; ++i)
        m_apTSEncapsulator[i] = nullptr;
}

CHttpServer::~CHttpServer()
{
    Close();
    delete[] m_pPendingClients;
}

void CHttpServer::SetServerPort(unsigned int nPort)
{
    m_dwServerPort = nPort;
}

bool CHttpServer::SetUrlChannelName(QString strName, int nChannel)
{
    if (nChannel < 0 || nChannel >= HTTP_CHANNEL_NUM) {
        DIAG_PRINTF("%s(%d) Invalid channelIndex = %d \n", "SetUrlChannelName", __LINE__, nChannel);
        return false;
    }
    m_vecUrlChannelName[nChannel] = strName;
    // ParseClientRequest compares the request's bytes with this Latin-1 copy, so characters
    // outside Latin-1 are not kept as they are in it.
    m_astrUrlNameLatin1[nChannel] = strName.toLatin1().toStdString();
    return true;
}

void CHttpServer::SetTSEncapsulator(CTSEncapsulator *pTSEncapsulator, int nChannel)
{
    if (nChannel < 0 || nChannel >= HTTP_CHANNEL_NUM) {
        DIAG_PRINTF("%s(%d) Invalid channelIndex = %d \n", "SetTSEncapsulator", __LINE__, nChannel);
        return;
    }
    // The lock is needed because HandOverClient reads this table on the server thread.
    CAutoLock lock(m_MutexLock);
    m_apTSEncapsulator[nChannel] = pTSEncapsulator;
    if (nullptr != pTSEncapsulator)
        pTSEncapsulator->SetParamCallBack(CloseClientSocket, this);
}

int CHttpServer::Initialize()
{
    // Every send uses MSG_NOSIGNAL; a peer that went away must not end the
    // program through any other path either.
    signal(SIGPIPE, SIG_IGN);
    // The socket is made only once. A later call reuses it and only starts the thread if it is not
    // running.
    if (m_nListenSocket < 0) {
        m_nListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nListenSocket < 0)
            return -1;
        int nReuse = 1;
        setsockopt(m_nListenSocket, SOL_SOCKET, SO_REUSEADDR, &nReuse, sizeof(nReuse));
        timeval sendTimeout = {2, 0};
        setsockopt(m_nListenSocket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_dwServerPort));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // Returns -2 for a port above 65535, a listen address that is not dotted IPv4, or a bind
        // error. An empty m_strListenAddress keeps INADDR_ANY, and port 0 lets the system choose
        // the port that GetBoundPort then reports.
        if (m_dwServerPort > 65535 ||
            (!m_strListenAddress.empty() && 1 != inet_pton(AF_INET, m_strListenAddress.c_str(), &address.sin_addr)) ||
            0 != bind(m_nListenSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address))) {
            DIAG_PRINTF("%s(%d) bind error %s \n", "Initialize", __LINE__, std::strerror(errno));
            return -2;
        }
        if (!SetNonBlocking(m_nListenSocket) || 0 != listen(m_nListenSocket, LISTEN_BACKLOG)) {
            DIAG_PRINTF("%s(%d) listen failed %s \n", "Initialize", __LINE__, std::strerror(errno));
            return -3;
        }
    }
    if (!m_bHttpSvrThreadRunning) {
        // This is the stop flag AcceptLoop tests. It must be false before the thread starts, or
        // the loop would end at once.
        m_bListenSocketAccept.store(false);
        if (0 != pthread_create(&m_HttpSvrThread, nullptr, HttpSvrThread, this)) {
            DIAG_PRINTF("%s(%d) m_HttpSvrThread create failed \n", "Initialize", __LINE__);
            return -4;
        }
        m_bHttpSvrThreadRunning = true;
    }
    return 0;
}

unsigned int CHttpServer::GetBoundPort() const
{
    sockaddr_in address;
    socklen_t nLength = sizeof(address);
    // Returns 0 when no socket is open or getsockname fails. Otherwise it returns the actual port,
    // e.g. the one the system chose for port 0.
    if (m_nListenSocket < 0 || 0 != getsockname(m_nListenSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
        return 0;
    return ntohs(address.sin_port);
}

int CHttpServer::GetValidClientCount()
{
    CAutoLock lock(m_MutexLock);
    return m_nValidClientCount;
}

int CHttpServer::Close()
{
    // The thread is joined before any socket is closed, so AcceptLoop never polls or reads a
    // closed descriptor, and the pending list needs no lock afterwards.
    if (m_bHttpSvrThreadRunning) {
        m_bListenSocketAccept.store(true);
        pthread_join(m_HttpSvrThread, nullptr);
        m_bListenSocketAccept.store(false);
        m_HttpSvrThread = 0;
        m_bHttpSvrThreadRunning = false;
    }
    if (m_nListenSocket >= 0) {
        ::close(m_nListenSocket);
        m_nListenSocket = -1;
    }
    ClosePendingClients();
    CAutoLock lock(m_MutexLock);
    // Clients still in slots are closed and counted out here. A later CloseClientSocket for such a
    // slot finds it free and does nothing.
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i) {
        if (m_ahClientSocket[i] >= 0) {
            MyCloseSocket(m_ahClientSocket[i]);
            m_ahClientSocket[i] = -1;
            m_anProgramIndex[i] = -1;
            --m_nValidClientCount;
        }
    }
    return 0;
}

void CHttpServer::CloseClientSocket(int nSlot, void *pServer)
{
    CHttpServer *pThis = static_cast<CHttpServer *>(pServer);
    if (nullptr == pThis || nSlot < 0 || nSlot >= HTTP_CLIENT_MAX)
        return;
    int nSocket = -1;
    {
        // Taken out of the table once: a second call finds the slot free and
        // neither closes a descriptor again nor changes the count.
        CAutoLock lock(pThis->m_MutexLock);
        nSocket = pThis->m_ahClientSocket[nSlot];
        if (nSocket >= 0) {
            pThis->m_ahClientSocket[nSlot] = -1;
            pThis->m_anProgramIndex[nSlot] = -1;
            --pThis->m_nValidClientCount;
        }
    }
    if (nSocket >= 0)
        MyCloseSocket(nSocket);
}

void CHttpServer::MyCloseSocket(int nSocket)
{
    shutdown(nSocket, SHUT_RDWR);
    if (0 != ::close(nSocket))
        DIAG_PRINTF("%s(%d) close errno nSocket = %d  errno = %d \n", "MyCloseSocket", __LINE__, nSocket, errno);
}

void *CHttpServer::HttpSvrThread(void *pOwner)
{
    static_cast<CHttpServer *>(pOwner)->AcceptLoop();
    return nullptr;
}

void CHttpServer::AcceptLoop()
{
    while (!m_bListenSocketAccept.load()) {
        // The listening socket takes entry 0 only while the pending list has room. While the list
        // is full, no connection is accepted until a pending one leaves.
        pollfd aPoll[1 + PENDING_MAX];
        int nPoll = 0;
        const bool bAccept = m_nPendingCount < PENDING_MAX;
        if (bAccept)
            aPoll[nPoll++] = {m_nListenSocket, POLLIN, 0};
        for (int i = 0; i < m_nPendingCount; ++i)
            aPoll[nPoll++] = {m_pPendingClients[i].m_nSocket, POLLIN, 0};
        // The 10 ms time-out bounds how long the stop flag and the pending deadlines go unchecked.
        // ServePendingClients runs after every poll, whether or not events arrived.
        poll(aPoll, static_cast<nfds_t>(nPoll), ACCEPT_POLL_MS);
        if (bAccept && (aPoll[0].revents & POLLIN))
            AcceptNewClient();
        ServePendingClients();
    }
}

void CHttpServer::AcceptNewClient()
{
    sockaddr_in peer;
    socklen_t nPeerLength = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    int nSocket = accept4(m_nListenSocket, reinterpret_cast<sockaddr *>(&peer), &nPeerLength,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
    char szPeerIP[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, szPeerIP, sizeof(szPeerIP));
    if (nSocket < 0) {
        DIAG_PRINTF("%s:%d accept error IP = %s:%d  ClientSocket = %d  errno = %d \n", "AcceptNewClient", __LINE__,
                    szPeerIP, ntohs(peer.sin_port), -1, errno);
        return;
    }
    // A full table still gets a pending entry, so the connection receives the forbidden reply and
    // is drained rather than dropped.
    int nCount;
    {
        CAutoLock lock(m_MutexLock);
        nCount = m_nValidClientCount;
    }
    AddPendingClient(nSocket, szPeerIP, nCount >= HTTP_CLIENT_MAX);
}

void CHttpServer::ReplyForbidden(PENDING_CLIENT &client)
{
    ReplyAndClose(client, HTTP_REPLY_FORBIDDEN, sizeof(HTTP_REPLY_FORBIDDEN) - 1);
}

void CHttpServer::ReplyAndClose(PENDING_CLIENT &client, const char *pszReply, size_t nLength)
{
    // The reply, then our half of the connection closed; the connection is
    // drained until the peer closes (or the bound runs out) so the reply is
    // not lost to a reset.
    send(client.m_nSocket, pszReply, nLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only the write side is shut. ServePendingClient keeps reading and discards what arrives.
    shutdown(client.m_nSocket, SHUT_WR);
    client.m_bClosing = true;
    client.m_llDeadlineMs = MonotonicMs() + REFUSED_DRAIN_MS;
}

void CHttpServer::HandOverClient(PENDING_CLIENT &client, int nChannel)
{
    const int nSocket = client.m_nSocket;
    CAutoLock lock(m_MutexLock);
    int nSlot = -1;
    // A free slot holds -1, and the loop stops at the first one. The count check skips the search
    // when the table is full.
    if (m_nValidClientCount < HTTP_CLIENT_MAX) {
        for (int i = 0; i < HTTP_CLIENT_MAX && nSlot < 0; ++i)
            nSlot = m_ahClientSocket[i] < 0 ? i : -1;
    }
    if (nSlot < 0) {
        ReplyForbidden(client);
        return;
    }
    int nSendBuffer = CLIENT_SEND_BUFFER_BYTES;
    setsockopt(nSocket, SOL_SOCKET, SO_SNDBUF, &nSendBuffer, sizeof(nSendBuffer));
    int nNoDelay = 1;
    setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay));
    // The OK reply is sent once without blocking. A short send is only logged, and the client is
    // kept.
    ssize_t nSent = send(nSocket, HTTP_REPLY_OK, sizeof(HTTP_REPLY_OK) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent != static_cast<ssize_t>(sizeof(HTTP_REPLY_OK) - 1))
        DIAG_PRINTF("%s(%d)  nRet= %lu   errno = %d\n", "ReplayHttpRequestOK", __LINE__,
                    static_cast<unsigned long>(nSent), errno);
    m_ahClientSocket[nSlot] = nSocket;
    m_anProgramIndex[nSlot] = nChannel;
    ++m_nValidClientCount;
    // The pending entry gives up the socket, so ServePendingClients does not close it when the
    // entry is removed.
    client.m_nSocket = -1;
    DIAG_PRINTF("********Accept New Client,From IP = %s, AllocatSlotIndex = %d:%d,ValidSocketTotal = %d nProgramID = %d \n",
                client.m_szPeerIP, nSlot, nSocket, m_nValidClientCount, nChannel);
    CTSEncapsulator *pTSEncapsulator = m_apTSEncapsulator[nChannel];
    if (nullptr != pTSEncapsulator) {
        pTSEncapsulator->OnClientConnected(nSocket, nSlot);
        return;
    }
    DIAG_PRINTF("Error: ch%d CTSEncapsulator is NULL!!! \n", nChannel + 1);
    // Without an encapsulator, the slot is undone at once while still under the lock, and the
    // connection is closed.
    MyCloseSocket(nSocket);
    m_ahClientSocket[nSlot] = -1;
    m_anProgramIndex[nSlot] = -1;
    --m_nValidClientCount;
}
