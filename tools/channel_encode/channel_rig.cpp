/*
 * Runs one simulated capture channel through the encoding pipeline the way the channel driver
 * does. Open writes the settings files into a fresh scratch directory and moves into it, installs
 * the simulated card as the card I/O, creates the settings stores and device 0, and then waits
 * until the input's frame rate is known: a polling thread drains the device, or on the manual
 * clock the rig advances the clock and drains it itself. StartEncoder puts a pipeline on an
 * encoder thread whose sample callback appends to a mutex-guarded record. StepPictures and
 * AdvanceCard move the manual clock. Close stops the encoder first and then undoes whatever parts
 * of Open took place.
 */
#include "tools/channel_encode/channel_rig.h"

#include "app/global.h"
#include "capture/capture_rules.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows are indexed directly by QUALITY_ID, so their order must match the enum from SUPER to
// MOBILE; EXCELLENT, index 2, gives 1280x720 and an ICQ offset of 1.
typedef struct tagQualityRow {
    mfxU16 nWidth;
    mfxU16 nHeight;
    int nICQOffset;
} QUALITY_ROW;

const QUALITY_ROW g_aQualityRows[] = {
    {1920, 1080, 0}, {1440, 1080, 0}, {1280, 720, 1}, {1120, 630, 2}, {960, 540, 3}, {800, 468, 4}, {480, 272, 5},
};

// Both arrays list the levels in the same order as g_aQualityRows, so q indexes them directly with
// no bounds check; for example, EXCELLENT with b265 false yields g.nExcellentBitrate.
int QualityBitrate(const GLOBAL_SETTING_INFO &g, QUALITY_ID q, bool b265)
{
    const int aH264[] = {g.nSuperBitrate, g.nUltraBitrate, g.nExcellentBitrate, g.nGoodBitrate,
                         g.nFairBitrate,  g.nPoorBitrate,  g.nMobileBitrate};
    const int aH265[] = {g.nSuperBitrateH265, g.nUltraBitrateH265, g.nExcellentBitrateH265, g.nGoodBitrateH265,
                         g.nFairBitrateH265,  g.nPoorBitrateH265,  g.nMobileBitrateH265};
    return b265 ? aH265[q] : aH264[q];
}

// The same indexing as QualityBitrate, over the IBR maximum rates.
int QualityMaxBitrate(const GLOBAL_SETTING_INFO &g, QUALITY_ID q, bool b265)
{
    const int aH264[] = {g.nIBRMaxSuperBitrate, g.nIBRMaxUltraBitrate, g.nIBRMaxExcellentBitrate,
                         g.nIBRMaxGoodBitrate,  g.nIBRMaxFairBitrate,  g.nIBRMaxPoorBitrate,
                         g.nIBRMaxMobileBitrate};
    const int aH265[] = {g.nIBRMaxSuperBitrateH265, g.nIBRMaxUltraBitrateH265, g.nIBRMaxExcellentBitrateH265,
                         g.nIBRMaxGoodBitrateH265,  g.nIBRMaxFairBitrateH265,  g.nIBRMaxPoorBitrateH265,
                         g.nIBRMaxMobileBitrateH265};
    return b265 ? aH265[q] : aH264[q];
}

