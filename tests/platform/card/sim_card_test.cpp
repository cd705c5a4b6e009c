// The simulated card answers the Video4Linux2 requests as the card's driver
// does: nodes, formats, buffers, queueing, streaming, the driver's word, the
// private controls, real-time production, the control file and the trace.
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "platform/card/sim_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The process id in the name keeps test processes running at the same time from sharing a file,
// and pName keeps apart the files of one run.
std::string MakeTempFile(const char *pName)
{
    return std::string("/tmp/korvane_sim_") + std::to_string(getpid()) + "_" + pName;
}

// A file that cannot be opened gives an empty string, since nothing is copied out of an unopened
// buffer.
std::string ReadText(const std::string &strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Brings one node of a simulated card up as a program would.
class CNodeClient {
public:
    // Nothing is opened here: m_nfd stays -1 until Open, so Close on a client that never opened
    // does nothing.
    CNodeClient(CSimCard *pCard, int nNode) : m_pCard(pCard), m_nNode(nNode) {}
    // An ASSERT that returns early from a test still stops the stream, unmaps every buffer and
    // closes the node through this.
    ~CNodeClient() { Close(); }

    bool Open()
    {
        char szPath[32];
        // O_NONBLOCK makes DQBUF fail at once with EAGAIN when no buffer is done, which is what
        // Dequeue polls on.
        std::snprintf(szPath, sizeof(szPath), "/dev/video%d", m_nNode);
        m_nfd = m_pCard->Open(szPath, O_RDWR | O_NONBLOCK);
        return m_nfd >= 0;
    }

    // The struct is zeroed so fields not set here reach the card as 0; the card writes its answer
    // (size, and sometimes width and height) back into *pFormat, and the ioctl's 0 or -1 is
    // returned.
    int SetFormat(uint32_t nFourcc, uint32_t nWidth, uint32_t nHeight, struct v4l2_format *pFormat)
    {
        std::memset(pFormat, 0, sizeof(*pFormat));
        pFormat->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        pFormat->fmt.pix.pixelformat = nFourcc;
        pFormat->fmt.pix.width = nWidth;
        pFormat->fmt.pix.height = nHeight;
        return m_pCard->Ioctl(m_nfd, VIDIOC_S_FMT, pFormat);
    }

    // Format, buffers, mappings, all queued, stream on.
    bool Start(uint32_t nFourcc, uint32_t nWidth, uint32_t nHeight, unsigned nCount)
    {
        struct v4l2_format fmt;
        if (SetFormat(nFourcc, nWidth, nHeight, &fmt) != 0) {
            return false;
        }
        struct v4l2_requestbuffers req;
        std::memset(&req, 0, sizeof(req));
        req.count = nCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // A card that grants fewer buffers than asked counts as a failure, since the loop below
        // maps and queues exactly nCount of them.
        if (m_pCard->Ioctl(m_nfd, VIDIOC_REQBUFS, &req) != 0 || req.count != nCount) {
            return false;
        }
        for (unsigned i = 0; i < nCount; ++i) {
            // QUERYBUF fills in length and m.offset, and the offset is what names this buffer to
            // Mmap.
            struct v4l2_buffer buf = MakeBuffer(i);
            if (m_pCard->Ioctl(m_nfd, VIDIOC_QUERYBUF, &buf) != 0) {
                return false;
            }
            void *pStart = m_pCard->Mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_nfd, buf.m.offset);
            if (pStart == MAP_FAILED) {
                return false;
            }
            // The mapping is recorded before QBUF so that Close unmaps it even if queueing fails.
            // m_vecMap is in index order because buffers are mapped from index 0 upwards, which
            // GetMemory relies on.
            m_vecMap.push_back({static_cast<uint8_t *>(pStart), buf.length});
            if (m_pCard->Ioctl(m_nfd, VIDIOC_QBUF, &buf) != 0) {
                return false;
            }
        }
        int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return m_pCard->Ioctl(m_nfd, VIDIOC_STREAMON, &nType) == 0;
    }

    // Static so a test can build a request for any index, also one past the last buffer, without a
    // client.
    static struct v4l2_buffer MakeBuffer(unsigned nIndex) { return MakeCardBuffer(nIndex); }

    // Dequeues within nTimeoutMs; the buffer is not queued again.
    bool Dequeue(struct v4l2_buffer *pBuf, int nTimeoutMs)
    {
        // One try per millisecond, so nTimeoutMs is the number of tries and zero or less fails
        // without trying. *pBuf is reset each time because DQBUF overwrites it with the buffer it
        // hands out. Any error other than EAGAIN, such as a stream that is off, fails at once.
        for (int i = 0; i < nTimeoutMs; ++i) {
            *pBuf = MakeBuffer(0);
            if (m_pCard->Ioctl(m_nfd, VIDIOC_DQBUF, pBuf) == 0) {
                return true;
            }
            if (errno != EAGAIN) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The buffer goes back as DQBUF returned it, and its index chooses which buffer is queued
    // again.
    int Requeue(struct v4l2_buffer *pBuf) { return m_pCard->Ioctl(m_nfd, VIDIOC_QBUF, pBuf); }

    void Close()
    {
        // Close may run twice, once by hand and once from the destructor; the second call finds
        // m_nfd at -1 and returns.
        if (m_nfd < 0) {
            return;
        }
        int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The stream is stopped before the buffers are unmapped and the node closed; failures
        // along the way are ignored.
        m_pCard->Ioctl(m_nfd, VIDIOC_STREAMOFF, &nType);
        for (auto &map : m_vecMap) {
            m_pCard->Munmap(map.first, map.second);
        }
        m_vecMap.clear();
        m_pCard->Close(m_nfd);
        m_nfd = -1;
    }

    int GetFd() const { return m_nfd; }
    // nIndex must be below the number of buffers Start mapped; it is not checked.
    uint8_t *GetMemory(unsigned nIndex) const { return m_vecMap[nIndex].first; }

private:
    CSimCard *m_pCard;
    int m_nNode;
    int m_nfd = -1;
    std::vector<std::pair<uint8_t *, size_t>> m_vecMap;
};

// On and off are told apart by the control id; the value is 1 either way. True only when the card
// answers 0.
bool SetMSI(CSimCard *pCard, int nfd, bool bOn)
{
    struct v4l2_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.id = bOn ? CARD_CTRL_MSI_ON : CARD_CTRL_MSI_OFF;
    ctrl.value = 1;
    return pCard->Ioctl(nfd, VIDIOC_S_CTRL, &ctrl) == 0;
}

// Microseconds since the epoch of the card's clock, e.g. tv_sec 2 and tv_usec 500 give 2000500.
uint64_t GetTimeUs(const struct v4l2_buffer &buf)
{
    return static_cast<uint64_t>(buf.timestamp.tv_sec) * 1000000 + buf.timestamp.tv_usec;
}

} // namespace

TEST(SimCardTest, NodesOpenOnceAndMissingNodesDoNotExist)
{
    CSimCard card;
    // Bit 12 of the mask makes node 12 missing, so its open fails with ENOENT; the other refusals
    // are a node number above the range, a leading zero and a read-only open. A second open of a
    // node already open gets EBUSY, and a second close EBADF.
    card.GetState().m_nMissingNodeMask = 1u << 12;
    EXPECT_EQ(card.Open("/dev/video12", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(card.Open("/dev/video17", O_RDWR), -1);
    EXPECT_EQ(card.Open("/dev/video03", O_RDWR), -1);
    EXPECT_EQ(card.Open("/dev/video3", O_RDONLY), -1);
    int nfd = card.Open("/dev/video16", O_RDWR | O_NONBLOCK);
    ASSERT_GE(nfd, 0);
    EXPECT_EQ(card.Open("/dev/video16", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(card.GetOpenNodeCount(), 1);
    EXPECT_EQ(card.Close(nfd), 0);
    EXPECT_EQ(card.Close(nfd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(card.GetOpenNodeCount(), 0);
}

TEST(SimCardTest, FormatsAreAnsweredPerNodeKind)
{
    CSimCard card;
    // Video sizes are 12 bits a pixel: 1920 × 1080 × 1.5 = 3110400 and 1280 × 720 × 1.5 = 1382400.
    // Node 2, asked for 0 × 0, is answered 1920 × 1080; an audio block is 4096 bytes and a
    // transport block 1048576.
    struct tagCase {
        int nNode;
        uint32_t nFourcc, nWidth, nHeight;
        uint32_t nAnswerWidth, nAnswerHeight, nAnswerSize;
    } cases[] = {
        {0, CARD_VIDEO_FOURCC, 1920, 1080, 1920, 1080, 3110400},
        {1, CARD_VIDEO_FOURCC, 1280, 720, 1280, 720, 1382400},
        {2, CARD_VIDEO_FOURCC, 0, 0, 1920, 1080, 3110400},
        {8, CARD_AUDIO_FOURCC, 0, 0, 0, 0, 4096},
        {16, CARD_TS_FOURCC, 0, 0, 0, 0, 1048576},
    };
    // Each client closes as its iteration ends, so the same card can open the next node.
    for (const tagCase &c : cases) {
        CNodeClient node(&card, c.nNode);
        ASSERT_TRUE(node.Open());
        struct v4l2_format fmt;
        ASSERT_EQ(node.SetFormat(c.nFourcc, c.nWidth, c.nHeight, &fmt), 0) << c.nNode;
        EXPECT_EQ(fmt.fmt.pix.width, c.nAnswerWidth) << c.nNode;
        EXPECT_EQ(fmt.fmt.pix.height, c.nAnswerHeight) << c.nNode;
        EXPECT_EQ(fmt.fmt.pix.sizeimage, c.nAnswerSize) << c.nNode;
        EXPECT_EQ(fmt.fmt.pix.pixelformat, c.nFourcc) << c.nNode;
    }
}

TEST(SimCardTest, QueueRejectsBadIndicesAndDoubleQueueing)
{
    CSimCard card;
    CNodeClient node(&card, 9);
    ASSERT_TRUE(node.Open());
    struct v4l2_format fmt;
    ASSERT_EQ(node.SetFormat(CARD_AUDIO_FOURCC, 0, 0, &fmt), 0);
    struct v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    req.count = 30;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Only memory-mapped buffers are granted; a user-pointer request is refused before the mapped
    // one asks for the same 30.
    req.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_REQBUFS, &req), -1);
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(card.Ioctl(node.GetFd(), VIDIOC_REQBUFS, &req), 0);
    EXPECT_EQ(req.count, 30u);

    // Index 30 is one past the last of 30 buffers, so both querying and queueing it fail with
    // EINVAL.
    struct v4l2_buffer buf = CNodeClient::MakeBuffer(30);
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_QUERYBUF, &buf), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_QBUF, &buf), -1);
    buf = CNodeClient::MakeBuffer(4);
    // Index 4 is accepted once; queueing it again while it is still queued fails with EINVAL.
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_QBUF, &buf), 0);
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_QBUF, &buf), -1);
    EXPECT_EQ(errno, EINVAL);
    // Dequeueing before the stream is on is refused.
    struct v4l2_buffer out = CNodeClient::MakeBuffer(0);
    EXPECT_EQ(card.Ioctl(node.GetFd(), VIDIOC_DQBUF, &out), -1);
    // A request the card does not know fails with ENOTTY.
    EXPECT_EQ(card.Ioctl(node.GetFd(), 0xDEADu, &out), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST(SimCardTest, PicturesFlowOnlyWhileStreamingWithInterruptsOn)
{
    CSimCard card;
    // The test's own clock: a loaded machine must not let the card lap the
    // ring before the test has looked at the first pictures.
    card.SetManualClock(1000000000);
    card.GetState().m_anSignalCode[0] = 7; // 720p50: one picture every 20 ms
    CNodeClient video(&card, 0);
    ASSERT_TRUE(video.Open());
    // 30 buffers: enough that the six pictures below never lap the ring.
    ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1280, 720, 30));
    struct v4l2_buffer buf;
    // 100 ms of the manual clock pass with the stream on but interrupts off, so no picture is done
    // and all 60 tries fail.
    card.AdvanceClock(100000);
    EXPECT_FALSE(video.Dequeue(&buf, 60)); // interrupts still off

    ASSERT_TRUE(SetMSI(&card, video.GetFd(), true));
    EXPECT_TRUE(card.IsInterruptOn());
    std::vector<struct v4l2_buffer> vecBuf;
    // Each 20 ms step of the clock completes exactly one picture; requeueing keeps the ring from
    // running dry.
    for (int i = 0; i < 6; ++i) {
        card.AdvanceClock(20000);
        ASSERT_TRUE(video.Dequeue(&buf, 200));
        vecBuf.push_back(buf);
        ASSERT_EQ(video.Requeue(&buf), 0);
    }
    for (size_t i = 0; i < vecBuf.size(); ++i) {
        // The buffers were queued from index 0 upwards and are filled in that order, so the sixth
        // picture lands in index 5.
        EXPECT_EQ(vecBuf[i].index, i); // filled in turn
        EXPECT_EQ(vecBuf[i].sequence, i);
        EXPECT_EQ(GetCardDriverWord(vecBuf[i]), 7); // bytes 80 to 83
        int32_t nWord;
        // The same word read straight from the raw bytes, so GetCardDriverWord and the struct
        // layout are checked against each other.
        std::memcpy(&nWord, reinterpret_cast<const uint8_t *>(&vecBuf[i]) + 80, 4);
        EXPECT_EQ(nWord, 7);
        int nChannel = -1;
        uint32_t nFrame = 0;
        // The stamp drawn into the picture names the node's channel and a frame count that matches
        // the buffer's sequence.
        ASSERT_TRUE(ReadSimPatternStamp(video.GetMemory(vecBuf[i].index), 1280, 720, 1280, &nChannel, &nFrame));
        EXPECT_EQ(nChannel, 0);
        EXPECT_EQ(nFrame, i);
        if (i > 0) {
            // With the manual clock the stamps differ by exactly the 20000 µs period.
            EXPECT_EQ(GetTimeUs(vecBuf[i]) - GetTimeUs(vecBuf[i - 1]), 20000u);
        }
    }

    ASSERT_TRUE(SetMSI(&card, video.GetFd(), false));
    card.AdvanceClock(100000);
    // Pictures finished before the switch may still be waiting; they are drained so that the final
    // check sees only what comes after interrupts went off.
    while (video.Dequeue(&buf, 1)) {
        video.Requeue(&buf); // drain what was done before the switch
    }
    EXPECT_FALSE(video.Dequeue(&buf, 60));
}

