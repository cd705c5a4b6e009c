// Connections of the HTTP server between accept and hand-over: the request
// line is read without blocking, with a size cap and a total deadline; refused
// connections are drained until the peer closes or their bound runs out.
#include "stream/ts/http_server.h"

#include "stream/ts/ts_clock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void CHttpServer::AddPendingClient(int nSocket, const char *pszPeerIP, bool bForbidden)
{
    PENDING_CLIENT &client = m_pPendingClients[m_nPendingCount++];
    client.m_nSocket = nSocket;
    client.m_bClosing = false;
    client.m_llDeadlineMs = MonotonicMs() + m_nRequestTimeoutMs;
    client.m_nLength = 0;
    std::strncpy(client.m_szPeerIP, pszPeerIP, sizeof(client.m_szPeerIP) - 1);
    client.m_szPeerIP[sizeof(client.m_szPeerIP) - 1] = '\0';
    if (bForbidden)
        ReplyForbidden(client);
}

void CHttpServer::ServePendingClients()
{
    const int64_t llNowMs = MonotonicMs();
    for (int i = m_nPendingCount - 1; i >= 0; --i) {
        if (ServePendingClient(m_pPendingClients[i], llNowMs))
            continue;
        if (m_pPendingClients[i].m_nSocket >= 0)
            MyCloseSocket(m_pPendingClients[i].m_nSocket);
        m_pPendingClients[i] = m_pPendingClients[--m_nPendingCount];
    }
}

bool CHttpServer::ServePendingClient(PENDING_CLIENT &client, int64_t llNowMs)
{
    for (;;) {
        char *pbyInto = client.m_szRequest + client.m_nLength;
        size_t nRoom = sizeof(client.m_szRequest) - client.m_nLength;
        if (client.m_bClosing) {
            // Whatever the refused peer still sends is read and discarded.
            pbyInto = client.m_szRequest;
            nRoom = sizeof(client.m_szRequest);
        }
        ssize_t nReceived = recv(client.m_nSocket, pbyInto, nRoom, MSG_DONTWAIT);
        if (nReceived < 0 && EINTR == errno)
            continue;
        if (nReceived < 0 && (EAGAIN == errno || EWOULDBLOCK == errno))
            return llNowMs < client.m_llDeadlineMs;
        if (nReceived <= 0)
            return false; // end of stream or error: closed without a reply
        if (client.m_bClosing)
            continue;
        client.m_nLength += static_cast<size_t>(nReceived);
        if (IsRequestLineComplete(client.m_szRequest, client.m_nLength)) {
            int nChannel = ParseClientRequest(client.m_szRequest, client.m_nLength, m_astrUrlNameLatin1);
            if (HTTP_REQUEST_BAD_ESCAPE == nChannel) {
                // An escape no name can come from is told as such, not met
                // with silence like a name nobody serves.
                ReplyAndClose(client, HTTP_REPLY_BAD_REQUEST, sizeof(HTTP_REPLY_BAD_REQUEST) - 1);
                return true;
            }
            if (nChannel < 0)
                return false;
            HandOverClient(client, nChannel);
            return client.m_bClosing; // refused for lack of room: drained first
        }
        if (client.m_nLength >= sizeof(client.m_szRequest))
            return false; // no request line within the cap
    }
}

void CHttpServer::ClosePendingClients()
{
    for (int i = 0; i < m_nPendingCount; ++i)
        MyCloseSocket(m_pPendingClients[i].m_nSocket);
    m_nPendingCount = 0;
}
