/*
 * Drives one librtmp handle through a publish session. Initialize allocates and resets the handle,
 * and SetURL and SetCredentials store the address and the publisher options. Connect hands these
 * to librtmp and opens the TCP socket itself: a non-blocking connect with a deadline, then a
 * blocking socket with send and receive time-outs. It then runs the handshake, waits for the
 * publish to start and announces the chunk size. Send packs each video access unit or audio frame
 * through m_Packer, with audio passing the delay ring first, SendPacked writes the messages, and
 * ServiceConnection drains what the server sent without blocking; failures on an open connection
 * go through LoseConnection.
 */
#include "stream/rtmp/rtmp_client.h"

#include "foundation/diag.h"
#include "stream/rtmp/rtmp_clock.h"
#include "stream/rtmp/rtmp_socket_guard.h"

#include <librtmp/amf.h>
#include <librtmp/log.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// RTMP_SendPacket builds the chunk header in the bytes just before m_body, so every message body
// carries this headroom in front.
static_assert(RTMP_MESSAGE_HEADROOM >= RTMP_MAX_HEADER_SIZE, "message headroom holds a chunk header");

namespace {
const int RTMP_DEFAULT_PORT = 1935;
// Media messages go on chunk stream 4 and the set-chunk-size control message on chunk stream 2.
const int RTMP_MEDIA_CHUNK_STREAM = 4;
const int RTMP_CONTROL_CHUNK_STREAM = 2;
const uint8_t RTMP_MSG_SET_CHUNK_SIZE = 1;
// The connect wait polls in slices of this length, so an abort through the socket guard is seen
// within one slice.
const int CONNECT_POLL_SLICE_MS = 100;
// Messages the server may queue up between two services, read at most per call.
const int SERVICE_PACKETS_MAX = 64;
const char FLASH_VERSION[] = "FMLE/3.0 (compatible; FMSc/1.0)";

// librtmp writes with send() and no MSG_NOSIGNAL: a peer that went away
// would raise SIGPIPE. The signal is held back for the calls of one scope and
// a pending one discarded afterwards, so the process-wide disposition stays
// untouched.
class CSigPipeBlock
{
public:
    CSigPipeBlock()
    {
        sigset_t setPipe;
        sigemptyset(&setPipe);
        sigaddset(&setPipe, SIGPIPE);
        // Blocks SIGPIPE for the calling thread only and keeps the old mask to restore it.
        pthread_sigmask(SIG_BLOCK, &setPipe, &m_setOld);
    }
    ~CSigPipeBlock()
    {
        sigset_t setPipe;
        sigemptyset(&setPipe);
        sigaddset(&setPipe, SIGPIPE);
        sigset_t setPending;
        sigpending(&setPending);
        // A SIGPIPE raised while blocked stays pending, so it is consumed with a zero-timeout
        // sigtimedwait, retried on EINTR, before the mask is restored. If SIGPIPE was already
        // blocked before this scope, the pending signal is left alone.
        if (sigismember(&setPending, SIGPIPE) && !sigismember(&m_setOld, SIGPIPE)) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&setPipe, nullptr, &zero) < 0 && EINTR == errno) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr);
    }

private:
    sigset_t m_setOld;
};

bool SetSocketTimeout(int nSocket, int nOption, int nSeconds)
{
    // Whole seconds only; with SO_RCVTIMEO or SO_SNDTIMEO a blocked receive or send fails after
    // this long.
    struct timeval tv = {nSeconds, 0};
    return 0 == setsockopt(nSocket, SOL_SOCKET, nOption, &tv, sizeof(tv));
}

bool AvalEquals(const AVal &value, const char *pszText)
{
    const size_t nLength = std::strlen(pszText);
    // AVal text is not NUL-terminated, so it is compared by length and bytes, and a null av_val
    // never matches.
    return nullptr != value.av_val && static_cast<size_t>(value.av_len) == nLength &&
           0 == std::memcmp(value.av_val, pszText, nLength);
}

} // namespace

CRtmpClient::CRtmpClient(CODEC_ID enuCodec, bool bAAC)
    : m_enuCodec(enuCodec), m_bAAC(bAAC), m_pRtmp(nullptr), m_bConnected(false), m_dwAudioDelay(0),
      m_strFlashVer(FLASH_VERSION), m_pSocketGuard(nullptr), m_Packer(enuCodec, bAAC)
{
}

