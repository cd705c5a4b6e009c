#include "foundation/setting_ranges.h"

namespace {

const DWORD HTTP_SERVER_PORT_MIN = 1;
const DWORD HTTP_SERVER_PORT_MAX = 65535;
const int UDP_TTL_MIN = 1;
const int UDP_TTL_MAX = 255;

} // namespace

bool IsHttpServerPort(DWORD dwPort)
{
    return dwPort >= HTTP_SERVER_PORT_MIN && dwPort <= HTTP_SERVER_PORT_MAX;
}

QString HttpServerPortFaultText(DWORD dwPort)
{
    return QString("HTTP server port %1 invalid: HttpServerPort must be 1 to 65535! ").arg(dwPort);
}

bool IsUdpTTL(int nTTL)
{
    return nTTL >= UDP_TTL_MIN && nTTL <= UDP_TTL_MAX;
}

QString UdpTTLFaultText(int nTTL)
{
    return QString("UDP TTL %1 invalid: UdpTTL must be 1 to 255! ").arg(nTTL);
}

bool IsQAMIndex(int nQAMIndex)
{
    return nQAMIndex >= QPSK_8PSK && nQAMIndex <= QAM_256;
}

QString QAMIndexFaultText(int nQAMIndex)
{
    return QString("TS output not started: QAMIndex %1 invalid, it must be 0 to %2! ")
        .arg(nQAMIndex)
        .arg(static_cast<int>(QAM_256));
}
