// korvane_udp_pacing_capture [--seconds N] [--mbit R] [--rtp 1]: one
// packetiser fed in real time with an R Mbit/s stream (25 frames a second, a
// key frame of a fifth of a second's bytes every second, AAC-sized audio
// every 21 ms) and sending UDP (or RTP) to a receiver on 127.0.0.1; prints how
// the datagrams arrived (the kernel's receive time stamps, so the receiving
// thread's own turns do not count): the spacing, the largest bursts, the RTP time
// stamps against the PCRs, and the transport-stream check of what arrived.
#include "stream/ts/ts_encapsulator.h"
#include "stream/ts/ts_test_support.h"
#include "tools/tscheck/datagram_timing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// On the 90 kHz clock, 3600 ticks are 40 ms, one frame at 25 fps. 1920 ticks are 21.33 ms, which
// is 1024 samples at 48 kHz.
const int FRAMES_PER_SECOND = 25;
const int64_t FRAME_TICKS = 3600;
const int64_t AUDIO_TICKS = 1920;
const int AUDIO_BYTES = 400;

// llUs holds the kernel's receive time in µs, or 0 when no time stamp came with the datagram;
// vecData is a copy of the datagram.
typedef struct tagArrival {
    int64_t llUs;
    std::vector<BYTE> vecData;
} ARRIVAL;

} // namespace

int main(int argc, char **argv)
{
    int nSeconds = 20;
    double dMbit = 8.0;
    bool bRtp = false;
    // Options are read in pairs, so a trailing lone argument is ignored, and the values are
    // clamped to at least 2 s and 0.1 Mbit/s.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (0 == std::strcmp(argv[i], "--seconds"))
            nSeconds = std::max(2, std::atoi(argv[i + 1]));
        else if (0 == std::strcmp(argv[i], "--mbit"))
            dMbit = std::max(0.1, std::atof(argv[i + 1]));
        else if (0 == std::strcmp(argv[i], "--rtp"))
            bRtp = 0 != std::atoi(argv[i + 1]);
    }
    unsigned int nPort = 0;
    const int nSocket = OpenUdpReceiver(&nPort);
    // The large receive buffer lets bursts queue in the kernel while the thread copies; the kernel
    // may grant less.
    int nBuffer = 64 * 1024 * 1024;
    setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
    // If the socket failed, no sender is started, and the check below reports both cases.
    const std::unique_ptr<CTSEncapsulator> pEnc = nSocket < 0 ? nullptr : StartLoopbackOutput(bRtp ? RTP : UDP, nPort);
    if (!pEnc) {
        std::fprintf(stderr, "the sender or the receiver does not start\n");
        return 1;
    }
    pEnc->SetVideoParam(1920, 1088, 12, FRAMES_PER_SECOND);
    // A second's video bytes: a key frame of a fifth, 24 frames sharing the rest.
    const int nSecondBytes = static_cast<int>(dMbit * 1e6 / 8) - 47 * AUDIO_BYTES;
    // At 8 Mbit/s a second is 1,000,000 bytes, less 47 × 400 for audio, which leaves 981,200. The
    // key frame gets 196,240 bytes, and each of the 24 other frames gets 784,960 / 24 = 32,706.
    const std::vector<BYTE> vecKey = Payload(nSecondBytes / 5, 1);
    const std::vector<BYTE> vecFrame = Payload((nSecondBytes - nSecondBytes / 5) / (FRAMES_PER_SECOND - 1), 2);
    const std::vector<BYTE> vecAudio = Payload(AUDIO_BYTES, 3);
    std::vector<ARRIVAL> vecArrivals;
    std::atomic<bool> bStop{false};
    int nOn = 1;
    // Time stamping is enabled before the thread starts, so every recvmsg can carry an
    // SCM_TIMESTAMPNS message.
    setsockopt(nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof(nOn));
    // Only this thread appends to vecArrivals until join; the main thread reads it afterwards.
    std::thread receiver([&] {
        BYTE abyDatagram[2048];
        char acControl[256];
        while (!bStop.load()) {
            pollfd pfd = {nSocket, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            iovec iov = {abyDatagram, sizeof(abyDatagram)};
            msghdr msg;
            std::memset(&msg, 0, sizeof(msg));
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = acControl;
            msg.msg_controllen = sizeof(acControl);
            const ssize_t nRead = recvmsg(nSocket, &msg, 0);
            if (nRead <= 0)
                continue;
            int64_t llUs = 0;
            // When no time stamp message is found, llUs stays 0.
            for (cmsghdr *pCmsg = CMSG_FIRSTHDR(&msg); nullptr != pCmsg; pCmsg = CMSG_NXTHDR(&msg, pCmsg)) {
                if (SOL_SOCKET == pCmsg->cmsg_level && SCM_TIMESTAMPNS == pCmsg->cmsg_type) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(pCmsg), sizeof(ts));
                    llUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
                }
            }
            vecArrivals.push_back({llUs, std::vector<BYTE>(abyDatagram, abyDatagram + nRead)});
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int nFrame = 0;
    int nAudio = 0;
    // Every 1 ms the loop sends every frame and audio unit whose due time has passed: frame n at n
    // × 40 ms, audio unit n at n × 21.333 ms. After an oversleep it catches up in one burst. Time
    // stamps start at 900000, which is 10 s on the 90 kHz clock.
    for (;;) {
        const int64_t llAtUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (llAtUs >= nSeconds * 1000000LL)
            break;
        for (; nFrame * 40000LL <= llAtUs; ++nFrame) {
            // Every 25th frame is the key frame, once a second. PTS equals DTS because there are
            // no reordered frames.
            const std::vector<BYTE> &vecData = 0 == nFrame % FRAMES_PER_SECOND ? vecKey : vecFrame;
            pEnc->OnVideoESReady(const_cast<BYTE *>(vecData.data()), static_cast<int>(vecData.size()),
                                 900000 + nFrame * FRAME_TICKS, 900000 + nFrame * FRAME_TICKS, 0 == nFrame % FRAMES_PER_SECOND);
        }
        for (; nAudio * 21333LL <= llAtUs; ++nAudio)
            pEnc->OnAudioESReady(const_cast<BYTE *>(vecAudio.data()), AUDIO_BYTES, 900000 + nAudio * AUDIO_TICKS);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pause lets the tail arrive before Close and before the receiver stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pEnc->Close();
    bStop = true;
    receiver.join();
    close(nSocket);
    std::vector<ARRIVED_DATAGRAM> vecArrived;
    std::vector<BYTE> vecStream;
    // The RTP header is stripped so the stream check sees bare 188-byte packets. The vecArrived
    // entries point into vecArrivals, which outlives them.
    const size_t nHeader = bRtp ? TS_RTP_HEADER_SIZE : 0;
    for (const ARRIVAL &arrival : vecArrivals) {
        vecArrived.push_back({arrival.llUs, arrival.vecData.data(), arrival.vecData.size()});
        vecStream.insert(vecStream.end(), arrival.vecData.begin() + static_cast<long>(nHeader), arrival.vecData.end());
    }
    std::printf("%s at %.1f Mbit/s for %d s\n%s", bRtp ? "RTP" : "UDP", dMbit, nSeconds,
                FormatDatagramTiming(AnalyseDatagramTiming(vecArrived, nHeader, TS_PID_VIDEO)).c_str());
    TS_CHECK_REPORT report;
    CheckTransportStream(vecStream.data(), vecStream.size(), &report);
    std::printf("%s", FormatTSCheckReport(report).c_str());
    return 0;
}
