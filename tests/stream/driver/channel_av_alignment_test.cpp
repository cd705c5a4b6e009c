// A running channel's audio and video stay aligned for a whole minute, judged
// on the time stamps a receiver aligns them by, not on how fast the machine
// encodes.
//
// The simulated card stamps pictures and PCM blocks with one monotonic clock.
// Every unit the channel sends over UDP must carry the capture time of what it
// holds on that clock (plus the packetiser's fixed 100 ms): each audio unit
// the stamp of a PCM block the audio encoder was given, one block after the
// other with none lost; each video unit the stamp of a picture the card
// captured, in order and on the card's picture grid. Then audio and video of
// the same moment carry the same time, however late a starved encoder sends
// its pictures. No unit may carry a time later than its own arrival.
#include "driver_channel.h"
#include "stream/ts/ts_types.h"
#include "ts_capture.h"

#include "app/global.h"
#include "capture/video_capture_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

const int64_t TIME_STAMP_WRAP = int64_t(1) << 33;
// The packetiser writes every time stamp this far ahead (100 ms).
const int64_t PES_TIME_STAMP_OFFSET = 9000;
// The card's picture period, 90 kHz: its 720p50 input, of which the channel
// encodes every second picture (25 frames per second out).
const int64_t CARD_PICTURE_TICKS = 1800;
// The channel starts (encoder warm-up, the audio hold-back measured) within
// this; the minute of capture time after it is checked.
const uint64_t START_UP_US = 5000000;
const uint64_t CHECKED_US = 60000000;
// The longest stretch of capture time without a unit sent.
const int64_t UNIT_HOLE_MAX_TICKS = 5 * 90000;
// However busy the machine, the units of the checked minute are sent within
// this after it.
const int SEND_WAIT_MS = 60000;

// The time stamp a unit captured at llStampUs carries.
int64_t UnitTimeStamp(uint64_t llStampUs)
{
    return (static_cast<int64_t>(llStampUs * 9 / 100) + PES_TIME_STAMP_OFFSET) % TIME_STAMP_WRAP;
}

// llTo - llFrom across the 33-bit wrap of the stamps.
int64_t TicksBetween(int64_t llFrom, int64_t llTo)
{
    int64_t llDiff = (llTo - llFrom) % TIME_STAMP_WRAP;
    if (llDiff < 0) {
        llDiff += TIME_STAMP_WRAP;
    }
    return llDiff > TIME_STAMP_WRAP / 2 ? llDiff - TIME_STAMP_WRAP : llDiff;
}

// The capture stamps the channel had: the PCM blocks given to its audio
// encoder (the driver's hook), and the pictures of the card's video input as
// a thread sees them come (every millisecond it reads the newest one).
class CCaptureStamps
{
public:
    static void OnAudioFrame(const unsigned char *, unsigned long, uint64_t llTimeStampUs, void *pUser)
    {
        CCaptureStamps *pThis = static_cast<CCaptureStamps *>(pUser);
        std::lock_guard<std::mutex> lock(pThis->m_Mutex);
        if (pThis->m_vecAudio.empty() || pThis->m_vecAudio.back() != llTimeStampUs) {
            pThis->m_vecAudio.push_back(llTimeStampUs);
        }
    }

