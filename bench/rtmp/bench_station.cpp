/*
 * Builds a capture station for benchmarks in a scratch directory. Open copies the repository's
 * config files there, rewrites each channel's settings from the options, regenerates the encoder
 * parameter file, puts a simulated card in place of the card I/O and opens each channel's video
 * and audio capture devices. It then starts one polling thread per capture node and waits until
 * every input's frame rate is known. Close stops and frees all of this, restores the previous card
 * and working directory and deletes the scratch directory. The devices, placeholder pictures,
 * settings stores and working directory are process-wide, so two open stations would share them.
 */
#include "bench_station.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/capture_rules.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/thread_name.h"
#include "platform/card/sim_card.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace {

const int CHANNELS = VIDEO_DEVICE_NUM;
// Video nodes are 0 to 7, audio nodes 8 to 15.
const int AUDIO_NODE_OFFSET = 8;
// How long OpenDevices waits for every input's frame rate.
const int INPUT_KNOWN_TIMEOUT_MS = 5000;
// Of SCHED_FIFO's 1 to 99: low, as a driver's threaded interrupt handler
// runs at 50.
const int CARD_FIFO_PRIORITY = 10;

// The four global placeholder pictures; Open allocates them and Close frees each one through this
// table.
uint8_t **const g_appPlaceholders[] = {&g_pNoSignal1280, &g_pNoSignal1920, &g_pUnmatchedSignal1280,
                                       &g_pUnmatchedSignal1920};

// Returns false, so callers can write return Fail(...).
bool Fail(std::string *pstrError, const std::string &strReason)
{
    *pstrError = strReason;
    return false;
}

} // namespace

// m_nThread below VIDEO_DEVICE_NUM is a video node, the rest are audio nodes.
CCapturePoller::CCapturePoller(int nThread)
    : m_nThread(nThread), m_PollThread(), m_bThreadStarted(false), m_bRealTime(false), m_bStop(false)
{
}

std::string CCapturePoller::GetThreadName(bool bVideo, int nChannelNum)
{
    return ChannelThreadName(bVideo ? "vcap" : "acap", nChannelNum);
}

CCapturePoller::~CCapturePoller()
{
    Stop();
}

// The stop flag and the wake are reset before the thread is created, so a poller that was stopped
// can be started again without exiting at once. Thread VIDEO_DEVICE_NUM + 2 is named as acap of
// channel 3.
bool CCapturePoller::Start(bool bRealTime)
{
    m_bStop = false;
    m_Wake.Reset();
    m_bThreadStarted = pthread_create(&m_PollThread, nullptr, PollThread, this) == 0;
    if (!m_bThreadStarted)
        return false;
    NameChannelThread(m_PollThread, m_nThread < VIDEO_DEVICE_NUM ? "vcap" : "acap", m_nThread % VIDEO_DEVICE_NUM + 1);
    if (bRealTime) {
        // Above every thread of normal priority, below the kernel's own.
        struct sched_param param = {};
        param.sched_priority = CARD_FIFO_PRIORITY;
        // A refused SCHED_FIFO, for example without the privilege, does not fail Start;
        // m_bRealTime records it for IsCardPriorityRaised.
        m_bRealTime = pthread_setschedparam(m_PollThread, SCHED_FIFO, &param) == 0;
    }
    return true;
}

// The flag is set before the wake, so the woken thread finds it set; the join then waits for Run
// to end.
void CCapturePoller::Stop()
{
    if (!m_bThreadStarted)
        return;
    m_bStop = true;
    m_Wake.Wake();
    pthread_join(m_PollThread, nullptr);
    m_bThreadStarted = false;
}

// pthread entry point, passing the call on to the poller given as argument.
void *CCapturePoller::PollThread(void *pArg)
{
    if (pArg)
        static_cast<CCapturePoller *>(pArg)->Run();
    return nullptr;
}

// m_Wake's descriptor goes with every turn; the flag is checked only between turns.
void CCapturePoller::Run()
{
    while (!m_bStop.load())
        RunCaptureTurn(m_nThread, m_Wake.GetFd());
}

CBenchStation::CBenchStation() : m_pCard(nullptr), m_pPreviousCard(nullptr), m_bStoresHeld(false) {}

CBenchStation::~CBenchStation()
{
    Close();
}

void PublishEveryChannelTo(STATION_OPTIONS &options, const QString &strServer)
{
    options.fnSetOutputs = [strServer](int nChannelNum, CHANNEL_SETTING_INFO &info) {
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = QString("%1/ch%2").arg(strServer).arg(nChannelNum);
    };
}

