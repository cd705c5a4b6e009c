/*
 * Checks how a 32-bit hardware status word is read: HardwareStatusFromWord gives the operator's
 * text and a fault flag, and IsVideoInputFaulty reads one channel's bit. In the table each clear
 * bit names a channel: byte 0 video, byte 1 audio, byte 2 FIFO, so in 0x04FFFEFD the bytes 0xFD
 * and 0xFE give Video:2 and Audio:1.
 */
#include "app/hardware_status.h"

#include <gtest/gtest.h>

namespace {

typedef struct tagStatusCase {
    uint32_t nWord;
    const char *pszText;
    bool bFault;
} STATUS_CASE;

const STATUS_CASE s_aStatusCases[] = {
    {0x04FFFFFF, "No Error", false},
    // Only the top nibble differs: still a fault, with nothing to name.
    {0x14FFFFFF, "Error:", true},
    {0x03FFFFFF, "Error:PCI;", true},
    {0x047FFFFF, "Error:FIFO:8;", true},
    {0x04FFFEFD, "Error:Video:2;Audio:1;", true},
    {0x04FF00FF, "Error:Audio:1,2,3,4,5,6,7,8;", true},
    {0x0455AAFF, "Error:Audio:1,3,5,7;FIFO:2,4,6,8;", true},
    // A failed read gives 0: everything listed.
    {0x00000000, "Error:PCI;Video:1,2,3,4,5,6,7,8;Audio:1,2,3,4,5,6,7,8;FIFO:1,2,3,4,5,6,7,8;", true},
};

} // namespace

TEST(HardwareStatus, WordGivesTheOperatorsText)
{
    for (const STATUS_CASE &statusCase : s_aStatusCases) {
        const HARDWARE_STATUS status = HardwareStatusFromWord(statusCase.nWord);
        EXPECT_EQ(status.strText, QString(statusCase.pszText)) << std::hex << statusCase.nWord;
        EXPECT_EQ(status.bFault, statusCase.bFault) << std::hex << statusCase.nWord;
    }
}

TEST(HardwareStatus, VideoInputFaultsAreTheClearBitsOfByteZero)
{
    // 0x7E has only bits 0 and 7 clear, so channels 1 and 8 show up as the zero-based indices 0
    // and 7.
    const uint32_t nWord = 0x04FFFF7E; // channels 1 and 8
    for (int nChannel = 0; nChannel < 8; ++nChannel)
        EXPECT_EQ(IsVideoInputFaulty(nWord, nChannel), 0 == nChannel || 7 == nChannel) << nChannel;
    // Indices outside 0 to 7 report no fault, even for word 0, where every bit is clear.
    EXPECT_FALSE(IsVideoInputFaulty(HARDWARE_STATUS_OK, 0));
    EXPECT_FALSE(IsVideoInputFaulty(0, 8));
    EXPECT_FALSE(IsVideoInputFaulty(0, -1));
}