CRtmpClient::~CRtmpClient()
{
    Close();
    FreeRtmp();
}

int CRtmpClient::Initialize()
{
    // A second Initialize keeps the handle and only resets it with RTMP_Init. The librtmp log
    // level is global, so it is set once per process.
    if (nullptr == m_pRtmp) {
        // librtmp's own error lines belong to the diagnostic configuration.
        static std::once_flag s_logLevelOnce;
        std::call_once(s_logLevelOnce, [] { RTMP_LogSetLevel(DIAG_ENABLED ? RTMP_LOGERROR : RTMP_LOGCRIT); });
        m_pRtmp = RTMP_Alloc();
        if (nullptr == m_pRtmp)
            return -1;
    }
    RTMP_Init(m_pRtmp);
    return 0;
}

void CRtmpClient::SetURL(const char *strURL)
{
    static const char s_szScheme[] = "rtmp://";
    const size_t nLength = nullptr == strURL ? 0 : std::strlen(strURL);
    m_vecURL.assign(s_szScheme, s_szScheme + sizeof(s_szScheme) - 1);
    m_vecURL.insert(m_vecURL.end(), strURL, strURL + nLength);
    m_vecURL.push_back('\0');
}

void CRtmpClient::SetCredentials(const std::string &strUser, const std::string &strPassword)
{
    m_strUser = strUser;
    m_strPassword = strPassword;
}

void CRtmpClient::SetAudioDelay(unsigned int dwAudioDelay)
{
    m_dwAudioDelay = dwAudioDelay;
    m_AudioDelay.SetDelayFrames(CAudioDelayRing::FramesForDelay(dwAudioDelay, m_bAAC));
}

void CRtmpClient::SetVideoParam(int nVideoWidth, int nVideoHeight, int nVideoFrameRate)
{
    m_Packer.SetVideoParam(nVideoWidth, nVideoHeight, nVideoFrameRate);
}

bool CRtmpClient::SetOption(const char *pszName, std::string &strValue)
{
    // librtmp keeps pointers to both texts: the name is static, the value is
    // a member that lives as long as the handle.
    AVal option = {const_cast<char *>(pszName), static_cast<int>(std::strlen(pszName))};
    // For an empty string, &strValue[0] points at the terminator, so an empty password is passed
    // with length 0.
    AVal value = {&strValue[0], static_cast<int>(strValue.size())};
    return 0 != RTMP_SetOpt(m_pRtmp, &option, &value);
}

int CRtmpClient::ConnectAddress(const struct addrinfo *pAddress)
{
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait below can be bounded
    // and aborted.
    const int nSocket = socket(pAddress->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0)
        return -1;
    // The guard takes the socket before connect so that an abort can reach it from the start; if
    // the guard refuses it, the attempt is dropped.
    if (nullptr != m_pSocketGuard && !m_pSocketGuard->Attach(nSocket)) {
        close(nSocket);
        return -1;
    }
    bool bConnected = 0 == connect(nSocket, pAddress->ai_addr, pAddress->ai_addrlen);
    if (!bConnected && EINPROGRESS == errno) {
        // With the 5000 ms deadline and 100 ms slices, the loop polls up to about fifty times and
        // checks IsAborted before each poll; EINTR only retries.
        const long long llDeadline = RtmpNowMs() + RTMP_CONNECT_TIMEOUT_MS;
        for (;;) {
            if (nullptr != m_pSocketGuard && m_pSocketGuard->IsAborted())
                break;
            const long long llLeft = llDeadline - RtmpNowMs();
            if (llLeft <= 0)
                break;
            struct pollfd pfd = {nSocket, POLLOUT, 0};
            const int nReady = poll(&pfd, 1, static_cast<int>(llLeft < CONNECT_POLL_SLICE_MS ? llLeft : CONNECT_POLL_SLICE_MS));
            if (nReady < 0 && EINTR != errno)
                break;
            if (nReady > 0) {
                int nError = 0;
                socklen_t nErrorLength = sizeof(nError);
                // A writable socket only means the connect finished; SO_ERROR tells whether it
                // succeeded.
                bConnected = 0 == getsockopt(nSocket, SOL_SOCKET, SO_ERROR, &nError, &nErrorLength) && 0 == nError;
                break;
            }
        }
    }
    if (bConnected) {
        // The socket goes back to blocking for librtmp's reads and writes, which the socket
        // time-outs then bound; TCP_NODELAY sends small messages without delay.
        const int nFlags = fcntl(nSocket, F_GETFL, 0);
        const int nOn = 1;
        bConnected = nFlags >= 0 && 0 == fcntl(nSocket, F_SETFL, nFlags & ~O_NONBLOCK) &&
                     SetSocketTimeout(nSocket, SO_RCVTIMEO, RTMP_IO_TIMEOUT_S) &&
                     SetSocketTimeout(nSocket, SO_SNDTIMEO, RTMP_IO_TIMEOUT_S) &&
                     0 == setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    }
    if (!bConnected) {
        if (nullptr != m_pSocketGuard)
            m_pSocketGuard->Detach();
        close(nSocket);
        return -1;
    }
    return nSocket;
}

