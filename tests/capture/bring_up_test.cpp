// Against the simulated card and its trace: the bring-up in the main window's
// order, a missing node, the orderly teardown, and the checks of what the
// driver grants.
#include "capture_test_support.h"
#include "poll_turn_bound.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/ts_capture_device.h"
#include "capture/video_capture_device.h"
#include "platform/card/card_protocol.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// The longest wait for a picture on the wall clock: the card's first pictures
// into fresh buffers cost the most, and on a loaded machine or under a
// sanitizer they can take seconds. A wait ends as soon as the picture is there.
const auto PICTURE_WAIT = std::chrono::seconds(20);

// getline drops each newline, so text ending in a newline gives no empty last line, and empty text
// gives an empty vector.
std::vector<std::string> SplitLines(const std::string &strText)
{
    std::vector<std::string> vecLine;
    std::stringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        vecLine.push_back(strLine);
    }
    return vecLine;
}

bool StartsWith(const std::string &str, const std::string &strPrefix)
{
    // If str is shorter than the prefix, the compare covers all of str and fails on length, so the
    // result is false.
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

bool Contains(const std::string &str, const std::string &strPart)
{
    return str.find(strPart) != std::string::npos;
}

// Lines of one node ("video3 ...").
std::vector<std::string> GetNodeLines(const std::vector<std::string> &vecLine, int nNode)
{
    std::vector<std::string> vecNode;
    // The trailing space keeps node 1 from also matching "video12 ..." and the other two-digit
    // nodes.
    std::string strPrefix = "video" + std::to_string(nNode) + " ";
    for (const std::string &strLine : vecLine) {
        if (StartsWith(strLine, strPrefix)) {
            vecNode.push_back(strLine);
        }
    }
    return vecNode;
}

size_t CountContaining(const std::vector<std::string> &vecLine, const std::string &strPart)
{
    // Counts lines, not occurrences: a line that holds the text twice adds 1.
    size_t nCount = 0;
    for (const std::string &strLine : vecLine) {
        nCount += Contains(strLine, strPart) ? 1 : 0;
    }
    return nCount;
}

// Returns vecLine.size() when no line matches, so an absent line orders after every present one in
// the position checks.
size_t FindFirst(const std::vector<std::string> &vecLine, const std::string &strPart)
{
    for (size_t i = 0; i < vecLine.size(); ++i) {
        if (Contains(vecLine[i], strPart)) {
            return i;
        }
    }
    return vecLine.size();
}

size_t FindLast(const std::vector<std::string> &vecLine, const std::string &strPart)
{
    // Keeps overwriting with each later match and falls back to the same size() value when nothing
    // matches.
    size_t nFound = vecLine.size();
    for (size_t i = 0; i < vecLine.size(); ++i) {
        if (Contains(vecLine[i], strPart)) {
            nFound = i;
        }
    }
    return nFound;
}

} // namespace

using CBringUpTest = CCaptureTest;

