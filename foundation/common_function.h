// Small process-wide helpers shared by the encoders, the senders and the GUI.
#pragma once

#include "foundation/values.h"

#include <QString>

#include <cstdint>

class QFont;

// The channel's transport-stream delay in milliseconds: 100 plus its measured
// audio-to-first-video gap (g_PCRDelayTimeUs, microseconds) in whole
// milliseconds. nChannelIndex is 0 to 7; any other index gives the base 100.
uint32_t GetTSDelayMs(int nChannelIndex);

// The useful rate in Mbit/s of a DVB-C channel at 6.875 Mbaud (Reed-Solomon
// 188/204) for the constellations QAM_4 to QAM_256, as text with at most eight
// significant digits; an empty text for every other type.
QString GetQAMValue(QAM_TYPE enuQAMType);

// Shortens longStr in place to nWidth pixels of font: the end is replaced by
// an ellipsis for left-to-right text, the beginning for right-to-left text.
// A text that fits stays unchanged. GUI thread only.
void HandleLongString(QString &longStr, int nWidth, const QFont &font);

// Big-endian stores; pBuffer needs no alignment.
void WriteShort(uint16_t x, BYTE *pBuffer);
void WriteInt(uint32_t l, BYTE *pBuffer);

// Whether the card's multiplexed transport-stream output is switched on in the
// global settings; false when the global store cannot be had.
bool IsTSOutputEnable();