bool CRtmpClient::OpenSocket()
{
    // The host is what RTMP_SetupURL parsed, so Connect must run that first.
    const AVal &host = m_pRtmp->Link.hostname;
    if (nullptr == host.av_val || host.av_len <= 0)
        return false;
    const std::string strHost(host.av_val, static_cast<size_t>(host.av_len));
    // A port of 0 means the URL gave none, and 1935 is used.
    const std::string strPort = std::to_string(0 == m_pRtmp->Link.port ? RTMP_DEFAULT_PORT : m_pRtmp->Link.port);
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *pResult = nullptr;
    // With AF_UNSPEC the name may resolve to IPv4 and IPv6 addresses, which are tried in order
    // until one connects.
    if (0 != getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pResult))
        return false;
    int nSocket = -1;
    for (struct addrinfo *p = pResult; nullptr != p && nSocket < 0; p = p->ai_next)
        nSocket = ConnectAddress(p);
    freeaddrinfo(pResult);
    if (nSocket < 0)
        return false;
    // librtmp uses this socket as its own; RTMP_Connect1 then does only the handshake and the
    // connect command.
    m_pRtmp->m_sb.sb_socket = nSocket;
    return true;
}

bool CRtmpClient::Connect()
{
    if (nullptr == m_pRtmp || m_vecURL.empty())
        return false;
    // Held for the whole connect, because the handshake and the publish already write with send().
    CSigPipeBlock sigPipeBlock;
    if (!RTMP_SetupURL(m_pRtmp, m_vecURL.data())) {
        DIAG_PRINTF("%s:%d the RTMP address is not usable\n", __FILE__, __LINE__);
        return false;
    }
    if (!SetOption("flashver", m_strFlashVer))
        return false;
    // The publisher options are set only when there is a user; an empty password is still passed
    // then.
    if (!m_strUser.empty() && !(SetOption("pubUser", m_strUser) && SetOption("pubPasswd", m_strPassword)))
        return false;
    RTMP_EnableWrite(m_pRtmp);
    m_pRtmp->Link.timeout = RTMP_IO_TIMEOUT_S;
    if (!OpenSocket())
        return false;
    // Handshake, connect and publish; each read and write is bounded by the
    // socket time-outs. librtmp reports every failure here as 0.
    if (!RTMP_Connect1(m_pRtmp, nullptr) || !WaitForPublishStart()) {
        LoseConnection();
        return false;
    }
    // m_bConnected is set before SendChunkSize, because SendBody refuses to send while it is
    // false.
    m_bConnected = true;
    if (!SendChunkSize()) {
        LoseConnection();
        return false;
    }
    return true;
}

bool CRtmpClient::WaitForPublishStart()
{
    // As RTMP_ConnectStream, but a refusal by the server (an error status,
    // such as a stream name already being published) ends the wait at once.
    while (!m_pRtmp->m_bPlaying && RTMP_IsConnected(m_pRtmp)) {
        if (nullptr != m_pSocketGuard && m_pSocketGuard->IsAborted())
            return false;
        // RTMP_ClientPacket sets m_bPlaying when the server's status reports the publish started.
        // A message split over chunks is handled only once RTMPPacket_IsReady says it is whole.
        RTMPPacket packet;
        std::memset(&packet, 0, sizeof(packet));
        if (!RTMP_ReadPacket(m_pRtmp, &packet)) {
            RTMPPacket_Free(&packet);
            return false;
        }
        bool bError = false;
        if (RTMPPacket_IsReady(&packet)) {
            // An error status is never handed to RTMP_ClientPacket; the wait ends here instead.
            bError = IsErrorStatus(packet);
            if (!bError)
                RTMP_ClientPacket(m_pRtmp, &packet);
        }
        RTMPPacket_Free(&packet);
        if (bError)
            return false;
    }
    return m_pRtmp->m_bPlaying && RTMP_IsConnected(m_pRtmp);
}

