/*
 * Writes and recognises the simulated card's own clock packets, which are 188-byte transport
 * stream packets on CARD_CLOCK_PID with only an adaptation field carrying a PCR. It also strips
 * those packets from a played byte stream, so a test can compare what the program wrote with what
 * the card played.
 */
#include "platform/card/sim_card_clock.h"

#include "platform/card/card_protocol.h"

#include <cmath>
#include <cstring>

namespace {

const size_t PACKET_BYTES = 188;
const uint8_t ADAPTATION_ONLY = 0x20;
const uint8_t FLAG_PCR = 0x10;
const int64_t CLOCK_TICKS_PER_US = 27;
// The PCR counts 2^33 periods of 300 ticks of 27 MHz.
const int64_t CLOCK_MODULUS = (int64_t(1) << 33) * 300;

} // namespace

void WriteCardClockPacket(uint8_t *pPacket, double dTimeUs)
{
    // Time in microseconds becomes 27 MHz ticks, wrapped at the PCR's range; for example,
    // 1,000,000 us gives 27,000,000 ticks, which is base 90,000 and extension 0.
    const int64_t llClock = std::llround(dTimeUs * CLOCK_TICKS_PER_US) % CLOCK_MODULUS;
    const int64_t llBase = llClock / 300;
    const int64_t llExtension = llClock % 300;
    std::memset(pPacket, 0xFF, PACKET_BYTES);
    pPacket[0] = 0x47;
    pPacket[1] = static_cast<uint8_t>(CARD_CLOCK_PID >> 8);
    pPacket[2] = static_cast<uint8_t>(CARD_CLOCK_PID & 0xFF);
    // No payload: the continuity counter stays where it is.
    pPacket[3] = ADAPTATION_ONLY;
    pPacket[4] = static_cast<uint8_t>(PACKET_BYTES - 5);
    pPacket[5] = FLAG_PCR;
    // The 33-bit base fills bytes 6 to 9 with its upper 32 bits and puts its lowest bit at the top
    // of byte 10, followed by the six reserved one bits and the extension's ninth bit.
    pPacket[6] = static_cast<uint8_t>(llBase >> 25);
    pPacket[7] = static_cast<uint8_t>(llBase >> 17);
    pPacket[8] = static_cast<uint8_t>(llBase >> 9);
    pPacket[9] = static_cast<uint8_t>(llBase >> 1);
    pPacket[10] = static_cast<uint8_t>(((llBase & 1) << 7) | 0x7E | (llExtension >> 8));
    pPacket[11] = static_cast<uint8_t>(llExtension & 0xFF);
}

bool IsCardClockPacket(const uint8_t *pPacket)
{
    // The mask keeps the 13 PID bits of bytes 1 and 2 and drops the three flag bits above them.
    return 0x47 == pPacket[0] && CARD_CLOCK_PID == (((pPacket[1] & 0x1F) << 8) | pPacket[2]);
}

std::vector<uint8_t> RemoveCardClockPackets(const uint8_t *pData, size_t nLength)
{
    std::vector<uint8_t> vecProgram;
    vecProgram.reserve(nLength);
    // The data is taken as packet-aligned from its first byte, and a trailing partial packet is
    // dropped.
    for (size_t i = 0; i + PACKET_BYTES <= nLength; i += PACKET_BYTES) {
        if (!IsCardClockPacket(pData + i))
            vecProgram.insert(vecProgram.end(), pData + i, pData + i + PACKET_BYTES);
    }
    return vecProgram;
}
