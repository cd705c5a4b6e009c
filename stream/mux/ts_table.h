// The program-specific information of the card multiplex: one PAT listing
// every program, one PMT per program and an SDT carrying the service names.
// Each call writes one complete 188-byte packet into the caller's buffer.
//
// A program is a channel with an output switched on, named by its channel
// number 1..8 (tagSendTSChannelInfo::nChannelIndex) or, for the PMT, by its
// channel index 0..7. For channel index c:
//   PMT PID = program_number = service_id = PMT start + c
//   video PID = video start + 2c, audio PID = video start + 2c + 1
//   PCR PID = the video PID when the FPGA writes the PCR itself (version 7 or
//   higher) and PCR sharing is off, else 0x1FFE.
// Used only by the multiplex sender's thread.
#pragma once

#include "stream/mux/mux_start_pid.h"

#include <QByteArray>
#include <QVector>

// One SDT section at its largest (8 programs, every name at its bound) is
// 1023 bytes, within the 1024 bytes a section may have.
const int MUX_SDT_NAME_BYTES_MAX = 115;
// The SDT as transport packets: 4 + 9 x 184 bytes.
const int MUX_SDT_TABLE_SIZE = 4 + 9 * MUX_PACKET_PAYLOAD;

// What one PMT announces besides its PIDs.
typedef struct tagMuxPMTInfo {
    bool bPCROnVideo = false;
    bool bHevc = false;
    bool bAAC = false;
} MUX_PMT_INFO, *PMUX_PMT_INFO;

// Whether the program clock travels on each program's video PID: the FPGA
// writes it from version 7 on unless PCR sharing is switched on.
bool IsPCROnVideoPID(uint32_t nFPGAVersion, bool bPCRShare);

// The PMT description of channel index nChannelIndex from the settings stores
// and the card's FPGA version, read afresh: without the global store the PCR
// follows the FPGA version alone and the audio is MPEG audio; without the
// channel store the video is H.264.
MUX_PMT_INFO ReadPMTInfo(int nChannelIndex, uint32_t nFPGAVersion);

// A service name as the SDT carries it: UTF-8, cut at a character boundary
// to at most MUX_SDT_NAME_BYTES_MAX bytes.
QByteArray ServiceNameBytes(const QString &strName);

class CTSTable
{
  public:
    CTSTable();

    // Sets the first PMT PID and the first stream PID for the whole run.
    void SetStartPID(const MUX_START_PID &startPID);

    // CRC-32/MPEG-2: initial value 0xFFFFFFFF, polynomial 0x04C11DB7, MSB
    // first, no final XOR.
    uint32_t GetCRC32(const unsigned char *pData, unsigned long lLength) const;

    // Each generator writes the continuity counter into byte 3 and advances it
    // (15 wraps to 0). Programs whose channel number is outside 1..8 are left
    // out, as is any program past the eighth.
    void GenPATTable(unsigned char *pPacket, int &nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms);
    // The PMT of channel index 0..7, described from the settings stores; false
    // (nothing written) for another index.
    bool GenPMTTable(unsigned char *pPacket, int &nCounter, int nChannelIndex);
    bool GenPMTTable(unsigned char *pPacket, int &nCounter, int nChannelIndex, const MUX_PMT_INFO &pmtInfo);
    // The next packet of the current SDT section, building a new section from
    // the program list when the last one has gone out. The call after the
    // last packet of a section ends the cycle: it writes a null packet, leaves
    // the counter alone and returns false.
    bool GenSDTTable(unsigned char *pPacket, int &nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms);

  private:
    void WriteCRC(unsigned char *pSection, int nLength) const;
    void BuildSDTSection(int nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms);

    // Packets of the current SDT section already emitted (0: build anew).
    unsigned short m_nSDTCount;
    // Index in m_SDTTable of the section's last CRC byte.
    unsigned int m_nSDTPos;
    unsigned short m_nSDTVersionNum;
    BYTE m_SDTTable[MUX_SDT_TABLE_SIZE];
    uint32_t m_CRC32Table[256];
    uint32_t m_nPMTStartPID;
    uint32_t m_nVideoStartPID;
};