bool CRtmpClient::SendBody(uint8_t byType, int nChannel, uint32_t dwTimeStamp, uint8_t *pBody, size_t nSize,
                           int nStreamId, bool bQueue)
{
    // 0xFFFFFF is the largest body that the 3-byte message length of RTMP can carry.
    if (nullptr == m_pRtmp || !m_bConnected || nSize > 0xFFFFFF)
        return false;
    RTMPPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    // Every message uses a full header, so nothing depends on an earlier header of the same chunk
    // stream.
    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet.m_packetType = byType;
    packet.m_nChannel = nChannel;
    packet.m_nTimeStamp = dwTimeStamp;
    packet.m_nInfoField2 = nStreamId;
    packet.m_nBodySize = static_cast<uint32_t>(nSize);
    // The body is not copied, and it must have RTMP_MESSAGE_HEADROOM writable bytes in front of
    // it.
    packet.m_body = reinterpret_cast<char *>(pBody);
    return 0 != RTMP_SendPacket(m_pRtmp, &packet, bQueue ? 1 : 0);
}

bool CRtmpClient::SendChunkSize()
{
    // The Set Chunk Size body is 4 big-endian bytes: 1024 gives 00 00 04 00. m_outChunkSize is
    // updated so that librtmp splits later messages at the new size.
    uint8_t abyMessage[RTMP_MESSAGE_HEADROOM + 4] = {};
    uint8_t *pBody = abyMessage + RTMP_MESSAGE_HEADROOM;
    pBody[2] = RTMP_CHUNK_SIZE >> 8;
    pBody[3] = RTMP_CHUNK_SIZE & 0xFF;
    m_pRtmp->m_outChunkSize = RTMP_CHUNK_SIZE;
    return SendBody(RTMP_MSG_SET_CHUNK_SIZE, RTMP_CONTROL_CHUNK_STREAM, 0, pBody, 4, 0, true);
}

int CRtmpClient::SendPacked(int nMessages)
{
    for (int i = 0; i < nMessages; ++i) {
        // GetMessage returns a const reference, but the bytes in front of the body are written
        // while sending, hence the const_cast.
        tagRtmpMessage &message = const_cast<tagRtmpMessage &>(m_Packer.GetMessage(i));
        if (!SendBody(message.byType, RTMP_MEDIA_CHUNK_STREAM, message.dwTimeStamp, message.Body(),
                      message.BodySize(), m_pRtmp->m_stream_id, false)) {
            // The first failed message ends the connection, the remaining messages of this sample
            // are dropped, and 0 tells the caller.
            LoseConnection();
            return 0;
        }
    }
    return 1;
}

int CRtmpClient::Send(unsigned char *pbuf, int nBufLen, int type, unsigned int dwTimeStamp, unsigned int nCTOffset)
{
    if (nullptr == m_pRtmp || !m_bConnected)
        return 0;
    // A null or empty buffer counts as sent, not as a failure.
    if (nullptr == pbuf || nBufLen <= 0)
        return 1;
    CSigPipeBlock sigPipeBlock;
    // Every type other than RTMP_MSG_VIDEO is handled as audio.
    if (RTMP_MSG_VIDEO == type) {
        const int nMessages =
            m_Packer.PackVideo(pbuf, static_cast<size_t>(nBufLen), dwTimeStamp, static_cast<int32_t>(nCTOffset));
        return SendPacked(nMessages);
    }
    const uint8_t *pFrame = pbuf;
    int nFrameLength = nBufLen;
    // With a delay, the frame goes into the ring and the frame the ring releases is sent in its
    // place, but with the new frame's time stamp. While the ring releases nothing, 1 is returned
    // and nothing is sent.
    if (m_AudioDelay.GetDelayFrames() > 0) {
        bool bRefused = false;
        const tagAudioPacketData *pReleased = m_AudioDelay.Push(pbuf, nBufLen, &bRefused);
        if (bRefused)
            DIAG_PRINTF("%s:%d audio frame of %d bytes does not fit the delay ring, dropped\n", __FILE__, __LINE__,
                        nBufLen);
        if (nullptr == pReleased)
            return 1;
        pFrame = pReleased->m_abyAudioData;
        nFrameLength = pReleased->m_nDataSize;
    }
    return SendPacked(m_Packer.PackAudio(pFrame, static_cast<size_t>(nFrameLength), dwTimeStamp));
}

