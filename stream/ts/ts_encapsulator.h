// One channel's single-program transport stream: encoded video and audio are
// packetised into a ring of 188-byte packets, which a send thread sends as UDP
// or RTP datagrams or streams to the HTTP clients handed over by CHttpServer.
//
// Neither thread polls: the send thread waits on a signal the packetiser
// notifies after every unit it publishes, the video thread on one notified
// for every queued video frame and held audio frame, at most until its next
// PCR-only packet or audio frame is due (a time the writer publishes, read
// without its lock). Every wait is bounded and Close wakes both.
//
// Ring publication: the writer fills a slot completely, then publishes it by a
// release store of the running packet count (m_ullTSWrittenCount) and of
// m_nWriteTSIndex. Readers load the count with acquire and read only slots
// behind it. Readers keep running (never wrapping) positions, so a reader the
// writer has lapped is recognised: UDP/RTP resynchronise, HTTP clients are
// dropped.
//
// A restart of the output (Reset, then Initialize) keeps the continuity
// counters running; the restarted stream's first PCR and first audio packet
// carry the discontinuity indicator (its clock starts anew), and a PMT that
// differs from the last run's gets the next version_number. The first start
// of a packetiser begins every counter at 0 and sets the indicator on the
// first packet of every PID (tables, video, audio), as do the tables handed
// to an HTTP client: a receiver may have followed the stream of the program
// before (one that restarted itself), whose counters these do not continue.
#pragma once

#include "foundation/late_video_gate.h"
#include "foundation/mutex_lock.h"
#include "foundation/wake_signal.h"
#include "stream/ts/datagram_pacer.h"
#include "stream/ts/ts_audio_release.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_program_clock.h"
#include "stream/ts/ts_types.h"

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

class CTSEncapsulator
{
public:
    CTSEncapsulator();
    virtual ~CTSEncapsulator();
    CTSEncapsulator(const CTSEncapsulator &) = delete;
    CTSEncapsulator &operator=(const CTSEncapsulator &) = delete;

    void Reset();
    void SetCodec(CODEC_ID enuCodec);
    // Milliseconds of audio delay; a negative value is refused (false) and the
    // delay in force is kept.
    bool SetAudioDelay(int nAudioDelayMs);
    // Destination address text (dotted IPv4, at most 99 characters; a longer
    // text is refused and leaves the address empty, so Initialize fails).
    void SetServerIP(const char *pszServerIP);
    void SetServerPort(unsigned int nServerPort);
    void SetOutType(PROTOCOL_TYPE enuProtocolType);
    void SetTTL(int nTTL);
    void SetParamCallBack(PFN_SET_PARAM_CALLBACK pSetParamCB, void *pUserData);
    // Where the packetiser asks the channel's encoder for a key frame after
    // it left late video out (null: nowhere); it must outlive the
    // packetiser's threads. Kept across resets.
    void SetKeyFrameRequest(CKeyFrameRequest *pRequest) { m_LateVideo.SetKeyFrameRequest(pRequest); }

    int Initialize();
    void SetVideoParam(int nWidth, int nHeight, int nBitCount, int nFrameRate);
    void OnVideoESReady(BYTE *pData, int nLen, long lPTS, long lDTS, bool bKeyFrame);
    void OnAudioESReady(BYTE *pData, int nLen, long lPTS);
    int OnClientConnected(int nSocket, int nSlot);
    int Close();

