// The card's hardware status word as the operator reads it: "No Error", or
// "Error:" followed by the faulty parts. Layout of the word: byte 0 one bit
// per video input, byte 1 per audio input, byte 2 per capture FIFO (bit set =
// in order), bits 24-27 the PCI state (4 = in order).
#pragma once

#include <QString>

#include <cstdint>

// The word of a card with nothing to report.
const uint32_t HARDWARE_STATUS_OK = 0x04FFFFFF;

typedef struct tagHardwareStatus {
    QString strText;
    bool bFault = false;
} HARDWARE_STATUS, *PHARDWARE_STATUS;

// "No Error" without a fault only for HARDWARE_STATUS_OK (any other word,
// also one that differs in bits 28-31 alone, is a fault). A fault reads
// "Error:", then "PCI;" when the PCI state is not 4, then for each of the
// video, audio and FIFO bytes that is not 0xFF its heading "Video:", "Audio:"
// or "FIFO:" with the numbers 1 to 8 of its clear bits, separated by ",", and
// ";". Example: bytes 0xFD, 0xFE, 0xFF, PCI 4: "Error:Video:2;Audio:1;".
HARDWARE_STATUS HardwareStatusFromWord(uint32_t nStatusWord);

// Whether video input nChannel (0..7) is listed as faulty by the word.
bool IsVideoInputFaulty(uint32_t nStatusWord, int nChannel);
