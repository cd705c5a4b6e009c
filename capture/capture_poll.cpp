/*
 * Runs one polling turn for a capture thread. The thread number picks a video device below
 * VIDEO_DEVICE_NUM or an audio device above it. The device takes in a buffer if one is ready;
 * otherwise the thread waits on the card or on the shared eventfd. CCaptureWake owns that
 * nonblocking eventfd counter: Wake makes it readable to end every wait, and Reset reads it back
 * to zero.
 */
#include "capture/capture_poll.h"

#include "capture/audio_capture_device.h"
#include "capture/video_capture_device.h"
#include "foundation/globals.h"
#include "platform/card/card_io.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

CCaptureWake::CCaptureWake() : m_nfd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CCaptureWake::~CCaptureWake()
{
    if (m_nfd >= 0)
        close(m_nfd);
}

void CCaptureWake::Wake()
{
    const uint64_t nOne = 1;
    if (m_nfd >= 0 && write(m_nfd, &nOne, sizeof(nOne)) < 0) {
        // Already at its largest count: it is readable anyway.
    }
}

void CCaptureWake::Reset()
{
    uint64_t nCount = 0;
    if (m_nfd >= 0 && read(m_nfd, &nCount, sizeof(nCount)) < 0) {
        // Not woken: nothing to take back.
    }
}

namespace {

template <class T>
bool RunDeviceTurn(T *pDevice, int nWakefd)
{
    if (nullptr == pDevice) {
        // With no device the turn still waits up to CAPTURE_WAIT_MS, in microseconds here, so an
        // empty slot does not spin its thread.
        WaitCardWake(nWakefd, static_cast<long long>(CAPTURE_WAIT_MS) * 1000);
        return false;
    }
    if (pDevice->GetFrame())
        return true;
    pDevice->WaitFrame(nWakefd, CAPTURE_WAIT_MS);
    return false;
}

} // namespace

bool RunCaptureTurn(int nThread, int nWakefd)
{
    // Audio threads are offset past the video ones: if VIDEO_DEVICE_NUM is 8, thread 11 runs audio
    // device 3.
    if (nThread < VIDEO_DEVICE_NUM)
        return RunDeviceTurn(g_pVideoCaptureDeviceVec[nThread], nWakefd);
    return RunDeviceTurn(g_pAudioCaptureDeviceVec[nThread - VIDEO_DEVICE_NUM], nWakefd);
}
