/*
 * Publishes one channel over RTMP on its own thread. Start allocates the two sample buffers,
 * copies the settings and starts the thread. Stop clears m_bRun, wakes the ring wait and aborts
 * blocked socket calls, then joins. The thread's loop connects through InitRtmpClient1 and empties
 * both rings on each attempt. It then takes samples from the audio and video rings and sends the
 * earlier one, opening each connection with a key frame that the audio covers. Between samples it
 * services the connection; a failed send, a server close or too long since the last send deletes
 * the client, and the loop reconnects.
 */
#include "stream/rtmp/rtmp_publisher.h"

#include "foundation/channel_start_gate.h"
#include "foundation/diag.h"
#include "foundation/loop_list_buffer.h"
#include "foundation/thread_name.h"
#include "stream/rtmp/audio_frame_header.h"
#include "stream/rtmp/rtmp_address.h"
#include "stream/rtmp/rtmp_client.h"
#include "stream/rtmp/rtmp_clock.h"
#include "stream/rtmp/rtmp_ring_take.h"

#include <QDateTime>

#include <cstdlib>
#include <unistd.h>

namespace {
// The server connection is serviced at most once per 50 ms of the loop.
const int SERVICE_INTERVAL_MS = 50;
const int DISCONNECTED_PAUSE_MS = 1000;
const int PAUSE_SLICE_MS = 10;
// Longest wait for a ring write when there is nothing to send: the
// connection's service, the silence checks and the stop flag run at least
// this often.
const int64_t RING_WAIT_US = 10000;


// A sample's RTMP time stamp: its time in milliseconds (truncating) less
// that of the connection's first key frame, whose decoding time llBase is
// (90 kHz). onMetaData and the sequence headers go out at 0, so the media
// start there too.
uint32_t ToMs(ULONG l90kHz, int64_t llBase)
{
    // Each time is truncated to whole milliseconds before the subtraction: l90kHz 900180 and
    // llBase 900000 give 10002 - 10000 = 2 ms. A time before the base gives 0.
    const int64_t llSinceMs = static_cast<int64_t>(l90kHz / 90) - llBase / 90;
    return static_cast<uint32_t>(llSinceMs > 0 ? llSinceMs : 0);
}
// An audio frame the connection's first key frame may wait for: longer than
// any audio frame (an MP3 frame at 44.1 kHz lasts 26.1 ms), 90 kHz.
const int64_t AUDIO_FRAME_MAX_TICKS = 2400;
} // namespace

CRtmpPublisher::CRtmpPublisher()
    : m_pHost(nullptr), m_pVideoRing(nullptr), m_pAudioRing(nullptr), m_pRtmpClient1(nullptr), m_bRtmpEnable1(false),
      m_bRun(false), m_SendRtmpThread(), m_bThreadStarted(false), m_pVideoSample(nullptr), m_pAudioSample(nullptr),
      m_llSentVideo(0), m_llSentAudio(0), m_llSkipped(0), m_nConnects(0), m_nConnectAttempts(0)
{
}

CRtmpPublisher::~CRtmpPublisher()
{
    Stop();
    std::free(m_pVideoSample);
    std::free(m_pAudioSample);
}

bool CRtmpPublisher::Start(CRtmpPublisherHost *pHost, const tagRtmpPublishSetting &setting,
                           CLoopListBuffer *pVideoRing, CLoopListBuffer *pAudioRing)
{
    // A Start while the thread runs is refused. The sample buffers are kept across Start calls and
    // freed only in the destructor.
    if (m_bThreadStarted || nullptr == pHost || nullptr == pVideoRing || nullptr == pAudioRing)
        return false;
    if (nullptr == m_pVideoSample)
        m_pVideoSample = static_cast<PSAMPLE>(std::calloc(1, VIDEO_SAMPLE_BUFFER_SIZE));
    if (nullptr == m_pAudioSample)
        m_pAudioSample = static_cast<PSAMPLE>(std::calloc(1, AUDIO_SAMPLE_BUFFER_SIZE));
    if (nullptr == m_pVideoSample || nullptr == m_pAudioSample)
        return false;
    m_pHost = pHost;
    m_Setting = setting;
    m_pVideoRing = pVideoRing;
    m_pAudioRing = pAudioRing;
    m_llSentVideo = 0;
    m_llSentAudio = 0;
    m_llSkipped = 0;
    m_nConnects = 0;
    m_nConnectAttempts = 0;
    m_SocketGuard.Rearm();
    m_bRun = true;
    // m_bRun is set before the thread exists, because its loop ends as soon as it reads false.
    if (0 != pthread_create(&m_SendRtmpThread, nullptr, &CRtmpPublisher::SendRtmpThread, this)) {
        m_bRun = false;
        DIAG_PRINTF("%s:%d   Error: Create send thread failed !!!\n", __FILE__, __LINE__);
        return false;
    }
    m_bThreadStarted = true;
    NameChannelThread(m_SendRtmpThread, "rtmp", static_cast<int>(setting.nChannelIndex) + 1);
    return true;
}