    void StartVideoWatch(CVideoCaptureDevice *pDevice)
    {
        m_VideoWatch = std::thread([this, pDevice] {
            while (!m_bStop.load()) {
                const uint64_t llStamp = pDevice->GetCurVideoTimeStampUs();
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_setVideo.insert(UnitTimeStamp(llStamp));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void StopVideoWatch()
    {
        m_bStop = true;
        if (m_VideoWatch.joinable()) {
            m_VideoWatch.join();
        }
    }

    ~CCaptureStamps() { StopVideoWatch(); }

    // Audio: each block's time stamp to its place in capture order.
    std::map<int64_t, size_t> AudioPlaces()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::map<int64_t, size_t> mapPlaces;
        for (size_t i = 0; i < m_vecAudio.size(); ++i) {
            mapPlaces[UnitTimeStamp(m_vecAudio[i])] = i;
        }
        return mapPlaces;
    }

    std::set<int64_t> VideoStamps()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_setVideo;
    }

private:
    std::mutex m_Mutex;
    std::vector<uint64_t> m_vecAudio;
    std::set<int64_t> m_setVideo;
    std::thread m_VideoWatch;
    std::atomic<bool> m_bStop{false};
};

typedef struct tagSentUnit {
    bool bVideo;
    int64_t llPTS;
    uint64_t llArrivalUs;
} SENT_UNIT;

// Every unit start in the datagrams, in arrival order (a unit's first packet
// lies whole in one datagram).
std::vector<SENT_UNIT> SentUnits(const std::vector<TIMED_DATAGRAM> &vecDatagrams)
{
    std::vector<SENT_UNIT> vecUnits;
    for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
        for (const PES_START &start : ReadPesStarts(datagram.vecData.data(), datagram.vecData.size())) {
            vecUnits.push_back({start.nPID == TS_PID_VIDEO, start.llPTS, datagram.llWallUs});
        }
    }
    return vecUnits;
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
    CCaptureStamps stamps;
    stamps.StartVideoWatch(g_pVideoCaptureDeviceVec[0]);
    COneChannelProcess *pDriver = channel.GetDriver();
    pDriver->SetAudioFrameHook(CCaptureStamps::OnAudioFrame, &stamps);
    pDriver->StartEncoder();
    ASSERT_TRUE(pDriver->IsEncoderEnable());
    // The checked minute of capture time, then until its last picture is sent.
    const uint64_t llStartUs = WallUs();
    const int64_t llFirstChecked = UnitTimeStamp(llStartUs + START_UP_US);
    const int64_t llLastChecked = UnitTimeStamp(llStartUs + START_UP_US + CHECKED_US);
    while (WallUs() - llStartUs < START_UP_US + CHECKED_US) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Both streams past the minute: everything of it has been sent.
    const auto BothPastTheMinute = [&] {
        bool abPast[2] = {false, false};
        for (const SENT_UNIT &unit : SentUnits(capture.Get())) {
            abPast[unit.bVideo] = abPast[unit.bVideo] || TicksBetween(llLastChecked, unit.llPTS) > 0;
        }
        return abPast[0] && abPast[1];
    };
    EXPECT_TRUE(WaitFor(BothPastTheMinute, SEND_WAIT_MS, 500)) << "a stream stopped";
    pDriver->StopEncoder();
    pDriver->SetAudioFrameHook(nullptr, nullptr);
    stamps.StopVideoWatch();
    capture.Stop();

    const std::vector<SENT_UNIT> vecUnits = SentUnits(capture.Get());
    const std::map<int64_t, size_t> mapAudioPlaces = stamps.AudioPlaces();
    const std::set<int64_t> setVideoStamps = stamps.VideoStamps();
    size_t nAudio = 0, nVideo = 0, nVideoSeen = 0;
    bool bHaveAudio = false, bHaveVideo = false;
    size_t nLastAudioPlace = 0;
    int64_t llFirstAudio = 0, llLastAudio = 0, llLargestAudioStep = 0;
    int64_t llLastVideo = 0, llVideoGrid = 0, llLargestVideoStep = 0;
    for (const SENT_UNIT &unit : vecUnits) {
        const int64_t llFromFirst = TicksBetween(llFirstChecked, unit.llPTS);
        if (llFromFirst < 0 || TicksBetween(unit.llPTS, llLastChecked) < 0) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << (unit.bVideo ? "video" : "audio") << " unit at " << llFromFirst / 90
                                        << " ms of the checked minute");
        // Never a time later than the unit's own arrival.
        EXPECT_LE(TicksBetween(UnitTimeStamp(unit.llArrivalUs), unit.llPTS), 0);
        if (!unit.bVideo) {
            ++nAudio;
            const auto itPlace = mapAudioPlaces.find(unit.llPTS);
            ASSERT_TRUE(itPlace != mapAudioPlaces.end())
                << "time stamp " << unit.llPTS << ": not that of a captured block";
            if (bHaveAudio) {
                ASSERT_EQ(itPlace->second, nLastAudioPlace + 1) << "blocks lost or out of order";
            }
            nLastAudioPlace = itPlace->second;
            llLargestAudioStep = bHaveAudio ? std::max(llLargestAudioStep, TicksBetween(llLastAudio, unit.llPTS)) : 0;
            llFirstAudio = bHaveAudio ? llFirstAudio : unit.llPTS;
            llLastAudio = unit.llPTS;
            bHaveAudio = true;
            continue;
        }
        ++nVideo;
        nVideoSeen += setVideoStamps.count(unit.llPTS);
        if (!bHaveVideo) {
            llVideoGrid = unit.llPTS;
        } else {
            const int64_t llStep = TicksBetween(llLastVideo, unit.llPTS);
            ASSERT_GT(llStep, 0) << "pictures out of order";
            llLargestVideoStep = std::max(llLargestVideoStep, llStep);
        }
        ASSERT_EQ(TicksBetween(llVideoGrid, unit.llPTS) % CARD_PICTURE_TICKS, 0) << "off the card's picture grid";
        llLastVideo = unit.llPTS;
        bHaveVideo = true;
    }
    // Both streams run through the whole minute: every block the audio
    // encoder was given is sent (a block the card lost while the machine was
    // busy is the card's), and no long stretch goes without a picture.
    EXPECT_GT(nAudio, 0u);
    EXPECT_LE(llLargestAudioStep, UNIT_HOLE_MAX_TICKS);
    EXPECT_LE(TicksBetween(llFirstChecked, llFirstAudio), UNIT_HOLE_MAX_TICKS);
    EXPECT_LE(TicksBetween(llLastAudio, llLastChecked), UNIT_HOLE_MAX_TICKS);
    EXPECT_GT(nVideo, 0u);
    EXPECT_LE(TicksBetween(llFirstChecked, llVideoGrid), UNIT_HOLE_MAX_TICKS);
    EXPECT_LE(TicksBetween(llLastVideo, llLastChecked), UNIT_HOLE_MAX_TICKS);
    EXPECT_LE(llLargestVideoStep, UNIT_HOLE_MAX_TICKS);
    // The pictures sent are those the card captured (the watch sees most of
    // them; one it missed is still on the grid of those it saw).
    EXPECT_GE(nVideoSeen * 2, nVideo) << nVideoSeen << " of " << nVideo << " pictures seen captured";
}
