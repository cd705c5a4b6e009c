/*
 * Appends big-endian integers and AMF0 strings and numbers to a growing byte vector; every writer
 * only pushes at the end, so calls compose in message order.
 */
#include "stream/rtmp/amf_writer.h"

#include <cstring>

void put_byte(BYTE_VECTOR &vecOut, uint8_t byValue)
{
    vecOut.push_back(byValue);
}

static void PutBigEndian(BYTE_VECTOR &vecOut, uint64_t llValue, int nBytes)
{
    // Bytes go most significant first: put_be24 of 0x123456 appends 12 34 56, and higher bits are
    // dropped.
    for (int nShift = (nBytes - 1) * 8; nShift >= 0; nShift -= 8)
        vecOut.push_back(static_cast<uint8_t>(llValue >> nShift));
}

void put_be16(BYTE_VECTOR &vecOut, uint16_t wValue)
{
    PutBigEndian(vecOut, wValue, 2);
}

void put_be24(BYTE_VECTOR &vecOut, uint32_t dwValue)
{
    PutBigEndian(vecOut, dwValue, 3);
}

void put_be32(BYTE_VECTOR &vecOut, uint32_t dwValue)
{
    PutBigEndian(vecOut, dwValue, 4);
}

void put_be64(BYTE_VECTOR &vecOut, uint64_t llValue)
{
    PutBigEndian(vecOut, llValue, 8);
}

void put_bytes(BYTE_VECTOR &vecOut, const uint8_t *pData, size_t nLength)
{
    // A zero length appends nothing and never reads pData.
    if (nLength > 0)
        vecOut.insert(vecOut.end(), pData, pData + nLength);
}

void put_amf_string(BYTE_VECTOR &vecOut, const std::string &strValue)
{
    // Strings over 65535 bytes are cut so the 16-bit length stays true.
    const size_t nLength = strValue.size() > 0xFFFF ? 0xFFFF : strValue.size();
    put_be16(vecOut, static_cast<uint16_t>(nLength));
    put_bytes(vecOut, reinterpret_cast<const uint8_t *>(strValue.data()), nLength);
}

void put_amf_double(BYTE_VECTOR &vecOut, double dValue)
{
    uint64_t llBits = 0;
    // memcpy takes the double's bit pattern unchanged, with no numeric conversion.
    std::memcpy(&llBits, &dValue, sizeof(llBits));
    put_byte(vecOut, 0x00);
    put_be64(vecOut, llBits);
}
