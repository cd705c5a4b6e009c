// Late video in the card multiplex's writer: a video sample whose DTS is
// behind the program clock the writer proposes (DTS less 100 ms at the first
// sample of the run, running on with the writer's clock) is left out, and so
// is the video after it up to the next key frame that is on time; the writing
// encoder is asked for a key frame; the video pool's continuity counters go
// on, and so does the channel's audio, less the frames that came due only
// after that clock had passed their time by more than the sender's headroom.
// The first unit after the clock took a new time base carries a PCR with the
// discontinuity indicator, for the sender to follow. Driven by a test clock.
#include "ts_buffer_test_support.h"

#include "foundation/key_frame_request.h"
#include "foundation/ts_time_fields.h"
#include "stream/mux/mux_program_clocks.h"
#include "stream/mux/ts_buffer_packet.h"
#include "stream/late_deliveries.h"

#include <initializer_list>
#include <ostream>
#include <string>

namespace {

const int CHANNEL = 3;
const int AUDIO_POOL = CHANNEL + TS_AUDIO_POOL_OFFSET;
const ULONG BASE_STAMP = 900000;
const ULONG FRAME_TICKS = 3600; // 40 ms
const ULONG AUDIO_TICKS = 1920; // an AAC frame at 48 kHz
// GetTSDelayMs with no measured gap: 100 ms.
const ULONG DELAY_TICKS = 100 * 90;
const WORD FRAME_I = 1;
const WORD FRAME_B = 4;

int64_t g_llClockUs = 0;

int64_t ClockUs()
{
    return g_llClockUs;
}

// Video frame nFrame (DTS BASE_STAMP + nFrame x 40 ms) written llAtUs after
// frame 0: the writer's clock starts 100 ms behind frame 0's DTS, so frame f
// is exactly on time at (f x 40 + 100) ms.
typedef struct tagMuxLateCase {
    const char *pszName;
    std::vector<LATE_DELIVERY> vecDeliveries;
    std::vector<int> vecSentFrames;
    uint64_t nKeyFrameRequests;
    uint64_t nAudioLeftOut;
    // The frames whose PCR announces a new time base.
    std::vector<int> vecMarkedFrames;
    // The frames whose delivery let no audio into its pool (all of it left
    // out, or waiting for the sender to learn of a new time base: the audio
    // of a marked frame goes with the next delivery, once the sender has
    // taken the frame).
    std::vector<int> vecNoAudioFrames;
} MUX_LATE_CASE;

void PrintTo(const MUX_LATE_CASE &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

// Channel CHANNEL's run announced and its delay settled, as the channel
// driver starts it, on the card whose FPGA takes the PCRs from the video.
class CTSBufferRunTest : public CTSBufferTest
{
  protected:
    void StartRun(CTSBuffer &buffer, PFN_CLOCK_US pfnClockUs)
    {
        g_nFPGAVersion = 7;
        SaveGlobal(0, false);
        buffer.SetClockSource(pfnClockUs);
        buffer.StartChannelRun(CHANNEL);
        g_bPCRDelaySettled[CHANNEL].store(true);
    }
    // A run on the test clock, which stands at 1 s, and its first key frame
    // (frame 0) after its audio; *plNextAudio follows the audio written.
    void StartWithKeyFrame(CTSBuffer &buffer, ULONG *plNextAudio)
    {
        StartRun(buffer, ClockUs);
        g_llClockUs = 1000000;
        *plNextAudio = BASE_STAMP;
        ASSERT_TRUE(WriteFrameAfterItsAudio(buffer, 0, plNextAudio, true));
    }
    // Video frame nFrame (a key frame or a B frame), after the audio frames
    // up to its time from *plNextAudio on; false when the frame is not
    // written (left out).
    bool WriteFrameAfterItsAudio(CTSBuffer &buffer, int nFrame, ULONG *plNextAudio, bool bKeyFrame)
    {
        const ULONG lStamp = BASE_STAMP + static_cast<ULONG>(nFrame) * FRAME_TICKS;
        for (; *plNextAudio <= lStamp; *plNextAudio += AUDIO_TICKS) {
            CTestSample audio(100, *plNextAudio, 0);
            buffer.WriteTSPacket(audio.Get(), AUDIO_POOL, false, false, audio.BufferBytes());
        }
        CTestSample video(400, lStamp, lStamp, bKeyFrame ? FRAME_I : FRAME_B);
        return buffer.WriteTSPacket(video.Get(), CHANNEL, true, bKeyFrame, video.BufferBytes());
    }
};

class CTSBufferLateTest : public CTSBufferRunTest, public ::testing::WithParamInterface<MUX_LATE_CASE>
{
};

} // namespace

TEST_P(CTSBufferLateTest, LateSamplesAndTheirFollowersUpToAKeyFrameAreLeftOut)
{
    const MUX_LATE_CASE &c = GetParam();
    CTSBuffer buffer;
    // Its audio waits in the hold for the video of its time.
    StartRun(buffer, ClockUs);
    CKeyFrameRequest request;
    const int64_t llStartUs = 7000000;
    // Two audio frames with every video frame, written as it comes.
    int nAudio = 0;
    size_t nAudioOut = 0;
    std::vector<int> vecNoAudio;
    BYTES vecVideo;
    for (const LATE_DELIVERY &d : c.vecDeliveries) {
        g_llClockUs = llStartUs + d.llAtUs;
        const ULONG lStamp = BASE_STAMP + static_cast<ULONG>(d.nFrame) * FRAME_TICKS;
        for (int i = 0; i < 2; ++i, ++nAudio) {
            CTestSample audio(100, lStamp + static_cast<ULONG>(i) * 1800, 0);
            // Held (before frame 0, by the run's start): nothing written yet.
            buffer.WriteTSPacket(audio.Get(), CHANNEL + TS_AUDIO_POOL_OFFSET, false, false, audio.BufferBytes(),
                                 &request);
        }
        CTestSample video(400, lStamp, lStamp, d.bKeyFrame ? FRAME_I : FRAME_B);
        buffer.WriteTSPacket(video.Get(), CHANNEL, true, d.bKeyFrame, video.BufferBytes(), &request);
        // The sender takes the video first.
        const BYTES vecUnit = DrainPool(buffer, CHANNEL);
        vecVideo.insert(vecVideo.end(), vecUnit.begin(), vecUnit.end());
        const size_t nUnits = ParsePES(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET)).size();
        if (0 == nUnits)
            vecNoAudio.push_back(d.nFrame);
        nAudioOut += nUnits;
    }

