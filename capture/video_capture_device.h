// Client of one video input node of the card (node number = channel index).
// Keeps the 30 mapped buffers streaming, tracks the newest complete picture
// and the input signal code, and hands pictures to the channel's encoder
// (each at most once, optionally every second one) and to the preview (always
// the newest), with placeholder pictures for a missing or unmatched signal.
// Video node 0 also carries the card-wide controls.
#pragma once

#include "capture/card_buffer_hold.h"
#include "capture/card_node.h"
#include "foundation/settings_kept.h"
#include "foundation/values.h"
#include "foundation/wake_signal.h"

#include <mfxdefs.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>

class CVideoCaptureDevice {
public:
    CVideoCaptureDevice();
    ~CVideoCaptureDevice();

    CVideoCaptureDevice(const CVideoCaptureDevice &) = delete;
    CVideoCaptureDevice &operator=(const CVideoCaptureDevice &) = delete;

    bool InitDevice(int nCurDeviceIndex);
    bool StartCapture();

    // Card-wide controls, issued on channel 0's object. StopMSI is safe in a
    // signal handler.
    bool StartMSI();
    void StopMSI();
    uint32_t GetHardwareStatus();
    uint32_t GetSTM32ID();
    uint32_t GetFPGAVersion();

    bool GetFrame();
    // Waits at most nTimeoutMs for the card's next picture (the wake
    // descriptor nWakefd ends it early); true when one is there to take in.
    // After StopGetFrame it only waits.
    bool WaitFrame(int nWakefd, int nTimeoutMs);
    // A live picture handed out stays the encoder's (the driver cannot write
    // its buffer) until ReleaseVideoFrame, or until the next hand-out.
    bool GetVideoFrame(void **ppFrameBuf, ULONG *plLength, mfxU64 *plTimeStamp);
    // The encoder has copied the picture GetVideoFrame handed out.
    void ReleaseVideoFrame();
    bool GetVppFrame(void **ppFrameBuf, ULONG *plLength, INPUT_VIDEO_FORMAT *pCurInputVideoFormat);
    void StopGetFrame();

    int GetOutputVideoFrameRate();
    int GetInputVideoFrameRate();
    bool IsHalveFrameRate();
    // Whether the channel's settings ask for the full 50/60 output rate.
    bool IsOutputFormat5060();
    void GetCaptureOutputVideoFormat(unsigned short &nWidth, unsigned short &nHeight,
                                     bool &bInputVideoResolutionInvalid);
    CAPUTRE_RESOLUTION GetCaptureRes();
    // Notified whenever GetFrame took a new picture in: the encoder's
    // acquisition waits on it instead of polling.
    CWakeSignal *GetFrameSignal() { return &m_FrameSignal; }
    ULONG GetCurVideoTimeStampUs();

    // For an encoder whose picture size (nWidth x nHeight, 1920x1080 or
    // 1280x720) was fixed when it started: a placeholder handed out at the
    // other size, because the input changed format since, is exchanged for
    // the placeholder of the same kind (no signal, or unmatched signal) at the
    // encoder's size, so the encoder keeps receiving pictures. A live picture
    // is left as it is.
    static void FitPictureToSize(void **ppFrameBuf, ULONG *plLength, int nWidth, int nHeight);

private:
    // The picture for slot nIndex under the given settings (read once per hand-out).
    bool GetFrameBuf(void **ppFrameBuf, ULONG *plLength, int nIndex, const CHANNEL_SETTING_INFO &info);
    bool GetVppFrameBuf(void **ppFrameBuf, ULONG *plLength, INPUT_VIDEO_FORMAT *pCurInputVideoFormat);
    // The device's kept copies of its channel's record and of the global
    // record: read from the stores at InitDevice (bFresh) and again only after
    // a save, never parsed per picture.
    bool GetChannelSettingInfo(CHANNEL_SETTING_INFO *pChannelSettingInfo, bool bFresh = false);
    bool GetGlobalSettingInfo(GLOBAL_SETTING_INFO *pGlobalSettingInfo);
    bool QuitCapture();
    void PrintCaptureGap(ULONG lTimeStamp, int32_t nCode);
    // Gives the buffers no longer needed back to the driver.
    bool GiveBackBuffers();

    bool m_bIsHalf;
    ULONG m_lLastEncodeTimestamp;
    CCardNode m_Node; // descriptor and slot table
    int m_nIndex;
    // Keeps the newest picture and the one the encoder copies from the driver.
    CCardBufferHold m_Hold;
    pthread_mutex_t m_Mutex;
    int m_nCurDeviceIndex;
    std::atomic<int32_t> m_enuCurVideoRes;
    std::atomic<bool> m_bStopGetFrame;
    ULONG m_lTemp;
    struct timeval m_strLastTime;
    bool m_bFirstFrame;
    CSettingsKept<CHANNEL_SETTING_INFO> m_ChannelKept;
    CSettingsKept<GLOBAL_SETTING_INFO> m_GlobalKept;
    CWakeSignal m_FrameSignal;
};
