// The input side of the card multiplex: every channel's video and audio
// encoder hands each encoded sample to g_pTSBuffer, which cuts it into
// 188-byte transport packets with the multiplex PIDs, a delayed time base and,
// where the card wants one, a PCR, and appends them to one of sixteen packet
// pools: pools 0..7 hold the video of channel index 0..7, pools 8..15 the
// audio of channel index 0..7. The multiplex sender takes the packets out.
//
// Writers never wait for the reader: a full pool drops its oldest packet to
// make room, so the reader always gets the newest packets in the order they
// were written.
#pragma once

#include "foundation/mutex_lock.h"
#include "foundation/values.h"
#include "foundation/channel_start_gate.h"
#include "foundation/sample_sink.h"
#include "foundation/settings_kept.h"
#include "stream/mux/mux_audio_hold.h"
#include "stream/mux/mux_late_video.h"
#include "stream/mux/mux_types.h"
#include "stream/ts/ts_clock.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

enum TS_PACKET_POOL_TYPE : int32_t {
    TS_PACKET_VIDEO = 1, // 2000 packets
    TS_PACKET_AUDIO = 2, // 500 packets
};

const int TS_POOL_NUM = 16;
// Pool of channel index c: video c, audio c + TS_AUDIO_POOL_OFFSET.
const int TS_AUDIO_POOL_OFFSET = 8;
const unsigned long TS_VIDEO_POOL_PACKETS = 2000;
const unsigned long TS_AUDIO_POOL_PACKETS = 500;

// Whether the packet at a pool's head may leave it now.
typedef std::function<bool(const unsigned char *)> MUX_PACKET_JUDGE;

// One pool of transport packets, first in first out.
class CTSPacketPool
{
  public:
    CTSPacketPool(int index, TS_PACKET_POOL_TYPE type);
    ~CTSPacketPool();

    // Appends one 188-byte packet; when the pool is full its oldest packet
    // is dropped first. False only for a null packet or a pool without memory.
    bool WriteTSPacket(unsigned char *packet);
    // Removes the oldest packet into the caller's 188 bytes; false when none
    // waits. With pMayLeave, a packet it refuses stays where it is (false;
    // the caller's bytes then hold its copy).
    bool GetTSPacket(unsigned char *packet, const MUX_PACKET_JUDGE *pMayLeave = nullptr);
    // Copies the oldest packet into the caller's 188 bytes and leaves it
    // where it is; false when none waits.
    bool PeekTSPacket(unsigned char *packet);
    // Packets waiting, at most the capacity.
    unsigned int GetSampleCount();
    // Empties the pool (its slots are left as they are).
    void ClearBuffer();
    // Packets ever written; and whether packet number ullNumber (counted
    // from 0 in writing order) has left the pool: taken, dropped or cleared.
    uint64_t GetWrittenTotal();
    bool HasLeft(uint64_t ullNumber);

    unsigned long GetCapacity() const { return m_lMaxCnt; }
    // Packets dropped to make room since the pool was created.
    uint64_t GetDropCount();

  private:
    CTSPacketPool(const CTSPacketPool &) = delete;
    CTSPacketPool &operator=(const CTSPacketPool &) = delete;

    // The slot at lPos (the value m_lMaxCnt standing for slot 0), moving lPos
    // on and counting a lap when it wraps.
    unsigned long TakeSlot(unsigned long &lPos, uint64_t &nLaps);

    BYTE *m_pabyBuffer;
    // Slot of the next packet to read / to write, 0..m_lMaxCnt (m_lMaxCnt means slot 0).
    unsigned long m_lHead;
    unsigned long m_lRear;
    unsigned long m_lMaxCnt;
    unsigned long m_lBufferSize;
    // Guards head, rear, the counts and the slots.
    pthread_mutex_t m_mutex;
    unsigned int m_nSampleCount;
    // Lives with the pool; the operations lock m_mutex.
    CMutexLock m_MutexLock;
    // Pool number 0..15, printed in diagnostics.
    int m_nIndex;
    // Completed laps of the writer and of the reader.
    uint64_t m_nWriteCount;
    uint64_t m_nReadCount;
    uint64_t m_nDropCount;
    uint64_t m_ullWritten = 0;
    uint64_t m_ullGone = 0;
};