TEST_F(CBringUpTest, BringUpFollowsTheWindowsOrderAndSettings)
{
    // Channels 1, 3, 5, 7 expect 1080i; 2, 4, 6, 8 720p.
    std::vector<TEST_CHANNEL_FORMAT> vecFormat;
    // Each entry is {input, output}: i = 0, 2, 4, 6 get input 0 and the odd ones input 1, with
    // output 0 everywhere.
    for (unsigned i = 0; i < 8; ++i) {
        vecFormat.push_back({i % 2, 0});
    }
    WriteChannelSettings(vecFormat);
    // Tracing starts before StartCapture so that every open through to the interrupt switch is
    // recorded.
    StartTrace();
    {
        // The scope makes the destructor run QuitProcess before the trace is read, so the devices
        // are already torn down at that point.
        CCardBringUp bringUp;
        ASSERT_TRUE(bringUp.StartCapture());
        EXPECT_TRUE(m_pCard->IsInterruptOn());
        // 8 video nodes, 8 audio nodes and the output node video16.
        EXPECT_EQ(m_pCard->GetOpenNodeCount(), 17);
        // 30 buffers on each of the 16 video and audio nodes plus 5 on the output node: 240 + 240
        // + 5 = 485.
        EXPECT_EQ(m_pCard->GetMappedBufferCount(), 8 * 30 + 8 * 30 + 5);
    }
    std::vector<std::string> vecLine = SplitLines(ReadTrace());

    std::vector<std::string> vecOpen, vecExpectedOpen;
    for (const std::string &strLine : vecLine) {
        if (Contains(strLine, " open ")) {
            // The node name is the text before a line's first space, for example "video3".
            vecOpen.push_back(strLine.substr(0, strLine.find(' ')));
        }
    }
    // StartCapture works per channel, video then audio, so channel i opens node i and then node i
    // + 8, and the output node comes last.
    for (int i = 0; i < 8; ++i) {
        vecExpectedOpen.push_back("video" + std::to_string(i));
        vecExpectedOpen.push_back("video" + std::to_string(i + 8));
    }
    vecExpectedOpen.push_back("video16");
    EXPECT_EQ(vecOpen, vecExpectedOpen);

    for (int nNode = 0; nNode < 17; ++nNode) {
        std::vector<std::string> vecNode = GetNodeLines(vecLine, nNode);
        std::string strFormat;
        unsigned nBuffers = nNode == 16 ? 5 : 30;
        // Even video nodes carry channels with input 0 and ask for 1920x1080 with field 4; odd
        // ones ask for 1280x720 with field 1. Audio nodes 8 to 15 and node 16 send width and
        // height 0 with their own fourcc.
        if (nNode < 8) {
            strFormat = nNode % 2 == 0 ? "width=1920 height=1080 fourcc=0x3231564e field=4 -> 0"
                                       : "width=1280 height=720 fourcc=0x3231564e field=1 -> 0";
        } else {
            strFormat = nNode < 16 ? "width=0 height=0 fourcc=0x34424752 field=0 -> 0"
                                   : "width=0 height=0 fourcc=0x34524742 field=0 -> 0";
        }
        // The first four lines are indexed below, so a short node must end the test here rather
        // than read past the end.
        ASSERT_GE(vecNode.size(), 5u) << nNode;
        EXPECT_TRUE(Contains(vecNode[0], " open flags=0x802 -> 0")) << vecNode[0]; // read-write, non-blocking
        EXPECT_TRUE(Contains(vecNode[1], "VIDIOC_QUERYCAP -> 0")) << vecNode[1];
        EXPECT_TRUE(Contains(vecNode[2], "VIDIOC_S_FMT type=1 " + strFormat)) << vecNode[2];
        EXPECT_TRUE(Contains(vecNode[3], "VIDIOC_REQBUFS count=" + std::to_string(nBuffers) + " type=1 memory=1 -> 0"))
            << vecNode[3];
        EXPECT_EQ(CountContaining(vecNode, "VIDIOC_QUERYBUF"), nBuffers);
        EXPECT_EQ(CountContaining(vecNode, " mmap "), nBuffers);
        EXPECT_EQ(CountContaining(vecNode, "VIDIOC_QBUF"), nBuffers);
        EXPECT_EQ(CountContaining(vecNode, "VIDIOC_STREAMON -> 0"), 1u);
        // On every node all buffers are queued before streaming starts.
        EXPECT_LT(FindLast(vecNode, "VIDIOC_QBUF"), FindFirst(vecNode, "VIDIOC_STREAMON"));
    }
    // Interrupts on once, on video 0, after the last node streams.
    EXPECT_EQ(CountContaining(vecLine, "VIDIOC_S_CTRL id=0x980008 value=1 -> 0"), 1u);
    // The interrupt control goes through video0 because StartCapture calls StartMSI on the first
    // video device.
    EXPECT_TRUE(StartsWith(vecLine[FindFirst(vecLine, "id=0x980008")], "video0 "));
    EXPECT_GT(FindFirst(vecLine, "id=0x980008"), FindLast(vecLine, "VIDIOC_STREAMON"));
    EXPECT_TRUE(StartsWith(vecLine[FindLast(vecLine, "VIDIOC_STREAMON")], "video16 "));
}

