/*
 * Measures how long each picture took from capture to the arrival of its first datagram.
 * MeasureLatency joins the received datagrams into one stream and maps each video PES's
 * presentation stamp to the arrival time of the datagram holding its first packet.
 * ReadCaptureTimes maps frame counters to capture times from the card's trace. One ffmpeg run
 * pipes out each decoded picture's luma plane and logs its stamp through showinfo, so the n-th
 * decoded picture pairs with the n-th logged stamp. Pictures whose frame counter and stamp both
 * match give one latency each, and these are sorted for the percentiles.
 */
#include "channel_latency.h"

#include "platform/card/sim_pattern.h"
#include "stream/ts/ts_types.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Transport-stream stamps are 33 bits, so stamps from the PES headers and from ffmpeg's log are
// both cut to that range before they are compared as keys.
const uint64_t PTS_MASK = (1ULL << 33) - 1;
// Pictures captured at least 4,000,000 µs after the first measured picture's capture count toward
// the after-start-up figures.
const uint64_t START_UP_US = 4000000;
// Channel 1's video node.
const char VIDEO_NODE[] = "video0 VIDIOC_DQBUF";

// Frame counter to capture time in microseconds, from the card's trace
// lines "video0 VIDIOC_DQBUF ... -> 0 index=I sequence=S time=SEC.USEC word=W".
std::map<uint32_t, uint64_t> ReadCaptureTimes(const std::string &strTrace)
{
    std::map<uint32_t, uint64_t> mapTimes;
    std::ifstream file(strTrace);
    std::string strLine;
    while (std::getline(file, strLine)) {
        // The size less one leaves out the terminating NUL, so this is a prefix test that keeps
        // only channel 1's dequeue lines.
        if (strLine.compare(0, sizeof(VIDEO_NODE) - 1, VIDEO_NODE) != 0)
            continue;
        const size_t nSequence = strLine.find(" sequence=");
        const size_t nTime = strLine.find(" time=");
        if (nSequence == std::string::npos || nTime == std::string::npos)
            continue;
        unsigned long long llSequence = 0, llSec = 0, llUsec = 0;
        if (std::sscanf(strLine.c_str() + nSequence, " sequence=%llu", &llSequence) != 1 ||
            std::sscanf(strLine.c_str() + nTime, " time=%llu.%llu", &llSec, &llUsec) != 2)
            continue;
        // Microseconds are seconds times a million plus the fraction, so "time=12.000345" gives
        // 12000345. A later line with the same sequence replaces the earlier time.
        mapTimes[static_cast<uint32_t>(llSequence)] = llSec * 1000000ULL + llUsec;
    }
    return mapTimes;
}

// The presentation time stamps ffmpeg's showinfo filter logged, in order.
std::vector<uint64_t> ReadShowinfoPts(const std::string &strLog)
{
    std::vector<uint64_t> vecPts;
    std::ifstream file(strLog);
    std::string strLine;
    while (std::getline(file, strLine)) {
        const size_t nShowinfo = strLine.find("Parsed_showinfo");
        const size_t nPts = strLine.find(" pts:");
        long long llPts = 0;
        if (nShowinfo != std::string::npos && nPts != std::string::npos &&
            std::sscanf(strLine.c_str() + nPts, " pts:%lld", &llPts) == 1)
            vecPts.push_back(static_cast<uint64_t>(llPts) & PTS_MASK);
    }
    return vecPts;
}

// Of sorted figures.
double Percentile(const std::vector<double> &vecSorted, double dFraction)
{
    // Nearest rank, rounded: with 21 sorted figures, 0.95 gives 0.95 * 20 + 0.5 = 19.5, truncated
    // to index 19. The vector must not be empty, and both callers check this first.
    const size_t nIndex = std::min(vecSorted.size() - 1, static_cast<size_t>(dFraction * (vecSorted.size() - 1) + 0.5));
    return vecSorted[nIndex];
}