// The sixteen pools and the packetiser that fills them. As the encoders'
// sample sink (attached to g_CardMultiplexSink by the multiplex sender) it
// takes samples while the card has a transport-stream output and the output
// is switched on in the global settings (as the store has them: the buffer
// reads them again after every save).
// The global settings a sample's packetising uses, kept by the buffer.
typedef struct tagMuxSampleSettings {
    bool bTSOutputEnable = false;
    uint32_t nPCRDelayMs = 0;
    bool bPCRShare = true;
} MUX_SAMPLE_SETTINGS;

class CTSBuffer : public CSampleSink
{
  public:
    CTSBuffer();
    ~CTSBuffer() override;

    bool IsTakingSamples() override;
    // WriteTSPacket into pool nChannel (video) or nChannel + 8 (audio).
    bool WriteSample(const tagSample *pSample, int nChannel, bool bVideo, bool bKeyOrPredicted,
                     ULONG lSampleBufferBytes, CKeyFrameRequest *pKeyFrameRequest) override;

    // Packetises one sample into pool index (video: channel index 0..7; audio:
    // channel index + 8): PID video start + 2 x channel (+1 for audio), PTS
    // and video DTS delayed by the channel's TS delay plus the global PCR
    // delay (at most 2000 ms), a PCR of DTS - 100 ms on I and P frames when the
    // FPGA writes the program clock itself. The sample itself is only read.
    // A channel's run that its driver announced (StartChannelRun) enters the
    // multiplex at its first video key frame once its audio hold-back has
    // settled, with the delay of the channel's first start in this run of
    // the multiplex (see CChannelStartGate); samples before that start are
    // left out. A video sample that would reach the receiver after its
    // decoding time is left out too, with the video after it up to the next
    // key frame, and pKeyFrameRequest (null: nobody) is asked for a key
    // frame (see CMuxLateVideo); a unit after the late rule took a new time
    // base carries a PCR with the discontinuity indicator. Once the run has
    // started, its audio waits for the video of its time, and audio whose
    // time the program's clock has passed is left out (see CMuxAudioHold):
    // true then means held. Held audio that a new time base has passed goes
    // ahead of the unit that announces it, in the old base.
    // lSampleBufferBytes is the size of the caller's sample buffer, header
    // included: a sample whose length does not fit it, or that would not fit
    // the pool, is refused. False when nothing was written (also for a sample
    // of length 0 or an index of the wrong kind).
    bool WriteTSPacket(const tagSample *sample, int index, bool isVideo, bool isIPFrame, ULONG lSampleBufferBytes,
                       CKeyFrameRequest *pKeyFrameRequest = nullptr);
    // The oldest packet of pool index; false when none waits or no such pool.
    bool GetTSPacket(int index, unsigned char *packet, const MUX_PACKET_JUDGE *pMayLeave = nullptr);
    // A copy of the oldest packet of pool index, left in place; false when
    // none waits or no such pool.
    bool PeekTSPacket(int index, unsigned char *packet);
    // Whether pPacket, at the head of pool index, may leave as far as the
    // order of its program's time bases goes: false only for the packet
    // whose PCR announces a new time base while audio of the old one,
    // written before it, still waits in the channel's audio pool. After the
    // announcement the receiver measures every time stamp against the new
    // clock, so the old base's audio goes first (the new base's audio in
    // turn waits for the announcement, see ReleaseHeldAudioLocked). The
    // sender asks with the video pool's lock held; this takes the audio
    // pool's.
    bool MayLeaveInTimeBaseOrder(int index, const unsigned char *pPacket);
    // Packets waiting in pool index; 0 for no such pool.
    unsigned int GetSampleCount(int index);
    // Packets pool index has dropped to make room; 0 for no such pool.
    uint64_t GetDropCount(int index);
    // Empties every pool.
    void ClearBuffer();
    // A new run of channel index nChannel (0..7): its program waits for its
    // start again. The channel driver calls it when it starts the channel.
    void StartChannelRun(int nChannel) override;
    // Every channel's next start takes the delay in force then; the
    // multiplex sender calls it when it starts a run.
    void ForgetChannelDelays();
    // The microseconds the late-video rule measures with (null: the
    // monotonic clock).
    void SetClockSource(PFN_CLOCK_US pfnClockUs);
    // Video samples of channel index nChannel left out for being late, and
    // the late runs they came in, since its run started; 0 for no such
    // channel.
    uint64_t GetLateVideoUnits(int nChannel);
    uint64_t GetLateVideoRuns(int nChannel);
    // Audio frames of channel index nChannel left out since its run started
    // because the program's clock had passed their time when they came due;
    // 0 for no such channel.
    uint64_t GetLateAudioFrames(int nChannel);