TEST_F(CBringUpTest, MissingNodeFailsTheBringUpAndEverythingOpenedIsClosed)
{
    // Bit 12 removes node video12, which is the audio node of channel 5 (index 4).
    m_pCard->GetState().m_nMissingNodeMask = 1u << 12;
    StartTrace();
    CCardBringUp bringUp;
    EXPECT_FALSE(bringUp.StartCapture());
    // Channels 1 to 4 and channel 5's video were brought up; channel 5's audio failed.
    EXPECT_EQ(m_pCard->GetOpenNodeCount(), 9);
    EXPECT_NE(g_pVideoCaptureDeviceVec[4], nullptr);
    // StartCapture returned at the first failure, so no device was created for index 5.
    EXPECT_EQ(g_pVideoCaptureDeviceVec[5], nullptr);
    // StartCapture leaves what it opened in place when it fails; deleting the devices is what
    // brings the counts to zero.
    CCardBringUp::DestoryCaptureDevice();
    EXPECT_EQ(m_pCard->GetOpenNodeCount(), 0);
    EXPECT_EQ(m_pCard->GetMappedBufferCount(), 0);
    EXPECT_FALSE(m_pCard->IsInterruptOn());
    std::vector<std::string> vecLine = SplitLines(ReadTrace());
    EXPECT_TRUE(Contains(vecLine[FindFirst(vecLine, "video12 open")], "-> -1 ENOENT"));
    EXPECT_EQ(FindFirst(vecLine, "video5 open"), vecLine.size());
    // StartMSI is reached only after every node is up, so interrupts were never switched on.
    EXPECT_EQ(FindFirst(vecLine, "id=0x980008"), vecLine.size());
    // These are the nine nodes that were opened and streamed, so each gets one stream-off, 30
    // unmaps and one close.
    for (int nNode : {0, 1, 2, 3, 4, 8, 9, 10, 11}) {
        std::vector<std::string> vecNode = GetNodeLines(vecLine, nNode);
        EXPECT_EQ(CountContaining(vecNode, "VIDIOC_STREAMOFF -> 0"), 1u) << nNode;
        EXPECT_EQ(CountContaining(vecNode, "munmap -> 0"), 30u) << nNode;
        EXPECT_EQ(CountContaining(vecNode, "close -> 0"), 1u) << nNode;
    }
}