    std::vector<int> vecSent;
    std::vector<int> vecMarked;
    for (const PARSED_PES &unit : ParsePES(vecVideo)) {
        vecSent.push_back(static_cast<int>(((unit.bDts ? unit.lDts : unit.lPts) - DELAY_TICKS - BASE_STAMP) / FRAME_TICKS));
        if (unit.bDiscontinuity) {
            EXPECT_TRUE(unit.bPCR);
            vecMarked.push_back(vecSent.back());
        }
    }
    EXPECT_EQ(c.vecSentFrames, vecSent);
    EXPECT_EQ(c.vecMarkedFrames, vecMarked);
    EXPECT_EQ(c.vecDeliveries.size() - c.vecSentFrames.size(), buffer.GetLateVideoUnits(CHANNEL));
    EXPECT_EQ(c.nKeyFrameRequests > 0 ? 1u : 0u, buffer.GetLateVideoRuns(CHANNEL));
    EXPECT_EQ(c.nKeyFrameRequests, request.GetRequestCount());
    // A left-out sample wrote no packet: the counters run on without a gap.
    const std::vector<PARSED_PACKET> vecPackets = ParsePackets(vecVideo);
    for (size_t i = 1; i < vecPackets.size(); ++i)
        ASSERT_EQ((vecPackets[i - 1].nCounter + 1) & 0x0F, vecPackets[i].nCounter) << "packet " << i;
    // The audio is there but for the frames the clock had passed.
    EXPECT_EQ(static_cast<size_t>(nAudio) - c.nAudioLeftOut, nAudioOut);
    EXPECT_EQ(c.nAudioLeftOut, buffer.GetLateAudioFrames(CHANNEL));
    EXPECT_EQ(c.vecNoAudioFrames, vecNoAudio);
}

