// Most-significant-bit-first reader over a byte buffer, for the few header
// fields the HEVC configuration record needs. Bytes beyond the end read as 0.
#pragma once

class CMyBitStream
{
public:
    // pErr, when given, counts every byte read beyond the end of the buffer.
    CMyBitStream(unsigned char *pBuffer, unsigned long Length, int *Err);

    // The next n bits (1 to 24), consumed; 0 for any other n.
    unsigned int getbits(int n, int *Err);

private:
    unsigned char NextByte(int *Err);

    int m_incnt;
    unsigned char *m_rdbfr;
    unsigned long m_rdbfr_length;
    unsigned char *m_rdptr;
    unsigned char *m_rdmax;
    unsigned int m_bfr;
};