void CRtmpPublisher::Stop()
{
    if (!m_bThreadStarted)
        return;
    // First the flag, then the ring wake-up, then the socket abort, so whichever wait the thread
    // is in returns and the loop sees the flag before the join.
    m_bRun = false;
    m_RingSignal.Notify();
    // A send or receive blocked on a stalled server returns at once.
    m_SocketGuard.Abort();
    pthread_join(m_SendRtmpThread, nullptr);
    m_bThreadStarted = false;
}

void *CRtmpPublisher::SendRtmpThread(void *pParam)
{
    if (nullptr != pParam)
        static_cast<CRtmpPublisher *>(pParam)->RunSendRtmp();
    return nullptr;
}

void CRtmpPublisher::PauseMs(int nMs)
{
    // A Stop cuts the pause short within one 10 ms slice; PauseMs(1000) sleeps in up to 100
    // slices.
    for (int nSlept = 0; nSlept < nMs && m_bRun; nSlept += PAUSE_SLICE_MS)
        usleep(PAUSE_SLICE_MS * 1000);
}

void CRtmpPublisher::LogLine(const char *pszFormat)
{
    DIAG_PRINTF(pszFormat, m_Setting.nChannelIndex + 1,
                QDateTime::currentDateTime().toString("MM-dd hh:mm:ss").toLatin1().constData());
    (void)pszFormat;
}

void CRtmpPublisher::DeleteClient()
{
    if (nullptr == m_pRtmpClient1)
        return;
    m_pRtmpClient1->Close();
    m_pRtmpClient1->FreeRtmp();
    delete m_pRtmpClient1;
    m_pRtmpClient1 = nullptr;
}

bool CRtmpPublisher::InitRtmpClient1()
{
    if (nullptr != m_pRtmpClient1)
        m_pRtmpClient1->Reset();
    else
        m_pRtmpClient1 = new CRtmpClient(m_Setting.enuCodec, m_Setting.bAAC);
    m_pRtmpClient1->SetSocketGuard(&m_SocketGuard);
    // Initialize runs on every attempt, and it resets the librtmp handle each time.
    if (m_pRtmpClient1->Initialize() < 0) {
        m_pHost->SendLogToShow(SEND_ERROR, "Rtmp1 initialize failed! ");
        return false;
    }
    tagRtmpAddress address;
    const RTMP_ADDRESS_ERROR enuError = ParseRtmpAddress(m_Setting.strRtmpAddr, &address);
    // Only an empty address gets a message of its own; every other parse error is shown as
    // invalid, without the address text.
    if (RTMP_ADDRESS_EMPTY == enuError) {
        m_pHost->SendLogToShow(SEND_ERROR, "Rtmp1 url is empty! ");
        return false;
    }
    if (RTMP_ADDRESS_OK != enuError) {
        m_pHost->SendLogToShow(SEND_ERROR, "Rtmp1 url is invalid! ");
        return false;
    }
    // The server part and the credentials go to the client separately, so the password reaches
    // librtmp only as a publisher option.
    m_pRtmpClient1->SetURL(address.strServerPart.toUtf8().constData());
    m_pRtmpClient1->SetCredentials(address.strUser.toUtf8().toStdString(), address.strPassword.toUtf8().toStdString());
    m_pRtmpClient1->SetAudioDelay(m_Setting.nRtmpAudioDelay);
    // Attempts count even when Connect fails, while m_nConnects counts only successes.
    ++m_nConnectAttempts;
    if (!m_pRtmpClient1->Connect()) {
        m_pHost->SendLogToShow(SEND_ERROR, "Rtmp1 client connect falied! ");
        return false;
    }
    m_bRtmpEnable1 = true;
    ++m_nConnects;
    m_pHost->SendLogToShow(SEND_SUCCES, "Running ");
    LogLine("++++++++++++++++++++++++++++++ (%d) connect rtmp1 success  %s\n");
    m_pHost->SetSendRtmp(true);
    return true;
}

