/*
 * Turns the card's 32-bit status word into the operator's status text, checking the PCI nibble
 * first and then the video, audio and FIFO bytes in that order, and tells from byte 0 whether one
 * video input is faulty.
 */
#include "app/hardware_status.h"

#include <QStringList>

namespace {

const int CHANNELS_PER_BYTE = 8;
const uint32_t PCI_IN_ORDER = 4;

typedef struct tagStatusByte {
    int nShift;
    const char *pszHeading;
} STATUS_BYTE;

const STATUS_BYTE s_aStatusBytes[] = {
    {0, "Video:"},
    {8, "Audio:"},
    {16, "FIFO:"},
};

uint8_t ByteAt(uint32_t nWord, int nShift)
{
    return static_cast<uint8_t>((nWord >> nShift) & 0xFF);
}

bool IsBitClear(uint8_t byValue, int nBit)
{
    return 0 == (byValue & (1u << nBit));
}

} // namespace

HARDWARE_STATUS HardwareStatusFromWord(uint32_t nStatusWord)
{
    HARDWARE_STATUS status;
    if (HARDWARE_STATUS_OK == nStatusWord) {
        status.strText = "No Error";
        return status;
    }
    status.bFault = true;
    status.strText = "Error:";
    // Only bits 24-27 are compared: a word that differs in bits 28-31 alone adds no "PCI;" but is
    // still a fault by the check above.
    if (PCI_IN_ORDER != ((nStatusWord >> 24) & 0x0F))
        status.strText += "PCI;";
    for (const STATUS_BYTE &statusByte : s_aStatusBytes) {
        const uint8_t byValue = ByteAt(nStatusWord, statusByte.nShift);
        // A byte with all eight bits set has nothing faulty and adds no heading at all.
        if (0xFF == byValue)
            continue;
        QStringList channels;
        // Bit 0 is reported as 1: the byte 0xFA, with bits 0 and 2 clear, gives "1,3".
        for (int nBit = 0; nBit < CHANNELS_PER_BYTE; ++nBit) {
            if (IsBitClear(byValue, nBit))
                channels.append(QString::number(nBit + 1));
        }
        status.strText += statusByte.pszHeading + channels.join(',') + ";";
    }
    return status;
}

bool IsVideoInputFaulty(uint32_t nStatusWord, int nChannel)
{
    // A channel outside 0..7 is reported as not faulty.
    if (nChannel < 0 || nChannel >= CHANNELS_PER_BYTE)
        return false;
    return IsBitClear(ByteAt(nStatusWord, 0), nChannel);
}