    // The first elementary-stream PID (the video of channel index 0), set by
    // the multiplex sender at the start of each run from the start PID file.
    // Values that would put a stream PID outside the multiplex plan are
    // refused (false) and the current value is kept.
    bool SetVideoStartPID(int nVideoStartPID);
    int GetVideoStartPID();

  private:
    CTSBuffer(const CTSBuffer &) = delete;
    CTSBuffer &operator=(const CTSBuffer &) = delete;

    CTSPacketPool *Pool(int index) const;
    // The kept global settings of a sample; false when the store cannot be read.
    bool GetSampleSettings(MUX_SAMPLE_SETTINGS *pSettings);
    // Packetises one sample into pool index with its delay; m_MutexLock held.
    // The held audio of channel nChannel that the video DTS llVideoDts (as
    // its encoder gave it) makes due, unless it has to wait for the sender.
    void ReleaseHeldAudioLocked(int nChannel, int64_t llVideoDts, int64_t llNowUs);
    // Whether audio of channel nChannel waits for the sender to take the
    // last unit that announced a new time base (cleared once it has).
    bool IsAnnouncementWaitingLocked(int nChannel);
    // Before a unit of channel nChannel announces the clock the late rule
    // set anew: the held audio that the new clock has already passed enters
    // its pool now, in the old time base, or is left out where the sender's
    // old clock cannot carry it either (see JudgeAudioAtNewTimeBase).
    void LeaveOldBaseAudioLocked(int nChannel, int64_t llNowUs);
    // bNewTimeBase with bPCR: the PCR carries the discontinuity indicator.
    bool WriteSampleLocked(const tagSample *sample, int index, bool isVideo, bool bPCR, bool bNewTimeBase,
                           ULONG lDelayMs);

    // Continuity counter of each pool's PID (low 4 bits written).
    BYTE m_vecContinueIndex[TS_POOL_NUM];
    CTSPacketPool *m_pTSPacketPool[TS_POOL_NUM];
    // Serialises WriteTSPacket as a whole, so one sample's packets are contiguous.
    CMutexLock m_MutexLock;
    int m_nVideoStartPID;
    // Where each channel's run starts, under m_MutexLock.
    CChannelStartGate m_aChannelGate[MUX_PROGRAM_MAX];
    // Each channel's late video, and the clock it is judged with, under
    // m_MutexLock.
    CMuxLateVideo m_aLateVideo[MUX_PROGRAM_MAX];
    // Each started channel's audio until the video of its time has come,
    // under m_MutexLock.
    CMuxAudioHold m_aAudioHold[MUX_PROGRAM_MAX];
    // Per channel: 1 + the number of the first video packet of the last unit
    // that announced a new time base while it is still in its pool (0:
    // none), and the DTS of the last video unit written (as its encoder gave
    // it).
    uint64_t m_aullAudioWaitsFor[MUX_PROGRAM_MAX] = {};
    // Per channel: the number of audio packets written before the last unit
    // that announced a new time base; its first packet leaves only once they
    // have (set under m_MutexLock, read by the sender without it).
    std::atomic<uint64_t> m_aullMarkWaitsForAudio[MUX_PROGRAM_MAX] = {};
    int64_t m_allLastVideoDts[MUX_PROGRAM_MAX] = {};
    bool m_bHaveVideoDts[MUX_PROGRAM_MAX] = {};
    PFN_CLOCK_US m_pfnClockUs;
    // Read from the global store at the first sample and again only after a
    // save: a sample neither parses the file nor copies the whole record.
    CSettingsKept<MUX_SAMPLE_SETTINGS> m_SettingsKept;
};
