// Process-wide globals shared by the program's parts, declared at the bottom
// so that every part may use them; the objects they point to belong to the
// parts above. The per-channel timing arrays are declared with the shared
// vocabulary in foundation/values.h.
#pragma once

#include "foundation/values.h"

#include <QString>

#include <atomic>
#include <cstdint>

class CVideoCaptureDevice;
class CAudioCaptureDevice;
class CTSCaptureDevice;
class CTSBuffer;

// Capture devices, created and deleted by the main window.
extern CVideoCaptureDevice *g_pVideoCaptureDeviceVec[VIDEO_DEVICE_NUM];
extern CAudioCaptureDevice *g_pAudioCaptureDeviceVec[AUDIO_DEVICE_NUM];
extern CTSCaptureDevice *g_pTSCaptureDevice;

// Raw NV12 placeholder pictures, loaded by main before the window exists.
extern uint8_t *g_pNoSignal1280;
extern uint8_t *g_pNoSignal1920;
extern uint8_t *g_pUnmatchedSignal1280;
extern uint8_t *g_pUnmatchedSignal1920;

// Each channel's logo as premultiplied NV12 planes with a transparency plane.
extern STATION_DATA g_pOSDStation[VIDEO_DEVICE_NUM];

// Local IPv4 address in dotted form; empty until the first query.
extern QString g_strLocalIP;

// The card's FPGA version and whether it has an ASI transport-stream output.
extern uint32_t g_nFPGAVersion;
extern bool g_bIsSupportTSOutput;

// Packet pools of the card multiplex, owned by the multiplex sender.
extern CTSBuffer *g_pTSBuffer;

// Start time (ms since the epoch) of the most recently started channel
// encoder; 0 while none is pending.
extern std::atomic<int64_t> g_llLastCHStartEncodeTime;
