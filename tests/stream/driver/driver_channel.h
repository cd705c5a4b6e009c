// One channel of the simulated card run through COneChannelProcess, for the
// channel tests: the channel rig (scratch settings directory, card, video
// device with its polling thread), the channel driver with a small encoder
// parameter row, the channel's audio device with its polling thread, and
// edits of channel 1's and the global settings in the live stores.
#pragma once

#include "sanitizer_slowdown.h"
#include "stream/driver/one_channel_process.h"
#include "tools/channel_encode/channel_rig.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CAudioCaptureDevice;

// Polls fnReady every nPollMs (a millisecond unless it is costly) for up to
// nTimeoutMs; true once it holds.
bool WaitFor(const std::function<bool()> &fnReady, int nTimeoutMs, int nPollMs = 1);
// A channel stop that waits on none of the channel's long waits (the RTMP
// sender's five-second reconnect pause and socket time-out, the encoder's
// 20 s wait for a free surface) returns within this, however busy the
// machine; how quick it is on a quiet one is for the benchmarks. Under
// ThreadSanitizer the bound is the sanitizer's multiple of it: it still tells
// a prompt stop from the encoder's 20 s wait there, while the RTMP sender's
// five-second pause is caught by the plain and AddressSanitizer builds.
const double PROMPT_STOP_MS = ScaledForSanitizer(3500);

// The monotonic clock in microseconds (the clock the simulated card stamps with).
uint64_t WallUs();
// The channel driver's timer and signals need an application object.
void EnsureCoreApplication();

class CDriverChannel
{
public:
    CDriverChannel() = default;
    ~CDriverChannel();
    CDriverChannel(const CDriverChannel &) = delete;
    CDriverChannel &operator=(const CDriverChannel &) = delete;

    // The rig with channel 0's input streaming and a stopped driver for it;
    // nInputFormat is the channel's input setting the device starts with.
    bool Open(QUALITY_ID enuQuality = MOBILE, CODEC_ID enuCodec = H264, unsigned nInputFormat = INPUT_720P_50_60);
    // Deletes the driver (which stops the channel), stops the audio device
    // and closes the rig.
    void Close();

    // Edits channel 1's settings: quality and codec as opened, then fnEdit.
    bool Configure(const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit);
    // AAC (true) or MP3 audio for the next start.
    bool SetAAC(bool bAAC);
    // Channel 0's audio device with its polling thread, carrying the card's
    // tone when bPresent.
    bool StartAudioDevice(bool bPresent = true);
    void StopAudioDevice();

    bool WaitForFrames(mfxU32 nFrames, int nTimeoutMs);

    COneChannelProcess *GetDriver() { return m_pDriver.get(); }
    CChannelRig &GetRig() { return m_Rig; }

private:
    QUALITY_ID m_enuQuality = MOBILE;
    CODEC_ID m_enuCodec = H264;
    CChannelRig m_Rig;
    std::unique_ptr<COneChannelProcess> m_pDriver;
    CAudioCaptureDevice *m_pAudioDevice = nullptr;
    std::thread m_AudioPoll;
    std::atomic<bool> m_bStopAudioPoll{false};
};
