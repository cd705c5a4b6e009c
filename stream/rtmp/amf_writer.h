// Big-endian and AMF0 writers that append to a message body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> BYTE_VECTOR;

void put_byte(BYTE_VECTOR &vecOut, uint8_t byValue);
void put_be16(BYTE_VECTOR &vecOut, uint16_t wValue);
void put_be24(BYTE_VECTOR &vecOut, uint32_t dwValue);
void put_be32(BYTE_VECTOR &vecOut, uint32_t dwValue);
void put_be64(BYTE_VECTOR &vecOut, uint64_t llValue);
void put_bytes(BYTE_VECTOR &vecOut, const uint8_t *pData, size_t nLength);
// 16-bit big-endian length and the characters, no type marker.
void put_amf_string(BYTE_VECTOR &vecOut, const std::string &strValue);
// Marker 0x00 and the IEEE 754 double, big-endian.
void put_amf_double(BYTE_VECTOR &vecOut, double dValue);
