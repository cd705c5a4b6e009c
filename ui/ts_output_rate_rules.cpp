#include "ui/ts_output_rate_rules.h"

#include "stream/mux/mux_types.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_table.h"

const char *const g_apszQAMTypeName[QAM_TYPE_NUM] = {
    "QPSK/8PSK", "OFDM", "User setting", "QAM4", "QAM16", "QAM32", "QAM64", "QAM128", "QAM256",
};

namespace {

typedef struct tagRateRefusal {
    SEND_TS_RATE_CHECK enuCheck;
    const char *pszMessage;
} RATE_REFUSAL;

// What the operator is told for each reason the multiplex sender would
// refuse the rate at start.
const RATE_REFUSAL g_aRateRefusals[] = {
    {SEND_TS_RATE_NOT_SENDABLE, "ts output rate cannot be sent by the card!"},
    {SEND_TS_RATE_TOO_SMALL, "ts output rate is too low for the card!"},
    {SEND_TS_RATE_ROUND_TOO_BIG, "ts output rate is too high for the card!"},
};

} // namespace

bool IsTypedRateQAMType(int nQAMType)
{
    return nQAMType >= QPSK_8PSK && nQAMType < QAM_4;
}

double ReadRateMbps(const QString &strRate)
{
    bool bOk = false;
    const double dRate = strRate.toDouble(&bOk);
    return bOk ? dRate : 0.0;
}

QString GetTypedRateText(const QString &strStoredRate)
{
    return 0.0 != ReadRateMbps(strStoredRate) ? strStoredRate : QString();
}

int GetServiceNameBytesMax()
{
    return MUX_SDT_NAME_BYTES_MAX;
}

bool IsServiceNameTooLong(const QString &strName)
{
    return strName.toUtf8().size() > MUX_SDT_NAME_BYTES_MAX;
}

QString GetServiceNameShown(const QString &strName)
{
    return QString::fromUtf8(ServiceNameBytes(strName));
}

QString GetChannelNameError(const QStringList &listChannelName)
{
    const int nCount = listChannelName.size();
    QString strError;
    bool bSame = false;
    for (int j = 0; j < nCount && !bSame; ++j) {
        // An empty name is reported as empty, never as a repeat of another.
        if (listChannelName[j].isEmpty()) {
            strError = QStringLiteral("CH%1 name is null!").arg(j + 1);
            continue;
        }
        // The first name is compared with all, each later one with every
        // name but the first (that pair was seen with the first).
        for (int i = (0 == j ? 0 : 1); i < nCount; ++i) {
            if (i != j && listChannelName[i] == listChannelName[j]) {
                strError = QStringLiteral("CH%1 name is same with CH%2!").arg(j + 1).arg(i + 1);
                bSame = true;
                break;
            }
        }
    }
    if (!strError.isEmpty())
        return strError;
    for (int j = 0; j < nCount; ++j) {
        if (IsServiceNameTooLong(listChannelName[j]))
            return QStringLiteral("CH%1 name is longer than %2 bytes!").arg(j + 1).arg(MUX_SDT_NAME_BYTES_MAX);
    }
    return QString();
}

QString GetTSOutputRateError(int nQAMType, const QString &strRate)
{
    if (strRate.isEmpty())
        return QStringLiteral("ts output rate is null!");
    const double dRate = ReadRateMbps(strRate);
    if (0.0 == dRate)
        return QStringLiteral("ts output rate is 0 Mbps!");
    if (!IsTypedRateQAMType(nQAMType))
        return QString();
    if (dRate > TS_OUTPUT_TYPED_RATE_MAX_MBPS)
        return QStringLiteral("ts output rate is greater than 50 Mbps!");
    // The sender checks the rate against the channels that are on when
    // encoding starts; all of them is the case every start must survive.
    const SEND_TS_RATE_CHECK enuCheck = CheckTSOutputRate(dRate, MUX_PROGRAM_MAX);
    for (const RATE_REFUSAL &refusal : g_aRateRefusals) {
        if (refusal.enuCheck == enuCheck)
            return QString::fromLatin1(refusal.pszMessage);
    }
    return QString();
}

TS_OUTPUT_SETTING_ERROR GetTSOutputSettingError(const QStringList &listChannelName, int nQAMType,
                                                const QString &strRate)
{
    const QString strNameError = GetChannelNameError(listChannelName);
    const QString strRateError = GetTSOutputRateError(nQAMType, strRate);
    TS_OUTPUT_SETTING_ERROR error;
    error.bTop = !strNameError.isEmpty() && !strRateError.isEmpty();
    error.strMessage = error.bTop ? strNameError + QLatin1Char('\n') + strRateError : strNameError + strRateError;
    return error;
}
