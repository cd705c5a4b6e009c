// An NV12 picture for the kernel tests: owns its planes, may carry a margin
// around the crop region and padding after each row so that writes outside the
// region can be seen.
#pragma once

#include "platform/mfx/vpp/vpp_kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CNv12TestPicture
{
public:
    // A picture of nWidth x nHeight with the crop region at (nCropX, nCropY) of
    // nCropW x nCropH (the whole picture when nCropW is 0) and nPad bytes after
    // each row. Every byte starts as nFill.
    CNv12TestPicture(int nWidth, int nHeight, int nCropX = 0, int nCropY = 0, int nCropW = 0, int nCropH = 0,
                     int nPad = 0, uint8_t nFill = 0xEE)
        : m_vecY(static_cast<size_t>(nWidth + nPad) * nHeight, nFill),
          m_vecUV(static_cast<size_t>(nWidth + nPad) * nHeight / 2, nFill)
    {
        m_picture.pY = m_vecY.data();
        m_picture.pUV = m_vecUV.data();
        m_picture.nPitch = nWidth + nPad;
        m_picture.nWidth = nWidth;
        m_picture.nHeight = nHeight;
        m_picture.nCropX = nCropX;
        m_picture.nCropY = nCropY;
        m_picture.nCropW = nCropW ? nCropW : nWidth;
        m_picture.nCropH = nCropH ? nCropH : nHeight;
    }

    VPP_PICTURE *Get() { return &m_picture; }
    const VPP_PICTURE *Get() const { return &m_picture; }

    // Plane coordinates (not relative to the crop region).
    uint8_t &Y(int x, int y) { return m_vecY[static_cast<size_t>(y) * m_picture.nPitch + x]; }
    uint8_t &U(int x, int y) { return m_vecUV[static_cast<size_t>(y / 2) * m_picture.nPitch + (x & ~1)]; }
    uint8_t &V(int x, int y) { return m_vecUV[static_cast<size_t>(y / 2) * m_picture.nPitch + (x & ~1) + 1]; }

    // Fills the crop region with one colour.
    void FillCrop(uint8_t nY, uint8_t nU, uint8_t nV)
    {
        for (int y = m_picture.nCropY; y < m_picture.nCropY + m_picture.nCropH; ++y)
            for (int x = m_picture.nCropX; x < m_picture.nCropX + m_picture.nCropW; ++x) {
                Y(x, y) = nY;
                U(x, y) = nU;
                V(x, y) = nV;
            }
    }

    const std::vector<uint8_t> &LumaBytes() const { return m_vecY; }
    const std::vector<uint8_t> &ChromaBytes() const { return m_vecUV; }

private:
    std::vector<uint8_t> m_vecY;
    std::vector<uint8_t> m_vecUV;
    VPP_PICTURE m_picture = {};
};
