/*
 * Turns a channel's encoder parameter row into an ffmpeg job and runs it. PeerJobFor fills a
 * PEER_CHANNEL_JOB, PeerArgs turns that job into ffmpeg's argument list, and RunPeerChannel passes
 * the list to RunFfmpeg with a feeder that draws the card's pattern into ffmpeg's standard input.
 * The feeder paces itself only when the job asks for real time. Any audio is generated inside
 * ffmpeg for as long as the video lasts.
 */
#include "peer_channel.h"

#include "platform/card/sim_pattern.h"
#include "platform/mfx/sw/sw_codec.h"
#include "platform/mfx/sw/sw_threads.h"
#include "stream/driver/encoder_input_params.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

const int CARD_WIDTH = 1920;
const int CARD_HEIGHT = 1080;
const int PICTURES_PER_SECOND = 25;
const int AAC_KBPS = 128; // 64 kbit/s per channel, as the channel's encoder
const int SAMPLE_RATE = 48000;
// The rate-control buffer of the constant-rate method: 100 kilobytes.
const int CBR_BUFFER_KBIT = 800;

// Loops because a write to a pipe can take fewer bytes than asked. A zero or negative return ends
// the feed with false; RunFfmpeg ignores SIGPIPE while feeding, so a reader that has gone shows up
// here as a failed write.
bool WriteAll(int nFd, const uint8_t *pData, size_t nLength)
{
    while (nLength > 0) {
        const ssize_t nWritten = write(nFd, pData, nLength);
        if (nWritten <= 0)
            return false;
        pData += nWritten;
        nLength -= static_cast<size_t>(nWritten);
    }
    return true;
}

std::vector<std::string> PeerArgs(const PEER_CHANNEL_JOB &job)
{
    // The tone input is cut to the video's length: 250 pictures give "10.000000" seconds, so the
    // endless sine source ends with the video.
    const std::string strSeconds = std::to_string(static_cast<double>(job.nPictures) / PICTURES_PER_SECOND);
    std::vector<std::string> vecArgs = {"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "nv12",
                                        "-s", std::to_string(CARD_WIDTH) + "x" + std::to_string(CARD_HEIGHT),
                                        "-r", std::to_string(PICTURES_PER_SECOND), "-i", "pipe:0"};
    // Input 1 exists only with audio, which is why the later "-map 1:a" is added under the same
    // condition.
    if (job.bAudio)
        vecArgs.insert(vecArgs.end(), {"-f", "lavfi", "-t", strSeconds, "-i",
                                       "sine=frequency=" + std::to_string(GetSimToneFrequency(0)) +
                                           ":sample_rate=" + std::to_string(SAMPLE_RATE)});
    // One progressive picture per interlaced one, top field first, as the
    // channel's video processing gives.
    vecArgs.insert(vecArgs.end(), {"-map", "0:v", "-vf",
                                   "yadif=mode=send_frame:parity=tff:deint=all,scale=" + std::to_string(job.nOutWidth) +
                                       ":" + std::to_string(job.nOutHeight) + ",format=nv12"});
    const std::vector<std::string> vecX264 = X264PeerArgs(job.x264);
    vecArgs.insert(vecArgs.end(), vecX264.begin(), vecX264.end());
    if (job.bAudio)
        vecArgs.insert(vecArgs.end(), {"-map", "1:a", "-ac", "2", "-c:a", "aac", "-b:a", std::to_string(AAC_KBPS) + "k"});
    // pkt_size 1316 carries seven 188-byte transport packets per datagram.
    if (job.nUdpPort != 0)
        vecArgs.insert(vecArgs.end(),
                       {"-f", "mpegts", "udp://127.0.0.1:" + std::to_string(job.nUdpPort) + "?pkt_size=1316"});
    else
        vecArgs.insert(vecArgs.end(), {"-f", "null", "-"});
    return vecArgs;
}

} // namespace

PEER_CHANNEL_JOB PeerJobFor(const ENCODER_PAR_INFO &row, QUALITY_ID enuQuality, int nEncoders)
{
    PEER_CHANNEL_JOB job;
    // Of the quality's figures only nKbps is used, because the peer runs at constant rate; nIcq
    // and nMaxKbps are read and dropped.
    unsigned short nIcq = 0, nMaxKbps = 0, nWidth = 0, nHeight = 0;
    unsigned int nKbps = 0;
    GetQualityEncodePar(GLOBAL_SETTING_INFO(), enuQuality, false, nIcq, nKbps, nMaxKbps);
    GetQualityOutputSize(enuQuality, nWidth, nHeight);
    job.nOutWidth = nWidth;
    job.nOutHeight = nHeight;
    X264_PEER &peer = job.x264;
    peer.pszPreset = SwPresetForTargetUsage(static_cast<mfxU16>(row.nTargetUsage));
    peer.nKbps = static_cast<int>(nKbps);
    peer.nBufferKbit = CBR_BUFFER_KBIT;
    peer.nGopPicSize = row.nGopPicSize;
    peer.nGopRefDist = row.nGopRefDist;
    peer.nRefFrames = row.nNumRefFrame;
    // The slice-thread count is derived from the machine's cores and nEncoders, so the same row
    // can give a different x264 thread setting when more encoders share the machine.
    peer.nThreads = SwCodecThreads(SwMachineCores(), nEncoders);
    return job;
}

bool RunPeerChannel(const PEER_CHANNEL_JOB &job, double *pdCpu, long long *pllPeakKb)
{
    auto fnFeed = [&job](int nFd) {
        // The card's pattern, drawn as the card draws it into its buffers.
        std::vector<uint8_t> vecPicture(static_cast<size_t>(CARD_WIDTH) * CARD_HEIGHT * 3 / 2);
        SIM_PATTERN_STATE state;
        // A fresh pattern state per run, so every run of the same job feeds the same pictures.
        ResetSimPatternState(&state);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < job.nPictures; ++n) {
            if (job.bRealTime)
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / PICTURES_PER_SECOND));
            DrawSimPatternFrame(vecPicture.data(), CARD_WIDTH, CARD_HEIGHT, 0, static_cast<uint32_t>(n), true, &state);
            if (!WriteAll(nFd, vecPicture.data(), vecPicture.size()))
                return false;
        }
        return true;
    };
    // The argument strings are built before the fork. A false from the feeder makes the run fail
    // even when ffmpeg exits with status 0.
    return RunFfmpeg(PeerArgs(job), fnFeed, pdCpu, pllPeakKb);
}
