// The eight channels' surroundings as the program sets them up at start-up,
// on the simulated card: a scratch run directory with the settings (copied
// from the repository's defaults, the channels and the global settings
// edited in their stores, the encoder parameter file regenerated), the card
// with its interrupts on, every channel's video and audio capture device, and
// one polling thread per device. Shared by the benchmarks.
#pragma once

#include "capture/capture_poll.h"
#include "foundation/values.h"

#include <QString>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class CAudioCaptureDevice;
class CCardIO;
class CSimCard;
class CVideoCaptureDevice;

typedef struct tagStationOptions {
    int nSignalCode = RES_1080_I_50; // every channel's input signal
    INPUT_VIDEO_FORMAT enuInputFormat = INPUT_1080I_50_60;
    OUTPUT_VIDEO_FORMAT enuOutputFormat = OUTPUT_25_30;
    QUALITY_ID enuQuality = EXCELLENT;
    CODEC_ID enuCodec = H264;
    // Switches on the outputs of channel number nChannelNum (1 to 8); every
    // output starts off.
    std::function<void(int nChannelNum, CHANNEL_SETTING_INFO &info)> fnSetOutputs;
    // Edits the global settings (constant bit rate with AAC by default).
    std::function<void(GLOBAL_SETTING_INFO &info)> fnSetGlobal;
    // The polling threads run at real-time priority (SCHED_FIFO) when the
    // process may set it. On the simulated card they also do the card's own
    // work, filling the queued buffers, which a real card does by DMA without
    // the CPU: raised, a machine short of CPU no longer makes the stand-in
    // lose pictures, and what a benchmark measures is the program.
    bool bCardPriority = false;
} STATION_OPTIONS, *PSTATION_OPTIONS;

// Sets every channel's first RTMP output to strServer/ch<number>
// (strServer as "host:port/app").
void PublishEveryChannelTo(STATION_OPTIONS &options, const QString &strServer);

// Keeps one capture device's newest buffer current, as the program's
// per-device polling threads do: one of the program's polling threads
// (nThread 0-7: video device i, 8-15: audio device i - 8 in the globals),
// taking the program's capture turns. Its thread is named "vcap-ch<n>" or
// "acap-ch<n>" after the channel's number (GetThreadName), so that a
// benchmark can tell its CPU time from the channels'.
class CCapturePoller
{
public:
    explicit CCapturePoller(int nThread);

    // "vcap-ch<n>" or "acap-ch<n>" for channel number n.
    static std::string GetThreadName(bool bVideo, int nChannelNum);
    ~CCapturePoller();
    CCapturePoller(const CCapturePoller &) = delete;
    CCapturePoller &operator=(const CCapturePoller &) = delete;

    // bRealTime: at real-time priority when the process may set it (see
    // IsRealTime).
    bool Start(bool bRealTime);
    void Stop();
    bool IsRealTime() const { return m_bRealTime; }

private:
    static void *PollThread(void *pArg);
    void Run();

    int m_nThread;
    pthread_t m_PollThread;
    bool m_bThreadStarted;
    bool m_bRealTime;
    std::atomic<bool> m_bStop;
    CCaptureWake m_Wake;
};

class CBenchStation
{
public:
    CBenchStation();
    ~CBenchStation();
    CBenchStation(const CBenchStation &) = delete;
    CBenchStation &operator=(const CBenchStation &) = delete;

    // Everything up to the point where the channels can start; false with a
    // reason. The working directory is the scratch run directory until Close.
    bool Open(const STATION_OPTIONS &options, std::string *pstrError);
    void Close();

    // A channel's encoder parameter row from the regenerated file (1 to 8).
    bool GetEncoderParRow(int nChannelNum, ENCODER_PAR_INFO *pRow) const;
    // Pictures and PCM blocks the card lost because no buffer was queued.
    unsigned long long GetCardDroppedBlocks();
    // Every polling thread runs at real-time priority (asked for with
    // bCardPriority and granted).
    bool IsCardPriorityRaised() const;
    CSimCard *GetCard() { return m_pCard; }

private:
    bool WriteSettings(const STATION_OPTIONS &options, std::string *pstrError);
    bool OpenDevices(bool bRealTime, std::string *pstrError);

    std::string m_strDir;
    std::string m_strOldDir;
    CSimCard *m_pCard;
    CCardIO *m_pPreviousCard;
    bool m_bStoresHeld;
    std::vector<CCapturePoller *> m_vecPollers;
};
