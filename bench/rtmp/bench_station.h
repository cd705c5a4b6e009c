// The eight channels' surroundings as the program sets them up at start-up,
// on the simulated card: a scratch run directory with the settings (copied
// from the repository's defaults, the channels edited in the channel store,
// the encoder parameter file regenerated), the card with its interrupts on,
// every channel's video and audio capture device, and one polling thread per
// device.
#pragma once

#include "foundation/values.h"

#include <QString>

#include <pthread.h>

#include <atomic>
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
    // Every channel publishes to rtmp://<strRtmpServer>/ch<number>.
    QString strRtmpServer;
} STATION_OPTIONS, *PSTATION_OPTIONS;

// Keeps one capture device's newest buffer current, as the program's
// per-device polling threads do.
class CCapturePoller
{
public:
    CCapturePoller(CVideoCaptureDevice *pVideoDevice, CAudioCaptureDevice *pAudioDevice);
    ~CCapturePoller();
    CCapturePoller(const CCapturePoller &) = delete;
    CCapturePoller &operator=(const CCapturePoller &) = delete;

    bool Start();
    void Stop();

private:
    static void *PollThread(void *pArg);
    void Run();

    CVideoCaptureDevice *m_pVideoDevice;
    CAudioCaptureDevice *m_pAudioDevice;
    pthread_t m_PollThread;
    bool m_bThreadStarted;
    std::atomic<bool> m_bStop;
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
