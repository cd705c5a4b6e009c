/*
 * Defines the globals declared in the header, each starting empty: null pointers, zero-filled
 * arrays, false and 0, and an empty address text.
 */
#include "foundation/globals.h"

CVideoCaptureDevice *g_pVideoCaptureDeviceVec[VIDEO_DEVICE_NUM] = {};
CAudioCaptureDevice *g_pAudioCaptureDeviceVec[AUDIO_DEVICE_NUM] = {};
CTSCaptureDevice *g_pTSCaptureDevice = nullptr;

uint8_t *g_pNoSignal1280 = nullptr;
uint8_t *g_pNoSignal1920 = nullptr;
uint8_t *g_pUnmatchedSignal1280 = nullptr;
uint8_t *g_pUnmatchedSignal1920 = nullptr;

STATION_DATA g_pOSDStation[VIDEO_DEVICE_NUM] = {};

QString g_strLocalIP;

uint32_t g_nFPGAVersion = 0;
bool g_bIsSupportTSOutput = false;

CTSBuffer *g_pTSBuffer = nullptr;

std::atomic<int64_t> g_llLastCHStartEncodeTime{0};
