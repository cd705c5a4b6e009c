/*
 * Plays a live RTMP stream with librtmp and collects the FLV bytes it receives on a reader thread.
 * Start connects synchronously and starts the thread only when that succeeds. Stop wakes and joins
 * the reader, frees the handle and returns a copy of the bytes. The destructor calls Stop.
 */
#include "rtmp_test_player.h"

#include <librtmp/rtmp.h>

#include <csignal>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>

CRtmpTestPlayer::~CRtmpTestPlayer()
{
    Stop();
}

bool CRtmpTestPlayer::Start(const QString &strUrl)
{
    RTMP *pRtmp = RTMP_Alloc();
    RTMP_Init(pRtmp);
    const QByteArray baUrl = (strUrl + " live=1 timeout=10").toLatin1();
    // Kept as a member with its terminator, because librtmp's parsed URL fields point into this
    // buffer.
    m_vecUrl.assign(baUrl.begin(), baUrl.end());
    m_vecUrl.push_back('\0');
    // On failure m_pRtmp stays null, so a later Stop just returns the empty buffer.
    if (!RTMP_SetupURL(pRtmp, m_vecUrl.data()) || !RTMP_Connect(pRtmp, nullptr) || !RTMP_ConnectStream(pRtmp, 0)) {
        RTMP_Close(pRtmp);
        RTMP_Free(pRtmp);
        return false;
    }
    m_pRtmp = pRtmp;
    m_bRun = true;
    m_Reader = std::thread(&CRtmpTestPlayer::Read, this);
    return true;
}

void CRtmpTestPlayer::Read()
{
    // librtmp writes without MSG_NOSIGNAL: a write to the closed connection
    // must not end the test process. Only this thread is shielded, so that
    // the sender under test gets no help from it.
    sigset_t setPipe;
    sigemptyset(&setPipe);
    sigaddset(&setPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &setPipe, nullptr);
    RTMP *pRtmp = static_cast<RTMP *>(m_pRtmp);
    std::vector<char> vecBuffer(64 * 1024);
    while (m_bRun) {
        const int nRead = RTMP_Read(pRtmp, vecBuffer.data(), static_cast<int>(vecBuffer.size()));
        if (nRead <= 0) {
            // An empty read ends the loop only when the connection is gone or timed out; otherwise
            // the read is retried.
            if (!RTMP_IsConnected(pRtmp) || RTMP_IsTimedout(pRtmp))
                break;
            continue;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_vecFlv.insert(m_vecFlv.end(), vecBuffer.begin(), vecBuffer.begin() + nRead);
    }
    // Waits for Stop so that RTMP_Close runs only after Stop has taken the socket.
    while (m_bRun)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RTMP_Close(pRtmp);
}

std::vector<uint8_t> CRtmpTestPlayer::Stop()
{
    if (nullptr == m_pRtmp)
        return m_vecFlv;
    RTMP *pRtmp = static_cast<RTMP *>(m_pRtmp);
    m_bRun = false;
    // Shutting the socket down makes a blocked RTMP_Read return, so the join cannot hang.
    shutdown(RTMP_Socket(pRtmp), SHUT_RDWR);
    m_Reader.join();
    RTMP_Free(pRtmp);
    m_pRtmp = nullptr;
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_vecFlv;
}