    // Bounds of the HTTP client checks (seconds / milliseconds); the defaults
    // suit service, tests shorten them.
    void SetClientStallTimeoutMs(int nStallTimeoutMs) { m_nClientStallTimeoutMs = nStallTimeoutMs; }
    // The microseconds the program clock runs on (null: the monotonic
    // clock); set before Initialize.
    void SetClockSource(PFN_CLOCK_US pfnClockUs) { m_pfnClockUs = nullptr != pfnClockUs ? pfnClockUs : MonotonicUs; }
    // Writes a PCR-only packet when one is due (the video thread's step; the
    // owner normally leaves it to that thread).
    void InsertPCRIfDue();
    // Packetises the held audio whose time has come (the video thread's
    // step, taken too when the audio thread hands a frame over).
    void ReleaseDueAudio();
    // The send thread's step: both of the above, but only when the writer's
    // lock is free. False when it was taken (counted in GetBusyClockSteps):
    // its holder writes, and this thread does not wait behind it.
    bool TryKeepClockPace();
    uint64_t GetBusyClockSteps() const { return m_ullBusyClockSteps.load(std::memory_order_relaxed); }
    // Microseconds until the next PCR-only packet or held audio frame is
    // due, read from what the writer published, without its lock.
    int64_t GetPCRWaitUs() const;

    // State for the channel's status display and for tests.
    int GetAudioDelayFrames() const { return m_nCacheAudioSampleCount; }
    int GetWriteTSIndex() const { return m_nWriteTSIndex.load(std::memory_order_acquire); }
    unsigned int GetTSEncapsuCount() const { return m_nTSEncapsuCount.load(std::memory_order_relaxed); }
    uint64_t GetWrittenPacketCount() const { return m_ullTSWrittenCount.load(std::memory_order_acquire); }
    const BYTE *GetRingPacket(int nSlot) const { return m_szTSPacket[nSlot % TS_RING_PACKETS]; }
    int GetQueuedVideoFrames() const
    {
        return (m_nWriteVideoPacketIndex.load() - m_nReadVideoPacketIndex.load() + VIDEO_QUEUE_ENTRIES) %
               VIDEO_QUEUE_ENTRIES;
    }
    unsigned int GetDroppedVideoFrames() const { return m_nDroppedVideoFrames.load(); }
    // Audio frames waiting for their time (see CTSAudioRelease).
    size_t GetHeldAudioFrames();
    // Held audio frames dropped since the last reset because, when the clock
    // was set anew, neither the old nor the new time base could carry them
    // on time.
    uint64_t GetLateAudioFrames() const { return m_AudioRelease.GetLeftOutCount(); }
    // Video units left out for being late (see CLateVideoGate), and the late
    // runs they came in, since the last reset.
    uint64_t GetLateVideoUnits() const { return m_LateVideo.GetLeftOutCount(); }
    uint64_t GetLateVideoRuns() const { return m_LateVideo.GetLateRunCount(); }
    // Video frames handed over that this output did not send: late, or
    // dropped for want of room, and the frames up to the key frame after.
    uint64_t GetLeftOutVideoFrames() const { return GetLateVideoUnits() + GetDroppedVideoFrames(); }
    unsigned int GetSenderResyncCount() const { return m_nSenderResyncCount.load(); }
    // Turns of the send and video threads' loops so far (tests: an idle
    // thread waits rather than turning).
    uint64_t GetSendPassCount() const { return m_ullSendPasses.load(std::memory_order_relaxed); }
    uint64_t GetVideoPassCount() const { return m_ullVideoPasses.load(std::memory_order_relaxed); }
    int GetSocket() const { return m_nSocket; }
    int GetClientCount() const;
    int GetVideoBufferSize() const { return m_nVideoBufferSize; }
    // Packetises one access unit at once (the video thread's step); the owner
    // normally goes through OnVideoESReady / OnAudioESReady.
    // A video unit is judged late by its hand-off time llHandOffUs (the
    // clock source's microseconds; -1: now), not by when this thread got to
    // it, so both outputs of a channel leave out the same pictures.
    void PacketiseUnit(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS, int64_t llDTS,
                       bool bKeyFrame, int64_t llHandOffUs = -1);