bool CRtmpClient::IsErrorStatus(const RTMPPacket &packet) const
{
    // Only command (invoke) messages are decoded; other messages, and a body that does not decode,
    // count as no error.
    if (RTMP_PACKET_TYPE_INVOKE != packet.m_packetType || nullptr == packet.m_body)
        return false;
    AMFObject object;
    if (AMF_Decode(&object, packet.m_body, static_cast<int>(packet.m_nBodySize), FALSE) < 0)
        return false;
    bool bError = false;
    AVal method = {nullptr, 0};
    // An onStatus command holds its name, a transaction id and a null, then at index 3 the info
    // object, whose "level" is "error" for a refusal.
    AMFProp_GetString(AMF_GetProp(&object, nullptr, 0), &method);
    if (AvalEquals(method, "onStatus")) {
        AMFObject info;
        AMFProp_GetObject(AMF_GetProp(&object, nullptr, 3), &info);
        char szLevel[] = "level";
        const AVal nameLevel = {szLevel, static_cast<int>(sizeof(szLevel) - 1)};
        AVal level = {nullptr, 0};
        AMFProp_GetString(AMF_GetProp(&info, &nameLevel, -1), &level);
        bError = AvalEquals(level, "error");
    }
    // Frees what AMF_Decode allocated for the whole message.
    AMF_Reset(&object);
    return bError;
}

bool CRtmpClient::ServiceConnection()
{
    if (nullptr == m_pRtmp || !m_bConnected)
        return false;
    CSigPipeBlock sigPipeBlock;
    // Caps how many messages one call reads, which bounds the time it takes from sending.
    for (int i = 0; i < SERVICE_PACKETS_MAX; ++i) {
        if (!RTMP_IsConnected(m_pRtmp)) {
            LoseConnection();
            return false;
        }
        // The socket is polled, with a zero timeout, only when librtmp's buffer is empty; bytes
        // already buffered are read without a poll, which would not see them.
        if (m_pRtmp->m_sb.sb_size <= 0) {
            struct pollfd pfd = {RTMP_Socket(m_pRtmp), POLLIN, 0};
            if (poll(&pfd, 1, 0) <= 0)
                break;
        }
        RTMPPacket packet;
        std::memset(&packet, 0, sizeof(packet));
        if (!RTMP_ReadPacket(m_pRtmp, &packet)) {
            // A closed connection, or a message cut off by the receive time-out.
            RTMPPacket_Free(&packet);
            LoseConnection();
            return false;
        }
        bool bError = false;
        if (RTMPPacket_IsReady(&packet)) {
            bError = IsErrorStatus(packet);
            // Unlike WaitForPublishStart, an error status still goes to RTMP_ClientPacket before
            // the connection is dropped.
            RTMP_ClientPacket(m_pRtmp, &packet);
        }
        RTMPPacket_Free(&packet);
        if (bError) {
            DIAG_PRINTF("%s:%d the RTMP server reported an error status\n", __FILE__, __LINE__);
            LoseConnection();
            return false;
        }
    }
    if (RTMP_IsConnected(m_pRtmp))
        return true;
    LoseConnection();
    return false;
}

void CRtmpClient::LoseConnection()
{
    // Runs on every failure path and from Close: it clears m_bConnected, then closes the handle
    // with SIGPIPE blocked, because RTMP_Close may still write to the server.
    m_bConnected = false;
    if (nullptr != m_pRtmp) {
        CSigPipeBlock sigPipeBlock;
        RTMP_Close(m_pRtmp);
    }
    if (nullptr != m_pSocketGuard)
        m_pSocketGuard->Detach();
}

void CRtmpClient::Close()
{
    // Also after a failed attempt: RTMP_Close releases what RTMP_SetupURL
    // allocated.
    LoseConnection();
}

void CRtmpClient::FreeRtmp()
{
    if (nullptr != m_pRtmp) {
        // Close runs first, so the handle is freed only after RTMP_Close has released what it
        // holds.
        Close();
        RTMP_Free(m_pRtmp);
        m_pRtmp = nullptr;
    }
}

void CRtmpClient::Reset()
{
    // Keeps the handle; the next Initialize runs RTMP_Init on it again.
    Close();
    m_Packer.Reset();
    m_AudioDelay.Reset();
}
