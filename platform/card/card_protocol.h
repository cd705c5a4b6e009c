// What the program and the capture card's driver agree on beyond the standard
// Video4Linux2 requests: node numbers, the card's private controls, the two
// standard request numbers the transport-stream node reuses, the word the
// driver leaves in every dequeued buffer descriptor, and the buffer sizes.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Nodes: "/dev/video%d" with 0..7 video, 8..15 audio, 16 the ASI output.
const int CARD_VIDEO_NODE_FIRST = 0;
const int CARD_AUDIO_NODE_FIRST = 8;
const int CARD_TS_NODE = 16;
const int CARD_NODE_NUM = 17;
#define CARD_NODE_PATH_FORMAT "/dev/video%d"

// Buffers requested per node.
const unsigned CARD_CAPTURE_BUFFER_NUM = 30;
const unsigned CARD_TS_BUFFER_NUM = 5;

// Formats sent (fourcc).
const uint32_t CARD_VIDEO_FOURCC = V4L2_PIX_FMT_NV12; // 0x3231564E
const uint32_t CARD_AUDIO_FOURCC = V4L2_PIX_FMT_RGB32; // "RGB4", 0x34424752
const uint32_t CARD_TS_FOURCC = V4L2_PIX_FMT_BGR32;    // "BGR4", 0x34524742

// One audio block: 1024 pairs of interleaved stereo 16-bit PCM at 48 kHz.
const size_t CARD_AUDIO_BLOCK_BYTES = 4096;
const unsigned CARD_AUDIO_BLOCK_SAMPLES = 1024;
const unsigned CARD_AUDIO_SAMPLE_RATE = 48000;

// The card's output memory: buffer 0 of the TS node, used as a ring of
// 256 units of 4096 bytes.
const size_t CARD_TS_RING_BYTES = 1048576;
const size_t CARD_TS_RING_UNIT = 4096;

// The card's own share of its ASI output: the 50134 bit/s the output rate
// keeps beyond what the program writes carry one packet about every 30 ms on
// PID 0x1FFE, adaptation field only, with the card's clock (the one its
// capture time stamps come from) as its PCR. Programs whose PMT names PID
// 0x1FFE as their PCR PID take the card's clock as theirs.
const uint16_t CARD_CLOCK_PID = 0x1FFE;
const uint64_t CARD_CLOCK_INTERVAL_US = 30000;

// Private controls (user class, below the standard control base).
const uint32_t CARD_CTRL_MSI_ON = 0x980008;      // set 1 on video 0: interrupts on
const uint32_t CARD_CTRL_MSI_OFF = 0x98000A;     // set 1 on video 0: interrupts off
const uint32_t CARD_CTRL_STATUS = 0x98000B;      // get on video 0: hardware status word
const uint32_t CARD_CTRL_STM32_ID = 0x98000C;    // get on video 0: controller identifier
const uint32_t CARD_CTRL_FPGA_VERSION = 0x980014; // get on video 0: FPGA version
const uint32_t CARD_CTRL_ASI_OUTPUT = 0x980013;  // get on the TS node: 1 = has ASI output
const uint32_t CARD_CTRL_ASI_SPEED = 0x980011;   // set on the TS node: wait-cycle count

// Reused request numbers of the TS node.
const unsigned long CARD_REQ_GET_TS_POINT = VIDIOC_G_INPUT; // 0x80045626: card's ring unit
const unsigned long CARD_REQ_SEND_TS_PACKET = VIDIOC_S_INPUT; // 0xC0045627: written byte offset

// Hardware status word with everything in order.
const uint32_t CARD_STATUS_ALL_GOOD = 0x04FFFFFF;

// The driver's word: the last 32-bit word of the buffer descriptor.
static_assert(sizeof(struct v4l2_buffer) == 88, "88-byte buffer descriptor");
static_assert(offsetof(struct v4l2_buffer, request_fd) == 80, "driver's word at bytes 80 to 83");

inline int32_t GetCardDriverWord(const struct v4l2_buffer &buf)
{
    return buf.request_fd;
}

inline void SetCardDriverWord(struct v4l2_buffer &buf, int32_t nWord)
{
    buf.request_fd = nWord;
}

// A capture buffer descriptor zeroed apart from index, type and memory.
inline struct v4l2_buffer MakeCardBuffer(unsigned nIndex)
{
    struct v4l2_buffer buf;
    std::memset(&buf, 0, sizeof(buf));
    buf.index = nIndex;
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    return buf;
}