    // Default bounds of the HTTP client checks.
    static const int CLIENT_IDLE_TIMEOUT_SECONDS = 120;
    static const int CLIENT_STALL_TIMEOUT_MS = 10000;
    // A reader further behind than this (in packets) counts as lapped.
    static const int READER_LAP_LIMIT = TS_RING_PACKETS - 1024;
    // Packets sent to one HTTP client per pass, datagrams per UDP/RTP pass.
    static const int HTTP_PACKETS_PER_PASS = 256;
    static const int DATAGRAMS_PER_PASS = 128;
    // The names of the packetising thread and of the send thread, which
    // both write the PCRs.
    static constexpr const char *PACKETISE_THREAD_NAME = "ts-packetise";
    static constexpr const char *SEND_THREAD_NAME = "ts-send";
    // Every key frame carries a PCR, and so does a video unit when this many
    // 27 MHz ticks (20 ms) have passed since the last one (an audio unit
    // then brings a PCR-only packet); where no unit comes in time, the video
    // or send thread writes a PCR-only packet after as long, so PCRs stay at
    // most 40 ms apart with room for a wake-up up to 20 ms late.
    static const int64_t PCR_ON_VIDEO_TICKS = 540000;
    static const int64_t PCR_ONLY_TICKS = PCR_ON_VIDEO_TICKS;
    // Time stamps are written this far (90 kHz, 100 ms) ahead of the stamps
    // given and the program clock starts this far behind the first video
    // DTS: an on-time video unit leads the clock by twice this. Audio leaves
    // with the same lead.
    static const int64_t TIME_STAMP_OFFSET = 9000;
    static const int64_t AUDIO_RELEASE_LEAD = 2 * TIME_STAMP_OFFSET;
    // A datagram's first packet waits at most this long for the six after
    // it; then null packets complete the datagram, so PCRs keep arriving
    // while the stream carries little.
    static constexpr int64_t DATAGRAM_FLUSH_US = 20000;
    // Longest wait of the send and video threads with nothing to do (a stop
    // wakes them at once); the send thread's pause while a socket or client
    // is blocked or a pass reached its limit.
    static constexpr int64_t IDLE_WAIT_US = 50000;
    static const int BLOCKED_PAUSE_MS = 1;

private:
    // ts_encapsulator.cpp
    // bNewRun: a restart of the output, which keeps the counters running.
    void ResetState(bool bNewRun);
    void FreeVideoQueue();
    static void *EncodeVideoThread(void *pOwner);
    void EncodeVideoLoop();
    void HandBackClients();
    // The PMT of the run from its template: the version moves on when the
    // template changes after a PMT was written.
    void ChoosePMT(const BYTE *pbyTemplate);

    // ts_packetise.cpp
    void WriteTables();
    // Notes the write time and program clock the packets written next carry
    // (for the UDP/RTP sender).
    void StampWriteLocked();
    void PublishPacket();
    void PacketiseLocked(PACKET_TYPE enuType, const BYTE *pData, int nLen, int64_t llPTS, int64_t llDTS,
                         bool bKeyFrame, int64_t llHandOffUs);
    void ReleaseDueAudioLocked();
    // Before the clock is set to llNewBase at llNewBaseUs: the held audio
    // that the new clock has already passed leaves now, in the old time
    // base, ahead of the PCR that announces the new one; what the old clock
    // cannot carry either is dropped (see JudgeAudioAtNewTimeBase).
    void LeaveOldBaseAudioLocked(int64_t llNewBase, int64_t llNewBaseUs);
    // Keeps a frame from the audio thread until the writer releases it: no
    // packetising on that thread, and the copy is made outside the lock.
    void HoldAudio(const BYTE *pData, int nLen, int64_t llPTS);
    // Publishes when the next PCR-only packet or held audio frame is due
    // (m_llNextDueUs); called before the writer's lock is let go wherever
    // the clock or the held audio may have changed.
    void PublishDueLocked();
    // Writes a PCR-only packet when llIntervalTicks have passed since the
    // last PCR.
    void InsertPCRIfDueLocked(int64_t llIntervalTicks);
    int WriteUnitHeader(BYTE *pbyPacket, PACKET_TYPE enuType, int nLen, int64_t llPTS, int64_t llDTS,
                        BYTE byAFFlags, int64_t llPCR, int nStuffing);
    // The program clock's PCR of a video unit (and its adaptation flags where
    // it carries one); false when the unit is late and left out (m_LateVideo).
    bool StampVideoLocked(int64_t llDTS, bool bKeyFrame, int64_t llHandOffUs, int64_t *pllPCR, BYTE *pbyAFFlags);

