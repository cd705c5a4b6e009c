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
} STATION_OPTIONS, *PSTATION_OPTIONS;

// Sets every channel's first RTMP output to strServer/ch<number>
// (strServer as "host:port/app").
void PublishEveryChannelTo(STATION_OPTIONS &options, const QString &strServer);

// Keeps one capture device's newest buffer current, as the program's
// per-device polling threads do.
// One of the program's polling threads (nThread 0-7: video device i, 8-15:
// audio device i - 8 in the globals), taking the program's capture turns;
// named "poll-v1".."poll-a8" so its CPU time can be read.
class CCapturePoller
{
public:
    explicit CCapturePoller(int nThread);
    ~CCapturePoller();
    CCapturePoller(const CCapturePoller &) = delete;
    CCapturePoller &operator=(const CCapturePoller &) = delete;

    bool Start();
    void Stop();

private:
    static void *PollThread(void *pArg);
    void Run();

    int m_nThread;
    pthread_t m_PollThread;
    bool m_bThreadStarted;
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
    CSimCard *GetCard() { return m_pCard; }

private:
    bool WriteSettings(const STATION_OPTIONS &options, std::string *pstrError);
    bool OpenDevices(std::string *pstrError);

    std::string m_strDir;
    std::string m_strOldDir;
    CSimCard *m_pCard;
    CCardIO *m_pPreviousCard;
    bool m_bStoresHeld;
    std::vector<CCapturePoller *> m_vecPollers;
};