// All paths are relative, so the working directory must already be the scratch directory with an
// empty config folder, as Open arranges; QFile::copy does not overwrite an existing file.
bool CBenchStation::WriteSettings(const STATION_OPTIONS &options, std::string *pstrError)
{
    // The repository's default settings and templates, as a fresh install has them.
    const QDir source(QStringLiteral(KORVANE_SOURCE_DIR "/config"));
    for (const QString &strName : source.entryList(QStringList() << "*.xml" << "*.txt", QDir::Files)) {
        if (!QFile::copy(source.filePath(strName), QStringLiteral("config/") + strName))
            return Fail(pstrError, "cannot copy config/" + strName.toStdString());
    }
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (!pStore)
        return Fail(pstrError, "the channel settings store is not available");
    QVector<tagChannelSettingInfo> vecInfo;
    bool bOk = true;
    for (int n = 1; n <= CHANNELS && bOk; ++n) {
        CHANNEL_SETTING_INFO info;
        // The loop stops after the first failed read, and the save below is then skipped.
        bOk = pStore->GetChannelSettingInfo(static_cast<unsigned>(n), &info, true);
        info.enuQuality = options.enuQuality;
        info.enuCodec = options.enuCodec;
        info.nInputVideoFormat = options.enuInputFormat;
        info.nOutputVideoFormat = options.enuOutputFormat;
        // Each output and overlay is switched off before the callback, so only the outputs the
        // callback enables are on.
        info.bRtmpEnable1 = false;
        info.nRtmpAudioDelay1 = 0;
        info.bUdpOrRtpEnable = false;
        info.bHttpEnable = false;
        info.bAddLogoEnable = false;
        info.bErasureAreaEnable = false;
        if (options.fnSetOutputs)
            options.fnSetOutputs(n, info);
        vecInfo.append(info);
    }
    bOk = bOk && pStore->SaveChannelSettingInfo(vecInfo);
    // The store is released whether or not the save succeeded.
    CParseChannelSettingConfig::DestoryInstance();
    if (!bOk)
        return Fail(pstrError, "the channel settings cannot be read or saved");
    GLOBAL_SETTING_INFO global;
    // The check is on the settings before fnSetGlobal runs: they must be constant bit rate (mode
    // 0) with AAC.
    if (!GetGlobalSettingCopy(&global) || global.nEncodeMode != 0 || !global.bAAC)
        return Fail(pstrError, "the default global settings are not constant bit rate with AAC");
    if (options.fnSetGlobal) {
        options.fnSetGlobal(global);
        CParseGlobalSettingConfig *pGlobalStore = CParseGlobalSettingConfig::NewInstance();
        bOk = pGlobalStore && pGlobalStore->SaveGlobalSettingInfo(global);
        if (pGlobalStore)
            CParseGlobalSettingConfig::DestoryInstance();
        if (!bOk)
            return Fail(pstrError, "the global settings cannot be saved");
    }
    // Uses nEncodeMode as fnSetGlobal left it.
    if (!ChangedEncoderMethod(global.nEncodeMode))
        return Fail(pstrError, "the encoder parameter file cannot be regenerated");
    return true;
}

