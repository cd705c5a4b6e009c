/*
 * Owns the growable malloc buffer behind an mfxBitstream: construction and Extend grow it with
 * realloc, moves hand the whole struct over, and the destructor frees Data.
 */
#include "encode/sample_common/mfx_bitstream_wrapper.h"

#include <cstdlib>
#include <cstring>

mfxBitstreamWrapper::mfxBitstreamWrapper(mfxU32 nSize) : mfxBitstream()
{
    Extend(nSize);
}

mfxBitstreamWrapper::~mfxBitstreamWrapper()
{
    std::free(Data);
}

// Every mfxBitstream field is copied, pointer included, and then the source is zeroed, so the
// source's destructor frees only null.
void mfxBitstreamWrapper::TakeFrom(mfxBitstreamWrapper &other)
{
    *static_cast<mfxBitstream *>(this) = other;
    *static_cast<mfxBitstream *>(&other) = mfxBitstream();
}

mfxBitstreamWrapper::mfxBitstreamWrapper(mfxBitstreamWrapper &&other) noexcept : mfxBitstream()
{
    TakeFrom(other);
}

mfxBitstreamWrapper &mfxBitstreamWrapper::operator=(mfxBitstreamWrapper &&other) noexcept
{
    if (this != &other) {
        std::free(Data);
        TakeFrom(other);
    }
    return *this;
}

bool mfxBitstreamWrapper::Extend(mfxU32 nSize)
{
    if (MaxLength >= nSize)
        return true;
    mfxU8 *pNew = static_cast<mfxU8 *>(std::realloc(Data, nSize));
    if (!pNew)
        return false;
    // realloc keeps the old bytes; only the new tail is zeroed. Example: growing from 1024 to 4096
    // clears bytes 1024 to 4095.
    std::memset(pNew + MaxLength, 0, nSize - MaxLength);
    Data = pNew;
    MaxLength = nSize;
    return true;
}