TEST(SimCardTest, SignalCodesSetPictureRates)
{
    struct tagCase {
        int32_t nCode;
        uint64_t nPeriodUs;
    } cases[] = {{7, 20000}, {3, 16666}, {2, 33333}, {6, 40000}, {0, 40000}, {-1, 40000}};
    for (const tagCase &c : cases) {
        CSimCard card;
        // Index 1 of the codes governs node 1, the node streamed below; interrupts are switched on
        // through node 0, the only node that accepts it.
        card.GetState().m_anSignalCode[1] = c.nCode;
        CNodeClient control(&card, 0), video(&card, 1);
        ASSERT_TRUE(control.Open());
        ASSERT_TRUE(video.Open());
        ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1920, 1080, 30));
        ASSERT_TRUE(SetMSI(&card, control.GetFd(), true));
        struct v4l2_buffer first, second;
        ASSERT_TRUE(video.Dequeue(&first, 200));
        ASSERT_TRUE(video.Dequeue(&second, 200));
        uint64_t nPeriod = GetTimeUs(second) - GetTimeUs(first);
        EXPECT_NEAR(static_cast<double>(nPeriod), static_cast<double>(c.nPeriodUs), 1.0) << c.nCode;
        // The driver word of a picture carries the signal code as given, 0 and -1 included.
        EXPECT_EQ(GetCardDriverWord(second), c.nCode);
    }
}