const MUX_LATE_CASE MUX_LATE_CASES[] = {
    // Frames 6..8, held by the encoder across a 400 ms stall, come with
    // frame 16; frame 17 is the key frame asked for. The audio that comes
    // with frames 6..8 is 320..400 ms behind its time (the clock's 100 ms
    // lead and the sender's 180 ms headroom spent): left out.
    {"b_frames_held_over_a_stall",
     Join<LATE_DELIVERY>({Steady(0, 5, 0, 50),
                         {{6, 640000, false}, {7, 640000, false}, {8, 640000, false}, {16, 640000, false}},
                         Steady(17, 17, 0, 17), Steady(18, 25, 0)}),
     Join<int>({Frames(0, 5), Frames(17, 25)}),
     1, 6, {}, {6, 7, 8}},
    // Exactly on time goes in, a microsecond behind does not.
    {"on_time_to_the_microsecond",
     Join<LATE_DELIVERY>({Steady(0, 0, 0, 50), {{1, 140000, false}, {2, 180001, false}, {3, 220000, true}},
                         Steady(4, 10, 100000)}),
     {0, 1, 3, 4, 5, 6, 7, 8, 9, 10},
     1, 0, {}, {}},
    // A look-ahead encoder's long delay, the same for every frame.
    {"steady_long_delay", Steady(0, 25, 900000, 25), Frames(0, 25), 0, 0, {}, {}},
    // The encoder's delay grows by 300 ms for good from frame 6 on: key frame
    // 10 is late and asks again, key frame 15 is late too and goes in as the
    // late rule's new time base, announced; the video goes on from there.
    // Until then each frame's first audio frame is 300 ms behind its time,
    // past the 280 ms allowed, and its second (20 ms on) just within it.
    {"delay_grown_for_good", Join<LATE_DELIVERY>({Steady(0, 5, 0, 50), Steady(6, 25, 300000, 5)}),
     Join<int>({Frames(0, 5), Frames(15, 25)}), 2, 9, {15}, {15}},
    // The encoder stops for 1.5 s: frame 6, a B frame, comes more than a
    // second behind the clock, which is set anew by it; it goes out with a
    // PCR of its own that announces the new time base.
    {"stalled_beyond_a_second", Join<LATE_DELIVERY>({Steady(0, 5, 0, 50), Steady(6, 25, 1500000, 50)}),
     Frames(0, 25), 0, 0, {6}, {6}},
    // Frame 6 is 300 ms late and starts a late run; frame 7 comes more than
    // a second behind the clock and sets it anew, but is left out with 8 and
    // 9 as the run goes on: their audio waits until key frame 10 has gone
    // out with the news. Of frame 6's audio, the first frame is 20 ms past
    // the time allowed.
    {"new_time_base_within_a_late_run",
     Join<LATE_DELIVERY>({Steady(0, 5, 0, 50), {{6, 540000, false}}, Steady(7, 25, 1500000, 10)}),
     Join<int>({Frames(0, 5), Frames(10, 25)}), 1, 1, {10}, {7, 8, 9, 10}},
};

INSTANTIATE_TEST_SUITE_P(Deliveries, CTSBufferLateTest, ::testing::ValuesIn(MUX_LATE_CASES),
                         [](const ::testing::TestParamInfo<MUX_LATE_CASE> &info) { return info.param.pszName; });

