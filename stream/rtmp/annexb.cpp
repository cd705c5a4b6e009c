#include "stream/rtmp/annexb.h"

int NalUnitType(uint8_t byHeader, bool bHevc)
{
    return bHevc ? (byHeader >> 1) & 0x3F : byHeader & 0x1F;
}

// Offset of the next 00 00 01 at or after nFrom, or nLength.
static size_t FindStartCode(const uint8_t *pData, size_t nLength, size_t nFrom)
{
    for (size_t i = nFrom; i + 2 < nLength;) {
        if (pData[i + 2] > 1) {
            i += 3;
        } else if (0 == pData[i] && 0 == pData[i + 1] && 1 == pData[i + 2]) {
            return i;
        } else {
            ++i;
        }
    }
    return nLength;
}

int SplitAnnexB(const uint8_t *pData, size_t nLength, bool bHevc, std::vector<NaluUnit> &vecUnits)
{
    vecUnits.clear();
    if (nullptr == pData)
        return 0;
    size_t nStart = FindStartCode(pData, nLength, 0);
    while (nStart < nLength) {
        const size_t nBegin = nStart + 3;
        const size_t nNext = FindStartCode(pData, nLength, nBegin);
        size_t nEnd = nNext;
        // Zero bytes in front of a start code (its leading zero of a
        // four-byte code, trailing_zero_8bits) belong to no unit.
        while (nEnd > nBegin && 0 == pData[nEnd - 1])
            --nEnd;
        if (nEnd > nBegin) {
            NaluUnit unit;
            unit.type = NalUnitType(pData[nBegin], bHevc);
            unit.size = static_cast<int>(nEnd - nBegin);
            unit.data = pData + nBegin;
            vecUnits.push_back(unit);
        }
        nStart = nNext;
    }
    return static_cast<int>(vecUnits.size());
}
