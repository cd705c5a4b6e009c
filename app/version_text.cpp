/*
 * Builds the version label from the first bytes of the version file and, separately, appends the
 * card's FPGA version when it is above the threshold.
 */
#include "app/version_text.h"

#include <QFile>

namespace {

const qint64 VERSION_BYTES_MAX = 20;
const uint32_t FPGA_VERSION_SHOWN_ABOVE = 6;

} // namespace

QString ReadVersionLabelText(const QString &strFileName)
{
    QFile file(strFileName);
    if (!file.open(QIODevice::ReadOnly))
        return "Version: no";
    const QByteArray bytes = file.read(VERSION_BYTES_MAX);
    if (bytes.isEmpty())
        return QString();
    // Cuts at the first zero byte, so nothing after a zero byte reaches the label.
    const int nZero = bytes.indexOf('\0');
    const QByteArray version = nZero < 0 ? bytes : bytes.left(nZero);
    return "Version: " + QString::fromLatin1(version).trimmed();
}

QString AppendFPGAVersion(const QString &strVersionText, uint32_t nFPGAVersion)
{
    if (nFPGAVersion <= FPGA_VERSION_SHOWN_ABOVE)
        return strVersionText;
    return strVersionText + QString("(H%1)").arg(nFPGAVersion);
}