// A new run of the channel starts the clock afresh: stamps from before a
// restart do not make the new run's video late.
TEST_F(CTSBufferTest, ANewRunSetsTheLateVideoClockAnew)
{
    g_nFPGAVersion = 7;
    SaveGlobal(0, false);
    CTSBuffer buffer;
    buffer.SetClockSource(ClockUs);
    g_llClockUs = 1000000;
    CTestSample first(300, BASE_STAMP, BASE_STAMP, FRAME_I);
    ASSERT_TRUE(buffer.WriteTSPacket(first.Get(), CHANNEL, true, true, first.BufferBytes()));
    // Half a second later, a key frame stamped only 40 ms on: late.
    g_llClockUs += 500000;
    CTestSample late(300, BASE_STAMP + FRAME_TICKS, BASE_STAMP + FRAME_TICKS, FRAME_I);
    EXPECT_FALSE(buffer.WriteTSPacket(late.Get(), CHANNEL, true, true, late.BufferBytes()));
    EXPECT_EQ(1u, buffer.GetLateVideoUnits(CHANNEL));
    // After the channel's restart the same frame is its run's first.
    buffer.StartChannelRun(CHANNEL);
    g_bPCRDelaySettled[CHANNEL].store(true);
    EXPECT_TRUE(buffer.WriteTSPacket(late.Get(), CHANNEL, true, true, late.BufferBytes()));
    EXPECT_EQ(0u, buffer.GetLateVideoUnits(CHANNEL));
}

// The video of a started channel leaves its encoder three seconds after its
// audio: the audio enters its pool with the video of its time, not three
// seconds ahead of it, and begins with the video.
TEST_F(CTSBufferRunTest, AStartedChannelsAudioEntersWithTheVideoOfItsTime)
{
    CTSBuffer buffer;
    StartRun(buffer, StillClockUs);
    const ULONG VIDEO_DELAY_TICKS = 3 * 90000;
    ULONG lNextAudio = BASE_STAMP - 45000;
    ULONG lLastVideoDts = 0;
    for (int nFrame = 0; nFrame < 100; ++nFrame) {
        const ULONG lVideo = BASE_STAMP + static_cast<ULONG>(nFrame) * FRAME_TICKS;
        // The audio of the time the frame leaves the encoder comes first.
        for (; lNextAudio <= lVideo + VIDEO_DELAY_TICKS; lNextAudio += AUDIO_TICKS) {
            CTestSample audio(100, lNextAudio, 0);
            buffer.WriteTSPacket(audio.Get(), CHANNEL + TS_AUDIO_POOL_OFFSET, false, false, audio.BufferBytes());
        }
        CTestSample video(400, lVideo, lVideo, 0 == nFrame % 25 ? FRAME_I : FRAME_B);
        ASSERT_TRUE(buffer.WriteTSPacket(video.Get(), CHANNEL, true, true, video.BufferBytes()));
        lLastVideoDts = lVideo;
        // Nothing of the audio is further ahead of the newest video than the
        // hold allows.
        for (const PARSED_PES &unit : ParsePES(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET))) {
            ASSERT_LE(unit.lPts, lLastVideoDts + DELAY_TICKS + CMuxAudioHold::LEAD_TICKS) << "frame " << nFrame;
            ASSERT_GE(unit.lPts + FRAME_TICKS, lLastVideoDts + DELAY_TICKS) << "frame " << nFrame;
            if (0 == nFrame) {
                // The first audio begins within one frame of the first video.
                EXPECT_LE(unit.lPts, BASE_STAMP + DELAY_TICKS + AUDIO_TICKS);
                EXPECT_GE(unit.lPts + CChannelStartGate::AUDIO_START_SLACK_TICKS, BASE_STAMP + DELAY_TICKS);
                break;
            }
        }
        DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET);
    }
}

