// The machine's local IPv4 address for the HTTP stream addresses: the first
// network interface of /proc/net/dev, in the file's order, that has one,
// leaving out the loopback interface and the virtual bridges.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#define PROC_NET_DEV_FILE "/proc/net/dev"

// The interfaces worth asking, in order, from the text of /proc/net/dev: its
// two header lines are skipped (no names without both); of every further
// line the name in front of its ':' is taken; empty names, "lo" and any name
// holding "virbr" are left out.
QStringList LocalInterfaceCandidates(const QByteArray &procNetDev);

// Asks one interface's IPv4 address; false when it has none.
typedef std::function<bool(const QString &strInterface, QString *pstrAddress)> FN_QUERY_IPV4;

// The address of the first candidate that answers; a null text when none does.
QString FindLocalIPv4(const QStringList &candidates, const FN_QUERY_IPV4 &fnQuery);

// The interface's IPv4 address in dotted form through the datagram socket
// nSocket (the interface name is cut to the 15 characters the kernel takes).
bool QueryInterfaceIPv4(int nSocket, const QString &strInterface, QString *pstrAddress);
