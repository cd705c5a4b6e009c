/*
 * Finds the machine's local IPv4 address in three steps: LocalInterfaceCandidates parses the text
 * of /proc/net/dev into interface names, FindLocalIPv4 asks each name in turn through a query
 * function until one answers, and QueryInterfaceIPv4 is that query on a real socket through the
 * SIOCGIFADDR ioctl. The query is passed in as a function, so the search itself needs no socket.
 */
#include "app/local_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstring>

namespace {

const int HEADER_LINES = 2;

} // namespace

QStringList LocalInterfaceCandidates(const QByteArray &procNetDev)
{
    QStringList candidates;
    const QList<QByteArray> lines = procNetDev.split('\n');
    // The text ends with a line end: its last piece is no line.
    const int nLineCount = procNetDev.endsWith('\n') ? lines.size() - 1 : lines.size();
    // With fewer than the two header lines there are no interface lines to read.
    if (nLineCount < HEADER_LINES)
        return candidates;
    for (int i = HEADER_LINES; i < nLineCount; ++i) {
        const QByteArray line = lines[i].trimmed();
        const int nColon = line.indexOf(':');
        // A line without ':' is taken whole. Example: "  eth0: 1234 ..." gives "eth0".
        const QString strName = QString::fromLatin1(nColon < 0 ? line : line.left(nColon)).trimmed();
        // A name that still holds a space after trimming cannot be an interface name and is
        // dropped.
        if (strName.isEmpty() || strName.contains(QLatin1Char(' ')) || "lo" == strName || strName.contains("virbr"))
            continue;
        candidates.append(strName);
    }
    return candidates;
}

QString FindLocalIPv4(const QStringList &candidates, const FN_QUERY_IPV4 &fnQuery)
{
    for (const QString &strInterface : candidates) {
        QString strAddress;
        if (fnQuery(strInterface, &strAddress))
            return strAddress;
    }
    return QString();
}

bool QueryInterfaceIPv4(int nSocket, const QString &strInterface, QString *pstrAddress)
{
    if (nSocket < 0 || nullptr == pstrAddress)
        return false;
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    // The name is cut to IFNAMSIZ-1 bytes, so the zeroed request keeps a terminating null in
    // ifr_name.
    const QByteArray name = strInterface.toLatin1().left(IFNAMSIZ - 1);
    std::memcpy(request.ifr_name, name.constData(), static_cast<size_t>(name.size()));
    // AF_INET asks the kernel for the interface's IPv4 address.
    request.ifr_addr.sa_family = AF_INET;
    if (ioctl(nSocket, SIOCGIFADDR, &request) < 0)
        return false;
    // On success the kernel has filled ifr_addr with an IPv4 socket address, which is read here as
    // sockaddr_in.
    const struct sockaddr_in *pAddress = reinterpret_cast<const struct sockaddr_in *>(&request.ifr_addr);
    char szAddress[INET_ADDRSTRLEN] = {0};
    if (nullptr == inet_ntop(AF_INET, &pAddress->sin_addr, szAddress, sizeof(szAddress)))
        return false;
    *pstrAddress = QString::fromLatin1(szAddress);
    return true;
}