// A reordering encoder whose stamps start at 0 gives its first frames a DTS
// below 0. Three seconds of audio wait for them: each frame lets out only the
// audio of its own time, not the whole hold at once.
TEST_F(CTSBufferRunTest, ANegativeFirstDtsLetsOutOnlyTheAudioOfItsTime)
{
    CTSBuffer buffer;
    StartRun(buffer, StillClockUs);
    for (ULONG lAudio = 0; lAudio <= 3 * 90000; lAudio += AUDIO_TICKS) {
        CTestSample audio(100, lAudio, 0);
        buffer.WriteTSPacket(audio.Get(), CHANNEL + TS_AUDIO_POOL_OFFSET, false, false, audio.BufferBytes());
    }
    size_t nAudioOut = 0;
    // DTS from three frames below 0 on, in decoding order.
    for (int nFrame = -3; nFrame <= 5; ++nFrame) {
        const int64_t llDts = static_cast<int64_t>(nFrame) * FRAME_TICKS;
        const ULONG lPts = static_cast<ULONG>(llDts + 3 * static_cast<int64_t>(FRAME_TICKS));
        CTestSample video(400, lPts, static_cast<ULONG>(llDts), -3 == nFrame ? FRAME_I : FRAME_B);
        ASSERT_TRUE(buffer.WriteTSPacket(video.Get(), CHANNEL, true, -3 == nFrame, video.BufferBytes()));
        for (const PARSED_PES &unit : ParsePES(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET))) {
            ASSERT_LE(static_cast<int64_t>(unit.lPts),
                      llDts + static_cast<int64_t>(DELAY_TICKS + CMuxAudioHold::LEAD_TICKS))
                << "frame " << nFrame;
            ++nAudioOut;
        }
    }
    // Up to frame 5's DTS and 100 ms on: 300 ms of audio.
    EXPECT_EQ(300u * 90 / AUDIO_TICKS + 1, nAudioOut);
    EXPECT_EQ(0u, buffer.GetLateAudioFrames(CHANNEL));
}

// The audio of a new time base waits until the sender has taken the video
// unit that announces it: before, the sender would measure it against the
// old time base.
TEST_F(CTSBufferRunTest, NewTimeBasesAudioWaitsForTheSenderToTakeItsVideo)
{
    CTSBuffer buffer;
    ULONG lNextAudio = 0;
    StartWithKeyFrame(buffer, &lNextAudio);
    DrainPool(buffer, CHANNEL);
    EXPECT_FALSE(ParsePES(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET)).empty());
    // Frame 1 comes 1.5 s late: a new time base, announced by its PCR.
    g_llClockUs += 1540000;
    ASSERT_TRUE(WriteFrameAfterItsAudio(buffer, 1, &lNextAudio, false));
    EXPECT_TRUE(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET).empty());
    // More audio while the frame still waits in its pool: still nothing.
    CTestSample more(100, lNextAudio, 0);
    buffer.WriteTSPacket(more.Get(), CHANNEL + TS_AUDIO_POOL_OFFSET, false, false, more.BufferBytes());
    EXPECT_TRUE(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET).empty());
    // The sender takes it; the next audio frame brings the audio of its time.
    const std::vector<PARSED_PES> vecVideo = ParsePES(DrainPool(buffer, CHANNEL));
    ASSERT_EQ(1u, vecVideo.size());
    EXPECT_TRUE(vecVideo[0].bDiscontinuity);
    CTestSample next(100, lNextAudio + AUDIO_TICKS, 0);
    buffer.WriteTSPacket(next.Get(), CHANNEL + TS_AUDIO_POOL_OFFSET, false, false, next.BufferBytes());
    const std::vector<PARSED_PES> vecAudio = ParsePES(DrainPool(buffer, CHANNEL + TS_AUDIO_POOL_OFFSET));
    ASSERT_FALSE(vecAudio.empty());
    EXPECT_LE(vecAudio.back().lPts, BASE_STAMP + FRAME_TICKS + DELAY_TICKS + CMuxAudioHold::LEAD_TICKS);
}

