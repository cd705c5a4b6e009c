// Pictures for mfx_encode: frames of a raw NV12 file, or a generated moving
// pattern with enough detail to keep an encoder busy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CNv12Source
{
public:
    CNv12Source(int nWidth, int nHeight);
    ~CNv12Source();

    // Opens a file; an empty name selects the pattern.
    bool Open(const std::string &strFile);
    // Writes picture nIndex into the planes; false at the end of the file.
    bool Read(int nIndex, uint8_t *pY, uint8_t *pUV, int nPitch);

private:
    void Pattern(int nIndex, uint8_t *pY, uint8_t *pUV, int nPitch);

    int m_nWidth;
    int m_nHeight;
    FILE *m_pFile;
};
