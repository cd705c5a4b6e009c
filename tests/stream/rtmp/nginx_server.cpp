/*
 * Runs a private nginx RTMP server as a child process for the tests. The constructor creates the
 * recording and log directories. Start picks a free loopback port, fills the config template's
 * placeholders, forks and execs nginx in the foreground, then polls the port until it accepts.
 * Stop signals and reaps the child, and the destructor calls it. m_pid is positive while a child
 * runs and -1 otherwise, so repeated Start or Stop calls do nothing. GetRecordings and ReadLogs
 * read back what the server left in the work directory.
 */
#include "nginx_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

CNginxServer::CNginxServer(const QString &strWorkDir) : m_strWorkDir(strWorkDir), m_nPort(0), m_pid(-1)
{
    QDir().mkpath(GetRecordDir());
    QDir().mkpath(m_strWorkDir + "/logs");
}

CNginxServer::~CNginxServer()
{
    Stop();
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; 0 is
// returned when the socket cannot be made or bound.
int CNginxServer::FindFreePort()
{
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    int nPort = 0;
    if (0 == bind(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) &&
        0 == getsockname(nSocket, reinterpret_cast<sockaddr *>(&address), &nLength))
        nPort = ntohs(address.sin_port);
    close(nSocket);
    return nPort;
}

bool CNginxServer::WaitForPort(int nTimeoutMs) const
{
    // Each 20 ms step tries a fresh connect, and success means nginx is listening; 5000 ms allows
    // up to 250 attempts.
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 20) {
        const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_nPort));
        const bool bOpen = 0 == connect(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        close(nSocket);
        if (bOpen)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool CNginxServer::Start()
{
    if (m_pid > 0)
        return true;
    // A port chosen earlier is kept, so a restart after Stop listens on the same port.
    if (0 == m_nPort)
        m_nPort = FindFreePort();
    QFile templ(QStringLiteral(KORVANE_SOURCE_DIR "/tests/stream/rtmp/nginx_rtmp.conf.in"));
    if (0 == m_nPort || !templ.open(QIODevice::ReadOnly))
        return false;
    QString strConf = QString::fromUtf8(templ.readAll());
    // A user root directive is added only when the test itself runs as root.
    strConf.replace("@USER_LINE@", 0 == geteuid() ? "user root;" : "");
    strConf.replace("@PREFIX@", m_strWorkDir);
    strConf.replace("@RECORD_DIR@", GetRecordDir());
    strConf.replace("@PORT@", QString::number(m_nPort));
    const QString strConfPath = m_strWorkDir + "/nginx.conf";
    QFile conf(strConfPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(strConf.toUtf8()) < 0)
        return false;
    conf.close();

    // The arguments are built before fork so the child only passes prepared buffers to exec.
    const QByteArray baPrefix = (m_strWorkDir + "/").toLocal8Bit();
    const QByteArray baConf = strConfPath.toLocal8Bit();
    const QByteArray baOutput = (m_strWorkDir + "/nginx.out").toLocal8Bit();
    // Running nginx with daemon off keeps it in the foreground, so m_pid is the master process
    // that Stop signals and reaps.
    const char *apszArgs[] = {"nginx", "-p", baPrefix.constData(), "-c", baConf.constData(), "-g", "daemon off;", nullptr};
    m_pid = fork();
    if (0 == m_pid) {
        // nginx must not outlive the test, nor hold the test's output open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int nOutput = open(baOutput.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (nOutput >= 0) {
            dup2(nOutput, STDOUT_FILENO);
            dup2(nOutput, STDERR_FILENO);
        }
        execvp("nginx", const_cast<char **>(apszArgs));
        // _exit skips the parent's atexit handlers and stdio flushing in the child, and 127 marks
        // a program that could not be run.
        _exit(127);
    }
    if (m_pid < 0) {
        m_pid = -1;
        return false;
    }
    // A child that never listens is stopped and reaped before failure is reported.
    if (!WaitForPort(5000)) {
        Stop();
        return false;
    }
    return true;
}

void CNginxServer::Stop(bool bGraceful)
{
    if (m_pid <= 0)
        return;
    // SIGQUIT requests nginx's graceful shutdown and SIGTERM its fast one.
    kill(m_pid, bGraceful ? SIGQUIT : SIGTERM);
    int nStatus = 0;
    // The child gets 5000 ms to exit via non-blocking waits, then is killed and reaped with a
    // blocking wait so no zombie remains.
    for (int nWaited = 0; nWaited < 5000; nWaited += 10) {
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &nStatus, 0);
    m_pid = -1;
}

QStringList CNginxServer::GetRecordings() const
{
    QStringList listFiles;
    // Name order gives callers a stable list.
    const QFileInfoList listInfo =
        QDir(GetRecordDir()).entryInfoList(QStringList() << "*.flv", QDir::Files, QDir::Name);
    for (const QFileInfo &info : listInfo)
        listFiles << info.absoluteFilePath();
    return listFiles;
}

QString CNginxServer::ReadLogs() const
{
    QString strLogs;
    // The error log comes before the access log, and any file that cannot be opened is skipped.
    for (const QString &strName : {QStringLiteral("/error.log"), QStringLiteral("/access.log")}) {
        QFile file(m_strWorkDir + strName);
        if (file.open(QIODevice::ReadOnly))
            strLogs += QString::fromUtf8(file.readAll());
    }
    return strLogs;
}