// The other way round: the unit that announces a new time base leaves only
// once the old base's audio written before it has left, so no audio of the
// old base reaches the receiver after the announcement. Other packets are
// not held, whatever waits in the audio pool.
TEST_F(CTSBufferRunTest, NewTimeBasesAnnouncementWaitsForTheOldBasesAudio)
{
    CTSBuffer buffer;
    ULONG lNextAudio = 0;
    // The run's first key frame carries a PCR without the indicator: it goes
    // while its audio waits.
    StartWithKeyFrame(buffer, &lNextAudio);
    const MUX_PACKET_JUDGE videoOrder = [&buffer](const unsigned char *p) {
        return buffer.MayLeaveInTimeBaseOrder(CHANNEL, p);
    };
    const MUX_PACKET_JUDGE audioOrder = [&buffer](const unsigned char *p) {
        return buffer.MayLeaveInTimeBaseOrder(AUDIO_POOL, p);
    };
    BYTE abyPacket[MUX_PACKET_SIZE];
    ASSERT_NE(0u, buffer.GetSampleCount(AUDIO_POOL));
    ASSERT_TRUE(buffer.GetTSPacket(CHANNEL, abyPacket, &videoOrder));
    EXPECT_TRUE(ParsePacket(abyPacket).bPCR);
    DrainPool(buffer, CHANNEL);
    // Frame 1 comes 1.5 s late and announces a new time base; the audio of
    // frame 0's time is still in its pool.
    g_llClockUs += 1540000;
    ASSERT_TRUE(WriteFrameAfterItsAudio(buffer, 1, &lNextAudio, false));
    EXPECT_FALSE(buffer.GetTSPacket(CHANNEL, abyPacket, &videoOrder));
    EXPECT_TRUE(ParsePacket(abyPacket).bDiscontinuity);
    // The old base's audio goes, every frame of it.
    BYTES vecAudio;
    while (buffer.GetTSPacket(AUDIO_POOL, abyPacket, &audioOrder))
        vecAudio.insert(vecAudio.end(), abyPacket, abyPacket + MUX_PACKET_SIZE);
    const std::vector<PARSED_PES> vecOld = ParsePES(vecAudio);
    ASSERT_FALSE(vecOld.empty());
    EXPECT_LE(vecOld.back().lPts, BASE_STAMP + DELAY_TICKS + CMuxAudioHold::LEAD_TICKS);
    // Then the announcement.
    ASSERT_TRUE(buffer.GetTSPacket(CHANNEL, abyPacket, &videoOrder));
    EXPECT_TRUE(ParsePacket(abyPacket).bDiscontinuity);
}

// A unit left out after falling more than a second behind sets the writer's
// clock anew; the key frame that ends the late run then goes out with the
// news, its PCR up to 700 ms from that clock. The sender takes the key
// frame's PCR, so the writer's clock starts from it too: audio that comes
// due after it is stale by the clock the receiver gets, not by the one the
// left-out unit set.
TEST_F(CTSBufferRunTest, NewTimeBasesAudioIsJudgedByTheClockItsAnnouncementCarries)
{
    CTSBuffer buffer;
    ULONG lNextAudio = 0;
    StartWithKeyFrame(buffer, &lNextAudio);
    DrainPool(buffer, CHANNEL);
    DrainPool(buffer, AUDIO_POOL);
    // Frame 1 comes 50 ms late: left out, a late run begins.
    g_llClockUs += 190000;
    EXPECT_FALSE(WriteFrameAfterItsAudio(buffer, 1, &lNextAudio, false));
    // Frame 2 comes more than a second behind: it sets the clock anew (still
    // left out, the late run waits for a key frame).
    g_llClockUs += 1500000;
    EXPECT_FALSE(WriteFrameAfterItsAudio(buffer, 2, &lNextAudio, false));
    // The encoder's next frame is a key frame 600 ms on: 700 ms ahead of that
    // clock, so it leaves with the news.
    ASSERT_TRUE(WriteFrameAfterItsAudio(buffer, 17, &lNextAudio, true));
    DrainPool(buffer, AUDIO_POOL);
    const std::vector<PARSED_PES> vecVideo = ParsePES(DrainPool(buffer, CHANNEL));
    ASSERT_EQ(1u, vecVideo.size());
    ASSERT_TRUE(vecVideo[0].bDiscontinuity);
    // The sender's clock from that PCR on, less its headroom, in 90 kHz.
    const int64_t llSenderClock =
        static_cast<int64_t>(vecVideo[0].lPCRBase) - CMuxProgramClocks::HEADROOM_TICKS / TS_CLOCK_PER_STAMP_TICK;
    // The next audio frame brings the audio of the key frame's time.
    CTestSample next(100, lNextAudio, 0);
    buffer.WriteTSPacket(next.Get(), AUDIO_POOL, false, false, next.BufferBytes());
    const std::vector<PARSED_PES> vecAudio = ParsePES(DrainPool(buffer, AUDIO_POOL));
    ASSERT_FALSE(vecAudio.empty());
    for (const PARSED_PES &unit : vecAudio)
        EXPECT_GE(static_cast<int64_t>(unit.lPts), llSenderClock) << unit.lPts;
    EXPECT_GT(buffer.GetLateAudioFrames(CHANNEL), 0u);
}

