/*
 * Drives the card's transport-stream node through a CCardNode. InitDevice opens it, sets the TS
 * fourcc, then requests and maps the buffers and checks that buffer 0 is big enough to be the
 * output ring; StartCapture then queues them all. After that the sender reads the ring through
 * GetTSbase and GetTSbaseLength and trades ring positions with the card through GetTSPoint and
 * SendTSPacket. The output rate and whether an ASI output exists are card controls on the same
 * node, and the destructor tears it all down.
 */
#include "capture/ts_capture_device.h"

#include "foundation/diag.h"
#include "platform/card/card_protocol.h"

#include <cerrno>
#include <cmath>
#include <cstring>

bool GetASICycleCount(double dTSOutputRateMbps, int32_t *pnCycles)
{
    // The card's clock is 216 MHz; 50,134 bit/s of the rate are the card's own.
    const double dMaxMbps = 216.0;
    const uint64_t nOverhead = 50134;
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(dTSOutputRateMbps > 0.0) || dTSOutputRateMbps > dMaxMbps) {
        return false;
    }
    uint64_t nRate = static_cast<uint64_t>(dTSOutputRateMbps * 1000000);
    if (nRate <= nOverhead) {
        return false;
    }
    uint64_t nSpeed = nRate - nOverhead;
    // Worked example: 27 Mbit/s gives nSpeed 26,949,866 and 216e6 / nSpeed ≈ 8.0149, so (7.0149 ×
    // 188) + 1 ≈ 1319.8, which is truncated to 1319 cycles.
    double dCycles = (216000000.0 / static_cast<double>(nSpeed) - 1) * 188 + 1;
    if (!(dCycles >= 1.0) || dCycles > 2147483647.0) {
        return false;
    }
    *pnCycles = static_cast<int32_t>(dCycles);
    return true;
}

CTSCaptureDevice::CTSCaptureDevice()
{
}

CTSCaptureDevice::~CTSCaptureDevice()
{
    QuitCapture();
}

bool CTSCaptureDevice::InitDevice(int nCurDeviceIndex)
{
    if (!m_Node.OpenDevice(nCurDeviceIndex)) {
        return false;
    }
    m_Node.QueryDriverCapability(); // the answer is not examined
    struct v4l2_pix_format answer;
    // A width and height of 0 with any field leave the size to the driver, so only the answered
    // fourcc is checked afterwards.
    if (!m_Node.SetCaptureFormat(CARD_TS_FOURCC, 0, 0, V4L2_FIELD_ANY, &answer)) {
        DIAG_PRINTF("%s:%d  Error: ts VIDIOC_S_FMT %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    if (answer.pixelformat != CARD_TS_FOURCC) {
        DIAG_PRINTF("%s:%d  Error: ts VIDIOC_S_FMT answered fourcc 0x%08x !!!\n", __FILE__, __LINE__,
                    answer.pixelformat);
        return false;
    }
    unsigned nGranted = 0;
    if (!m_Node.RequestBuffers(CARD_TS_BUFFER_NUM, &nGranted)) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_REQBUFS %s   ts device !!!\n", __FILE__, __LINE__, strerror(errno));
        return false;
    }
    // More buffers than asked for are accepted and all of them are mapped; fewer fail.
    if (nGranted < CARD_TS_BUFFER_NUM) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_REQBUFS granted %u of %u buffers   ts device !!!\n", __FILE__, __LINE__,
                    nGranted, CARD_TS_BUFFER_NUM);
        return false;
    }
    // Buffer 0 is the output ring; the others are only queued.
    if (!m_Node.AllocationMemory(nGranted, 0, true)) {
        return false;
    }
    // Mapping asks for no minimum length, so buffer 0's ring size is checked here instead.
    if (m_Node.GetSlot(0)->lLength < CARD_TS_RING_BYTES) {
        DIAG_PRINTF("%s:%d  Error: ts buffer 0 holds %llu bytes, %zu needed !!!\n", __FILE__, __LINE__,
                    static_cast<unsigned long long>(m_Node.GetSlot(0)->lLength), CARD_TS_RING_BYTES);
        return false;
    }
    return true;
}

bool CTSCaptureDevice::StartCapture()
{
    return m_Node.StartStreaming(CARD_TS_BUFFER_NUM);
}

bool CTSCaptureDevice::QuitCapture()
{
    return m_Node.QuitCapture();
}

bool CTSCaptureDevice::IsASIOutput()
{
    // GetCtrl returns 0 on a failed request, so a failed read reports no ASI output.
    return m_Node.GetCtrl(CARD_CTRL_ASI_OUTPUT) == 1;
}

bool CTSCaptureDevice::SetASISpeed(double dTSOutputRateMbps)
{
    int32_t nCycles = 0;
    if (!GetASICycleCount(dTSOutputRateMbps, &nCycles)) {
        DIAG_PRINTF("%s:%d  Error: ASI rate %f Mbit/s out of range !!!\n", __FILE__, __LINE__, dTSOutputRateMbps);
        return false;
    }
    return m_Node.SetCtrl(CARD_CTRL_ASI_SPEED, nCycles);
}

unsigned char *CTSCaptureDevice::GetTSbase()
{
    PBUFFER pSlot = m_Node.GetSlot(0);
    return pSlot != nullptr ? static_cast<unsigned char *>(pSlot->pStart) : nullptr;
}

unsigned long CTSCaptureDevice::GetTSbaseLength()
{
    PBUFFER pSlot = m_Node.GetSlot(0);
    return pSlot != nullptr && pSlot->pStart != nullptr ? static_cast<unsigned long>(pSlot->lLength) : 0;
}

int CTSCaptureDevice::GetTSPoint()
{
    int nPoint = 0;
    if (!m_Node.Request(CARD_REQ_GET_TS_POINT, &nPoint)) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_GetTSPoint %s !!!\n", __FILE__, __LINE__, strerror(errno));
        return -1; // a failed read is no position: the sender skips its round
    }
    return nPoint;
}

void CTSCaptureDevice::SendTSPacket(int nReadPoint)
{
    // A failed hand-over is only logged, and the caller gets no result.
    if (!m_Node.Request(CARD_REQ_SEND_TS_PACKET, &nReadPoint)) {
        DIAG_PRINTF("%s:%d  Error: VIDIOC_SendTSPacket %s !!!\n", __FILE__, __LINE__, strerror(errno));
    }
}
