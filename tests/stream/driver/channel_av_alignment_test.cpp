// A running channel's audio and video stay aligned: the units it sends over
// UDP, read back from the transport stream as they arrive, carry audio and
// video time stamps that trail the wall clock by the same amount, within one
// audio frame, for a whole minute.
//
// The simulated card stamps pictures and PCM blocks with the monotonic clock,
// so a unit's lag (arrival time minus its time stamp) is how long the channel
// took to hand it out. Per five-second window the freshest unit of each stream
// (its smallest lag) shows the channel's own delay without the scheduling
// noise of the way back; audio and video must agree on it.
#include "driver_channel.h"
#include "stream/ts/ts_types.h"
#include "ts_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const int64_t TIME_STAMP_WRAP = int64_t(1) << 33;
// The packetiser writes every time stamp this far ahead (100 ms).
const int64_t PES_TIME_STAMP_OFFSET = 9000;
// One AAC frame: 1024 samples at 48 kHz, in 90 kHz ticks.
const int64_t AUDIO_FRAME_TICKS = 1920;
// The channel starts (encoder warm-up, the audio hold-back measured) within
// this; the minute after it is checked.
const uint64_t START_UP_US = 5000000;
const uint64_t CHECKED_US = 60000000;
const uint64_t WINDOW_US = 5000000;
// Units per window at 25 pictures and 46.875 AAC frames per second.
const int VIDEO_UNITS_PER_WINDOW = 125;
const int AUDIO_UNITS_PER_WINDOW = 234;

typedef struct tagUnitArrival {
    uint64_t llWallUs;
    bool bVideo;
    int64_t llLagTicks;
} UNIT_ARRIVAL;

typedef struct tagWindowLag {
    int nVideo = 0;
    int nAudio = 0;
    int64_t llVideoLag = INT64_MAX; // smallest lag of the window, ticks
    int64_t llAudioLag = INT64_MAX;
} WINDOW_LAG;

// How far a time stamp trails the monotonic clock, in 90 kHz ticks, across
// the 33-bit wrap of the stamp.
int64_t LagTicks(uint64_t llWallUs, int64_t llPTS)
{
    const int64_t llWallTicks = static_cast<int64_t>(llWallUs * 9 / 100);
    int64_t llLag = (llWallTicks - (llPTS - PES_TIME_STAMP_OFFSET)) % TIME_STAMP_WRAP;
    if (llLag < 0) {
        llLag += TIME_STAMP_WRAP;
    }
    return llLag > TIME_STAMP_WRAP / 2 ? llLag - TIME_STAMP_WRAP : llLag;
}

// Every unit start in the datagrams with the datagram's arrival time (a unit's
// first packet lies whole in one datagram).
std::vector<UNIT_ARRIVAL> UnitArrivals(const std::vector<TIMED_DATAGRAM> &vecDatagrams)
{
    std::vector<UNIT_ARRIVAL> vecArrivals;
    for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
        for (const PES_START &start : ReadPesStarts(datagram.vecData.data(), datagram.vecData.size())) {
            vecArrivals.push_back(
                {datagram.llWallUs, start.nPID == TS_PID_VIDEO, LagTicks(datagram.llWallUs, start.llPTS)});
        }
    }
    return vecArrivals;
}

std::vector<WINDOW_LAG> WindowLags(const std::vector<UNIT_ARRIVAL> &vecArrivals, uint64_t llFromUs)
{
    std::vector<WINDOW_LAG> vecWindows(CHECKED_US / WINDOW_US);
    for (const UNIT_ARRIVAL &arrival : vecArrivals) {
        if (arrival.llWallUs < llFromUs || arrival.llWallUs >= llFromUs + CHECKED_US) {
            continue;
        }
        WINDOW_LAG &window = vecWindows[(arrival.llWallUs - llFromUs) / WINDOW_US];
        if (arrival.bVideo) {
            ++window.nVideo;
            window.llVideoLag = std::min(window.llVideoLag, arrival.llLagTicks);
        } else {
            ++window.nAudio;
            window.llAudioLag = std::min(window.llAudioLag, arrival.llLagTicks);
        }
    }
    return vecWindows;
}

std::string FormatWindows(const std::vector<WINDOW_LAG> &vecWindows)
{
    std::string strTable = "window  video units, lag ms | audio units, lag ms | audio - video ms\n";
    for (size_t i = 0; i < vecWindows.size(); ++i) {
        const WINDOW_LAG &w = vecWindows[i];
        char szLine[160];
        std::snprintf(szLine, sizeof(szLine), "%4zu s  %5d %8.1f | %5d %8.1f | %7.1f\n", i * WINDOW_US / 1000000, w.nVideo,
                      w.llVideoLag / 90.0, w.nAudio, w.llAudioLag / 90.0, (w.llAudioLag - w.llVideoLag) / 90.0);
        strTable += szLine;
    }
    return strTable;
}

} // namespace

TEST(ChannelAvAlignment, AudioAndVideoStayAlignedForAMinute)
{
    CDriverChannel channel;
    ASSERT_TRUE(channel.Open(MOBILE, H264));
    ASSERT_TRUE(channel.SetAAC(true));
    ASSERT_TRUE(channel.StartAudioDevice());
    CDatagramCapture capture;
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(channel.Configure([&](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = capture.GetPort();
    }));
    COneChannelProcess *pDriver = channel.GetDriver();
    pDriver->StartEncoder();
    ASSERT_TRUE(pDriver->IsEncoderEnable());
    // Real time, whatever the build: the channel runs for the whole minute.
    const uint64_t llStartUs = WallUs();
    while (WallUs() - llStartUs < START_UP_US + CHECKED_US) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    pDriver->StopEncoder();
    capture.Stop();

    const std::vector<WINDOW_LAG> vecWindows = WindowLags(UnitArrivals(capture.Get()), llStartUs + START_UP_US);
    const std::string strTable = FormatWindows(vecWindows);
    std::printf("%s", strTable.c_str());
    int64_t llVideoMin = INT64_MAX, llVideoMax = INT64_MIN, llAudioMin = INT64_MAX, llAudioMax = INT64_MIN;
    for (size_t i = 0; i < vecWindows.size(); ++i) {
        const WINDOW_LAG &w = vecWindows[i];
        // Both streams flow all the time.
        ASSERT_GE(w.nVideo, VIDEO_UNITS_PER_WINDOW / 2) << "window " << i << "\n" << strTable;
        ASSERT_GE(w.nAudio, AUDIO_UNITS_PER_WINDOW / 2) << "window " << i << "\n" << strTable;
        // Audio goes out with the video of the same time.
        EXPECT_LE(std::abs(w.llAudioLag - w.llVideoLag), AUDIO_FRAME_TICKS) << "window " << i << "\n" << strTable;
        llVideoMin = std::min(llVideoMin, w.llVideoLag);
        llVideoMax = std::max(llVideoMax, w.llVideoLag);
        llAudioMin = std::min(llAudioMin, w.llAudioLag);
        llAudioMax = std::max(llAudioMax, w.llAudioLag);
    }
    // Neither stream drifts from the wall clock over the minute.
    EXPECT_LE(llVideoMax - llVideoMin, AUDIO_FRAME_TICKS) << strTable;
    EXPECT_LE(llAudioMax - llAudioMin, AUDIO_FRAME_TICKS) << strTable;
}
