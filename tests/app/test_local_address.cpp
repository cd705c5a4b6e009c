/*
 * Checks how local IPv4 lookup works in three steps: a text in the form of /proc/net/dev is turned
 * into a list of candidate interface names, the candidates are tried in order through a query
 * callback, and a real kernel query is made on a socket. The fixture query stands in for the
 * kernel, so the search order and where it stops can be checked exactly. The last test needs a
 * loopback interface named lo that holds 127.0.0.1.
 */
#include "app/local_address.h"

#include <QMap>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Two header lines, then lo, two bridges and two plain interfaces; eth0's counters follow its
// colon with no blank, and the text ends in an empty line.
const char s_szProcNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo: 1296      16    0    0    0     0          0         0     1296      16    0    0    0     0       0 "
    "         0\n"
    "virbr0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0     "
    "  0          0\n"
    "  eth1: 1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
    "  eth0:123456789 77 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
    "br-virbr1: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
    "\n";

// A machine whose eth1 has no address.
bool FixtureQuery(const QString &strInterface, QString *pstrAddress, QStringList *pAsked)
{
    static const QMap<QString, QString> s_addresses = {{"eth0", "192.0.2.7"}, {"wlan0", "198.51.100.3"}};
    // Every name is recorded before the lookup, so a test can check which names were tried and in
    // what order.
    pAsked->append(strInterface);
    if (!s_addresses.contains(strInterface))
        return false;
    *pstrAddress = s_addresses.value(strInterface);
    return true;
}

} // namespace

TEST(LocalAddress, CandidatesSkipLoopbackBridgesAndHeaders)
{
    // The name ends at its ':' also when the counters follow without a blank.
    EXPECT_EQ(LocalInterfaceCandidates(s_szProcNetDev), QStringList({"eth1", "eth0"}));
    // Without both header lines there is no interface line.
    EXPECT_TRUE(LocalInterfaceCandidates("Inter-|   Receive\n").isEmpty());
    EXPECT_TRUE(LocalInterfaceCandidates("").isEmpty());
    // The first two lines are skipped whatever their text, so wlan0 on the third line is the only
    // candidate.
    EXPECT_EQ(LocalInterfaceCandidates("h1\nh2\nwlan0: 1 2 3\n"), QStringList({"wlan0"}));
}

TEST(LocalAddress, FirstInterfaceWithAnAddressWins)
{
    QStringList asked;
    const auto fnQuery = [&](const QString &strInterface, QString *pstrAddress) {
        return FixtureQuery(strInterface, pstrAddress, &asked);
    };
    EXPECT_EQ(FindLocalIPv4(LocalInterfaceCandidates(s_szProcNetDev), fnQuery), QString("192.0.2.7"));
    // eth1 is tried first and fails, eth0 answers, and the search then stops.
    EXPECT_EQ(asked, QStringList({"eth1", "eth0"})) << "eth1 asked and skipped, nothing after eth0";

    asked.clear();
    // Neither name is in the fixture map, so both are tried and the result is a null string.
    EXPECT_TRUE(FindLocalIPv4({"eth1", "dummy9"}, fnQuery).isNull()) << "no interface answers";
    EXPECT_EQ(asked.size(), 2);
}

TEST(LocalAddress, KernelAnswersForARealInterface)
{
    // An IPv4 datagram socket serves only as the handle for the interface queries.
    const int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(nSocket, 0);
    QString strAddress;
    EXPECT_TRUE(QueryInterfaceIPv4(nSocket, "lo", &strAddress));
    EXPECT_EQ(strAddress, QString("127.0.0.1"));
    EXPECT_FALSE(QueryInterfaceIPv4(nSocket, "korvane-none0", &strAddress));
    // A name longer than the kernel takes is cut, not written past its field.
    EXPECT_FALSE(QueryInterfaceIPv4(nSocket, QString(40, QLatin1Char('x')), &strAddress));
    close(nSocket);
}