// Every send failure deletes the client; the loop's next pass sees m_bRtmpEnable1 false and
// connects again.
void CRtmpPublisher::Rtmp1SendFailed()
{
    m_bRtmpEnable1 = false;
    m_pHost->SetSendRtmp(false);
    DeleteClient();
    m_pHost->SendLogToShow(SEND_ERROR, "Rtmp1 send failed! try to connect ...........");
}

bool CRtmpPublisher::TakeSample(CLoopListBuffer *pRing, PSAMPLE pSample, ULONG lCapacity)
{
    const RING_TAKE_RESULT enuResult = TakeRingSample(pRing, pSample, lCapacity);
    // When an oversized sample empties the ring, nothing counts as taken.
    if (RING_CLEARED == enuResult) {
        DIAG_PRINTF("%s:%d ch%d oversized sample, RTMP ring emptied\n", __FILE__, __LINE__,
                    m_Setting.nChannelIndex + 1);
    }
    return RING_TAKEN == enuResult;
}

void CRtmpPublisher::SendHeldAudio(bool &bNeedAudio, bool bFirstVideo, long long &llLastSendA)
{
    // Dropped and counted in m_llSkipped while no key frame has opened the connection, or when the
    // frame's time plus the gate's slack is still before that key frame's presentation time.
    // Setting bNeedAudio makes the loop take the next frame.
    if (bFirstVideo || static_cast<int64_t>(m_pAudioSample->lTimeStamp) +
                                   static_cast<int64_t>(CChannelStartGate::AUDIO_START_SLACK_TICKS) <
                           m_llConnectionStartPts) {
        // A connection opens with metadata, headers and a key frame: audio
        // from before that frame's picture is not sent.
        bNeedAudio = true;
        ++m_llSkipped;
        return;
    }
    llLastSendA = RtmpNowMs();
    // 8 is the audio message type. Audio has no composition offset, and its time is its
    // presentation time less the key frame's decoding time.
    const int nResult = m_pRtmpClient1->Send(m_pAudioSample->abySample, static_cast<int>(m_pAudioSample->lSampleLength),
                                             8, ToMs(m_pAudioSample->lTimeStamp, m_llConnectionBase), 0);
    if (0 != nResult) {
        bNeedAudio = true;
        ++m_llSentAudio;
        return;
    }
    LogLine("------------------------- A(%d) send failed   %s\n");
    Rtmp1SendFailed();
}

bool CRtmpPublisher::IsBeforeTheAudio(const tagSample &video)
{
    const int64_t llPts = static_cast<int64_t>(video.lTimeStamp);
    // 2400 ticks are 26.7 ms. The frame is passed over only while the held audio starts more than
    // that after its picture, and only within MAX_SETTLE_WAIT_TICKS of the first key frame passed
    // over; after that a key frame is taken anyway. m_llFirstPassedPts goes back to -1 on each
    // connect.
    if (static_cast<int64_t>(m_pAudioSample->lTimeStamp) <= llPts + AUDIO_FRAME_MAX_TICKS)
        return false;
    if (m_llFirstPassedPts < 0)
        m_llFirstPassedPts = llPts;
    return llPts - m_llFirstPassedPts < static_cast<int64_t>(CChannelStartGate::MAX_SETTLE_WAIT_TICKS);
}

