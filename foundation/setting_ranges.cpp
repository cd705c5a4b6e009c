/*
 * Checks the settings an installer edits against closed ranges, and formats the operator text that
 * names the value and both ends of its range.
 */
#include "foundation/setting_ranges.h"

namespace {

typedef struct tagSettingRange {
    long long llMin;
    long long llMax;
} SETTING_RANGE;

const SETTING_RANGE HTTP_SERVER_PORT_RANGE = {1, 65535};
const SETTING_RANGE UDP_TTL_RANGE = {1, 255};
// Covers every value from QPSK_8PSK to QAM_256 inclusive, so it follows the numbering of the
// QAM_TYPE enumerators.
const SETTING_RANGE QAM_INDEX_RANGE = {QPSK_8PSK, QAM_256};

// Both ends count as valid: for example, port 65535 passes and port 0 fails. Widening to long long
// keeps a large DWORD positive.
bool IsInRange(long long llValue, const SETTING_RANGE &range)
{
    return llValue >= range.llMin && llValue <= range.llMax;
}

// The fault text: the format's %1 is the value, %2 and %3 the range's ends.
QString RangeFaultText(const char *pszFormat, long long llValue, const SETTING_RANGE &range)
{
    // For example, UdpTTLFaultText(300) gives "UDP TTL 300 invalid: UdpTTL must be 1 to 255! ".
    return QString(pszFormat).arg(llValue).arg(range.llMin).arg(range.llMax);
}

} // namespace

bool IsHttpServerPort(DWORD dwPort)
{
    return IsInRange(dwPort, HTTP_SERVER_PORT_RANGE);
}

QString HttpServerPortFaultText(DWORD dwPort)
{
    return RangeFaultText("HTTP server port %1 invalid: HttpServerPort must be %2 to %3! ", dwPort,
                          HTTP_SERVER_PORT_RANGE);
}

bool IsUdpTTL(int nTTL)
{
    return IsInRange(nTTL, UDP_TTL_RANGE);
}

QString UdpTTLFaultText(int nTTL)
{
    return RangeFaultText("UDP TTL %1 invalid: UdpTTL must be %2 to %3! ", nTTL, UDP_TTL_RANGE);
}

bool IsQAMIndex(int nQAMIndex)
{
    return IsInRange(nQAMIndex, QAM_INDEX_RANGE);
}

QString QAMIndexFaultText(int nQAMIndex)
{
    return RangeFaultText("TS output not started: QAMIndex %1 invalid, it must be %2 to %3! ", nQAMIndex,
                          QAM_INDEX_RANGE);
}
