/*
 * Rebuilds PSI sections from 188-byte packets by keeping one pending buffer per PID: a unit start
 * resets it, and it is emitted once it holds the length its header gives. The parsers then read
 * PAT, PMT and SDT fields at fixed header offsets, stopping four bytes before the end so that
 * CRC_32 is not read as data. The remaining helpers write a stream to a per-process file and read
 * ffprobe's JSON view of it.
 */
#include "stream/mux/mux_section_reader.h"

#include "tools/tscheck/ts_check.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

const size_t PACKET = 188;

// Low 12 bits of a two-byte field, as section_length is stored: bytes 0xB0 0x0D give 13.
int Read12(const std::vector<uint8_t> &v, size_t i)
{
    return ((v[i] & 0x0F) << 8) | v[i + 1];
}

int Read13(const std::vector<uint8_t> &v, size_t i)
{
    return ((v[i] & 0x1F) << 8) | v[i + 1];
}

int Read16(const std::vector<uint8_t> &v, size_t i)
{
    return (v[i] << 8) | v[i + 1];
}

} // namespace

std::vector<MUX_SECTION> ReadSections(const std::vector<uint8_t> &vecStream, std::string *pstrError)
{
    std::vector<MUX_SECTION> vecSections;
    std::map<int, MUX_SECTION> mapPending;
    // Only whole packets are read; a trailing partial packet is ignored.
    for (size_t nOffset = 0; nOffset + PACKET <= vecStream.size(); nOffset += PACKET) {
        const uint8_t *p = &vecStream[nOffset];
        if (0x47 != p[0]) {
            *pstrError += "sync byte at " + std::to_string(nOffset) + "\n";
            continue;
        }
        const int nPID = ((p[1] & 0x1F) << 8) | p[2];
        if (0x1FFF == nPID)
            continue;
        const uint8_t *pPayload = p + 4;
        size_t nPayload = PACKET - 4;
        // operator[] creates an empty pending section for a PID the first time it is seen.
        MUX_SECTION &pending = mapPending[nPID];
        // On a unit start the first payload byte is pointer_field, so skipping 1 + pointer lands
        // on table_id; the bytes it skips and any unfinished pending section are dropped.
        if (p[1] & 0x40) {
            if (!pending.vecBytes.empty())
                *pstrError += "section on PID " + std::to_string(nPID) + " cut short\n";
            pending.nPID = nPID;
            pending.vecBytes.clear();
            nPayload -= 1 + pPayload[0];
            pPayload += 1 + pPayload[0];
        } else if (pending.vecBytes.empty()) {
            continue;
        }
        pending.vecBytes.insert(pending.vecBytes.end(), pPayload, pPayload + nPayload);
        // table_id plus the two length bytes are needed before the total is known: section_length
        // 13 gives 3 + 13 = 16 bytes, and anything past that, such as stuffing, is cut off.
        if (pending.vecBytes.size() >= 3) {
            const size_t nTotal = 3 + static_cast<size_t>(Read12(pending.vecBytes, 1));
            if (pending.vecBytes.size() >= nTotal) {
                pending.vecBytes.resize(nTotal);
                vecSections.push_back(pending);
                pending.vecBytes.clear();
            }
        }
    }
    return vecSections;
}

bool IsSectionCRCValid(const MUX_SECTION &section)
{
    // A CRC run over the section with its own CRC_32 included comes out 0 when the two match.
    return section.vecBytes.size() > 4 && 0 == Crc32Mpeg2(section.vecBytes.data(), section.vecBytes.size());
}

int SectionLength(const MUX_SECTION &section)
{
    return Read12(section.vecBytes, 1);
}

std::vector<PAT_ENTRY> ParsePAT(const MUX_SECTION &section)
{
    std::vector<PAT_ENTRY> vecEntries;
    const std::vector<uint8_t> &v = section.vecBytes;
    // Entries start after the 8-byte header; each is 4 bytes: program_number, then a 13-bit PID.
    for (size_t i = 8; i + 4 <= v.size() - 4; i += 4)
        vecEntries.push_back({Read16(v, i), Read13(v, i + 2)});
    return vecEntries;
}