TEST_F(CBringUpTest, OrderlyTeardownAfterPolling)
{
    // Gives channel 1 a signal code before bring-up so that its pollers have data to take in.
    m_pCard->GetState().m_anSignalCode[0] = 7;
    CCardBringUp bringUp;
    ASSERT_TRUE(bringUp.StartCapture());
    ASSERT_TRUE(bringUp.CreateGetDataThread());
    auto tEnd = std::chrono::steady_clock::now() + PICTURE_WAIT;
    while (!(bringUp.HasPolled(0) && bringUp.HasPolled(8)) && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(bringUp.HasPolled(0));
    EXPECT_TRUE(bringUp.HasPolled(8));
    // Tracing starts only now, so the trace holds just the teardown.
    StartTrace();
    bringUp.QuitProcess();
    EXPECT_FALSE(m_pCard->IsInterruptOn());
    EXPECT_EQ(m_pCard->GetOpenNodeCount(), 0);
    EXPECT_EQ(m_pCard->GetMappedBufferCount(), 0);
    std::vector<std::string> vecLine = SplitLines(ReadTrace());
    size_t nOff = FindFirst(vecLine, "VIDIOC_S_CTRL id=0x98000a value=1 -> 0");
    ASSERT_LT(nOff, vecLine.size());
    // QuitProcess calls StopMSI before DestoryCaptureDevice, so interrupts go off before the first
    // stream-off.
    EXPECT_LT(nOff, FindFirst(vecLine, "VIDIOC_STREAMOFF"));
    for (int nNode = 0; nNode < 17; ++nNode) {
        std::vector<std::string> vecNode = GetNodeLines(vecLine, nNode);
        unsigned nBuffers = nNode == 16 ? 5 : 30;
        EXPECT_EQ(CountContaining(vecNode, "VIDIOC_STREAMOFF -> 0"), 1u) << nNode;
        EXPECT_EQ(CountContaining(vecNode, "munmap -> 0"), nBuffers) << nNode;
        // Close must be the node's last traced line: nothing touches a node after it is closed.
        EXPECT_TRUE(Contains(vecNode.back(), "close -> 0")) << nNode;
    }
}

// The sixteen pollers wait for the card's buffers instead of turning every
// millisecond: over half a second the card gives about 290 pictures and PCM
// blocks (25 and 47 a second per channel), each taken in by a turn or two
// after a wait; pollers that slept a millisecond per turn would turn some
// 8,000 times.
TEST_F(CBringUpTest, PollersWaitForTheCardsBuffers)
{
    CCardBringUp bringUp;
    ASSERT_TRUE(bringUp.StartCapture());
    ASSERT_TRUE(bringUp.CreateGetDataThread());
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto AllPolled = [&] {
        for (int n = 0; n < 16; ++n) {
            if (!bringUp.HasPolled(n)) {
                return false;
            }
        }
        return true;
    };
    while (!AllPolled() && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(AllPolled());
    // Block counts taken before the window show below that data kept arriving while the turns were
    // watched.
    const uint64_t nVideoBlocks = m_pCard->GetBlockCount(0);
    const uint64_t nAudioBlocks = m_pCard->GetBlockCount(CARD_AUDIO_NODE_FIRST);
    // WatchPollTurns reads the turn counter over 500 ms and returns the turns taken along with the
    // most allowed.
    const POLL_TURN_WINDOW turns = WatchPollTurns(*m_pCard, [&] { return bringUp.GetPollingTurns(); }, 500);
    EXPECT_LE(turns.nTurns, turns.nAllowed);
    // The waits end with the card's buffers: the pollers still take them in.
    EXPECT_GT(m_pCard->GetBlockCount(0), nVideoBlocks);
    EXPECT_GT(m_pCard->GetBlockCount(CARD_AUDIO_NODE_FIRST), nAudioBlocks);
    // With the interrupts off nothing comes: the quit's wake still ends
    // every wait.
    g_pVideoCaptureDeviceVec[0]->StopMSI();
    bringUp.QuitProcess();
    EXPECT_EQ(m_pCard->GetOpenNodeCount(), 0);
}

TEST_F(CBringUpTest, TeardownAttemptsEveryStepAfterAFailure)
{
    CSimCard card; // a card of its own: it is left with mappings it refused to release
    // SetCardIO returns the card that was installed, and it is put back once bringUp has gone out
    // of scope.
    CCardIO *pPrevious = SetCardIO(&card);
    std::string strTrace = m_strDir + "/teardown_trace.txt";
    {
        CCardBringUp bringUp;
        ASSERT_TRUE(bringUp.StartCapture());
        // The faults are armed after bring-up so they hit only the teardown: stream-off on node 3,
        // unmap on node 9 and close on node 16.
        card.FailRequest(3, VIDIOC_STREAMOFF, EIO);
        card.FailRequest(9, SIM_REQ_MUNMAP, EINVAL);
        card.FailRequest(16, SIM_REQ_CLOSE, EIO);
        // This card has its own trace file because the fixture's trace belongs to m_pCard.
        ASSERT_TRUE(card.SetTraceFile(strTrace.c_str()));
        bringUp.QuitProcess();
        // Tracing stops before the destructor's QuitProcess; by then that call finds no devices
        // left to release.
        card.SetTraceFile(nullptr);
    }
    SetCardIO(pPrevious);
    std::ifstream file(strTrace);
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> vecLine = SplitLines(text.str());
    // A failed stream-off still unmaps and closes.
    std::vector<std::string> vecNode = GetNodeLines(vecLine, 3);
    EXPECT_EQ(CountContaining(vecNode, "VIDIOC_STREAMOFF -> -1 EIO"), 1u);
    EXPECT_EQ(CountContaining(vecNode, "munmap -> 0"), 30u);
    EXPECT_EQ(CountContaining(vecNode, "close -> 0"), 1u);
    // Every refused unmap is tried and the node is still closed.
    vecNode = GetNodeLines(vecLine, 9);
    EXPECT_EQ(CountContaining(vecNode, "munmap -> -1 EINVAL"), 30u);
    EXPECT_EQ(CountContaining(vecNode, "close -> 0"), 1u);
    EXPECT_EQ(CountContaining(GetNodeLines(vecLine, 16), "close -> -1 EIO"), 1u);
    // The open count is zero even though node 16's close was refused.
    EXPECT_EQ(card.GetOpenNodeCount(), 0);
    EXPECT_EQ(card.GetMappedBufferCount(), 30); // only what the card refused to unmap
}

TEST_F(CBringUpTest, WhatTheDriverGrantsIsChecked)
{
    // fnFault changes what the card answers, and fnInit builds a device on the stack and
    // initialises one node.
    struct tagCase {
        const char *pName;
        std::function<void(CSimCard *)> fnFault;
        std::function<bool()> fnInit;
    } cases[] = {
        {"video format answered with another size", [](CSimCard *p) { p->SetFormatSize(0, 1280, 720); },
         [] { CVideoCaptureDevice device; return device.InitDevice(0); }},
        {"video 29 buffers", [](CSimCard *p) { p->SetGrantedBufferCount(1, 29); },
         [] { CVideoCaptureDevice device; return device.InitDevice(1); }},
        {"video 31 buffers", [](CSimCard *p) { p->SetGrantedBufferCount(1, 31); },
         [] { CVideoCaptureDevice device; return device.InitDevice(1); }},
        {"video buffer shorter than the picture", [](CSimCard *p) { p->SetBufferLength(2, 1382400); },
         [] { CVideoCaptureDevice device; return device.InitDevice(2); }},
        {"audio buffer of 2048 bytes", [](CSimCard *p) { p->SetBufferLength(8, 2048); },
         [] { CAudioCaptureDevice device; return device.InitDevice(0); }},
        {"audio 0 buffers", [](CSimCard *p) { p->SetGrantedBufferCount(9, 0); },
         [] { CAudioCaptureDevice device; return device.InitDevice(1); }},
        {"output ring of 512 KiB", [](CSimCard *p) { p->SetBufferLength(16, 524288); },
         [] { CTSCaptureDevice device; return device.InitDevice(16); }},
        {"output 4 buffers", [](CSimCard *p) { p->SetGrantedBufferCount(16, 4); },
         [] { CTSCaptureDevice device; return device.InitDevice(16); }},
        {"mapping refused", [](CSimCard *p) { p->FailRequest(3, SIM_REQ_MMAP, ENOMEM); },
         [] { CVideoCaptureDevice device; return device.InitDevice(3); }},
    };
    // Each case uses a fresh card. The first init proves that an unchanged card is accepted, and
    // its device is destroyed when the lambda returns. The second init must fail without leaving
    // anything open or mapped.
    for (const tagCase &c : cases) {
        CSimCard card;
        CCardIO *pPrevious = SetCardIO(&card);
        ASSERT_TRUE(c.fnInit()) << c.pName << ": sound driver";
        c.fnFault(&card);
        // The 29- and 31-buffer cases both fail, so a video node is accepted only with exactly 30
        // buffers; the output node needs 5, and audio device 0 uses node 8.
        EXPECT_FALSE(c.fnInit()) << c.pName;
        EXPECT_EQ(card.GetOpenNodeCount(), 0) << c.pName;
        EXPECT_EQ(card.GetMappedBufferCount(), 0) << c.pName;
        SetCardIO(pPrevious);
    }
}

TEST_F(CBringUpTest, DequeuedIndexOutsideTheGrantIsRefused)
{
    m_pCard->GetState().m_anSignalCode[0] = 7;
    // Sets input 1 and output 1 on all eight channels.
    WriteChannelSettings(1, 1);
    CVideoCaptureDevice device;
    ASSERT_TRUE(device.InitDevice(0));
    ASSERT_TRUE(device.StartCapture());
    ASSERT_TRUE(device.StartMSI());
    // Three good frames first show that node 0 is streaming before the bad index is injected.
    ASSERT_TRUE(StepVideo(&device, 3));
    StartTrace();
    m_pCard->SetBadDequeueIndex(0);
    ULONG lBefore = device.GetCurVideoTimeStampUs();
    auto tEnd = std::chrono::steady_clock::now() + PICTURE_WAIT;
    bool bSeen = false, bResult = true;
    // GetFrame is retried until the trace shows the dequeue of index 33, which lies past the 30
    // buffers (0 to 29) the node was granted.
    while (!bSeen && std::chrono::steady_clock::now() < tEnd) {
        bResult = device.GetFrame();
        bSeen = Contains(ReadTrace(), "index=33");
        if (!bSeen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(bSeen);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(device.GetCurVideoTimeStampUs(), lBefore); // nothing taken from it
    // The out-of-range index is never handed back to the card.
    EXPECT_FALSE(Contains(ReadTrace(), "VIDIOC_QBUF index=33"));
    EXPECT_TRUE(StepVideo(&device, 2)); // the other buffers keep coming
}