bool CRtmpPublisher::SendHeldVideo(bool &bNeedVideo, bool &bFirstVideo, bool bAudioHeld, long long &llLastSendV)
{
    const tagSample &sample = *m_pVideoSample;
    // Bit 0 of FrameType marks a key frame, so frames before the first key frame are skipped.
    if (bFirstVideo) {
        // The connection starts at a key frame whose picture its audio
        // covers: one that shows before the audio begins (the audio of a
        // channel's first seconds comes once its hold-back has settled) is
        // passed over for the next.
        if (0 == (sample.FrameType & 1) || (bAudioHeld && IsBeforeTheAudio(sample))) {
            bNeedVideo = true;
            ++m_llSkipped;
            return true;
        }
        const int nFrameRate = m_pHost->GetOutputVideoFrameRate();
        // Without an output frame rate the frame stays held, because bNeedVideo remains false, and
        // it is tried again on the next pass.
        if (0 == nFrameRate)
            return false;
        m_pRtmpClient1->SetVideoParam(m_Setting.nVideoWidth, m_Setting.nVideoHeight, nFrameRate);
        // The key frame's decoding time is the base, so this frame goes out at 0 like the metadata
        // and headers; audio is judged against its presentation time.
        m_llConnectionBase = static_cast<int64_t>(sample.lDecodeTimeStamp);
        m_llConnectionStartPts = static_cast<int64_t>(sample.lTimeStamp);
        tagAudioFrameInfo info;
        // The audio format is read from the audio frame held at this moment; if that frame does
        // not parse, SetAudioFormat is not called.
        if (ParseAudioFrame(m_Setting.bAAC, m_pAudioSample->abySample, static_cast<int>(m_pAudioSample->lSampleLength),
                            &info))
            m_pRtmpClient1->SetAudioFormat(info);
    }
    llLastSendV = RtmpNowMs();
    // The composition offset is (PTS - DTS) / 90 in ms: PTS 93600 and DTS 90000 give 40 ms.
    const int64_t llOffset = (static_cast<int64_t>(sample.lTimeStamp) - static_cast<int64_t>(sample.lDecodeTimeStamp)) / 90;
    const int nResult = m_pRtmpClient1->Send(m_pVideoSample->abySample, static_cast<int>(sample.lSampleLength), 9,
                                             ToMs(sample.lDecodeTimeStamp, m_llConnectionBase),
                                             static_cast<unsigned int>(llOffset));
    // Cleared even when the send fails; the next connect sets it again.
    bFirstVideo = false;
    if (0 != nResult) {
        bNeedVideo = true;
        ++m_llSentVideo;
        return true;
    }
    LogLine("------------------------- V(%d) send failed   %s\n");
    Rtmp1SendFailed();
    return true;
}

