/*
 * Starts, stops and configures the multiplex sender on its owner thread. StartSendTSThread reads
 * the program list and global settings, checks the QAM type and the output rate, prepares the
 * card's ring and ASI speed, and loads the start PIDs. It then primes the round, the rate meter
 * and the overfill state, sets the running flag and creates the send thread, plus the bit-rate
 * limit thread under statistical multiplexing. Stopping clears the pools, drops the flag, joins
 * the threads and clears again. The pools reach the encoders through the global sink, which is
 * attached in the constructor and detached before the buffer is deleted.
 */
#include "stream/mux/send_ts.h"

#include "capture/ts_capture_device.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/setting_ranges.h"
#include "stream/mux/mux_start_pid.h"
#include "stream/mux/send_ts_clock.h"
#include "stream/mux/send_ts_round.h"
#include "stream/mux/stat_mux_rule.h"
#include "stream/mux/ts_buffer.h"
#include "stream/mux/ts_table.h"

#include <QThread>

#include <cstdlib>

QVector<tagSendTSChannelInfo> ReadSendTSChannelInfo()
{
    QVector<tagSendTSChannelInfo> vecPrograms;
    CParseChannelSettingConfig *pChannelStore = CParseChannelSettingConfig::NewInstance();
    // Without a channel store the program list is empty.
    if (nullptr == pChannelStore)
        return vecPrograms;
    for (unsigned int nChannel = 1; nChannel <= VIDEO_DEVICE_NUM; ++nChannel) {
        CHANNEL_SETTING_INFO channelSettingInfo;
        // A channel whose settings cannot be read is skipped, not an error.
        if (!pChannelStore->GetChannelSettingInfo(nChannel, &channelSettingInfo, true))
            continue;
        if (channelSettingInfo.bRtmpEnable1 || channelSettingInfo.bRtmpEnable2 ||
            channelSettingInfo.bUdpOrRtpEnable || channelSettingInfo.bHttpEnable) {
            tagSendTSChannelInfo program;
            // The channel number is kept, so program positions can skip channels; channels 2 and 5
            // alone give a list of two holding indices 2 and 5.
            program.nChannelIndex = static_cast<int>(nChannel);
            program.strChannelName = channelSettingInfo.strChannelName;
            vecPrograms.append(program);
        }
    }
    CParseChannelSettingConfig::DestoryInstance();
    return vecPrograms;
}

CSendTS::CSendTS()
    : QObject(nullptr), m_SendTSThread(0), m_bStartSendTS(false), m_nSendTSChannelCount(0), m_nSendTSStreamNums(0),
      m_pTSbase(nullptr), m_pDestMem(nullptr), m_pGetEncoderParCB(nullptr), m_pGetUserData(nullptr),
      m_bIsStatMux(false), m_GlobalBitrateLimitThread(0), m_QPRegulationMutex(),
      m_dQPRegulationCoeff(QP_REGULATION_COEFF_START), m_dTSOutputRateMbps(0), m_nTSPacketSendCount(0),
      m_nLastLeftPackSum(0), m_nWarnedCount(0), m_pSendTSRound(new CSendTSRound()), m_pTSDevice(nullptr),
      m_pClock(nullptr),
      m_pMonotonicClock(new CSendTSMonotonicClock())
{
    // An existing global buffer is reused rather than replaced.
    if (nullptr == g_pTSBuffer)
        g_pTSBuffer = new CTSBuffer();
    // The encoders write into the pools through the sink slot only.
    g_CardMultiplexSink.Attach(g_pTSBuffer);
    pthread_mutex_init(&m_QPRegulationMutex, nullptr);
    // Until SetSendTSClock says otherwise, the sender measures and waits with its own monotonic
    // clock.
    m_pClock = m_pMonotonicClock;
}

CSendTS::~CSendTS()
{
    // Pools are cleared and both threads joined before the sink detaches and the buffer goes.
    ClearPools();
    m_bStartSendTS = false;
    JoinThreads();
    pthread_mutex_destroy(&m_QPRegulationMutex);
    // Returns once no encoder writes into the pools any more.
    g_CardMultiplexSink.Attach(nullptr);
    // Deleting only after the detach keeps encoder writes off freed pools.
    delete g_pTSBuffer;
    g_pTSBuffer = nullptr;
    delete m_pSendTSRound;
    delete m_pMonotonicClock;
}

