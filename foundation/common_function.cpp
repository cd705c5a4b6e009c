/*
 * Implements the shared helpers: a channel's transport-stream delay from its measured gap, the
 * DVB-C useful rate per constellation from the table below, text elision for the GUI, big-endian
 * stores, and the TS-output switch read from a copy of the global settings. The helpers keep no
 * state of their own; GetTSDelayMs only reads the per-channel atomic.
 */
#include "foundation/common_function.h"

#include "foundation/parse_global_setting_config.h"

#include <QFontMetrics>

namespace {

// Symbols per second of the channel times the 188 useful bytes of a packet.
const uint64_t QAM_RATE_FACTOR = 1292500000ULL;
// Bytes of a packet with its Reed-Solomon parity.
const uint64_t QAM_RS_PACKET_BYTES = 204ULL;

struct tagQAMBits {
    QAM_TYPE enuQAMType;
    uint64_t nBitsPerSymbol;
};

const tagQAMBits s_aQAMBits[] = {
    {QAM_4, 2}, {QAM_16, 4}, {QAM_32, 5}, {QAM_64, 6}, {QAM_128, 7}, {QAM_256, 8},
};

} // namespace

uint32_t GetTSDelayMs(int nChannelIndex)
{
    uint64_t lGapUs = 0;
    if (nChannelIndex >= 0 && nChannelIndex < VIDEO_DEVICE_NUM)
        lGapUs = g_PCRDelayTimeUs[nChannelIndex].load(std::memory_order_relaxed);
    // Integer division drops the sub-millisecond part: a gap of 2345678 µs gives 2345 + 100 = 2445
    // ms.
    return static_cast<uint32_t>(lGapUs / 1000 + 100);
}

QString GetQAMValue(QAM_TYPE enuQAMType)
{
    for (const tagQAMBits &qam : s_aQAMBits) {
        if (qam.enuQAMType != enuQAMType)
            continue;
        // Multiplied before dividing so that no precision is lost: QAM_64 gives 6 * 1292500000 /
        // 204 = 38014705 bit/s, shown as 38.014705.
        const uint64_t lBitsPerSecond = qam.nBitsPerSymbol * QAM_RATE_FACTOR / QAM_RS_PACKET_BYTES;
        return QString::number(static_cast<double>(lBitsPerSecond) / 1000000.0, 'g', 8);
    }
    return QString();
}

void HandleLongString(QString &longStr, int nWidth, const QFont &font)
{
    const QFontMetrics fontMetrics(font);
    const Qt::TextElideMode mode = longStr.isRightToLeft() ? Qt::ElideLeft : Qt::ElideRight;
    longStr = fontMetrics.elidedText(longStr, mode, nWidth);
}

void WriteShort(uint16_t x, BYTE *pBuffer)
{
    pBuffer[0] = static_cast<BYTE>(x >> 8);
    pBuffer[1] = static_cast<BYTE>(x);
}

void WriteInt(uint32_t l, BYTE *pBuffer)
{
    pBuffer[0] = static_cast<BYTE>(l >> 24);
    pBuffer[1] = static_cast<BYTE>(l >> 16);
    pBuffer[2] = static_cast<BYTE>(l >> 8);
    pBuffer[3] = static_cast<BYTE>(l);
}

bool IsTSOutputEnable()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    return GetGlobalSettingCopy(&globalSettingInfo) && globalSettingInfo.bTSOutputEnable;
}
