/*
 * Splits a whole FLV file into tags and decodes single tags on demand. Parse walks the header and
 * then the chain of tag header, body and trailing size field, stopping at the first inconsistency
 * while keeping the tags already collected; ReadFile only loads the bytes for it. ParseVideo,
 * ParseAudio and ParseMetaData are static and work on one tag at a time. ParseMetaData uses
 * CAmfCursor, which moves a single pointer forward through the script body and writes named
 * numbers and strings into flat maps.
 */
#include "tools/flvread/flv_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {
// Big-endian unsigned value of nBytes bytes, so at most 4 fit; bytes 01 02 03 give 0x010203.
uint32_t ReadBe(const uint8_t *p, int nBytes)
{
    uint32_t dwValue = 0;
    for (int i = 0; i < nBytes; ++i)
        dwValue = (dwValue << 8) | p[i];
    return dwValue;
}

// Minimal AMF0 reader over one script tag.
class CAmfCursor
{
public:
    // The cursor only borrows the vector's bytes, so the vector must outlive it and stay
    // unchanged.
    CAmfCursor(const std::vector<uint8_t> &vecData) : m_p(vecData.data()), m_pEnd(vecData.data() + vecData.size()) {}

    // String without a marker: a 2-byte big-endian length, then that many bytes. On a short buffer
    // it returns false, and the cursor may already be past the length field.
    bool ReadString(std::string &strOut)
    {
        if (m_pEnd - m_p < 2)
            return false;
        const size_t nLength = ReadBe(m_p, 2);
        m_p += 2;
        if (static_cast<size_t>(m_pEnd - m_p) < nLength)
            return false;
        strOut.assign(reinterpret_cast<const char *>(m_p), nLength);
        m_p += nLength;
        return true;
    }

    // One value; numbers and strings of named properties go into pMeta.
    bool ReadValue(const std::string &strName, tagFlvMetaData *pMeta, int nDepth)
    {
        // Nesting limit: each object level adds one, so a body nested deeper than 8 levels fails
        // instead of recursing without bound.
        if (m_p >= m_pEnd || nDepth > 8)
            return false;
        const uint8_t byMarker = *m_p++;
        switch (byMarker) {
        // Eight big-endian bytes are reassembled into the bit pattern of a double.
        case 0x00: {
            if (m_pEnd - m_p < 8)
                return false;
            uint64_t llBits = 0;
            for (int i = 0; i < 8; ++i)
                llBits = (llBits << 8) | m_p[i];
            m_p += 8;
            double dValue = 0;
            std::memcpy(&dValue, &llBits, sizeof(dValue));
            // Values with an empty name, such as the top-level value, are read but not stored.
            if (!strName.empty())
                pMeta->mapNumbers[strName] = dValue;
            return true;
        }
        case 0x01:
            if (m_p >= m_pEnd)
                return false;
            if (!strName.empty())
                pMeta->mapNumbers[strName] = *m_p ? 1.0 : 0.0;
            ++m_p;
            return true;
        case 0x02: {
            std::string strValue;
            if (!ReadString(strValue))
                return false;
            if (!strName.empty())
                pMeta->mapStrings[strName] = strValue;
            return true;
        }
        // Skips 4 bytes, then reads named properties up to the end marker, as for marker 0x03.
        case 0x08:
            if (m_pEnd - m_p < 4)
                return false;
            m_p += 4;
            return ReadProperties(pMeta, nDepth);
        case 0x03:
            return ReadProperties(pMeta, nDepth);
        // These markers carry no payload and store nothing.
        case 0x05:
        case 0x06:
            return true;
        // Any other marker fails the whole read; values stored before it stay in pMeta.
        default:
            return false;
        }
    }

    // Reads name/value pairs until an empty name followed by 0x09. Nested objects write into the
    // same maps, so an inner property overwrites an outer one of the same name.
    bool ReadProperties(tagFlvMetaData *pMeta, int nDepth)
    {
        for (;;) {
            std::string strName;
            if (!ReadString(strName))
                return false;
            if (strName.empty() && m_p < m_pEnd && 0x09 == *m_p) {
                ++m_p;
                return true;
            }
            if (!ReadValue(strName, pMeta, nDepth + 1))
                return false;
        }
    }

    // A top-level string with its own 0x02 marker byte, used for the script tag's name.
    bool ReadTopString(std::string &strOut)
    {
        if (m_p >= m_pEnd || 0x02 != *m_p)
            return false;
        ++m_p;
        return ReadString(strOut);
    }

private:
    const uint8_t *m_p;
    const uint8_t *m_pEnd;
};
} // namespace