PMT_FIELDS ParsePMT(const MUX_SECTION &section)
{
    PMT_FIELDS fields;
    const std::vector<uint8_t> &v = section.vecBytes;
    fields.nProgramNumber = Read16(v, 3);
    fields.nPCRPID = Read13(v, 8);
    // The stream loop starts after program_info_length's descriptors; each entry is 5 bytes plus
    // its ES_info_length.
    for (size_t i = 12 + static_cast<size_t>(Read12(v, 10)); i + 5 <= v.size() - 4;
         i += 5 + static_cast<size_t>(Read12(v, i + 3)))
        fields.vecStreams.push_back({v[i], Read13(v, i + 1)});
    return fields;
}

std::vector<SDT_SERVICE> ParseSDT(const MUX_SECTION &section)
{
    std::vector<SDT_SERVICE> vecServices;
    const std::vector<uint8_t> &v = section.vecBytes;
    for (size_t i = 11; i + 5 <= v.size() - 4;) {
        SDT_SERVICE service = {Read16(v, i), std::string(), -1};
        const size_t nLoop = static_cast<size_t>(Read12(v, i + 3));
        const size_t nLoopStart = i + 5;
        // Only service descriptors (tag 0x48) are read: tag, length, service_type, provider
        // length, provider, name length, name.
        for (size_t d = nLoopStart; d + 2 <= nLoopStart + nLoop; d += 2 + v[d + 1]) {
            if (0x48 != v[d])
                continue;
            const size_t nProvider = v[d + 3];
            const size_t nNameAt = d + 4 + nProvider;
            const size_t nName = v[nNameAt];
            // The name's first byte is kept as the character table and left out of strName.
            if (nName > 0) {
                service.nCharacterTable = v[nNameAt + 1];
                service.strName.assign(v.begin() + static_cast<long>(nNameAt) + 2,
                                       v.begin() + static_cast<long>(nNameAt + 1 + nName));
            }
        }
        vecServices.push_back(service);
        i = nLoopStart + nLoop;
    }
    return vecServices;
}

bool WriteStreamFile(const std::string &strPath, const std::vector<uint8_t> &vecBytes)
{
    FILE *pFile = std::fopen(strPath.c_str(), "wb");
    if (nullptr == pFile)
        return false;
    const bool bWritten = std::fwrite(vecBytes.data(), 1, vecBytes.size(), pFile) == vecBytes.size();
    // fclose runs even when the write came up short; success needs both.
    return 0 == std::fclose(pFile) && bWritten;
}

std::string TestFilePath(const std::string &strName)
{
    // The process ID keeps files of concurrent test runs apart.
    return std::string(KORVANE_BINARY_DIR) + "/mux_test_" + std::to_string(getpid()) + "_" + strName;
}

QJsonArray ProbePrograms(const std::string &strPath, std::string *pstrError)
{
    // stderr is merged into the pipe so that ffprobe's error text ends up in the reported reason.
    const std::string strCommand = "ffprobe -v error -show_programs -of json '" + strPath + "' 2>&1";
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (nullptr == pPipe) {
        *pstrError = "ffprobe could not be started";
        return QJsonArray();
    }
    std::string strOutput;
    char szBuffer[4096];
    size_t nRead;
    while ((nRead = std::fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0)
        strOutput.append(szBuffer, nRead);
    const int nStatus = pclose(pPipe);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(strOutput), &error);
    if (0 != nStatus || QJsonParseError::NoError != error.error || !doc.isObject()) {
        *pstrError = "ffprobe status " + std::to_string(nStatus) + ": " + strOutput;
        return QJsonArray();
    }
    // A document without "programs" yields an empty array.
    return doc.object().value(QStringLiteral("programs")).toArray();
}
