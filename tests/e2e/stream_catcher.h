// What the window tests need of the network to see the program's streams:
// free local ports, a port taken by a listener, a UDP receiver that keeps
// every datagram with the time of the first, a wait for a TCP server to
// listen, and ffprobe and curl runs.
// Everything on 127.0.0.1, every wait bounded.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

// Monotonic milliseconds.
inline int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A local port of the type that nobody uses now.
inline unsigned int FreeLocalPort(int nType)
{
    const int nSocket = socket(AF_INET, nType, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    unsigned int nPort = 0;
    if (nSocket >= 0 && 0 == bind(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) &&
        0 == getsockname(nSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
        nPort = ntohs(address.sin_port);
    if (nSocket >= 0)
        close(nSocket);
    return nPort;
}

// A TCP port taken by a listener of the test's own.
class CTakenPort
{
public:
    CTakenPort() : m_nSocket(socket(AF_INET, SOCK_STREAM, 0)), m_nPort(0)
    {
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t nLength = sizeof(address);
        if (m_nSocket >= 0 && 0 == bind(m_nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) &&
            0 == listen(m_nSocket, 1) &&
            0 == getsockname(m_nSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
            m_nPort = ntohs(address.sin_port);
    }
    ~CTakenPort()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    unsigned int Port() const { return m_nPort; }

private:
    int m_nSocket;
    unsigned int m_nPort;
};

// Receives a channel's UDP stream on 127.0.0.1.
class CUdpCatcher
{
public:
    CUdpCatcher() : m_nSocket(socket(AF_INET, SOCK_DGRAM, 0)), m_nPort(0), m_bStop(false), m_llFirstMs(0), m_llLastMs(0)
    {
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(address);
        if (m_nSocket < 0 || 0 != bind(m_nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) ||
            0 != getsockname(m_nSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
            return;
        m_nPort = ntohs(address.sin_port);
        m_Thread = std::thread([this] { Receive(); });
    }
    ~CUdpCatcher()
    {
        m_bStop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    unsigned int Port() const { return m_nPort; }
    // Monotonic time of the first and the latest datagram; 0 before any.
    int64_t FirstMs() const { return m_llFirstMs; }
    int64_t LastMs() const { return m_llLastMs; }
    QByteArray Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        QByteArray data;
        data.swap(m_data);
        return data;
    }
    bool WaitForData(int nTimeoutMs) const
    {
        const int64_t llEnd = MonotonicMs() + nTimeoutMs;
        while (0 == m_llFirstMs && MonotonicMs() < llEnd)
            QThread::msleep(10);
        return 0 != m_llFirstMs;
    }
    // A datagram later than the monotonic time llAfterMs, within nTimeoutMs.
    bool WaitForDataAfter(int64_t llAfterMs, int nTimeoutMs) const
    {
        const int64_t llEnd = MonotonicMs() + nTimeoutMs;
        while (m_llLastMs <= llAfterMs && MonotonicMs() < llEnd)
            QThread::msleep(10);
        return m_llLastMs > llAfterMs;
    }
    // No datagram for nQuietMs, within nTimeoutMs.
    bool WaitForQuiet(int nQuietMs, int nTimeoutMs) const
    {
        const int64_t llEnd = MonotonicMs() + nTimeoutMs;
        while (MonotonicMs() < llEnd) {
            if (MonotonicMs() - m_llLastMs >= nQuietMs)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

private:
    void Receive()
    {
        char abyDatagram[65536];
        while (!m_bStop) {
            struct pollfd pollFd = {m_nSocket, POLLIN, 0};
            if (poll(&pollFd, 1, 20) <= 0)
                continue;
            const ssize_t nBytes = recv(m_nSocket, abyDatagram, sizeof(abyDatagram), 0);
            if (nBytes <= 0)
                continue;
            const int64_t llNow = MonotonicMs();
            if (0 == m_llFirstMs)
                m_llFirstMs = llNow;
            m_llLastMs = llNow;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_data.append(abyDatagram, static_cast<int>(nBytes));
        }
    }

    int m_nSocket;
    unsigned int m_nPort;
    std::atomic<bool> m_bStop;
    std::atomic<int64_t> m_llFirstMs;
    std::atomic<int64_t> m_llLastMs;
    std::mutex m_Mutex;
    QByteArray m_data;
    std::thread m_Thread;
};

// Monotonic time at which a TCP server on 127.0.0.1:nPort first accepted a
// connection, polled every 10 ms; 0 when none did in time.
inline int64_t WaitForListener(unsigned int nPort, int nTimeoutMs)
{
    const int64_t llEnd = MonotonicMs() + nTimeoutMs;
    while (MonotonicMs() < llEnd) {
        const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(nPort));
        const bool bConnected = 0 == connect(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        close(nSocket);
        if (bConnected)
            return MonotonicMs();
        QThread::msleep(10);
    }
    return 0;
}

// The codec names of a transport stream's streams as ffprobe reads them
// ("aac", "h264", ...), sorted, each once.
inline QStringList ProbeCodecs(const QString &strFile)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", strFile});
    if (!ffprobe.waitForFinished(30000) || 0 != ffprobe.exitCode())
        return QStringList();
    QStringList codecs = QString::fromLatin1(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (QString &strCodec : codecs)
        strCodec = strCodec.trimmed();
    codecs.removeDuplicates();
    codecs.sort();
    return codecs;
}

// What curl receives from the URL within nSeconds (it then stops the
// endless stream); the HTTP status line is left out.
inline QByteArray FetchWithCurl(const QString &strUrl, const QString &strFile, int nSeconds)
{
    QProcess curl;
    curl.start("curl", {"-s", "--max-time", QString::number(nSeconds), "-o", strFile, strUrl});
    if (!curl.waitForFinished((nSeconds + 10) * 1000))
        return QByteArray();
    QFile file(strFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteBytes(const QString &strFile, const QByteArray &data)
{
    QFile file(strFile);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}
