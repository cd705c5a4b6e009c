// The packets the simulated card plays in its own share of the ASI output:
// its clock on PID CARD_CLOCK_PID (card_protocol.h), and how a played stream
// is read back without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A 188-byte packet on CARD_CLOCK_PID, adaptation field only, whose PCR is
// the card's clock at dTimeUs (microseconds).
void WriteCardClockPacket(uint8_t *pPacket, double dTimeUs);
// Whether a played packet is one of the card's own.
bool IsCardClockPacket(const uint8_t *pPacket);
// The whole packets of nLength played bytes without the card's own: what the
// program wrote, in the order the card played it.
std::vector<uint8_t> RemoveCardClockPackets(const uint8_t *pData, size_t nLength);