// The video encoder stops for 700 ms while the audio goes on, then skips to
// a frame a second ahead of the writer's clock: a new time base, announced
// by that frame. The audio held meanwhile is passed by the new clock; what
// the sender's old clock still carries enters its pool ahead of the
// announcement, in the old base, and the announcement waits for it; only
// what that clock has passed as well is left out.
TEST_F(CTSBufferRunTest, OldTimeBasesHeldAudioGoesAheadOfTheNewOnesAnnouncement)
{
    CTSBuffer buffer;
    ULONG lNextAudio = 0;
    StartWithKeyFrame(buffer, &lNextAudio);
    const int64_t llStartUs = g_llClockUs;
    for (int nFrame = 1; nFrame <= 5; ++nFrame) {
        g_llClockUs = llStartUs + nFrame * 40000;
        ASSERT_TRUE(WriteFrameAfterItsAudio(buffer, nFrame, &lNextAudio, false));
    }
    DrainPool(buffer, CHANNEL);
    DrainPool(buffer, AUDIO_POOL);
    // Audio up to 800 ms on, no video: it waits for the video of its time.
    g_llClockUs = llStartUs + 800000;
    size_t nHeld = 0;
    ULONG lLastAudio = 0;
    for (; lNextAudio <= BASE_STAMP + 800 * 90; lNextAudio += AUDIO_TICKS, ++nHeld) {
        CTestSample audio(100, lNextAudio, 0);
        ASSERT_TRUE(buffer.WriteTSPacket(audio.Get(), AUDIO_POOL, false, false, audio.BufferBytes()));
        lLastAudio = lNextAudio;
    }
    ASSERT_EQ(0u, buffer.GetSampleCount(AUDIO_POOL));
    // Frame 45, stamped 1.8 s on, comes now: a second ahead of the clock.
    const ULONG lJumped = BASE_STAMP + 45 * FRAME_TICKS;
    CTestSample video(400, lJumped, lJumped, FRAME_B);
    ASSERT_TRUE(buffer.WriteTSPacket(video.Get(), CHANNEL, true, false, video.BufferBytes()));
    // The sender's old clock now: frame 0's PCR less its headroom, 800 ms on.
    const int64_t llOldClock = static_cast<int64_t>(BASE_STAMP + DELAY_TICKS - MUX_PCR_LEAD_TICKS) + 800 * 90 -
                               CMuxProgramClocks::HEADROOM_TICKS / TS_CLOCK_PER_STAMP_TICK;
    const MUX_PACKET_JUDGE videoOrder = [&buffer](const unsigned char *p) {
        return buffer.MayLeaveInTimeBaseOrder(CHANNEL, p);
    };
    BYTE abyPacket[MUX_PACKET_SIZE];
    EXPECT_FALSE(buffer.GetTSPacket(CHANNEL, abyPacket, &videoOrder));
    EXPECT_TRUE(ParsePacket(abyPacket).bDiscontinuity);
    const std::vector<PARSED_PES> vecOld = ParsePES(DrainPool(buffer, AUDIO_POOL));
    ASSERT_FALSE(vecOld.empty());
    for (const PARSED_PES &unit : vecOld) {
        EXPECT_GE(static_cast<int64_t>(unit.lPts), llOldClock) << unit.lPts;
        EXPECT_LE(static_cast<int64_t>(unit.lPts), llOldClock + CMuxProgramClocks::MAX_LEAD_STAMP_TICKS) << unit.lPts;
    }
    EXPECT_EQ(lLastAudio + DELAY_TICKS, vecOld.back().lPts);
    EXPECT_GT(buffer.GetLateAudioFrames(CHANNEL), 0u);
    EXPECT_EQ(nHeld, vecOld.size() + buffer.GetLateAudioFrames(CHANNEL));
    // Then the announcement.
    ASSERT_TRUE(buffer.GetTSPacket(CHANNEL, abyPacket, &videoOrder));
    EXPECT_TRUE(ParsePacket(abyPacket).bDiscontinuity);
}
