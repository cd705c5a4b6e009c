// An mfxBitstream over a byte buffer it owns.
#pragma once

#include <mfxstructures.h>

// Data points at the owned buffer of MaxLength bytes. Not copyable; moving
// hands the buffer over and leaves the source empty.
class mfxBitstreamWrapper : public mfxBitstream
{
public:
    explicit mfxBitstreamWrapper(mfxU32 nSize = 0);
    ~mfxBitstreamWrapper();
    mfxBitstreamWrapper(const mfxBitstreamWrapper &) = delete;
    mfxBitstreamWrapper &operator=(const mfxBitstreamWrapper &) = delete;
    mfxBitstreamWrapper(mfxBitstreamWrapper &&other) noexcept;
    mfxBitstreamWrapper &operator=(mfxBitstreamWrapper &&other) noexcept;

    // Grows the buffer to nSize bytes: existing bytes kept, new bytes zero,
    // MaxLength = nSize, Data = the buffer; DataOffset and DataLength stay.
    // Nothing changes when MaxLength is at least nSize. False when memory runs
    // out (the bitstream is then unchanged).
    bool Extend(mfxU32 nSize);

private:
    void TakeFrom(mfxBitstreamWrapper &other);
};