bool CSendTS::IsOwnerThread() const
{
    return QThread::currentThread() == thread();
}

void CSendTS::ClearPools()
{
    if (nullptr != g_pTSBuffer)
        g_pTSBuffer->ClearBuffer();
}

void CSendTS::JoinThreads()
{
    // A handle of 0 means no thread, and it is reset after the join, so repeated calls are
    // harmless.
    if (0 != m_SendTSThread) {
        pthread_join(m_SendTSThread, nullptr);
        m_SendTSThread = 0;
    }
    if (0 != m_GlobalBitrateLimitThread) {
        pthread_join(m_GlobalBitrateLimitThread, nullptr);
        m_GlobalBitrateLimitThread = 0;
    }
}

bool CSendTS::PrepareOutputRing()
{
    CTSCaptureDevice *pDevice = g_pTSCaptureDevice;
    if (nullptr == pDevice) {
        DIAG_PRINTF("%s:%d  Error: no TS output device !!!\n", __FUNCTION__, __LINE__);
        return false;
    }
    unsigned char *pBase = pDevice->GetTSbase();
    const unsigned long lLength = pDevice->GetTSbaseLength();
    if (nullptr == pBase || lLength < SEND_TS_RING_BYTES) {
        DIAG_PRINTF("%s:%d  Error: TS output memory holds %lu bytes, %lu needed !!!\n", __FUNCTION__, __LINE__,
                    nullptr == pBase ? 0ul : lLength, SEND_TS_RING_BYTES);
        return false;
    }
    // The card goes on from where the last run's output stopped; a new ring
    // starts at its beginning.
    if (pDevice != m_pTSDevice || pBase != m_pTSbase || nullptr == m_pDestMem || m_pDestMem < pBase ||
        m_pDestMem >= pBase + SEND_TS_RING_BYTES)
        m_pDestMem = pBase;
    // Recorded so the next run can tell whether the ring is the same one.
    m_pTSDevice = pDevice;
    m_pTSbase = pBase;
    return true;
}