// Polls bDone every millisecond for up to nTimeoutMs; true once it holds.
bool WaitUntil(const std::function<bool()> &bDone, int nTimeoutMs)
{
    // The condition is tested before the timeout, so one that holds on the last check still
    // counts. With nTimeoutMs 0 the result is true only if bDone already holds. Real time can
    // exceed nTimeoutMs because each sleep is at least 1 ms.
    for (int nWait = 0; !bDone(); ++nWait) {
        if (nWait >= nTimeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint8_t *NewClearedPicture(size_t nBytes)
{
    uint8_t *pPicture = new uint8_t[nBytes];
    std::memset(pPicture, 0, nBytes);
    return pPicture;
}

// Bounds each StepPictures wait and StartEncoder's wait for the first acquired picture.
const int STEP_TIMEOUT_MS = 10000;
// The input becomes known with the card's second picture, 40 ms after the
// interrupts are on; the first pictures into fresh buffers cost the most, and
// on a loaded machine or under a sanitizer they can take seconds.
const int SIGNAL_TIMEOUT_MS = 10000;
// How far the encode loop may trail the acquisition while stepping: less
// than the frame ring lets an encoder fall behind before it drops pictures
// (MONTAGE_READER_LAG_MAX_US), at 25 pictures a second too.
const mfxU64 STEP_READ_LAG = 4;

} // namespace

// Nothing is acquired here; every pointer stays null until Open, which lets Close run safely on a
// rig that was never opened.
CChannelRig::CChannelRig()
    : m_pCard(nullptr), m_pPreviousCard(nullptr), m_pDevice(nullptr), m_PollThread(), m_bPolling(false),
      m_bStopPolling(false), m_bPicturePending(false), m_pPipeline(nullptr), m_EncoderThread(), m_bEncoding(false),
      m_bStopEncoder(false), m_bInitDone(false), m_bInitOk(false), m_nInitCount(0), m_nLastRunStatus(0),
      m_bEncoderDone(false), m_bOldSupportTSOutput(false), m_pEsFile(nullptr)
{
}

CChannelRig::~CChannelRig()
{
    // A rig destroyed without Close still gets the card, the global flags and the working
    // directory restored.
    Close();
}

// There is no range check, so enuQuality must be a valid QUALITY_ID.
void CChannelRig::GetOutputSize(QUALITY_ID enuQuality, mfxU16 *pnWidth, mfxU16 *pnHeight)
{
    *pnWidth = g_aQualityRows[enuQuality].nWidth;
    *pnHeight = g_aQualityRows[enuQuality].nHeight;
}

// Both paths are relative, so Open must chdir into the scratch directory first. All eight channels
// get the same formats. EncodeMode is 2 for statmux, otherwise 0 for CBR and 1 when not CBR; for
// example, bCBR false without statmux writes 1 with TSOutputEnable 0.
bool CChannelRig::WriteSettings()
{
    std::ofstream channels("config/channel_setting_config.xml");
    channels << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n";
    for (int i = 1; i <= 8; ++i) {
        channels << "  <channel><num>" << i << "</num><channelName>CH" << i << "</channelName>"
                 << "<InputVideoFormat>" << m_Options.nInputFormat << "</InputVideoFormat>"
                 << "<OutputVideoFormat>" << m_Options.nOutputFormat << "</OutputVideoFormat></channel>\n";
    }
    channels << "</configs>\n";
    std::ofstream global("config/global_setting_config.xml");
    global << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n  <EncodeMode>"
           << (m_Options.bStatMux ? 2 : m_Options.bCBR ? 0 : 1) << "</EncodeMode>\n  <TSOutputEnable>"
           << (m_Options.bStatMux ? 1 : 0) << "</TSOutputEnable>\n</configs>\n";
    return channels.good() && global.good();
}

// Fields not set here keep the RIG_OPTIONS defaults (H264, CBR, rate-control row 1, no lookahead).
// With a 25/30 output the GOP of 50 is not doubled by FillParams.
RIG_OPTIONS ExcellentH264RigOptions()
{
    RIG_OPTIONS options;
    options.enuQuality = EXCELLENT;
    options.nSignalCode = RES_1080_I_50;
    options.nInputFormat = INPUT_1080I_50_60;
    options.nOutputFormat = OUTPUT_25_30;
    options.nGopPicSize = 50;
    options.nGopRefDist = 3;
    options.nTargetUsage = 4;
    options.nAsyncDepth = 4;
    options.bManualClock = true;
    return options;
}

// On failure Open returns false with part of its state built; every later step is checked in
// Close, so Close must still be called.
bool CChannelRig::Open(const RIG_OPTIONS &options)
{
    m_Options = options;
    // mkdtemp replaces the Xs in place and creates the directory.
    char szTemplate[] = "/tmp/korvane_channel_XXXXXX";
    char szOld[4096];
    if (!mkdtemp(szTemplate) || !getcwd(szOld, sizeof(szOld))) {
        return false;
    }
    m_strDir = szTemplate;
    m_strOldDir = szOld;
    // m_strDir is already set when these steps run, so Close removes the directory even if one of
    // them fails.
    if (mkdir((m_strDir + "/config").c_str(), 0700) != 0 || chdir(m_strDir.c_str()) != 0 || !WriteSettings()) {
        return false;
    }
    // Black placeholders, cleared in one call each: a byte loop over these
    // 9 MB costs seconds under ThreadSanitizer.
    g_pNoSignal1280 = NewClearedPicture(CAPTURE_PICTURE_1280_BYTES);
    g_pNoSignal1920 = NewClearedPicture(CAPTURE_PICTURE_1920_BYTES);
    g_pUnmatchedSignal1280 = NewClearedPicture(CAPTURE_PICTURE_1280_BYTES);
    g_pUnmatchedSignal1920 = NewClearedPicture(CAPTURE_PICTURE_1920_BYTES);
    // The old value is saved only under bStatMux, which matches the condition Close uses to
    // restore it.
    if (options.bStatMux) {
        // Statistical multiplexing needs a card with a transport-stream output.
        m_bOldSupportTSOutput = g_bIsSupportTSOutput;
        g_bIsSupportTSOutput = true;
    }
    m_pCard = new CSimCard();
    // The card returned here is put back by Close before the simulated card is deleted.
    m_pPreviousCard = SetCardIO(m_pCard);
    // Only channel 0's signal code is set, because channel 0 is the only device the rig opens.
    m_pCard->GetState().m_anSignalCode[0] = options.nSignalCode;
    if (options.bManualClock) {
        m_pCard->SetManualClock(1000000000);
    }
    // Long-lived users of the stores keep them from re-reading the files per picture.
    if (!CParseGlobalSettingConfig::NewInstance() || !CParseChannelSettingConfig::NewInstance()) {
        return false;
    }
    m_pDevice = new CVideoCaptureDevice();
    // The global slot must point at this device while it runs; Close clears the slot when it
    // deletes the device.
    g_pVideoCaptureDeviceVec[0] = m_pDevice;
    // Short-circuit evaluation stops at the first failing step, and Close still stops and deletes
    // the device.
    if (!m_pDevice->InitDevice(0) || !m_pDevice->StartCapture() || !m_pDevice->StartMSI()) {
        return false;
    }
    // If fopen fails, m_pEsFile stays null and OnSample silently skips writing; Open does not
    // report this.
    if (!options.strEsPath.empty()) {
        m_pEsFile = std::fopen(options.strEsPath.c_str(), "wb");
    }
    // The loop below tries at most 2000 steps of 1000 microseconds, two simulated seconds,
    // draining the device after each, until it reports an output frame rate.
    if (options.bManualClock) {
        // The rig itself is the polling thread: every capture step happens in
        // step with the clock, so the device's newest picture is always known.
        for (int i = 0; i < 2000 && m_pDevice->GetOutputVideoFrameRate() == 0; ++i) {
            m_pCard->AdvanceClock(1000);
            PollCaptured();
        }
        // The picture that made the input known waits for the first encoder.
        m_bPicturePending = m_pDevice->GetOutputVideoFrameRate() != 0;
        return m_bPicturePending;
    }
    m_bStopPolling = false;
    // If pthread_create fails, m_bPolling stays false, so Close does not join a thread that never
    // existed.
    m_bPolling = pthread_create(&m_PollThread, nullptr, PollThread, this) == 0;
    return m_bPolling && WaitUntil([this] { return m_pDevice->GetOutputVideoFrameRate() != 0; }, SIGNAL_TIMEOUT_MS);
}

// Counts every GetFrame call that returned true until one returns false; on the manual clock one
// picture period should yield exactly 1.
int CChannelRig::PollCaptured()
{
    int nPictures = 0;
    while (m_pDevice->GetFrame()) {
        ++nPictures;
    }
    return nPictures;
}

// The encoder is stopped first because its pipeline reads the device. The polling thread is joined
// before the device is deleted because it calls GetFrame. The ES file is closed only after the
// encoder thread has ended, so OnSample cannot write to it afterwards. A second call finds every
// pointer null and every string empty and does nothing.
void CChannelRig::Close()
{
    StopEncoder();
    m_bPicturePending = false;
    if (m_bPolling) {
        m_bStopPolling = true;
        pthread_join(m_PollThread, nullptr);
        m_bPolling = false;
    }
    if (m_pDevice) {
        m_pDevice->StopGetFrame();
        m_pDevice->StopMSI();
        delete m_pDevice;
        m_pDevice = nullptr;
        g_pVideoCaptureDeviceVec[0] = nullptr;
        CParseChannelSettingConfig::DestoryInstance();
        CParseGlobalSettingConfig::DestoryInstance();
    }
    if (m_pCard) {
        SetCardIO(m_pPreviousCard);
        delete m_pCard;
        m_pCard = nullptr;
        if (m_Options.bStatMux) {
            g_bIsSupportTSOutput = m_bOldSupportTSOutput;
        }
    }
    // delete[] on null does nothing, so this is correct even when Open failed before allocating.
    for (uint8_t **ppBuffer : {&g_pNoSignal1280, &g_pNoSignal1920, &g_pUnmatchedSignal1280, &g_pUnmatchedSignal1920}) {
        delete[] *ppBuffer;
        *ppBuffer = nullptr;
    }
    if (m_pEsFile) {
        std::fclose(m_pEsFile);
        m_pEsFile = nullptr;
    }
    if (!m_strDir.empty()) {
        if (chdir(m_strOldDir.c_str()) != 0) {
            std::perror("chdir");
        }
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
        if (error) {
            std::fprintf(stderr, "remove %s: %s\n", m_strDir.c_str(), error.message().c_str());
        }
        m_strDir.clear();
    }
}

// m_bPicturePending must be false, meaning StartEncoder has already handed the pending picture on.
// A failed step leaves it true, so every later call returns false until Close.
bool CChannelRig::StepPictures(int nPictures, uint64_t nPeriodUs)
{
    if (!m_Options.bManualClock || !m_bEncoding || m_bPicturePending || !IsOnePicturePerSlot()) {
        return false;
    }
    // One picture at a time. Between steps the device holds no picture the
    // acquisition has not taken, so the one ring slot each step waits for is
    // that step's own picture; a picture lost on the way stalls the step.
    for (int i = 0; i < nPictures; ++i) {
        const mfxU64 nAcquired = m_pPipeline->GetFramesAcquired();
        m_pCard->AdvanceClock(nPeriodUs);
        if (PollCaptured() != 1) {
            return false; // the period is not the card's: none, or one would be overwritten
        }
        m_bPicturePending = true;
        if (!WaitUntil(
                [this, nAcquired] {
                    const mfxU64 nNow = m_pPipeline->GetFramesAcquired();
                    // This waits for this step's picture to be acquired and for the encode loop to
                    // be within STEP_READ_LAG of it; for example, with 11 acquired, 7 read passes
                    // (7+4 ≥ 11) and 6 read keeps waiting.
                    return nNow > nAcquired && m_pPipeline->GetFramesRead() + STEP_READ_LAG >= nNow;
                },
                STEP_TIMEOUT_MS)) {
            return false;
        }
        // If nAcquired was 10, exactly 11 is required here.
        if (m_pPipeline->GetFramesAcquired() != nAcquired + 1) {
            return false; // more than one slot for one picture
        }
        m_bPicturePending = false;
    }
    return true;
}

// No encoder is needed; without the manual clock or a card the result is 0 and the clock does not
// move.
int CChannelRig::AdvanceCard(uint64_t nUs)
{
    if (!m_Options.bManualClock || nullptr == m_pCard) {
        return 0;
    }
    m_pCard->AdvanceClock(nUs);
    return PollCaptured();
}

bool CChannelRig::IsOnePicturePerSlot()
{
    // Halving leaves every second picture out; 1080i at 50/60 frames per
    // second keeps the first picture back and gives every later one two slots.
    const bool b1080i = CFrameAcquire::Is1080iCode(static_cast<int>(m_pDevice->GetCaptureRes()));
    // For example, a 1080i input with OUTPUT_25_30 and no halving returns true, while the same
    // input with OUTPUT_50_60 returns false.
    return !m_pDevice->IsHalveFrameRate() && !(b1080i && m_Options.nOutputFormat == OUTPUT_50_60);
}

void *CChannelRig::PollThread(void *pArg)
{
    CChannelRig *pThis = static_cast<CChannelRig *>(pArg);
    // The thread sleeps only when nothing was delivered, so a backlog is drained without pauses;
    // it ends once Close sets m_bStopPolling.
    while (!pThis->m_bStopPolling.load()) {
        if (!pThis->m_pDevice->GetFrame()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return nullptr;
}

// The record is reset to its defaults first, and the global settings are copied on every call, so
// a re-initialisation after a lost device picks up the current settings.
bool CChannelRig::FillParams(sInputParams *pParams)
{
    *pParams = sInputParams();
    sInputParams &p = *pParams;
    GLOBAL_SETTING_INFO global;
    if (!GetGlobalSettingCopy(&global)) {
        return false;
    }
    const bool b265 = m_Options.enuCodec == H265;
    const int nOutputRate = m_pDevice->GetOutputVideoFrameRate();
    p.bUseHWLib = true;
    p.memType = D3D9_MEMORY;
    p.pCaptureDevice = m_pDevice;
    p.gpuCopy = MFX_GPUCOPY_OFF;
    p.FileInputFourCC = p.EncodeFourCC = MFX_FOURCC_NV12;
    p.nPicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    bool bInvalid = false;
    m_pDevice->GetCaptureOutputVideoFormat(p.nWidth, p.nHeight, bInvalid);
    GetOutputSize(m_Options.enuQuality, &p.nDstWidth, &p.nDstHeight);
    // For example, a global minimum of 20 at EXCELLENT, offset 1, gives 21.
    p.nICQQuality = static_cast<mfxU16>(global.nICQMinQuality + g_aQualityRows[m_Options.enuQuality].nICQOffset);
    // A nonzero nBitrate in the options takes precedence over the quality level's configured rate.
    p.nBitRate = static_cast<mfxU32>(m_Options.nBitrate ? m_Options.nBitrate
                                                          : QualityBitrate(global, m_Options.enuQuality, b265));
    p.nIBRMaxBitrate = static_cast<mfxU16>(QualityMaxBitrate(global, m_Options.enuQuality, b265));
    p.DenoiseFactor = 100;
    p.nDeinterlaceMode = 2;
    p.bSoftRobustFlag = true;
    p.bCBR = m_Options.bCBR;
    p.nRateControlMethod = static_cast<mfxU16>(m_Options.nRateControlMethod);
    p.nTargetUsage = static_cast<mfxU16>(m_Options.nTargetUsage);
    // For example, a GOP of 50 at an output rate of 50 becomes 100; at 25 it stays 50.
    p.nGopPicSize = static_cast<mfxU16>(m_Options.nGopPicSize * ((nOutputRate == 50 || nOutputRate == 60) ? 2 : 1));
    p.nGopRefDist = static_cast<mfxU16>(m_Options.nGopRefDist);
    p.nAsyncDepth = static_cast<mfxU16>(m_Options.nAsyncDepth);
    p.bDeinterlace = true;
    if (b265) {
        p.CodecId = MFX_CODEC_HEVC;
        p.nGPB = 1;
        p.nIdrInterval = 1;
        p.bEnableExtLA = p.enableQSVFF = true;
        p.nLADepth = static_cast<mfxU16>(m_Options.nLADepth);
    } else {
        p.CodecId = MFX_CODEC_AVC;
        p.nLADepth = static_cast<mfxU16>(m_Options.nLADepth);
        p.WinBRCSize = 30;
        p.WinBRCMaxAvgKbps = 4500;
        // Only the 1440-wide output, the ULTRA row, sets the aspect flag.
        p.bAspect = p.nDstWidth == 1440;
        p.nNumSlice = 1;
    }
    // Open made sure this rate is nonzero before any encoder could start.
    p.dFrameRate = nOutputRate;
    return true;
}

void CChannelRig::OnSample(tagSample *pSample, void *pUserData)
{
    CChannelRig *pThis = static_cast<CChannelRig *>(pUserData);
    // The lock covers the file write as well, so the record and the file receive samples in the
    // same order.
    std::lock_guard<std::mutex> lock(pThis->m_SampleMutex);
    pThis->m_vecSamples.push_back(
        {pSample->lSampleLength, pSample->lTimeStamp, pSample->lDecodeTimeStamp, pSample->FrameType});
    if (pThis->m_pEsFile) {
        std::fwrite(pSample->abySample, 1, pSample->lSampleLength, pThis->m_pEsFile);
    }
}

std::vector<RIG_SAMPLE> CChannelRig::GetSamples()
{
    std::lock_guard<std::mutex> lock(m_SampleMutex);
    // Returns a copy, so the caller can iterate over it without holding the lock.
    return m_vecSamples;
}

size_t CChannelRig::GetSampleCount()
{
    std::lock_guard<std::mutex> lock(m_SampleMutex);
    return m_vecSamples.size();
}

void *CChannelRig::EncoderThread(void *pArg)
{
    static_cast<CChannelRig *>(pArg)->RunEncoder();
    return nullptr;
}

// As the channel driver's video encoder thread: initialise, run, and after a
// lost or failed device reset and initialise again.
void CChannelRig::RunEncoder()
{
    sInputParams params;
    // m_bInitOk is stored before m_bInitDone, so StartEncoder reads the correct result once it
    // sees done. Any Run status other than a lost or failed device ends the loop. After a loss the
    // pipeline is reset and initialised again, and m_nInitCount counts every Init, so one loss
    // gives 2. A failed re-Init also ends the loop.
    bool bOk = FillParams(&params) && m_pPipeline->Init(&params) == MFX_ERR_NONE;
    ++m_nInitCount;
    m_bInitOk = bOk;
    m_bInitDone = true;
    while (bOk && !m_bStopEncoder.load()) {
        mfxStatus sts = m_pPipeline->Run();
        m_nLastRunStatus = sts;
        if (sts != MFX_ERR_DEVICE_LOST && sts != MFX_ERR_DEVICE_FAILED) {
            break;
        }
        m_pPipeline->ResetMFXComponents();
        bOk = FillParams(&params) && m_pPipeline->Init(&params) == MFX_ERR_NONE;
        ++m_nInitCount;
    }
    m_bEncoderDone = true;
}

bool CChannelRig::StartEncoder(CEncodingPipeline *pPipeline)
{
    // The pipeline passed in is owned by the rig even when the call refuses it.
    if (m_bEncoding) {
        delete pPipeline;
        return false;
    }
    m_pPipeline = pPipeline ? pPipeline : new CEncodingPipeline();
    m_pPipeline->SetCurIndex(0);
    m_pPipeline->SetSendUdpRtpCallBack(OnSample, this);
    m_bStopEncoder = false;
    m_bInitDone = false;
    m_bInitOk = false;
    m_bEncoderDone = false;
    if (pthread_create(&m_EncoderThread, nullptr, EncoderThread, this) != 0) {
        delete m_pPipeline;
        m_pPipeline = nullptr;
        return false;
    }
    m_bEncoding = true;
    // There is no timeout here, so this waits until RunEncoder reports that Init has finished.
    while (!m_bInitDone.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread is still marked as encoding and ends by itself, so the caller must call
    // StopEncoder(false).
    if (!m_bInitOk.load()) {
        return false;
    }
    if (m_bPicturePending) {
        // With the manual clock the device's newest picture goes to this
        // encoder before the first step.
        m_bPicturePending = !WaitUntil([this] { return m_pPipeline->GetFramesAcquired() != 0; }, STEP_TIMEOUT_MS);
    }
    return !m_bPicturePending;
}

double CChannelRig::StopEncoder(bool bQuit)
{
    if (!m_bEncoding) {
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // Setting the flag first keeps RunEncoder from re-initialising if Run returns a lost-device
    // status during shutdown.
    m_bStopEncoder = true;
    if (bQuit) {
        m_pPipeline->Quit();
    }
    pthread_join(m_EncoderThread, nullptr);
    const double dMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m_bEncoding = false;
    delete m_pPipeline;
    m_pPipeline = nullptr;
    return dMs;
}
