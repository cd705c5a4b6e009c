/*
 * Supplies NV12 pictures to the encoder in one of two ways. Read copies them row by row from a raw
 * file into planes whose pitch may exceed the width. When no file is open, Read computes a pattern
 * from the frame index alone. Open must come before Read for file input, and without it Read
 * always yields the pattern; the destructor closes whatever file Open left open.
 */
#include "tools/mfx_encode/nv12_source.h"

CNv12Source::CNv12Source(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight), m_pFile(nullptr) {}

CNv12Source::~CNv12Source()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

bool CNv12Source::Open(const std::string &strFile)
{
    // An empty name leaves m_pFile null, which Read takes to mean the pattern, so this counts as
    // success.
    if (strFile.empty())
        return true;
    m_pFile = std::fopen(strFile.c_str(), "rb");
    return m_pFile != nullptr;
}

bool CNv12Source::Read(int nIndex, uint8_t *pY, uint8_t *pUV, int nPitch)
{
    if (!m_pFile) {
        Pattern(nIndex, pY, pUV, nPitch);
        return true;
    }
    // The file holds planes packed at the picture width, Y then UV, and each row is copied to its
    // own pitch-spaced row; a short read at any row ends the input with false.
    for (int y = 0; y < m_nHeight; ++y) {
        if (std::fread(pY + static_cast<size_t>(y) * nPitch, 1, m_nWidth, m_pFile) != static_cast<size_t>(m_nWidth))
            return false;
    }
    for (int y = 0; y < m_nHeight / 2; ++y) {
        if (std::fread(pUV + static_cast<size_t>(y) * nPitch, 1, m_nWidth, m_pFile) != static_cast<size_t>(m_nWidth))
            return false;
    }
    return true;
}

void CNv12Source::Pattern(int nIndex, uint8_t *pY, uint8_t *pUV, int nPitch)
{
    // A textured background scrolling diagonally and a bright square moving
    // across it: detail everywhere, motion everywhere.
    int nBoxSize = m_nHeight / 4;
    // The box moves 7 pixels right and 3 down per frame and wraps around; at 1280x720 the box is
    // 180 wide, and frame 200 puts it at x = 1400 % 1100 = 300, y = 600 % 540 = 60.
    int nBoxX = (nIndex * 7) % (m_nWidth - nBoxSize);
    int nBoxY = (nIndex * 3) % (m_nHeight - nBoxSize);
    for (int y = 0; y < m_nHeight; ++y) {
        uint8_t *pRow = pY + static_cast<size_t>(y) * nPitch;
        for (int x = 0; x < m_nWidth; ++x) {
            uint32_t u = static_cast<uint32_t>(x + 2 * nIndex) * 2654435761u ^ static_cast<uint32_t>(y + nIndex) * 40503u;
            uint8_t nTexture = static_cast<uint8_t>(((u >> 13) & 0x3F) + ((x + y + nIndex) & 0x7F));
            bool bBox = x >= nBoxX && x < nBoxX + nBoxSize && y >= nBoxY && y < nBoxY + nBoxSize;
            pRow[x] = bBox ? static_cast<uint8_t>(220 - ((x ^ y) & 0x1F)) : nTexture;
        }
    }
    for (int y = 0; y < m_nHeight / 2; ++y) {
        uint8_t *pRow = pUV + static_cast<size_t>(y) * nPitch;
        for (int x = 0; x < m_nWidth / 2; ++x) {
            // Each UV row pairs a U byte that changes with x and the frame with a V byte that
            // changes with y and the frame, both within 96..159 around the neutral 128.
            pRow[2 * x] = static_cast<uint8_t>(128 + ((x + nIndex) & 0x3F) - 32);
            pRow[2 * x + 1] = static_cast<uint8_t>(128 + ((y - nIndex) & 0x3F) - 32);
        }
    }
}