    // ts_sender.cpp
    int OpenSocket();
    static void *SendTSThread(void *pOwner);
    void SendTSLoop();
    // One pass of each. SendDatagrams returns the microseconds until it has
    // more to do (IDLE_WAIT_US: until a write announces it); SendToClients
    // true when work is left that a write will not announce (a blocked or
    // unfinished client, the pass limit).
    int64_t SendDatagrams();
    // Sends the nTake packets (1 to 7) from the read position as one
    // datagram, null-completed, and moves the read position past them;
    // returns its size, or -1 (the socket's buffer is full) or 0 (the writer
    // reached them again while they were copied) without moving it.
    int SendDatagram(int nTake);
    // Of the nMax packets from the read position, how many the next datagram
    // takes: up to the first of a new time base, so the datagram carries data
    // of one program clock (packets written before the clock ran go with
    // any).
    int PacketsOfOneTimeBase(int nMax) const;
    // At the close, once nothing more is written: what is left of the ring
    // leaves at once, so the run's last unit reaches the receiver whole.
    void FlushDatagrams();
    bool SendToClients();
    bool SelectModelSendDataToClient(int nSlot);
    // Frees the slot and hands the client back through the drop callback;
    // an abortive drop makes the owner's close reset the connection.
    void DropClient(int nSlot, bool bAbortive = false);

    // Members in the order of their description.
    TS_AUDIO_PACKET_DATA m_aAudioPacketData[AUDIO_DELAY_RING_SLOTS];
    int m_nWriteAudioPacketIndex;
    int m_nReadAudioPacketIndex;
    int m_nCacheAudioSampleCount;
    int m_nBufferAudioSampleCount;
    bool m_bSendAudioPacket;
    CODEC_ID m_enuCodec;
    // The PMT of this run, chosen when the codec is set and at Initialize from
    // the codec and the audio codec setting, not per repetition: a running
    // channel keeps the settings it started with. Built from
    // m_pbyPMTTemplate with version m_nPMTVersion.
    BYTE m_abyPMT[TS_PACKET_SIZE];
    const BYTE *m_pbyPMTTemplate = nullptr;
    int m_nPMTVersion = 0;
    DWORD m_dwAudioDelay;
    char m_strServerIP[100];
    DWORD m_dwServerPort;
    PROTOCOL_TYPE m_enuProtocolType;
    int m_nTTL;
    BYTE m_szTSPacket[TS_RING_PACKETS][TS_PACKET_SIZE];
    std::atomic<int> m_nWriteTSIndex;
    int m_nReadTSIndex;
    BYTE m_byVideoContinueIndex;
    BYTE m_byAudioContinueIndex;
    std::atomic<unsigned int> m_nTSEncapsuCount;
    BYTE m_byPATPMTContinue;
    pthread_t m_SendTSThread;
    std::atomic<bool> m_bStopSendTSThread;
    WORD m_SequenceNumber;
    BYTE m_szRTPPacket[TS_RTP_DATAGRAM_SIZE];
    PVIDEOPACKETDATA m_panVideoPacketData;
    std::atomic<int> m_nWriteVideoPacketIndex;
    std::atomic<int> m_nReadVideoPacketIndex;
    CMutexLock m_MutexLock;
    pthread_t m_EncodeVideoThread;
    std::atomic<bool> m_bStopEncodeVideoThread;
    bool m_bCreateVideoPacketData;
    int m_nSocket;
    sockaddr_in m_SockaddrIn;
    int m_anReadPtr[HTTP_CLIENT_MAX];
    std::atomic<int> m_anLastKeyVideoIndex;
    std::atomic<int> m_ahClientSocket[HTTP_CLIENT_MAX];
    int m_anSendDataOffSet[HTTP_CLIENT_MAX];
    time_t m_anLastSendDataTick[HTTP_CLIENT_MAX];
    PFN_SET_PARAM_CALLBACK m_pSetParamCB;
    void *m_pUserData;
    int m_nVideoWidth;
    int m_nVideoHeight;

