// A private nginx with its RTMP module on 127.0.0.1, started and stopped by a
// test, recording every published stream into its own directory.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

class CNginxServer
{
public:
    explicit CNginxServer(const QString &strWorkDir);
    ~CNginxServer();

    // Starts nginx (on a free port the first time, on the same port again
    // after Stop) and waits until it accepts connections.
    bool Start();
    // Graceful stop (recordings are complete when it returns), or a fast one
    // that drops every connection at once, like a server going down.
    void Stop(bool bGraceful = true);
    int GetPort() const { return m_nPort; }
    QString GetRecordDir() const { return m_strWorkDir + "/record"; }
    // Recorded FLV files, oldest first.
    QStringList GetRecordings() const;
    // The error log (info level) and the access log, for log checks.
    QString ReadLogs() const;

private:
    static int FindFreePort();
    bool WaitForPort(int nTimeoutMs) const;

    QString m_strWorkDir;
    int m_nPort;
    pid_t m_pid;
};
