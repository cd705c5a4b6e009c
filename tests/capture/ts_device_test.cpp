// The transport-stream output device: the ASI cycle formula and its refused
// rates, the capability, and the ring positions against the simulated card.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/ts_capture_device.h"
#include "capture/video_capture_device.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card_clock.h"

#include <cmath>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <limits>

TEST(ASICycleTest, CycleCountFromTheRate)
{
    struct tagCase {
        double dRate;
        int32_t nCycles;
    } cases[] = {{38.0, 883}, {50.0, 625}, {216.0, 1}, {100.0, 219}, {1.0, 42564}, {0.1, 814155}};
    for (const tagCase &c : cases) {
        int32_t nCycles = 0;
        ASSERT_TRUE(GetASICycleCount(c.dRate, &nCycles)) << c.dRate;
        EXPECT_EQ(nCycles, c.nCycles) << c.dRate;
    }
}

TEST(ASICycleTest, RatesWithoutADefinedCountAreRefused)
{
    // Zero, negatives, rates at or below about 0.0501, anything above 216, NaN and infinity all
    // lack a count; the output must then stay untouched, which the -7 sentinel checks.
    for (double dRate : {0.0, -1.0, 0.05, 0.050134, 0.050135, 216.000001, 1000.0,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        int32_t nCycles = -7;
        EXPECT_FALSE(GetASICycleCount(dRate, &nCycles)) << dRate;
        EXPECT_EQ(nCycles, -7) << dRate;
    }
}

using CTSDeviceTest = CCaptureTest;

TEST_F(CTSDeviceTest, RateCapabilityAndRingPositions)
{
    StartTrace();
    // This video device on node 0 serves only to switch the card's interrupts through StartMSI;
    // the TS device is never asked to.
    CVideoCaptureDevice control;
    ASSERT_TRUE(control.InitDevice(0));
    CTSCaptureDevice device;
    ASSERT_TRUE(device.InitDevice(CARD_TS_NODE));
    ASSERT_TRUE(device.StartCapture());
    ASSERT_TRUE(control.StartMSI());
    EXPECT_TRUE(device.IsASIOutput());
    ASSERT_TRUE(device.SetASISpeed(38.0));
    EXPECT_EQ(m_pCard->GetTSCounters().nCycles, 883u);
    for (double dRate : {0.0, 0.05, 300.0}) {
        EXPECT_FALSE(device.SetASISpeed(dRate)) << dRate;
    }
    EXPECT_EQ(m_pCard->GetTSCounters().nCycles, 883u); // nothing reached the card
    // The first trace entry with 883 must also be the last write to this control, so the refused
    // rates wrote nothing to the card.
    EXPECT_EQ(ReadTrace().find("id=0x980011 value=883"), ReadTrace().rfind("id=0x980011"));

    unsigned char *pBase = device.GetTSbase();
    ASSERT_NE(pBase, nullptr);
    // 0x47 is the MPEG-TS sync byte; the test fills 100 packets of 188 bytes.
    std::memset(pBase, 0x47, 188 * 100);
    EXPECT_EQ(device.GetTSPoint(), 0);
    device.SendTSPacket(188 * 100);
    // SendTSPacket takes the new write offset in bytes, so 188 * 100 publishes all 18,800 bytes.
    EXPECT_EQ(m_pCard->GetTSCounters().nWrittenBytes, 18800u);

    // The capability follows the card's current state rather than a value kept from InitDevice.
    m_pCard->GetState().m_bASIOutput = false;
    EXPECT_FALSE(device.IsASIOutput());
}

TEST_F(CTSDeviceTest, WhatTheCardPlaysIsTheStreamWritten)
{
    std::string strSource = m_strDir + "/source.ts", strDump = m_strDir + "/played.ts";
    // Needs ffmpeg and ffprobe on the PATH; this makes one second of a 320x240 test pattern at 25
    // frames per second, as H.264 in MPEG-TS.
    std::string strMake = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx264 "
                          "-preset ultrafast -f mpegts " + strSource;
    ASSERT_EQ(std::system(strMake.c_str()), 0);
    std::ifstream source(strSource, std::ios::binary);
    std::vector<uint8_t> vecSource((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // More than 18,800 bytes, so the loop below runs at least two rounds.
    ASSERT_GT(vecSource.size(), 188u * 100);

    // The card plays only as far as AdvanceClock moves it, so each round is consumed before the
    // next is written and no overrun can depend on machine load.
    UseManualClock();
    ASSERT_TRUE(m_pCard->SetTSDumpFile(strDump.c_str()));
    CVideoCaptureDevice control;
    ASSERT_TRUE(control.InitDevice(0));
    CTSCaptureDevice device;
    ASSERT_TRUE(device.InitDevice(CARD_TS_NODE));
    ASSERT_TRUE(device.StartCapture());
    ASSERT_TRUE(control.StartMSI());
    ASSERT_TRUE(device.SetASISpeed(100.0));
    // Rounds of 100 packets written into the ring (wrapping) and published,
    // each played before the next.
    unsigned char *pRing = device.GetTSbase();
    size_t nWrite = 0;
    for (size_t nDone = 0; nDone < vecSource.size();) {
        size_t nChunk = std::min<size_t>(188 * 100, vecSource.size() - nDone);
        for (size_t i = 0; i < nChunk; ++i) {
            // The byte-by-byte modulo lets a round wrap from the ring's end back to its start.
            pRing[(nWrite + i) % CARD_TS_RING_BYTES] = vecSource[nDone + i];
        }
        nWrite = (nWrite + nChunk) % CARD_TS_RING_BYTES;
        nDone += nChunk;
        device.SendTSPacket(static_cast<int>(nWrite));
        m_pCard->AdvanceClock(2000); // 18,800 bytes take 1.5 ms at 100 Mbit/s
        device.GetTSPoint();
    }
    SIM_TS_COUNTERS counters = m_pCard->GetTSCounters();
    EXPECT_EQ(counters.nConsumedBytes, vecSource.size());
    EXPECT_EQ(counters.nOverruns, 0u);
    ASSERT_TRUE(m_pCard->SetTSDumpFile(nullptr));
    std::ifstream dump(strDump, std::ios::binary);
    const std::vector<uint8_t> vecPlayed((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    // Between the stream's packets the card's own, with its clock.
    EXPECT_EQ(vecPlayed.size(), vecSource.size() + counters.nClockPackets * 188);
    EXPECT_TRUE(RemoveCardClockPackets(vecPlayed.data(), vecPlayed.size()) == vecSource);
    std::string strProbe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + strDump + " > " +
                           m_strDir + "/probe.txt";
    ASSERT_EQ(std::system(strProbe.c_str()), 0);
    std::ifstream probe(m_strDir + "/probe.txt");
    std::string strCodec;
    std::getline(probe, strCodec);
    EXPECT_EQ(strCodec, "h264");
}

namespace {

// Runs in signal context and reaches the card only through global video device 0, which
// StartCapture below has set.
void StopInterrupts(int)
{
    g_pVideoCaptureDeviceVec[0]->StopMSI();
}

} // namespace

TEST_F(CTSDeviceTest, InterruptsOffFromTheSignalHandler)
{
    CCardBringUp bringUp;
    ASSERT_TRUE(bringUp.StartCapture());
    EXPECT_TRUE(m_pCard->IsInterruptOn());
    StartTrace();
    struct sigaction action, old;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = StopInterrupts;
    sigemptyset(&action.sa_mask);
    // The signal is raised synchronously in this thread, and the previous handler is restored
    // before anything is checked.
    ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
    raise(SIGUSR2);
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_FALSE(m_pCard->IsInterruptOn());
    // The trace must show video0's interrupt control being written from inside the handler, with a
    // result of 0.
    EXPECT_NE(ReadTrace().find("video0 VIDIOC_S_CTRL id=0x98000a value=1 -> 0"), std::string::npos);
}
