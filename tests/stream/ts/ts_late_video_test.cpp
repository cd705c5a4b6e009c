// Late video on the per-channel transport stream: a video unit whose DTS is
// behind the program clock when it is stamped is left out, and so is the
// video after it up to the next key frame that is on time; the channel's
// encoder is asked for a key frame; audio, PCRs and the continuity counters
// go on as if nothing had happened. Driven by the test clock, a pass of the
// packetising thread every millisecond and audio every 21 ms.
#include "foundation/key_frame_request.h"
#include "stream/late_deliveries.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace {

const int64_t START_US = 5000000;
const int64_t STAMP_BASE = 450000; // 5 s in 90 kHz ticks
const int64_t FRAME_TICKS = 3600;  // 40 ms
// The stamps as written run 100 ms ahead of the stamps given.
const int64_t WRITTEN_OFFSET = 9000;

// Video frame nFrame (stamped STAMP_BASE + nFrame x 40 ms, decode order =
// display order) handed to the packetiser llAtUs after frame 0. The program
// clock starts 200 ms behind frame 0's stamps as written, so frame f is
// exactly on time at (f x 40 + 200) ms.
typedef struct tagLateCase {
    const char *pszName;
    std::vector<LATE_DELIVERY> vecDeliveries;
    std::vector<int> vecSentFrames;
    uint64_t nLateRuns;
    uint64_t nKeyFrameRequests;
    int nDiscontinuities = 0; // new time bases, each announced by its PCR
} LATE_CASE;

// The frame numbers of the video units in a stream, in order.
std::vector<int> SentFrames(const std::vector<BYTE> &vecStream)
{
    std::vector<int> vecFrames;
    for (size_t i = 0; i + TS_PACKET_SIZE <= vecStream.size(); i += TS_PACKET_SIZE) {
        const BYTE *p = &vecStream[i];
        if (TS_PID_VIDEO != (((p[1] & 0x1F) << 8) | p[2]) || !(p[1] & 0x40))
            continue;
        const int nOffset = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        const int64_t llPTS = DecodeStamp(p + nOffset + 9);
        vecFrames.push_back(static_cast<int>((llPTS - WRITTEN_OFFSET - STAMP_BASE) / FRAME_TICKS));
    }
    return vecFrames;
}

void PrintTo(const LATE_CASE &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

class TSLateVideo : public ::testing::TestWithParam<LATE_CASE>
{
protected:
    // Runs the deliveries with audio every 21 ms once the first frame is
    // in, stamped like the video with the first frame's delay, and the
    // packetising thread's pass every millisecond, up to 100 ms after the
    // last delivery; returns the audio frames fed.
    int Run(const std::vector<LATE_DELIVERY> &vecDeliveries)
    {
        m_pEnc->SetClockSource(TestClockUs);
        m_pEnc->SetKeyFrameRequest(&m_Request);
        const std::vector<BYTE> vecVideo = Payload(1500, 1);
        const std::vector<BYTE> vecAudio = Payload(300, 2);
        size_t nNext = 0;
        int nAudio = 0;
        const int64_t llEndMs = vecDeliveries.back().llAtUs / 1000 + 100;
        for (int64_t llMs = 0; llMs <= llEndMs; ++llMs) {
            g_llTestClockUs = START_US + llMs * 1000;
            if (nNext > 0 && 0 == llMs % 21) {
                m_pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), static_cast<int>(vecAudio.size()),
                                       STAMP_BASE + (llMs * 1000 - vecDeliveries[0].llAtUs) * 90 / 1000);
                ++nAudio;
            }
            m_pEnc->ReleaseDueAudio();
            m_pEnc->InsertPCRIfDue();
            for (; nNext < vecDeliveries.size() && vecDeliveries[nNext].llAtUs < (llMs + 1) * 1000; ++nNext) {
                const LATE_DELIVERY &d = vecDeliveries[nNext];
                g_llTestClockUs = START_US + d.llAtUs;
                const int64_t llStamp = STAMP_BASE + d.nFrame * FRAME_TICKS;
                m_pEnc->PacketiseUnit(VIDEO_TAG, vecVideo.data(), static_cast<int>(vecVideo.size()), llStamp, llStamp,
                                      d.bKeyFrame);
            }
        }
        return nAudio;
    }

    std::unique_ptr<CTSEncapsulator> m_pEnc = NewEncapsulator(H264);
    CKeyFrameRequest m_Request;
};

} // namespace