bool CFlvReader::ReadFile(const std::string &strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        m_strError = "cannot open " + strPath;
        return false;
    }
    const std::vector<uint8_t> vecFile((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return Parse(vecFile);
}

bool CFlvReader::Parse(const std::vector<uint8_t> &vecFile)
{
    m_vecTags.clear();
    m_strError.clear();
    if (vecFile.size() < 13 || 0 != std::memcmp(vecFile.data(), "FLV", 3)) {
        m_strError = "not an FLV file";
        return false;
    }
    // Header bytes 5..8 give the header length, 9 in the usual case, plus 4 for PreviousTagSize0,
    // so the first tag usually starts at 13.
    size_t nPos = ReadBe(&vecFile[5], 4) + 4; // header, then PreviousTagSize0
    while (nPos < vecFile.size()) {
        if (vecFile.size() - nPos < 11) {
            m_strError = "tag header cut off";
            return false;
        }
        const uint8_t *p = &vecFile[nPos];
        tagFlvTag tag;
        // Only the low five bits are kept as the type.
        tag.byType = p[0] & 0x1F;
        const size_t nSize = ReadBe(p + 1, 3);
        // The 24-bit time stamp takes the extension byte as its top 8 bits: bytes 00 00 01 with
        // extension 02 give 0x02000001.
        tag.dwTimeStamp = ReadBe(p + 4, 3) | (static_cast<uint32_t>(p[7]) << 24);
        // Body plus the 4-byte trailer must fit; for example, nSize 100 at nPos 13 needs 115 bytes
        // from there.
        if (vecFile.size() - nPos - 11 < nSize + 4) {
            m_strError = "tag body cut off";
            return false;
        }
        tag.vecData.assign(p + 11, p + 11 + nSize);
        // The trailer must equal header plus body, 111 for that 100-byte body; the next tag then
        // starts at 13+115=128.
        if (ReadBe(p + 11 + nSize, 4) != nSize + 11) {
            m_strError = "previous tag size does not match";
            return false;
        }
        m_vecTags.push_back(std::move(tag));
        nPos += 11 + nSize + 4;
    }
    return true;
}

bool CFlvReader::ParseVideo(const tagFlvTag &tag, tagFlvVideoInfo *pInfo)
{
    const std::vector<uint8_t> &vecData = tag.vecData;
    if (9 != tag.byType || vecData.size() < 5)
        return false;
    // The first byte splits into frame type (high nibble) and codec (low nibble), followed by the
    // packet type and a signed 24-bit composition time offset.
    pInfo->nFrameType = vecData[0] >> 4;
    pInfo->nCodecId = vecData[0] & 0xF;
    pInfo->nPacketType = vecData[1];
    uint32_t dwCts = ReadBe(&vecData[2], 3);
    // Sign extension: 0xFFFFFE shifted up to 0xFFFFFE00 and back down as int32 gives -2.
    pInfo->nCTOffset = static_cast<int32_t>(dwCts << 8) >> 8;
    pInfo->vecUnits.clear();
    if (1 != pInfo->nPacketType)
        return true;
    // A packet type 1 body is a run of 4-byte length-prefixed units; a truncated length or unit
    // returns false, keeping the units read so far.
    for (size_t nPos = 5; nPos < vecData.size();) {
        if (vecData.size() - nPos < 4)
            return false;
        const size_t nLength = ReadBe(&vecData[nPos], 4);
        nPos += 4;
        if (vecData.size() - nPos < nLength)
            return false;
        pInfo->vecUnits.emplace_back(vecData.begin() + static_cast<long>(nPos),
                                     vecData.begin() + static_cast<long>(nPos + nLength));
        nPos += nLength;
    }
    return true;
}

bool CFlvReader::ParseAudio(const tagFlvTag &tag, tagFlvAudioInfo *pInfo)
{
    const std::vector<uint8_t> &vecData = tag.vecData;
    if (8 != tag.byType || vecData.empty())
        return false;
    pInfo->nFormat = vecData[0] >> 4;
    size_t nHeader = 1;
    pInfo->nPacketType = -1;
    // Only format 10 has the packet type byte; other formats keep -1 and a one-byte header.
    if (10 == pInfo->nFormat) {
        if (vecData.size() < 2)
            return false;
        pInfo->nPacketType = vecData[1];
        nHeader = 2;
    }
    pInfo->vecPayload.assign(vecData.begin() + static_cast<long>(nHeader), vecData.end());
    return true;
}

bool CFlvReader::ParseMetaData(const tagFlvTag &tag, tagFlvMetaData *pMeta)
{
    if (18 != tag.byType)
        return false;
    CAmfCursor cursor(tag.vecData);
    std::string strName;
    if (!cursor.ReadTopString(strName))
        return false;
    // An optional @setDataFrame name is followed by the real name.
    if ("@setDataFrame" == strName && !cursor.ReadTopString(strName))
        return false;
    if ("onMetaData" != strName)
        return false;
    // The metadata value is read with an empty name, so only its properties land in pMeta.
    return cursor.ReadValue(std::string(), pMeta, 0);
}
