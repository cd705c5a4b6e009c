/*
 * Storage for the per-channel timing globals, one slot per video device.
 */
#include "foundation/values.h"

std::atomic<uint64_t> g_VFirstEncodeTimeUs[VIDEO_DEVICE_NUM];
std::atomic<uint64_t> g_PCRDelayTimeUs[VIDEO_DEVICE_NUM];
std::atomic<bool> g_bPCRDelaySettled[VIDEO_DEVICE_NUM];
uint64_t g_lLastEVideoMs[VIDEO_DEVICE_NUM];