bool WriteFile(const std::string &strPath, const std::vector<BYTE> &vecData)
{
    std::ofstream file(strPath, std::ios::binary);
    file.write(reinterpret_cast<const char *>(vecData.data()), static_cast<std::streamsize>(vecData.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(file);
}

} // namespace

LATENCY_RESULT MeasureLatency(const std::vector<TIMED_DATAGRAM> &vecDatagrams, const std::string &strCardTrace,
                              int nWidth, int nHeight)
{
    LATENCY_RESULT result;
    const std::vector<BYTE> vecStream = JoinPayloads(vecDatagrams, 0);
    // Arrival of the datagram that carries each 188-byte packet.
    std::vector<uint64_t> vecPacketArrival;
    for (const TIMED_DATAGRAM &datagram : vecDatagrams)
        vecPacketArrival.insert(vecPacketArrival.end(), datagram.vecData.size() / TS_PACKET_SIZE, datagram.llWallUs);
    std::map<uint64_t, uint64_t> mapPesArrival; // video PTS to arrival
    for (const PES_START &start : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (start.nPID == TS_PID_VIDEO && start.nPacket < vecPacketArrival.size())
            mapPesArrival.emplace(static_cast<uint64_t>(start.llPTS) & PTS_MASK, vecPacketArrival[start.nPacket]);
    }
    const std::map<uint32_t, uint64_t> mapCapture = ReadCaptureTimes(strCardTrace);
    char szTs[] = "/tmp/korvane_channel_ts_XXXXXX";
    const int nFd = mkstemp(szTs);
    if (nFd < 0) {
        result.strError = "no scratch file";
        return result;
    }
    // Only the unique name is kept; WriteFile rewrites the file under that name.
    close(nFd);
    const std::string strLog = std::string(szTs) + ".log";
    // Every picture as decoded, in presentation order, its luma plane only;
    // showinfo logs each one's time stamp as the stream carries it.
    const std::string strCommand = "ffmpeg -hide_banner -nostdin -loglevel info -copyts -i " + std::string(szTs) +
                                   " -map 0:v:0 -vf showinfo -fps_mode passthrough -f rawvideo -pix_fmt gray pipe:1 2>" +
                                   strLog;
    std::vector<uint32_t> vecFrames; // the stamp of each decoded picture; UINT32_MAX when unreadable
    if (WriteFile(szTs, vecStream)) {
        if (FILE *pPipe = popen(strCommand.c_str(), "r")) {
            std::vector<uint8_t> vecLuma(static_cast<size_t>(nWidth) * nHeight);
            // Each read takes one whole width-by-height luma picture, and a short read ends the
            // loop.
            while (std::fread(vecLuma.data(), 1, vecLuma.size(), pPipe) == vecLuma.size()) {
                int nChannel = -1;
                uint32_t nFrame = 0;
                const bool bStamp = ReadSimPatternStamp(vecLuma.data(), nWidth, nHeight, nWidth, &nChannel, &nFrame);
                // UINT32_MAX keeps the picture's place, so vecFrames stays index-aligned with the
                // logged stamps.
                vecFrames.push_back(bStamp && nChannel == 0 ? nFrame : UINT32_MAX);
            }
            pclose(pPipe);
        }
    }
    const std::vector<uint64_t> vecPts = ReadShowinfoPts(strLog);
    unlink(szTs);
    unlink(strLog.c_str());
    result.nDecoded = static_cast<int>(vecFrames.size());
    // Pairing by index needs as many logged stamps as decoded pictures.
    if (vecFrames.empty() || vecPts.size() != vecFrames.size()) {
        result.strError = "ffmpeg decoded " + std::to_string(vecFrames.size()) + " pictures and logged " +
                          std::to_string(vecPts.size()) + " time stamps";
        return result;
    }
    std::vector<double> vecMs, vecSteadyMs;
    uint64_t llFirstCaptureUs = 0;
    for (size_t i = 0; i < vecFrames.size(); ++i) {
        const auto itCapture = mapCapture.find(vecFrames[i]);
        const auto itArrival = mapPesArrival.find(vecPts[i]);
        // A picture is skipped when its counter has no trace line or its stamp no PES start.
        if (itCapture == mapCapture.end() || itArrival == mapPesArrival.end())
            continue;
        // An arrival at 1,250,000 µs for a capture at 1,000,000 µs gives 250 ms.
        const double dMs = (static_cast<double>(itArrival->second) - static_cast<double>(itCapture->second)) / 1000.0;
        if (vecMs.empty()) {
            result.dFirstMs = dMs;
            // The first measured picture's capture time anchors the start-up window.
            llFirstCaptureUs = itCapture->second;
        }
        vecMs.push_back(dMs);
        if (itCapture->second >= llFirstCaptureUs + START_UP_US)
            vecSteadyMs.push_back(dMs);
    }
    result.nMeasured = static_cast<int>(vecMs.size());
    result.nSteady = static_cast<int>(vecSteadyMs.size());
    if (vecMs.empty() || vecSteadyMs.empty()) {
        result.strError = "too few decoded pictures matched a capture and a datagram";
        return result;
    }
    std::sort(vecMs.begin(), vecMs.end());
    std::sort(vecSteadyMs.begin(), vecSteadyMs.end());
    result.dMedianMs = Percentile(vecMs, 0.5);
    result.dP95Ms = Percentile(vecMs, 0.95);
    result.dMaxMs = vecMs.back();
    result.dSteadyMedianMs = Percentile(vecSteadyMs, 0.5);
    result.dSteadyP95Ms = Percentile(vecSteadyMs, 0.95);
    return result;
}