// On a failure the devices made so far stay in the global arrays; Close, also run by the
// destructor, stops and deletes them.
bool CBenchStation::OpenDevices(bool bRealTime, std::string *pstrError)
{
    for (int i = 0; i < CHANNELS; ++i) {
        g_pVideoCaptureDeviceVec[i] = new CVideoCaptureDevice();
        g_pAudioCaptureDeviceVec[i] = new CAudioCaptureDevice();
        if (!g_pVideoCaptureDeviceVec[i]->InitDevice(i) || !g_pVideoCaptureDeviceVec[i]->StartCapture() ||
            !g_pAudioCaptureDeviceVec[i]->InitDevice(i) || !g_pAudioCaptureDeviceVec[i]->StartCapture())
            return Fail(pstrError, "capture device of channel " + std::to_string(i + 1) + " does not start");
    }
    // The interrupts are switched on through device 0 once every device captures; Close switches
    // them off the same way.
    if (!g_pVideoCaptureDeviceVec[0]->StartMSI())
        return Fail(pstrError, "the card's interrupts do not switch on");
    // Two pollers per channel: node i for video and node i + VIDEO_DEVICE_NUM for audio.
    for (int i = 0; i < CHANNELS; ++i) {
        m_vecPollers.push_back(new CCapturePoller(i));
        m_vecPollers.push_back(new CCapturePoller(i + VIDEO_DEVICE_NUM));
    }
    for (CCapturePoller *pPoller : m_vecPollers) {
        if (!pPoller->Start(bRealTime))
            return Fail(pstrError, "a polling thread cannot be created");
    }
    // Up to 5000 ms in 10 ms steps, until every video device reports a non-zero output frame rate.
    for (int nWaited = 0; nWaited < INPUT_KNOWN_TIMEOUT_MS; nWaited += 10) {
        bool bAllKnown = true;
        for (int i = 0; i < CHANNELS; ++i)
            bAllKnown = bAllKnown && g_pVideoCaptureDeviceVec[i]->GetOutputVideoFrameRate() != 0;
        if (bAllKnown)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Fail(pstrError, "the inputs' frame rates do not become known");
}

// mkdtemp fills in the XXXXXX; the old directory is kept for Close. The chdir must come before
// WriteSettings, whose paths are relative.
bool CBenchStation::Open(const STATION_OPTIONS &options, std::string *pstrError)
{
    char szTemplate[] = "/tmp/korvane_bench_XXXXXX";
    char szOld[4096];
    if (!mkdtemp(szTemplate) || !getcwd(szOld, sizeof(szOld)))
        return Fail(pstrError, "no scratch directory");
    m_strDir = szTemplate;
    m_strOldDir = szOld;
    if (chdir(m_strDir.c_str()) != 0 || !QDir().mkdir("config"))
        return Fail(pstrError, "cannot enter the scratch directory");
    if (!WriteSettings(options, pstrError))
        return false;
    // Held for the whole run, as the program's panels hold them: the capture
    // devices read the channel settings for every picture.
    m_bStoresHeld = CParseGlobalSettingConfig::NewInstance() && CParseChannelSettingConfig::NewInstance();
    if (!m_bStoresHeld)
        return Fail(pstrError, "the settings stores are not available");
    // Zero-filled; Close frees them through g_appPlaceholders.
    g_pNoSignal1280 = new uint8_t[CAPTURE_PICTURE_1280_BYTES]();
    g_pNoSignal1920 = new uint8_t[CAPTURE_PICTURE_1920_BYTES]();
    g_pUnmatchedSignal1280 = new uint8_t[CAPTURE_PICTURE_1280_BYTES]();
    g_pUnmatchedSignal1920 = new uint8_t[CAPTURE_PICTURE_1920_BYTES]();
    m_pCard = new CSimCard();
    // SetCardIO returns the card it replaces, which Close puts back.
    m_pPreviousCard = SetCardIO(m_pCard);
    for (int i = 0; i < CHANNELS; ++i) {
        // Each channel's signal code and audio presence are set before its devices open.
        m_pCard->GetState().m_anSignalCode[i] = options.nSignalCode;
        m_pCard->GetState().m_abAudioPresent[i] = true;
    }
    return OpenDevices(options.bCardPriority, pstrError);
}

// The pollers are joined first, so no capture turn is running while the devices are stopped and
// deleted.
void CBenchStation::Close()
{
    for (CCapturePoller *pPoller : m_vecPollers) {
        pPoller->Stop();
        delete pPoller;
    }
    m_vecPollers.clear();
    for (int i = 0; i < CHANNELS; ++i) {
        if (g_pVideoCaptureDeviceVec[i])
            g_pVideoCaptureDeviceVec[i]->StopGetFrame();
    }
    if (g_pVideoCaptureDeviceVec[0])
        g_pVideoCaptureDeviceVec[0]->StopMSI();
    for (int i = 0; i < CHANNELS; ++i) {
        delete g_pVideoCaptureDeviceVec[i];
        g_pVideoCaptureDeviceVec[i] = nullptr;
        delete g_pAudioCaptureDeviceVec[i];
        g_pAudioCaptureDeviceVec[i] = nullptr;
    }
    // The previous card is restored before the simulated one is deleted.
    if (m_pCard) {
        SetCardIO(m_pPreviousCard);
        delete m_pCard;
        m_pCard = nullptr;
    }
    for (uint8_t **ppBuffer : g_appPlaceholders) {
        delete[] *ppBuffer;
        *ppBuffer = nullptr;
    }
    if (m_bStoresHeld) {
        CParseChannelSettingConfig::DestoryInstance();
        CParseGlobalSettingConfig::DestoryInstance();
        m_bStoresHeld = false;
    }
    // The old directory is restored before removal; the error_code form means a failed delete does
    // not throw.
    if (!m_strDir.empty()) {
        if (chdir(m_strOldDir.c_str()) != 0)
            std::perror("chdir");
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
        m_strDir.clear();
    }
}

// A new parser per call; nChannelNum is 1-based, as Start passes i + 1.
bool CBenchStation::GetEncoderParRow(int nChannelNum, ENCODER_PAR_INFO *pRow) const
{
    CParseEncoderParConfig parser;
    return parser.GetEncoderParInfo(nChannelNum, pRow);
}

// Sums video node i and audio node i + 8 for each channel; zero when no card is open.
unsigned long long CBenchStation::GetCardDroppedBlocks()
{
    unsigned long long llDropped = 0;
    for (int i = 0; m_pCard && i < CHANNELS; ++i)
        llDropped += m_pCard->GetDroppedBlocks(i) + m_pCard->GetDroppedBlocks(i + AUDIO_NODE_OFFSET);
    return llDropped;
}

// True only when there is at least one poller and every one got SCHED_FIFO.
bool CBenchStation::IsCardPriorityRaised() const
{
    bool bAll = !m_vecPollers.empty();
    for (const CCapturePoller *pPoller : m_vecPollers)
        bAll = bAll && pPoller->IsRealTime();
    return bAll;
}
