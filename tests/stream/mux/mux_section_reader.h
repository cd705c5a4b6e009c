// Test helpers of the multiplex tables: sections reassembled from packets
// (also across packets), the fields of PAT, PMT and SDT, and ffprobe's view
// of a stream file.
#pragma once

#include "foundation/values.h"

#include <QJsonArray>

#include <cstdint>
#include <string>
#include <vector>

typedef struct tagMuxSection {
    int nPID = -1;
    std::vector<uint8_t> vecBytes; // table_id .. CRC_32
} MUX_SECTION;

// Every complete section on a non-null PID, in stream order. A section cut
// short or a packet with a bad sync byte is noted in *pstrError.
std::vector<MUX_SECTION> ReadSections(const std::vector<uint8_t> &vecStream, std::string *pstrError);
// True when the section's CRC_32 checks with our checker's CRC.
bool IsSectionCRCValid(const MUX_SECTION &section);
int SectionLength(const MUX_SECTION &section);

typedef struct tagPATEntry {
    int nProgramNumber;
    int nPMTPID;
} PAT_ENTRY;
std::vector<PAT_ENTRY> ParsePAT(const MUX_SECTION &section);

typedef struct tagPMTFields {
    int nProgramNumber = -1;
    int nPCRPID = -1;
    std::vector<std::pair<int, int>> vecStreams; // stream_type, PID
} PMT_FIELDS;
PMT_FIELDS ParsePMT(const MUX_SECTION &section);

typedef struct tagSDTService {
    int nServiceID;
    std::string strName; // bytes behind the character table byte
    int nCharacterTable;
} SDT_SERVICE;
std::vector<SDT_SERVICE> ParseSDT(const MUX_SECTION &section);

bool WriteStreamFile(const std::string &strPath, const std::vector<uint8_t> &vecBytes);
std::string TestFilePath(const std::string &strName);
// ffprobe's "programs" of a file (JSON), empty on failure with the reason in *pstrError.
QJsonArray ProbePrograms(const std::string &strPath, std::string *pstrError);