TEST(SimCardTest, AudioBlocksAreStampedAt48kHzAndCarryTheTone)
{
    CSimCard card;
    // Clearing index 4 is what makes node 12 silent below, while node 10 keeps its default tone.
    card.GetState().m_abAudioPresent[4] = false;
    CNodeClient control(&card, 0), present(&card, 10), silent(&card, 12);
    ASSERT_TRUE(control.Open());
    ASSERT_TRUE(present.Open());
    ASSERT_TRUE(silent.Open());
    ASSERT_TRUE(present.Start(CARD_AUDIO_FOURCC, 0, 0, 30));
    ASSERT_TRUE(silent.Start(CARD_AUDIO_FOURCC, 0, 0, 30));
    ASSERT_TRUE(SetMSI(&card, control.GetFd(), true));
    struct v4l2_buffer buf;
    std::vector<uint64_t> vecTime;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(present.Dequeue(&buf, 200));
        EXPECT_EQ(GetCardDriverWord(buf), 1);
        vecTime.push_back(GetTimeUs(buf));
        const int16_t *pPCM = reinterpret_cast<const int16_t *>(present.GetMemory(buf.index));
        std::vector<int16_t> vecExpected(2048);
        // A block is 1024 frames of 2 channels of 16 bits, i.e. 2048 samples and 4096 bytes,
        // starting at frame sequence × 1024 of the tone, so every block must match the tone
        // exactly where it falls.
        WriteSimToneBlock(vecExpected.data(), 2, static_cast<uint64_t>(buf.sequence) * 1024, 1024);
        EXPECT_EQ(std::memcmp(pPCM, vecExpected.data(), 4096), 0);
        present.Requeue(&buf);
    }
    // 7 blocks of 1024 samples: the stamps give a rate of 48000.
    double dRate = 7 * 1024 * 1e6 / static_cast<double>(vecTime.back() - vecTime.front());
    EXPECT_NEAR(dRate, 48000.0, 10.0);
    ASSERT_TRUE(silent.Dequeue(&buf, 200));
    // A silent node still delivers blocks, with driver word 0 and all bytes zero.
    EXPECT_EQ(GetCardDriverWord(buf), 0);
    std::vector<uint8_t> vecZero(4096, 0);
    EXPECT_EQ(std::memcmp(silent.GetMemory(buf.index), vecZero.data(), 4096), 0);
}

