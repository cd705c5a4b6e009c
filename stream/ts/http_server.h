// The program's own HTTP server for the transport-stream outputs: one TCP
// port for all channels; each connection's request line names a channel, the
// connection gets the fixed "200 OK" header and is handed to that channel's
// HTTP packetiser, which streams on it until the client goes away. At most 40
// clients over all channels.
//
// The accept thread never blocks on a client: requests are read from
// non-blocking connections with a size cap and a total deadline, and refused
// connections are drained and closed there too.
#pragma once

#include "foundation/mutex_lock.h"
#include "stream/ts/http_request.h"
#include "stream/ts/ts_types.h"

#include <QString>

#include <pthread.h>

#include <atomic>
#include <string>

class CTSEncapsulator;

class CHttpServer
{
public:
    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer &) = delete;
    CHttpServer &operator=(const CHttpServer &) = delete;

    void SetServerPort(unsigned int nPort);
    bool SetUrlChannelName(QString strName, int nChannel);
    void SetTSEncapsulator(CTSEncapsulator *pTSEncapsulator, int nChannel);
    int Initialize();
    int Close();
    static void CloseClientSocket(int nSlot, void *pServer);

    // Listening address (dotted IPv4; any local address when not set) and
    // the bound on reading a request; tests narrow both.
    void SetListenAddress(const char *pszAddress) { m_strListenAddress = pszAddress ? pszAddress : ""; }
    void SetRequestTimeoutMs(int nTimeoutMs) { m_nRequestTimeoutMs = nTimeoutMs; }
    // The port actually bound (useful with port 0), 0 when not listening.
    unsigned int GetBoundPort() const;
    int GetValidClientCount();

    static const int REQUEST_TIMEOUT_MS = 3000;
    static const int REFUSED_DRAIN_MS = 1000;
    // Bytes of a request kept while its line is awaited.
    static const int REQUEST_BYTES_MAX = 4096;
    // Connections read or drained at once.
    static const int PENDING_MAX = 64;
    static constexpr char HTTP_REPLY_OK[] =
        "HTTP/1.1 200 OK\r\nServer:Vorlix Server/1.00.001\r\nContent-Type:video/mpeg\r\nPragma:no-cache\r\n"
        "Cache-Control:no-cache\r\nAccept-Ranges:bytes\r\nConnection: close\r\n\r\n";
    static constexpr char HTTP_REPLY_FORBIDDEN[] =
        "HTTP/1.1 403 Access Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
        "Too many client to connected to the server\r\n";
    // The answer to a path whose "%" escapes cannot be decoded.
    static constexpr char HTTP_REPLY_BAD_REQUEST[] =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
        "Malformed escape in the path\r\n";

private:
    // A connection whose request is still being read, or a refused one being
    // drained before its close.
    typedef struct tagPendingClient {
        int m_nSocket;
        bool m_bClosing;
        int64_t m_llDeadlineMs;
        size_t m_nLength;
        char m_szPeerIP[16];
        char m_szRequest[REQUEST_BYTES_MAX];
    } PENDING_CLIENT, *PPENDING_CLIENT;

    // http_server.cpp
    static void *HttpSvrThread(void *pOwner);
    void AcceptLoop();
    void AcceptNewClient();
    void HandOverClient(PENDING_CLIENT &client, int nChannel);
    void ReplyForbidden(PENDING_CLIENT &client);
    // Sends the reply and drains the connection until its close.
    static void ReplyAndClose(PENDING_CLIENT &client, const char *pszReply, size_t nLength);
    static void MyCloseSocket(int nSocket);

    // http_pending_client.cpp
    void AddPendingClient(int nSocket, const char *pszPeerIP, bool bClosing);
    void ServePendingClients();
    // false when the connection is finished with (handed over or closed)
    bool ServePendingClient(PENDING_CLIENT &client, int64_t llNowMs);
    void ClosePendingClients();

    DWORD m_dwServerPort;
    QString m_vecUrlChannelName[HTTP_CHANNEL_NUM];
    int m_nListenSocket;
    int m_anProgramIndex[HTTP_CLIENT_MAX];
    int m_ahClientSocket[HTTP_CLIENT_MAX];
    int m_nValidClientCount;
    pthread_t m_HttpSvrThread;
    std::atomic<bool> m_bListenSocketAccept;
    CTSEncapsulator *m_apTSEncapsulator[HTTP_CHANNEL_NUM];
    CMutexLock m_MutexLock;

    bool m_bHttpSvrThreadRunning;
    std::string m_astrUrlNameLatin1[HTTP_CHANNEL_NUM];
    std::string m_strListenAddress;
    int m_nRequestTimeoutMs;
    PENDING_CLIENT *m_pPendingClients;
    int m_nPendingCount;
};