bool CSendTS::StartSendTSThread()
{
    if (!IsOwnerThread()) {
        DIAG_PRINTF("%s:%d  Error: the TS sender is started from its own thread only !!!\n", __FUNCTION__, __LINE__);
        return false;
    }
    // A running sender re-reads no settings and changes nothing.
    if (m_bStartSendTS.load()) {
        DIAG_PRINTF("%s:%d  TS sender already running\n", __FUNCTION__, __LINE__);
        return true;
    }
    // A bit-rate limit thread created while stopped has ended at once.
    JoinThreads();
    m_vecSendTSChannelInfo = ReadSendTSChannelInfo();
    m_nSendTSChannelCount = m_vecSendTSChannelInfo.size();
    // Each program carries two streams, video and audio.
    m_nSendTSStreamNums = 2 * m_nSendTSChannelCount;
    GLOBAL_SETTING_INFO globalSettingInfo;
    // Without global settings the QAM check is skipped and a rate of 0.0 goes to CheckTSOutputRate
    // to judge.
    const bool bGlobal = GetGlobalSettingCopy(&globalSettingInfo);
    // Cleared at every start, so only a QAM refusal of this start leaves text for
    // GetStartFaultText.
    m_strStartFault.clear();
    if (bGlobal && !IsQAMIndex(globalSettingInfo.enuQAMType)) {
        m_strStartFault = QAMIndexFaultText(globalSettingInfo.enuQAMType);
        DIAG_PRINTF("%s:%d  Error: %s!!!\n", __FUNCTION__, __LINE__, m_strStartFault.toLocal8Bit().constData());
        return false;
    }
    m_dTSOutputRateMbps = bGlobal ? GetTSOutputRateMbps(globalSettingInfo) : 0.0;
    const SEND_TS_RATE_CHECK enuCheck = CheckTSOutputRate(m_dTSOutputRateMbps, m_nSendTSChannelCount);
    if (SEND_TS_RATE_OK != enuCheck) {
        DIAG_PRINTF("%s:%d  Error: TS output rate %f Mbit/s refused with %d programs: %s !!!\n", __FUNCTION__,
                    __LINE__, m_dTSOutputRateMbps, m_nSendTSChannelCount, GetTSOutputRateCheckText(enuCheck));
        return false;
    }
    if (!PrepareOutputRing())
        return false;
    // PrepareOutputRing has already refused a null device, so the dereference here relies on it.
    if (!g_pTSCaptureDevice->SetASISpeed(m_dTSOutputRateMbps)) {
        DIAG_PRINTF(" Error:set ASI speed failed !!! \n");
        return false;
    }
    // Packets per round are derived from the rate alone.
    m_nTSPacketSendCount = GetTSPacketSendCount(m_dTSOutputRateMbps);
    const MUX_START_PID startPID = LoadStartPID(MUX_START_PID_FILE, g_nFPGAVersion);
    if (nullptr != g_pTSBuffer) {
        g_pTSBuffer->SetVideoStartPID(static_cast<int>(startPID.nVideoStartPID));
        // Stream PIDs and channel delays are refreshed before the round is built, so nothing
        // carries over from a previous run.
        g_pTSBuffer->ForgetChannelDelays();
    }
    const bool bPCROnVideo = IsPCROnVideoPID(g_nFPGAVersion, bGlobal && globalSettingInfo.bPCRShare);
    // The round is built here, before any thread exists, from the programs, packets per round,
    // start PIDs, rand, the play rate and where the PCR goes.
    m_pSendTSRound->StartRun(m_vecSendTSChannelInfo, m_nTSPacketSendCount, startPID, rand,
                             GetTSPlayRateBps(m_dTSOutputRateMbps), bPCROnVideo);
    m_RateMeter.Reset();
    m_nWarnedCount = 0;
    // Overfill counting starts from the current drop count, so drops from earlier runs raise no
    // warning.
    m_Overfill.StartRun(m_pSendTSRound->GetDropCount(g_pTSBuffer));
    // The flag is set before the thread exists so the new thread sees it true from the start; a
    // failed create sets it back.
    m_bStartSendTS = true;
    if (0 != pthread_create(&m_SendTSThread, nullptr, SendTSThread, this)) {
        DIAG_PRINTF(" Error: Create send TS thread failed !!! \n");
        m_SendTSThread = 0;
        m_bStartSendTS = false;
        return false;
    }
    pthread_setname_np(m_SendTSThread, SEND_THREAD_NAME);
    if (m_bIsStatMux.load())
        CreateGlobalBitrateLimitThread();
    return true;
}

void CSendTS::DestorySendTSThread()
{
    if (!IsOwnerThread()) {
        DIAG_PRINTF("%s:%d  Error: the TS sender is stopped from its own thread only !!!\n", __FUNCTION__, __LINE__);
        return;
    }
    // Pools are cleared once before the flag drops and once again after the join.
    ClearPools();
    m_bStartSendTS = false;
    JoinThreads();
    // What the encoders wrote while the threads were ending.
    ClearPools();
}

void CSendTS::IsStatMux(bool bIsStatMux)
{
    m_bIsStatMux = bIsStatMux;
}

void CSendTS::SetGetEncoderParCallBack(PFN_GET_ENCODER_PAR_CALLBACK fn, void *pUserData)
{
    m_pGetEncoderParCB = fn;
    m_pGetUserData = pUserData;
}

bool CSendTS::SetSendTSClock(CSendTSClock *pClock)
{
    // Refused while a send thread exists, so the clock never changes under it.
    if (0 != m_SendTSThread)
        return false;
    // Null brings back the object's own monotonic clock.
    m_pClock = nullptr != pClock ? pClock : m_pMonotonicClock;
    return true;
}

double CSendTS::GetQPRegulationCoeff()
{
    // The mutex is shared with the bit-rate limit thread, which reads the coefficient under the
    // same lock.
    pthread_mutex_lock(&m_QPRegulationMutex);
    const double dCoeff = m_dQPRegulationCoeff;
    pthread_mutex_unlock(&m_QPRegulationMutex);
    return dCoeff;
}
