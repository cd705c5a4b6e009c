// The first PMT PID and the first elementary-stream PID of the multiplex,
// taken from config/start_pid.txt on cards whose FPGA writes the PCR itself.
#pragma once

#include "stream/mux/mux_types.h"

#include <QByteArray>
#include <QString>

#define MUX_START_PID_FILE "./config/start_pid.txt"
// Bytes of the file that are read.
const int MUX_START_PID_TEXT_MAX = 20;

typedef struct tagMuxStartPID {
    uint32_t nPMTStartPID = MUX_DEFAULT_PMT_START_PID;
    uint32_t nVideoStartPID = MUX_DEFAULT_VIDEO_START_PID;
} MUX_START_PID, *PMUX_START_PID;

// The start PIDs for the file's text and the card's FPGA version. The text (its
// first 20 bytes) is a decimal number with optional leading blanks and sign,
// ending at the first non-digit. A value in MUX_PMT_START_PID_MIN ..
// MUX_PMT_START_PID_MAX gives PMTs from that value and streams from 8 above
// it; anything else, an empty text or an FPGA older than version 7 gives the
// defaults 180 and 188.
MUX_START_PID ParseStartPID(const QByteArray &abyText, uint32_t nFPGAVersion);

// As ParseStartPID with the first bytes of the file; a missing or unreadable
// file gives the defaults.
MUX_START_PID LoadStartPID(const QString &strPath, uint32_t nFPGAVersion);
