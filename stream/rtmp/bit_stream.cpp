/*
 * Reads big-endian bit fields from a byte buffer through a 32-bit window. The constructor preloads
 * four bytes, and getbits takes bits from the top, then refills whole bytes while 24 or fewer bits
 * remain.
 */
#include "stream/rtmp/bit_stream.h"

CMyBitStream::CMyBitStream(unsigned char *pBuffer, unsigned long Length, int *Err)
    : m_incnt(0), m_rdbfr(pBuffer), m_rdbfr_length(Length), m_rdptr(pBuffer), m_rdmax(pBuffer + Length), m_bfr(0)
{
    // A null buffer reads as empty, so every byte comes back as 0 and is counted in Err.
    if (nullptr == pBuffer) {
        m_rdbfr_length = 0;
        m_rdmax = m_rdptr;
    }
    for (int i = 0; i < 4; ++i) {
        m_bfr = (m_bfr << 8) | NextByte(Err);
        m_incnt += 8;
    }
}

unsigned char CMyBitStream::NextByte(int *Err)
{
    if (m_rdptr < m_rdmax)
        return *m_rdptr++;
    if (nullptr != Err)
        ++*Err;
    return 0;
}

unsigned int CMyBitStream::getbits(int n, int *Err)
{
    if (n < 1 || n > 24)
        return 0;
    const unsigned int nValue = m_bfr >> (32 - n);
    m_bfr <<= n;
    m_incnt -= n;
    while (m_incnt <= 24) {
        m_bfr |= static_cast<unsigned int>(NextByte(Err)) << (24 - m_incnt);
        m_incnt += 8;
    }
    return nValue;
}
