/*
 * Builds one constant packet at compile time, zeroed and then filled with 0xFF from byte 4 onward.
 * WriteNullPacket copies it whole into the caller's buffer, which must hold MUX_PACKET_SIZE bytes.
 */
#include "stream/mux/mux_types.h"

#include <cstring>

namespace {

struct CNullPacket {
    BYTE m_abyData[MUX_PACKET_SIZE];
    constexpr CNullPacket() : m_abyData{}
    {
        m_abyData[0] = 0x47;
        m_abyData[1] = 0x1F;
        m_abyData[2] = 0xFF;
        m_abyData[3] = 0x10; // payload only, continuity counter 0
        for (int i = 4; i < MUX_PACKET_SIZE; ++i)
            m_abyData[i] = 0xFF;
    }
};

constexpr CNullPacket NULL_PACKET;

} // namespace

const BYTE *const TS_NULL_TABLE = NULL_PACKET.m_abyData;

void WriteNullPacket(BYTE *pbyPacket)
{
    std::memcpy(pbyPacket, TS_NULL_TABLE, MUX_PACKET_SIZE);
}
