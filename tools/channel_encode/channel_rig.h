// One channel of the simulated card, run through the encoding pipeline the way
// the channel driver runs it: settings files in a scratch directory, the card
// with its polling thread (on the manual clock the rig polls it itself, in
// step with the clock), a pipeline per start on an encoder thread that
// resets and re-initialises it after a lost or failed device, and a record of
// every encoded sample. Used by the channel_encode tool, the pipeline tests and
// the pipeline benchmark.
#pragma once

#include "encode/pipeline/encoding_pipeline.h"
#include "foundation/values.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CSimCard;
class CCardIO;
class CVideoCaptureDevice;

typedef struct tagRigOptions {
    int nSignalCode = RES_720_P_50;      // the input the card reports
    unsigned nInputFormat = INPUT_720P_50_60;
    unsigned nOutputFormat = OUTPUT_25_30;
    QUALITY_ID enuQuality = MOBILE;
    CODEC_ID enuCodec = H264;
    bool bCBR = true;                    // global encode mode 0 (else 1, quality-driven)
    bool bStatMux = false;               // global encode mode 2 with the card's transport-stream output on
    int nRateControlMethod = 1;          // the encoder parameter row
    int nGopPicSize = 12;                // doubled for a 50/60 output
    int nGopRefDist = 1;
    int nTargetUsage = 7;
    int nAsyncDepth = 2;
    int nLADepth = 0;
    int nBitrate = 0;                    // 0: the global settings' rate of the quality
    std::string strEsPath;               // elementary stream written here when set
    bool bManualClock = false;           // the card runs and is polled only as far as StepPictures moves it
} RIG_OPTIONS, *PRIG_OPTIONS;

// One EXCELLENT (1280 x 720) H.264 constant-rate channel from a 1080i50 input
// at 25 pictures per second, with the default encoder parameter row's GOP
// (50 pictures, two B frames), target usage 4 and async depth 4, on the
// manual clock.
RIG_OPTIONS ExcellentH264RigOptions();

typedef struct tagRigSample {
    ULONG lLength;
    ULONG lPts;
    ULONG lDts;
    WORD FrameType;
} RIG_SAMPLE, *PRIG_SAMPLE;

class CChannelRig {
public:
    CChannelRig();
    ~CChannelRig();
    CChannelRig(const CChannelRig &) = delete;
    CChannelRig &operator=(const CChannelRig &) = delete;

    // Scratch directory with the settings, the card and channel 0's device
    // streaming with its polling thread.
    bool Open(const RIG_OPTIONS &options);
    void Close();

    // A pipeline (the one given, which the rig then owns, or a new one) on
    // its encoder thread; false when Init failed.
    bool StartEncoder(CEncodingPipeline *pPipeline = nullptr);
    // Quit, join, delete; returns the milliseconds Quit and the join took.
    // Without bQuit the encoder thread must have ended by itself (a failed
    // Init or Run): it is joined and the pipeline deleted without Quit.
    double StopEncoder(bool bQuit = true);
    // Whether the encoder thread has left its loop (Init or Run ended it).
    bool IsEncoderDone() const { return m_bEncoderDone.load(); }

    // With the manual clock and an encoder running: lets nPictures pictures
    // arrive, nPeriodUs (the card's picture period) apart, each only after the
    // acquisition has put the one before into the frame ring and with the
    // encode loop close behind. For inputs where every picture takes one ring
    // slot (no halving, no 1080i field re-pairing). False when a picture does
    // not reach the ring, or on any other stall.
    bool StepPictures(int nPictures, uint64_t nPeriodUs);
    // With the manual clock: runs the card nUs on and takes in the pictures
    // that came, as the polling thread does, without waiting for the
    // encoder (for inputs StepPictures does not step, such as a halved one).
    // Returns how many pictures came.
    int AdvanceCard(uint64_t nUs);

    // The output picture size of the quality level.
    static void GetOutputSize(QUALITY_ID enuQuality, mfxU16 *pnWidth, mfxU16 *pnHeight);
    // The record as the channel driver fills it.
    bool FillParams(sInputParams *pParams);

    std::vector<RIG_SAMPLE> GetSamples();
    size_t GetSampleCount();
    int GetInitCount() const { return m_nInitCount.load(); }
    int GetLastRunStatus() const { return m_nLastRunStatus.load(); }
    CEncodingPipeline *GetPipeline() { return m_pPipeline; }
    CSimCard *GetCard() { return m_pCard; }
    const std::string &GetDir() const { return m_strDir; }

private:
    static void *PollThread(void *pArg);
    static void *EncoderThread(void *pArg);
    static void OnSample(tagSample *pSample, void *pUserData);
    void RunEncoder();
    bool WriteSettings();
    // Capture steps until none delivers a buffer; returns how many did.
    int PollCaptured();
    bool IsOnePicturePerSlot();

    RIG_OPTIONS m_Options;
    std::string m_strDir;
    std::string m_strOldDir;
    CSimCard *m_pCard;
    CCardIO *m_pPreviousCard;
    CVideoCaptureDevice *m_pDevice;
    pthread_t m_PollThread;
    bool m_bPolling;
    std::atomic<bool> m_bStopPolling;
    // Manual clock: the device holds a picture no encoder has taken yet.
    bool m_bPicturePending;
    CEncodingPipeline *m_pPipeline;
    pthread_t m_EncoderThread;
    bool m_bEncoding;
    std::atomic<bool> m_bStopEncoder;
    std::atomic<bool> m_bInitDone;
    std::atomic<bool> m_bInitOk;
    std::atomic<int> m_nInitCount;
    std::atomic<int> m_nLastRunStatus;
    std::atomic<bool> m_bEncoderDone;
    bool m_bOldSupportTSOutput;
    std::mutex m_SampleMutex;
    std::vector<RIG_SAMPLE> m_vecSamples;
    FILE *m_pEsFile;
};