    // Running positions (never wrapping) behind the ring indices above.
    std::atomic<uint64_t> m_ullTSWrittenCount;
    std::atomic<uint64_t> m_ullLastKeyVideoCount;
    BYTE m_byLastKeyPATPMTContinue;
    uint64_t m_ullReadTSCount;
    uint64_t m_aullClientReadCount[HTTP_CLIENT_MAX];
    int64_t m_allClientLastAcceptMs[HTTP_CLIENT_MAX];
    // Threads that exist (created and not yet joined).
    bool m_bSendTSThreadRunning;
    bool m_bEncodeVideoThreadRunning;
    // Video queue buffer size and the drop-until-key-frame state.
    int m_nVideoBufferSize;
    bool m_bWaitVideoKeyFrame;
    std::atomic<unsigned int> m_nDroppedVideoFrames;
    std::atomic<unsigned int> m_nSenderResyncCount;
    // A video frame has been queued since the last reset: audio is sent.
    std::atomic<bool> m_bVideoStarted;
    // The program clock, under m_MutexLock, and its time source.
    CTSProgramClock m_ProgramClock;
    // Leaves out late video up to the next key frame, under m_MutexLock.
    CLateVideoGate m_LateVideo;
    PFN_CLOCK_US m_pfnClockUs;
    int m_nClientStallTimeoutMs;
    // Notified after every published unit (send thread) and queued video
    // frame (video thread), and by Close.
    CWakeSignal m_PacketSignal;
    CWakeSignal m_VideoSignal;
    // Audio waiting for its time, under m_MutexLock.
    CTSAudioRelease m_AudioRelease;
    // Kept across restarts: tables were written (the next ones continue
    // their counter); the next PCR and the next audio packet announce a
    // discontinuity. Under m_MutexLock.
    bool m_bTablesWritten = false;
    bool m_bVideoDiscontinuity = false;
    bool m_bAudioDiscontinuity = false;
    // Per ring slot: when it was written (clock source us) and the program
    // clock then (27 MHz; NO_CLOCK before the clock runs). The writer's
    // values for the packets it writes next; the send thread's last RTP
    // time stamp's clock. Atomic: a sender lapped by the writer reads a slot
    // as it is written again (and then does not send it).
    static constexpr int64_t NO_CLOCK = INT64_MIN;
    std::vector<std::atomic<int64_t>> m_vecSlotWrittenUs;
    std::vector<std::atomic<int64_t>> m_vecSlotClock;
    // Per ring slot: the number of the program clock's time base its clock
    // lies on (see CTSProgramClock::GetTimeBase); a datagram does not span
    // two.
    std::vector<std::atomic<uint32_t>> m_vecSlotTimeBase = std::vector<std::atomic<uint32_t>>(TS_RING_PACKETS);
    int64_t m_llWriteUs = 0;
    int64_t m_llWriteClock = NO_CLOCK;
    int64_t m_llRtpClock = 0;
    // The send thread's datagram schedule.
    CDatagramPacer m_Pacer;
    std::atomic<uint64_t> m_ullSendPasses{0};
    std::atomic<uint64_t> m_ullBusyClockSteps{0};
    // The clock source's microsecond when the next PCR-only packet or held
    // audio frame is due (NOTHING_DUE before the clock runs): written under
    // m_MutexLock, read by the waits without it.
    static constexpr int64_t NOTHING_DUE = INT64_MAX;
    std::atomic<int64_t> m_llNextDueUs{NOTHING_DUE};
    std::atomic<uint64_t> m_ullVideoPasses{0};
};