TEST_P(TSLateVideo, LateUnitsAndTheirFollowersUpToAKeyFrameAreLeftOut)
{
    const LATE_CASE &c = GetParam();
    const int nAudio = Run(c.vecDeliveries);
    const std::vector<BYTE> vecStream = RingWithTables(*m_pEnc);

    EXPECT_EQ(c.vecSentFrames, SentFrames(vecStream));
    EXPECT_EQ(c.vecDeliveries.size() - c.vecSentFrames.size(), m_pEnc->GetLateVideoUnits());
    EXPECT_EQ(c.nLateRuns, m_pEnc->GetLateVideoRuns());
    EXPECT_EQ(c.nKeyFrameRequests, m_Request.GetRequestCount());

    TS_CHECK_REPORT report;
    ASSERT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    const std::string strReport = FormatTSCheckReport(report);
    // Continuity counters continuous, no jump, no step back, every unit
    // before its time, PCRs at most 21 ms apart (20 ms plus a pass).
    EXPECT_EQ(0, report.ErrorCount()) << strReport;
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    ASSERT_EQ(1u, report.mapPrograms.count(1)) << strReport;
    const TS_PROGRAM_TIMING &program = report.mapPrograms.at(1);
    EXPECT_LE(program.llMaxPCRGapTicks, 21 * 90) << strReport;
    EXPECT_EQ(c.nDiscontinuities, program.nDiscontinuities) << strReport;
    for (const auto &entry : program.mapStreams) {
        SCOPED_TRACE(entry.first);
        EXPECT_GE(entry.second.llMinLeadTicks, 0) << strReport;
    }
    // Audio goes on: every frame fed is in the stream, or waits for its time
    // (a new time base puts the clock back).
    EXPECT_EQ(static_cast<size_t>(nAudio), report.mapPESCount[TS_PID_AUDIO] + m_pEnc->GetHeldAudioFrames())
        << strReport;
    EXPECT_EQ(0 == c.nDiscontinuities, 0u == m_pEnc->GetHeldAudioFrames()) << strReport;
}

const LATE_CASE LATE_CASES[] = {
    // An encoder with B frames holds frames 6..8 across a 400 ms capture
    // stall (frames 9..15 never come) and gives them out with frame 16; the
    // IDR frame it was asked for is frame 17.
    {"b_frames_held_over_a_stall",
     Join<LATE_DELIVERY>({Steady(0, 5, 0, 50),
                     {{6, 640000, false}, {7, 640000, false}, {8, 640000, false}, {16, 640000, false}},
                     Steady(17, 17, 0, 17), Steady(18, 30, 0)}),
     Join<int>({Frames(0, 5), Frames(17, 30)}),
     1,
     1},
    // The key frame that follows is late as well: it is left out and asks
    // again; the next key frame on time restarts the video.
    {"late_key_frame_asks_again",
     Join<LATE_DELIVERY>({Steady(0, 5, 0, 50),
                     {{6, 700000, false}, {7, 700000, false}, {8, 700000, true}, {9, 720000, false}},
                     Steady(18, 18, 0, 18), Steady(19, 30, 0)}),
     Join<int>({Frames(0, 5), Frames(18, 30)}),
     1,
     2},
    // Exactly on time goes out, a microsecond behind does not; the key frame
    // exactly on time restarts the video.
    {"on_time_to_the_microsecond",
     Join<LATE_DELIVERY>({Steady(0, 0, 0, 50), {{1, 240000, false}, {2, 280001, false}, {3, 320000, true}},
                     Steady(4, 10, 200000)}),
     {0, 1, 3, 4, 5, 6, 7, 8, 9, 10},
     1,
     1},
    // A look-ahead encoder's long delay, the same for every frame, and
    // frames that come in bursts of four, up to 120 ms later than the first
    // frame came: nothing is late.
    {"steady_long_delay", Steady(0, 30, 900000, 25), Frames(0, 30), 0, 0},
    {"bursts_within_the_lead",
     [] {
         std::vector<LATE_DELIVERY> vec{{0, 0, true}};
         for (int f = 1; f <= 31; ++f)
             vec.push_back({f, (f / 4 * 4 + 3) * LATE_FRAME_US, 0 == f % 25});
         return vec;
     }(),
     Frames(0, 31), 0, 0},
    // The encoder's delay grows by 300 ms for good from frame 6 on: the key
    // frame 10 is late and asks again, the next one (15) is late as well and
    // goes out with a new time base; the video goes on from there.
    {"delay_grown_for_good", Join<LATE_DELIVERY>({Steady(0, 5, 0, 50), Steady(6, 30, 300000, 5)}),
     Join<int>({Frames(0, 5), Frames(15, 30)}), 1, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Deliveries, TSLateVideo, ::testing::ValuesIn(LATE_CASES),
                         [](const ::testing::TestParamInfo<LATE_CASE> &info) { return info.param.pszName; });