TEST(SimCardTest, FullQueueLosesPicturesLikeTheDriver)
{
    CSimCard card;
    // Code 3 gives a picture every 16666 µs; the real clock runs, so 150 ms below yields about 9
    // pictures for 4 buffers.
    card.GetState().m_anSignalCode[0] = 3;
    CNodeClient video(&card, 0);
    ASSERT_TRUE(video.Open());
    ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1280, 720, 4));
    // The buffers come into memory only as pictures are drawn into them.
    EXPECT_EQ(card.GetResidentBufferBytes(), 0u);
    ASSERT_TRUE(SetMSI(&card, video.GetFd(), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // about 9 pictures, 4 buffers
    // Residency is counted in whole pages, e.g. a 1382400-byte picture with 4096-byte pages takes
    // 338 pages, 1384448 bytes.
    const uint64_t nPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    struct v4l2_buffer buf;
    for (unsigned i = 0; i < 4; ++i) {
        ASSERT_TRUE(video.Dequeue(&buf, 1));
        EXPECT_EQ(buf.sequence, i); // the first pictures filled the buffers
        const uint64_t nPictureBytes = (buf.length + nPage - 1) / nPage * nPage;
        // After i + 1 buffers have been filled, resident memory lies between their exact size and
        // their page-rounded size, i.e. each picture occupies only its own pages.
        EXPECT_GE(card.GetResidentBufferBytes(), (i + 1) * uint64_t(buf.length)) << i;
        EXPECT_LE(card.GetResidentBufferBytes(), (i + 1) * nPictureBytes) << i;
    }
    // About 9 pictures met 4 buffers; at least 3 lost leaves room for timing slack on a loaded
    // machine.
    EXPECT_GE(card.GetDroppedBlocks(0), 3u);
}

TEST(SimCardTest, ControlsAnswerTheCardState)
{
    CSimCard card;
    // The status word, the card id (read through the STM32_ID control) and the FPGA version are
    // read back through node 0; the ASI output control is answered only on the transport node,
    // where it reads 1 by default.
    card.GetState().m_nStatusWord = 0x04FFFEFF;
    card.GetState().m_nCardID = 0xabc;
    card.GetState().m_nFPGAVersion = 6;
    CNodeClient video0(&card, 0), video1(&card, 1), ts(&card, 16);
    ASSERT_TRUE(video0.Open());
    ASSERT_TRUE(video1.Open());
    ASSERT_TRUE(ts.Open());
    struct tagCase {
        CNodeClient *pNode;
        uint32_t nID;
        int nResult;
        int32_t nValue;
    } cases[] = {
        {&video0, CARD_CTRL_STATUS, 0, 0x04FFFEFF}, {&video0, CARD_CTRL_STM32_ID, 0, 0xabc},
        {&video0, CARD_CTRL_FPGA_VERSION, 0, 6},    {&ts, CARD_CTRL_ASI_OUTPUT, 0, 1},
        {&video1, CARD_CTRL_STATUS, -1, 0},         {&video0, CARD_CTRL_ASI_OUTPUT, -1, 0},
        {&video0, 0x980009, -1, 0},
    };
    for (const tagCase &c : cases) {
        struct v4l2_control ctrl;
        std::memset(&ctrl, 0, sizeof(ctrl));
        ctrl.id = c.nID;
        EXPECT_EQ(card.Ioctl(c.pNode->GetFd(), VIDIOC_G_CTRL, &ctrl), c.nResult) << std::hex << c.nID;
        EXPECT_EQ(ctrl.value, c.nValue) << std::hex << c.nID;
    }
    EXPECT_FALSE(SetMSI(&card, video1.GetFd(), true)); // interrupts only through video 0
    // With ASI output off, setting the ASI speed on the transport node is refused. The initializer
    // fills id and then value.
    card.GetState().m_bASIOutput = false;
    struct v4l2_control ctrl = {CARD_CTRL_ASI_SPEED, 883};
    EXPECT_EQ(card.Ioctl(ts.GetFd(), VIDIOC_S_CTRL, &ctrl), -1);
}

TEST(SimCardTest, ControlFileIsReadAgainWhenItChanges)
{
    std::string strControl = MakeTempFile("control");
    {
        std::ofstream file(strControl);
        // Lines are key=value, with # starting a comment; numbered keys count from 1, so signal2
        // sets index 1 and audio4 index 3, and missing takes a comma-separated list of nodes.
        file << "# test card\nsignal=3\nsignal2=7\naudio4=0\nstatus=0x04FFFF00\nfpga=9\nmissing=5, 16\n";
    }
    CSimCard card;
    card.SetControlFile(strControl.c_str());
    // The file is read as SetControlFile is called, so the state shows its values at once.
    EXPECT_EQ(card.GetState().m_anSignalCode[0].load(), 3);
    EXPECT_EQ(card.GetState().m_anSignalCode[1].load(), 7);
    EXPECT_FALSE(card.GetState().m_abAudioPresent[3].load());
    EXPECT_TRUE(card.GetState().m_abAudioPresent[2].load());
    EXPECT_EQ(card.GetState().m_nStatusWord.load(), 0x04FFFF00u);
    EXPECT_EQ(card.Open("/dev/video5", O_RDWR), -1);
    EXPECT_EQ(card.Open("/dev/video16", O_RDWR), -1);

    // File times can be coarse, so the wait ensures the rewrite gets a time the card can tell
    // apart from the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a new modification time
    {
        std::ofstream file(strControl);
        // The new text has an unreadable line; the valid line still takes effect, and every key it
        // leaves out returns to its default.
        file << "signal=0\nbogus line\n";
    }
    // This open is where the card notices the changed file and reads it again.
    int nfd = card.Open("/dev/video5", O_RDWR);
    EXPECT_GE(nfd, 0); // the node is back: keys not named take their defaults
    EXPECT_EQ(card.GetState().m_anSignalCode[1].load(), 0);
    // 7 is the FPGA version the card falls back to when the file no longer names one.
    EXPECT_EQ(card.GetState().m_nFPGAVersion.load(), 7u);
    card.Close(nfd);
    std::remove(strControl.c_str());
}

TEST(SimCardTest, HeldOpensWaitUntilTheControlFileLetsGo)
{
    std::string strControl = MakeTempFile("hold");
    {
        std::ofstream file(strControl);
        file << "holdopen=1\n";
    }
    CSimCard card;
    card.SetControlFile(strControl.c_str());
    // -2 cannot come from Open, so it shows the open has not returned yet.
    std::atomic<int> nfd(-2);
    // With holdopen=1 this open blocks inside the card until a rewrite of the file lifts the hold.
    std::thread opener([&] { nfd = card.Open("/dev/video3", O_RDWR); });
    // A quarter of a second on, the open still waits and the node is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(nfd.load(), -2);
    EXPECT_FALSE(card.IsNodeOpen(3));
    {
        std::ofstream file(strControl);
        file << "holdopen=0\n";
    }
    // join waits until the card has seen holdopen=0 and let the open through.
    opener.join();
    EXPECT_GE(nfd.load(), 0);
    EXPECT_TRUE(card.IsNodeOpen(3));
    card.Close(nfd);
    std::remove(strControl.c_str());
}

TEST(SimCardTest, OutOfRangeValuesAreRefusedByKeyAndKeepThePreviousValue)
{
    // The state every case starts from; each case then applies one bad value and checks that the
    // refused key keeps its old value, along with any other keys the case checks.
    const char *pszBefore = "signal=7\nsignal3=3\naudio2=0\nstatus=0x04FFFF00\ncardid=0xabc\nfpga=9\nasi=0\nmissing=5\n";
    struct tagCase {
        const char *pszText; // applied over pszBefore
        const char *pszLine; // what the error names
        bool (*pfnKept)(const CSimCardState &state);
    } cases[] = {
        {"signal=300\n", "signal=300",
         [](const CSimCardState &s) { return s.m_anSignalCode[0] == 7 && s.m_anSignalCode[2] == 3; }},
        {"signal3=-2\n", "signal3=-2",
         [](const CSimCardState &s) { return s.m_anSignalCode[2] == 3 && s.m_anSignalCode[0] == 6; }},
        {"audio2=2\n", "audio2=2", [](const CSimCardState &s) { return !s.m_abAudioPresent[1]; }},
        {"status=0x1FFFFFFFF\n", "status=0x1FFFFFFFF",
         [](const CSimCardState &s) { return s.m_nStatusWord == 0x04FFFF00u; }},
        {"cardid=-1\n", "cardid=-1", [](const CSimCardState &s) { return s.m_nCardID == 0xabcu; }},
        {"fpga=99999999999999999999\n", "fpga=99999999999999999999",
         [](const CSimCardState &s) { return s.m_nFPGAVersion == 9u; }},
        {"asi=7\n", "asi=7", [](const CSimCardState &s) { return !s.m_bASIOutput; }},
        {"holdopen=2\n", "holdopen=2", [](const CSimCardState &s) { return !s.m_bHoldOpen; }},
        {"missing=5, 17\n", "missing=5, 17",
         [](const CSimCardState &s) { return s.m_nMissingNodeMask == 1u << 5; }},
        // The other lines of the text still apply.
        {"missing=9\nsignal3=0x100\n", "signal3=0x100",
         [](const CSimCardState &s) {
             return s.m_nMissingNodeMask == 1u << 9 && s.m_anSignalCode[2] == 3 && s.m_anSignalCode[0] == 6;
         }},
    };
    for (const tagCase &c : cases) {
        SCOPED_TRACE(c.pszText);
        CSimCardState state;
        // A null error pointer is accepted when no message is wanted.
        ASSERT_TRUE(state.ApplyControlText(pszBefore, nullptr));
        std::string strError;
        EXPECT_FALSE(state.ApplyControlText(c.pszText, &strError));
        // The error must quote the offending line as written, so a user can find it in the file.
        EXPECT_NE(strError.find(c.pszLine), std::string::npos) << strError;
        EXPECT_TRUE(c.pfnKept(state));
    }
}

// A control file that is no plain file of a few lines: the card neither waits
// on it nor reads it without end, says so, and keeps its state. Each case
// runs in a child process that a timer ends should the card hang.
TEST(SimCardTest, OnlyASmallRegularControlFileIsRead)
{
    // The log receives the child's stderr, where the card reports why it skipped the file.
    const std::string strPath = MakeTempFile("odd_control");
    const std::string strLog = MakeTempFile("odd_control_log");
    struct tagCase {
        const char *pszName;
        void (*pfnMake)(const std::string &strPath);
        const char *pszReason;
    } cases[] = {
        {"a FIFO", [](const std::string &strPath) { ASSERT_EQ(mkfifo(strPath.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to /dev/zero",
         [](const std::string &strPath) { ASSERT_EQ(symlink("/dev/zero", strPath.c_str()), 0); },
         "not a regular file"},
        {"a megabyte of lines",
         [](const std::string &strPath) {
             std::ofstream file(strPath);
             for (int i = 0; i < 100000; ++i) {
                 // 100000 lines of 10 bytes make 1000000 bytes, far more than the card reads.
                 file << "signal=3 \n";
             }
         },
         "larger than"},
    };
    for (const tagCase &c : cases) {
        SCOPED_TRACE(c.pszName);
        // Leftovers from the previous case are removed first, since mkfifo and symlink fail on an
        // existing path.
        std::remove(strPath.c_str());
        c.pfnMake(strPath);
        // Each case runs in a fork so that a card that blocks on the FIFO or reads /dev/zero
        // without end is killed by the 10-second alarm, which ends the child by the signal; the
        // parent then sees no normal exit and the case fails instead of hanging.
        const pid_t nChild = fork();
        ASSERT_GE(nChild, 0);
        if (nChild == 0) {
            alarm(10);
            // stderr goes to the log so the parent can read the card's message; exit code 3 marks
            // a failed redirect.
            if (std::freopen(strLog.c_str(), "w", stderr) == nullptr) {
                _exit(3);
            }
            CSimCard card;
            // signal=7 is set first so that a value still at 7 afterwards shows the odd file
            // changed nothing.
            card.GetState().ApplyControlText("signal=7\n", nullptr);
            card.SetControlFile(strPath.c_str());
            const int nfd = card.Open("/dev/video0", O_RDWR);
            // _exit does not flush stdio, so stderr is flushed by hand; _exit also skips the
            // destructors of the copied test process. Code 0 means the open succeeded and the
            // state was kept.
            std::fflush(stderr);
            _exit(nfd >= 0 && card.GetState().m_anSignalCode[0].load() == 7 ? 0 : 2);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
        const std::string strText = ReadText(strLog);
        // The message must be the file's path, a colon and the reason.
        EXPECT_NE(strText.find(strPath + ": " + c.pszReason), std::string::npos) << strText;
    }
    std::remove(strPath.c_str());
    std::remove(strLog.c_str());
}

TEST(SimCardTest, TraceRecordsEveryCallWithItsResult)
{
    std::string strTrace = MakeTempFile("trace");
    CSimCard card;
    ASSERT_TRUE(card.SetTraceFile(strTrace.c_str()));
    {
        CNodeClient video(&card, 0);
        ASSERT_TRUE(video.Open());
        ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1280, 720, 2));
        struct v4l2_buffer buf = CNodeClient::MakeBuffer(7);
        // Index 7 with only 2 buffers: the trace must show the failure with its errno name.
        card.Ioctl(video.GetFd(), VIDIOC_QBUF, &buf);
    }
    // Tracing is switched off before the file is read.
    card.SetTraceFile(nullptr);
    std::string strText = ReadText(strTrace);
    // Each line is node, call, arguments, then "->" with the result and, on success, the values
    // the card answered; flags=0x802 is O_RDWR | O_NONBLOCK on Linux.
    for (const char *pLine : {"video0 open flags=0x802 -> 0\n",
                              "video0 VIDIOC_S_FMT type=1 width=1280 height=720 fourcc=0x3231564e field=0 -> 0 width=1280 "
                              "height=720 sizeimage=1382400\n",
                              "video0 VIDIOC_REQBUFS count=2 type=1 memory=1 -> 0 count=2\n",
                              "video0 mmap offset=0x1000000 length=1382400 -> 0\n", "video0 VIDIOC_QBUF index=1 -> 0\n",
                              "video0 VIDIOC_STREAMON -> 0\n", "video0 VIDIOC_QBUF index=7 -> -1 EINVAL\n",
                              "video0 VIDIOC_STREAMOFF -> 0\n", "video0 munmap -> 0\n", "video0 close -> 0\n"}) {
        EXPECT_NE(strText.find(pLine), std::string::npos) << pLine << "\nin:\n" << strText;
    }
    std::remove(strTrace.c_str());
}

TEST(SimCardTest, MappingsOutliveCloseUntilUnmapped)
{
    CSimCard card;
    CNodeClient video(&card, 3);
    ASSERT_TRUE(video.Open());
    ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1280, 720, 3));
    EXPECT_EQ(card.GetMappedBufferCount(), 3);
    struct v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // Buffers cannot be requested again while the stream runs, so this fails with EBUSY.
    EXPECT_EQ(card.Ioctl(video.GetFd(), VIDIOC_REQBUFS, &req), -1); // streaming
    EXPECT_EQ(errno, EBUSY);
    // The client unmaps its three buffers before closing, so none are left.
    video.Close();
    EXPECT_EQ(card.GetMappedBufferCount(), 0);
    // An address the card never mapped is refused.
    EXPECT_EQ(card.Munmap(reinterpret_cast<void *>(0x1000), 4096), -1);
}

namespace {

// A signal handler receives only the signal number, so it finds the card and node through these
// globals.
CSimCard *g_pSignalCard = nullptr;
int g_nSignalFd = -1;

// Switches interrupts off the same way SetMSI does, spelt out here for the handler; the result is
// ignored.
void SwitchInterruptsOff(int)
{
    struct v4l2_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.id = CARD_CTRL_MSI_OFF;
    ctrl.value = 1;
    g_pSignalCard->Ioctl(g_nSignalFd, VIDIOC_S_CTRL, &ctrl);
}

} // namespace

TEST(SimCardTest, InterruptsSwitchOffFromASignalHandler)
{
    std::string strTrace = MakeTempFile("signal_trace");
    CSimCard card;
    ASSERT_TRUE(card.SetTraceFile(strTrace.c_str()));
    CNodeClient video(&card, 0);
    ASSERT_TRUE(video.Open());
    ASSERT_TRUE(SetMSI(&card, video.GetFd(), true));
    g_pSignalCard = &card;
    g_nSignalFd = video.GetFd();
    struct sigaction action, old;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SwitchInterruptsOff;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    // raise delivers the signal to this thread before it returns, so the handler has run by the
    // next line; the old action is then restored.
    raise(SIGUSR1);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_FALSE(card.IsInterruptOn());
    card.SetTraceFile(nullptr);
    // The trace shows the call the handler made, with its control id and success.
    EXPECT_NE(ReadText(strTrace).find("video0 VIDIOC_S_CTRL id=0x98000a value=1 -> 0\n"), std::string::npos);
    std::remove(strTrace.c_str());
}

TEST(SimCardTest, PatternKeysChooseFlatColoursPerChannel)
{
    struct tagCase {
        const char *pszText;
        bool bRead;
        // -1 stands for the moving pattern rather than a flat colour.
        int32_t nChannel2; // channel 2's colour word afterwards
    } cases[] = {
        {"pattern=flat:40\n", true, SIM_FLAT_COLOUR(40, 128, 128)},
        {"pattern=flat:40\npattern2=flat:0, 90,240\n", true, SIM_FLAT_COLOUR(0, 90, 240)},
        {"pattern=flat:40\npattern2=moving\n", true, -1},
        {"pattern2=flat:256\n", false, -1},
        {"pattern2=flat:1,2\n", false, -1},
        {"pattern2=flat:1,2,3,4\n", false, -1},
        {"pattern2=flat:\n", false, -1},
        {"pattern2=stripes\n", false, -1},
        {"pattern9=flat:40\n", false, -1},
    };
    for (const tagCase &c : cases) {
        CSimCardState state;
        EXPECT_EQ(state.ApplyControlText(c.pszText, nullptr), c.bRead) << c.pszText;
        EXPECT_EQ(state.m_anFlatColour[1].load(), c.nChannel2) << c.pszText;
    }
}

TEST(SimCardTest, FlatPictureReplacesThePatternUntilTheControlTextChangesBack)
{
    CSimCard card;
    card.SetManualClock(1000000000);
    ASSERT_TRUE(card.GetState().ApplyControlText("signal=7\npattern2=flat:0,90,240\n", nullptr));
    CNodeClient control(&card, 0), video(&card, 1);
    ASSERT_TRUE(control.Open());
    ASSERT_TRUE(video.Open());
    ASSERT_TRUE(video.Start(CARD_VIDEO_FOURCC, 1280, 720, 30));
    ASSERT_TRUE(SetMSI(&card, control.GetFd(), true));

    struct v4l2_buffer buf;
    card.AdvanceClock(20000);
    ASSERT_TRUE(video.Dequeue(&buf, 200));
    const uint8_t *pPicture = video.GetMemory(buf.index);
    // Luma is one byte a pixel, 921600 bytes, all at the flat level 0; the chroma that follows is
    // pairs of 90 and 240 over half as many bytes, so nLuma + nLuma / 2 - 2 is the last pair.
    const size_t nLuma = 1280 * 720;
    for (size_t i : {size_t(0), nLuma / 2, nLuma - 1})
        EXPECT_EQ(pPicture[i], 0) << i;
    for (size_t i : {nLuma, nLuma + nLuma / 4, nLuma + nLuma / 2 - 2}) {
        EXPECT_EQ(pPicture[i], 90) << i;
        EXPECT_EQ(pPicture[i + 1], 240) << i;
    }
    // A flat picture has no stamp; null outputs are accepted when only the answer is wanted.
    EXPECT_FALSE(ReadSimPatternStamp(pPicture, 1280, 720, 1280, nullptr, nullptr));
    ASSERT_EQ(video.Requeue(&buf), 0);

    // Back to the moving pattern: every buffer, also one that held the flat
    // picture, carries the whole pattern again.
    ASSERT_TRUE(card.GetState().ApplyControlText("signal=7\n", nullptr));
    // 31 pictures go round all 30 buffers, so the buffer that held the flat picture is drawn again
    // as well.
    for (int i = 0; i < 31; ++i) {
        card.AdvanceClock(20000);
        ASSERT_TRUE(video.Dequeue(&buf, 200));
        int nChannel = -1;
        EXPECT_TRUE(ReadSimPatternStamp(video.GetMemory(buf.index), 1280, 720, 1280, &nChannel, nullptr)) << i;
        EXPECT_EQ(nChannel, 1);
        EXPECT_GT(video.GetMemory(buf.index)[0], 16) << "the ramp, not the flat level";
        ASSERT_EQ(video.Requeue(&buf), 0);
    }
}
