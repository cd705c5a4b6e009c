// A local nginx with its RTMP module in a scratch directory, with every
// channel of the benchmark's station publishing to it.
#pragma once

#include "bench_station.h"
#include "nginx_server.h"

#include <QTemporaryDir>

#include <cstdio>

class CBenchNginx
{
public:
    CBenchNginx() : m_Server(m_Dir.path() + "/nginx") {}

    // Starts the server and points every channel's first RTMP output at it;
    // false (said on stderr) when nginx does not start.
    bool Start(STATION_OPTIONS *pOptions)
    {
        if (!m_Dir.isValid() || !m_Server.Start()) {
            std::fprintf(stderr, "nginx with its RTMP module does not start\n");
            return false;
        }
        PublishEveryChannelTo(*pOptions, QString("127.0.0.1:%1/live").arg(m_Server.GetPort()));
        return true;
    }

    CNginxServer &Server() { return m_Server; }

private:
    QTemporaryDir m_Dir;
    CNginxServer m_Server;
};