void CRtmpPublisher::RunSendRtmp()
{
    bool bNeedAudio = true;
    bool bNeedVideo = true;
    bool bFirstVideo = true;
    long long llLastSendA = 0;
    long long llLastSendV = 0;
    long long llLastConnect = 0;
    bool bAttempted = false;
    long long llLastService = 0;
    // Each ring write signals m_RingSignal, so the loop can sleep until either ring has data; the
    // signals are removed before the thread ends.
    m_pVideoRing->SetWriteSignal(&m_RingSignal);
    m_pAudioRing->SetWriteSignal(&m_RingSignal);
    while (m_bRun) {
        // Read before looking at the rings: a sample written from here on
        // ends the wait below at once.
        const uint64_t nSeen = m_RingSignal.Count();
        // Without a video encoder, nothing connects or sends, and the loop checks again after each
        // one-second pause.
        if (!m_pHost->HasVideoEncoder()) {
            PauseMs(DISCONNECTED_PAUSE_MS);
            continue;
        }
        if (!m_bRtmpEnable1) {
            // After an attempt, the next one waits RECONNECT_INTERVAL_MS from the last one,
            // checking in 100 ms pauses; the first attempt runs at once.
            if (bAttempted && RtmpNowMs() - llLastConnect < RECONNECT_INTERVAL_MS) {
                PauseMs(100);
                continue;
            }
            const bool bConnected = InitRtmpClient1();
            if (!bConnected) {
                m_pHost->SetSendRtmp(false);
                DeleteClient();
            }
            bAttempted = true;
            llLastConnect = RtmpNowMs();
            // Both rings are emptied on every attempt, whether it worked or not, so a connection
            // starts from new samples and waits for the next key frame.
            m_pVideoRing->ClearBuffer();
            m_pAudioRing->ClearBuffer();
            bFirstVideo = bNeedAudio = bNeedVideo = true;
            m_llFirstPassedPts = -1;
            llLastSendA = llLastSendV = 0;
            // Service timing restarts at the connect time, so the first service comes one interval
            // later.
            llLastService = llLastConnect;
            if (!bConnected) {
                PauseMs(DISCONNECTED_PAUSE_MS);
                continue;
            }
        }

        // The need flags and the handled count are saved, so that afterwards the loop can tell
        // whether this pass made progress.
        const bool bWantedAudio = bNeedAudio;
        const bool bWantedVideo = bNeedVideo;
        const long long llHandled = m_llSentAudio + m_llSentVideo + m_llSkipped;
        if (bNeedAudio)
            bNeedAudio = !TakeSample(m_pAudioRing, m_pAudioSample, AUDIO_SAMPLE_BUFFER_SIZE);
        if (bNeedVideo)
            bNeedVideo = !TakeSample(m_pVideoRing, m_pVideoSample, VIDEO_SAMPLE_BUFFER_SIZE);

        // Audio presentation time is compared with video decoding time, both at 90 kHz; the
        // earlier sample goes first, and a tie goes to video. A side that still needs a new sample
        // keeps its old time, so the comparison may pick it and nothing is sent on this pass.
        const int64_t llA = static_cast<int64_t>(m_pAudioSample->lTimeStamp);
        const int64_t llV = static_cast<int64_t>(m_pVideoSample->lDecodeTimeStamp);
        if (llA < llV) {
            if (!bNeedAudio)
                SendHeldAudio(bNeedAudio, bFirstVideo, llLastSendA);
        } else if (!bNeedVideo) {
            // !bNeedAudio tells SendHeldVideo that an audio frame is held whose time can be
            // compared.
            SendHeldVideo(bNeedVideo, bFirstVideo, !bNeedAudio, llLastSendV);
        }

        const long long llNow = RtmpNowMs();
        if (m_bRtmpEnable1 && llNow - llLastService >= SERVICE_INTERVAL_MS) {
            llLastService = llNow;
            if (!m_pRtmpClient1->ServiceConnection()) {
                DIAG_PRINTF("%s:%d ch%d the RTMP server closed the connection\n", __FILE__, __LINE__,
                            m_Setting.nChannelIndex + 1);
                Rtmp1SendFailed();
            }
        }
        // A limit counts only after the first send of its kind, since 0 means none yet. Audio is
        // checked first, and at most one teardown happens per pass.
        if (m_bRtmpEnable1 && 0 != llLastSendA && llNow - llLastSendA >= SILENCE_LIMIT_MS) {
            DIAG_PRINTF("-------- cur - lLastSendA >= 1*60(seconds)--------------- %d \n", m_Setting.nChannelIndex + 1);
            Rtmp1SendFailed();
        } else if (m_bRtmpEnable1 && 0 != llLastSendV && llNow - llLastSendV >= SILENCE_LIMIT_MS) {
            DIAG_PRINTF("-------- cur - lLastSendV >= 1*60(seconds)--------------- ch%d %llu  \n",
                        m_Setting.nChannelIndex + 1, static_cast<unsigned long long>(m_pVideoSample->lDecodeTimeStamp));
            Rtmp1SendFailed();
        }
        // A sample taken, sent or skipped: go on at once. Otherwise what is
        // needed next is not there yet: wait for a write.
        const bool bProgress = (bWantedAudio && !bNeedAudio) || (bWantedVideo && !bNeedVideo) ||
                               llHandled != m_llSentAudio + m_llSentVideo + m_llSkipped;
        // The wait is used only while connected. It ends early on a ring write counted after
        // nSeen, and otherwise after RING_WAIT_US.
        if (!bProgress && m_bRtmpEnable1)
            m_RingSignal.WaitChange(nSeen, RING_WAIT_US);
    }
    // On exit the rings stop signalling this object, the host is told that sending stopped, and
    // the client is deleted.
    m_pVideoRing->SetWriteSignal(nullptr);
    m_pAudioRing->SetWriteSignal(nullptr);
    m_bRtmpEnable1 = false;
    m_pHost->SetSendRtmp(false);
    DeleteClient();
}
