/*
 * Turns the start-PID file's text into the multiplex's first PMT and stream PIDs. LoadStartPID
 * reads at most MUX_START_PID_TEXT_MAX bytes and hands them to ParseStartPID, which takes the
 * leading number through ReadLeadingNumber and checks its range; every refusal returns the
 * defaults.
 */
#include "stream/mux/mux_start_pid.h"

#include "foundation/diag.h"

#include <QFile>

namespace {

bool IsBlank(char ch)
{
    return ' ' == ch || '\t' == ch || '\n' == ch || '\v' == ch || '\f' == ch || '\r' == ch;
}

// The leading decimal number of the text; false when there is none or it is
// negative. Digits beyond any accepted value saturate instead of overflowing.
bool ReadLeadingNumber(const QByteArray &abyText, uint32_t *pnValue)
{
    const int nLength = qMin(abyText.size(), MUX_START_PID_TEXT_MAX);
    int i = 0;
    while (i < nLength && IsBlank(abyText[i]))
        ++i;
    bool bNegative = false;
    if (i < nLength && ('+' == abyText[i] || '-' == abyText[i])) {
        bNegative = '-' == abyText[i];
        ++i;
    }
    const int nFirstDigit = i;
    uint32_t nValue = 0;
    // Clamping each step at 0x10000 keeps nValue * 10 + 9 far below 2^32; "99999" climbs 9, 99,
    // 999, 9999, then 99999 clamps to 65536, which the caller's range check refuses.
    for (; i < nLength && abyText[i] >= '0' && abyText[i] <= '9'; ++i)
        nValue = qMin<uint32_t>(nValue * 10 + static_cast<uint32_t>(abyText[i] - '0'), 0x10000);
    // No digits fails, and so does a minus sign before a non-zero value; "-0" passes as 0, which
    // is below MUX_PMT_START_PID_MIN and is refused later.
    if (i == nFirstDigit || (bNegative && 0 != nValue))
        return false;
    *pnValue = nValue;
    return true;
}

} // namespace

MUX_START_PID ParseStartPID(const QByteArray &abyText, uint32_t nFPGAVersion)
{
    MUX_START_PID startPID;
    uint32_t nValue = 0;
    if (nFPGAVersion < MUX_FPGA_VERSION_OWN_PCR || abyText.isEmpty())
        return startPID;
    if (!ReadLeadingNumber(abyText, &nValue) || nValue < MUX_PMT_START_PID_MIN || nValue > MUX_PMT_START_PID_MAX) {
        DIAG_PRINTF("%s:%d  start PID \"%s\" refused, using %u\n", __FILE__, __LINE__,
                    abyText.left(MUX_START_PID_TEXT_MAX).constData(), startPID.nPMTStartPID);
        return startPID;
    }
    startPID.nPMTStartPID = nValue;
    // Streams begin MUX_PROGRAM_MAX above the PMT start, one PMT PID per program before them.
    startPID.nVideoStartPID = nValue + MUX_PROGRAM_MAX;
    return startPID;
}

MUX_START_PID LoadStartPID(const QString &strPath, uint32_t nFPGAVersion)
{
    // Older FPGAs never open the file.
    if (nFPGAVersion < MUX_FPGA_VERSION_OWN_PCR)
        return MUX_START_PID();
    QFile file(strPath);
    if (!file.open(QFile::ReadOnly))
        return MUX_START_PID();
    return ParseStartPID(file.read(MUX_START_PID_TEXT_MAX), nFPGAVersion);
}
