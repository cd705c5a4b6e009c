/*
 * Test helpers that build media, cut it into units and read the packetiser's output back. Clips
 * are made once by ffmpeg and cached under the binary directory, then cut into access units
 * carrying synthetic 90 kHz stamps. FeedInTimeOrder then interleaves those units by time for the
 * tests. The ring helpers copy the encapsulator's packets out, and ffprobe, ffmpeg and tscheck
 * judge the result. Loopback socket helpers stand in for remote receivers. CGlobalSettingsScope
 * points the working directory at a temporary directory for its lifetime, so saved settings land
 * there.
 */
#include "stream/ts/ts_test_support.h"

#include "stream/ts/ts_tables.h"
#include "tools/tscheck/audio_frames.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

std::string MediaDir()
{
    // The directory is created on each call, so callers can write into it at once.
    std::string strDir = std::string(KORVANE_BINARY_DIR) + "/test_media/ts";
    QDir().mkpath(QString::fromStdString(strDir));
    return strDir;
}

namespace {

std::vector<BYTE> ReadBytes(const std::string &strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<BYTE> Generated(const std::string &strName, const std::string &strArguments)
{
    const std::string strPath = MediaDir() + "/" + strName;
    std::vector<BYTE> vecBytes = ReadBytes(strPath);
    // A cached clip is reused. An empty or missing file falls through to generation.
    if (!vecBytes.empty())
        return vecBytes;
    // ffmpeg writes to a file named with the process id, which is renamed only on exit status 0. A
    // failed or concurrent run therefore never leaves a partial file under the cached name. If
    // generation fails, the final read returns an empty vector.
    const std::string strTemp = strPath + "." + std::to_string(getpid()) + ".tmp";
    std::string strOutput;
    if (0 == RunCommand("ffmpeg -nostdin -v error -y " + strArguments + " " + strTemp + " 2>&1", &strOutput))
        std::rename(strTemp.c_str(), strPath.c_str());
    return ReadBytes(strPath);
}

namespace {

// Offsets of the Annex B start codes and the NAL unit type after each.
std::vector<std::pair<size_t, int>> NalUnits(const std::vector<BYTE> &vecStream, bool bHevc)
{
    std::vector<std::pair<size_t, int>> vecNal;
    // Stopping at i + 3 < size keeps the header byte after the three-byte code readable.
    for (size_t i = 0; i + 3 < vecStream.size(); ++i) {
        if (0 == vecStream[i] && 0 == vecStream[i + 1] && 1 == vecStream[i + 2]) {
            // A four-byte code starts one byte earlier. For 00 00 00 01 at offsets 10 to 13, the
            // match is at i = 11 and the recorded offset is 10.
            size_t nStart = (i > 0 && 0 == vecStream[i - 1]) ? i - 1 : i;
            const BYTE byHeader = vecStream[i + 3];
            // The NAL type sits in bits 1 to 6 of the first header byte in H.265, and in the low
            // five bits in H.264.
            vecNal.push_back({nStart, bHevc ? (byHeader >> 1) & 0x3F : byHeader & 0x1F});
            // With the loop's ++i, the scan resumes at the header byte. A code is never matched
            // inside its own bytes.
            i += 2;
        }
    }
    return vecNal;
}

} // namespace

std::vector<ACCESS_UNIT> SplitVideo(const std::vector<BYTE> &vecStream, bool bHevc)
{
    const int nAud = bHevc ? 35 : 9;
    std::vector<ACCESS_UNIT> vecUnits;
    std::vector<std::pair<size_t, int>> vecNal = NalUnits(vecStream, bHevc);
    for (size_t n = 0; n < vecNal.size(); ++n) {
        // An access unit delimiter opens a new unit. NAL units before the first delimiter go into
        // a first unit of their own.
        if (vecNal[n].second == nAud || vecUnits.empty())
            vecUnits.emplace_back();
        // Each NAL unit runs up to the next one's start, or to the end of the stream for the last.
        const size_t nEnd = n + 1 < vecNal.size() ? vecNal[n + 1].first : vecStream.size();
        ACCESS_UNIT &unit = vecUnits.back();
        unit.vecData.insert(unit.vecData.end(), vecStream.begin() + vecNal[n].first, vecStream.begin() + nEnd);
        const int nType = vecNal[n].second;
        if (bHevc ? (nType >= 16 && nType <= 21) : 5 == nType)
            unit.bKeyFrame = true;
    }
    for (size_t i = 0; i < vecUnits.size(); ++i)
        vecUnits[i].llPTS = vecUnits[i].llDTS = static_cast<int64_t>(i) * 3600 + 90000;
    return vecUnits;
}

std::vector<ACCESS_UNIT> SplitAudio(const std::vector<BYTE> &vecStream, bool bAAC)
{
    std::vector<ACCESS_UNIT> vecUnits;
    size_t nPos = 0;
    while (nPos < vecStream.size()) {
        const size_t nLeft = vecStream.size() - nPos;
        AUDIO_FRAME_INFO frame;
        // Splitting stops at the first bytes that do not parse as a frame, or at a frame longer
        // than what remains. A truncated tail is dropped.
        if (!(bAAC ? ReadAdtsFrame : ReadMpegAudioFrame)(&vecStream[nPos], nLeft, &frame) || frame.nLength > nLeft)
            break;
        const size_t nLength = frame.nLength;
        ACCESS_UNIT unit;
        unit.vecData.assign(vecStream.begin() + nPos, vecStream.begin() + nPos + nLength);
        // AAC frames step 1920 ticks (1024 samples at 48 kHz) and MP3 frames step 2160 ticks (1152
        // samples). Both lines start at 90000, like the video.
        unit.llPTS = unit.llDTS = static_cast<int64_t>(vecUnits.size()) * (bAAC ? 1920 : 2160) + 90000;
        vecUnits.push_back(std::move(unit));
        nPos += nLength;
    }
    return vecUnits;
}

const std::vector<ACCESS_UNIT> &VideoUnits(CODEC_ID enuCodec)
{
    // Units are kept per codec for the process's life, and the returned reference points into this
    // map. An empty result from a failed generation is retried on the next call.
    static std::map<int, std::vector<ACCESS_UNIT>> s_mapUnits;
    std::vector<ACCESS_UNIT> &vecUnits = s_mapUnits[enuCodec];
    if (vecUnits.empty()) {
        // Two seconds at 25 frames per second gives some 50 frames. Key frames every 25 frames and
        // inserted delimiters let SplitVideo find the unit boundaries.
        const std::string strSource = "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p ";
        if (H265 == enuCodec)
            vecUnits = SplitVideo(Generated("video.h265", strSource +
                                                              "-c:v libx265 -preset ultrafast -b:v 1500k -x265-params "
                                                              "bframes=0:keyint=25:min-keyint=25:log-level=none "
                                                              "-bsf:v hevc_metadata=aud=insert -f hevc"),
                                  true);
        else
            vecUnits = SplitVideo(Generated("video.h264", strSource +
                                                              "-c:v libx264 -preset ultrafast -bf 0 -g 25 -b:v 1500k "
                                                              "-bsf:v h264_metadata=aud=insert -f h264"),
                                  false);
    }
    return vecUnits;
}

const std::vector<ACCESS_UNIT> &AudioUnits(bool bAAC)
{
    static std::map<bool, std::vector<ACCESS_UNIT>> s_mapUnits;
    std::vector<ACCESS_UNIT> &vecUnits = s_mapUnits[bAAC];
    if (vecUnits.empty()) {
        const std::string strSource = "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 ";
        if (bAAC)
            vecUnits = SplitAudio(Generated("audio.aac", strSource + "-c:a aac -b:a 128k -f adts"), true);
        else
            vecUnits = SplitAudio(Generated("audio.mp3", strSource + "-c:a libmp3lame -b:a 128k -id3v2_version 0 "
                                                                     "-write_xing 0 -f mp3"),
                                  false);
    }
    return vecUnits;
}

void FeedInTimeOrder(const std::vector<ACCESS_UNIT> &vecVideo, const std::vector<ACCESS_UNIT> &vecAudio,
                     const std::function<void(const ACCESS_UNIT &, bool bVideo)> &fnFeed)
{
    size_t v = 0, a = 0;
    while (v < vecVideo.size() || a < vecAudio.size()) {
        // Video goes first when its DTS is not after the audio's PTS, so ties favour video. Video
        // at 93600 against audio at 93840 sends the video. Once one list is used up, the other
        // drains.
        const bool bVideo = a >= vecAudio.size() || (v < vecVideo.size() && vecVideo[v].llDTS <= vecAudio[a].llPTS);
        fnFeed(bVideo ? vecVideo[v] : vecAudio[a], bVideo);
        (bVideo ? v : a)++;
    }
}

std::vector<BYTE> RingBytes(const CTSEncapsulator &encapsulator)
{
    const uint64_t ullWritten = encapsulator.GetWrittenPacketCount();
    std::vector<BYTE> vecBytes;
    // At most one ring's worth is copied, always from slot 0 upward.
    for (uint64_t i = 0; i < ullWritten && i < static_cast<uint64_t>(TS_RING_PACKETS); ++i) {
        const BYTE *p = encapsulator.GetRingPacket(static_cast<int>(i));
        vecBytes.insert(vecBytes.end(), p, p + TS_PACKET_SIZE);
    }
    return vecBytes;
}

std::unique_ptr<CTSEncapsulator> NewEncapsulator(CODEC_ID enuCodec)
{
    std::unique_ptr<CTSEncapsulator> pEncapsulator(new CTSEncapsulator);
    pEncapsulator->SetCodec(enuCodec);
    return pEncapsulator;
}

std::unique_ptr<CTSEncapsulator> StartLoopbackOutput(PROTOCOL_TYPE enuType, unsigned int nPort, PFN_CLOCK_US pfnClockUs)
{
    std::unique_ptr<CTSEncapsulator> pEncapsulator = NewEncapsulator(H264);
    pEncapsulator->SetClockSource(pfnClockUs);
    pEncapsulator->SetServerIP("127.0.0.1");
    pEncapsulator->SetServerPort(nPort);
    pEncapsulator->SetOutType(enuType);
    // On a failed Initialize the encapsulator is destroyed and the caller gets nullptr.
    if (0 != pEncapsulator->Initialize())
        return nullptr;
    return pEncapsulator;
}

std::string TestTempPath(const std::string &strName)
{
    const std::string strDir = std::string(KORVANE_BINARY_DIR) + "/test_media/ts/out";
    QDir().mkpath(QString::fromStdString(strDir));
    // The process id in the name keeps concurrent test processes from writing the same file.
    return strDir + "/" + std::to_string(getpid()) + "_" + strName;
}

bool WriteBytes(const std::string &strPath, const std::vector<BYTE> &vecBytes)
{
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(vecBytes.data()), static_cast<std::streamsize>(vecBytes.size()));
    return static_cast<bool>(file);
}

int RunCommand(const std::string &strCommand, std::string *pstrOutput)
{
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (nullptr == pPipe)
        return -1;
    char szBuffer[4096];
    size_t nRead;
    // Output is read to the end before pclose, so the child never blocks on a full pipe.
    while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0) {
        if (pstrOutput)
            pstrOutput->append(szBuffer, nRead);
    }
    int nStatus = pclose(pPipe);
    // The result is the command's exit status. It is -1 when the pipe cannot be opened or the
    // child did not exit normally.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

std::string ProbeCodecs(const std::string &strPath)
{
    std::string strOutput;
    RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + strPath + " 2>/dev/null",
               &strOutput);
    // ffprobe lists the streams of each program and then all streams again:
    // each name once, in order.
    std::string strCodecs;
    std::vector<std::string> vecSeen;
    size_t nStart = 0;
    while (nStart < strOutput.size()) {
        size_t nEnd = strOutput.find('\n', nStart);
        if (std::string::npos == nEnd)
            nEnd = strOutput.size();
        const std::string strName = strOutput.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strName.empty() || std::find(vecSeen.begin(), vecSeen.end(), strName) != vecSeen.end())
            continue;
        vecSeen.push_back(strName);
        strCodecs += (strCodecs.empty() ? "" : ",") + strName;
    }
    return strCodecs;
}

void TrimToWholeUnits(std::vector<BYTE> *pvecBytes)
{
    // The scan walks back to the last video or audio packet with the payload-unit-start bit set,
    // and cuts just before it. This drops a final unit that may be incomplete. Bytes past the last
    // whole packet go too. When no such packet exists, the buffer is left unchanged.
    for (size_t nPacket = pvecBytes->size() / TS_PACKET_SIZE; nPacket-- > 0;) {
        const BYTE *p = pvecBytes->data() + nPacket * TS_PACKET_SIZE;
        const int nPID = ((p[1] & 0x1F) << 8) | p[2];
        if ((p[1] & 0x40) && (TS_PID_VIDEO == nPID || TS_PID_AUDIO == nPID)) {
            pvecBytes->resize(nPacket * TS_PACKET_SIZE);
            return;
        }
    }
}

bool DecodesCleanly(const std::string &strPath, std::string *pstrErrors)
{
    std::string strOutput;
    int nStatus = RunCommand("ffmpeg -nostdin -v error -i " + strPath + " -f null - 2>&1", &strOutput);
    if (pstrErrors)
        *pstrErrors = strOutput;
    // Clean means exit status 0 and nothing printed at error level.
    return 0 == nStatus && strOutput.empty();
}

bool CheckStream(const std::vector<BYTE> &vecBytes, TS_CHECK_REPORT *pReport, std::string *pstrReport)
{
    bool bSound = CheckTransportStream(vecBytes.data(), vecBytes.size(), pReport);
    if (pstrReport)
        *pstrReport = FormatTSCheckReport(*pReport);
    return bSound;
}

CGlobalSettingsScope::CGlobalSettingsScope(bool bAAC)
{
    m_strOldDir = QDir::currentPath();
    // The settings store is created only after the working directory moves, so its files land in
    // the temporary directory rather than the real one.
    QDir::setCurrent(m_tempDir.path());
    QDir().mkpath("config");
    m_pGlobalStore = CParseGlobalSettingConfig::NewInstance();
    // If no store is created, nothing is saved. The destructor then skips DestoryInstance and only
    // restores the directory.
    if (nullptr == m_pGlobalStore)
        return;
    GLOBAL_SETTING_INFO globalSettingInfo;
    m_pGlobalStore->GetGlobalSettingInfo(&globalSettingInfo);
    globalSettingInfo.bAAC = bAAC;
    m_pGlobalStore->SaveGlobalSettingInfo(globalSettingInfo);
}

CGlobalSettingsScope::~CGlobalSettingsScope()
{
    if (nullptr != m_pGlobalStore)
        CParseGlobalSettingConfig::DestoryInstance();
    QDir::setCurrent(m_strOldDir);
}

int OpenUdpReceiver(unsigned int *pnPort)
{
    int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A 16 MiB receive buffer lets bursts of datagrams wait while the test is busy elsewhere.
    int nBuffer = 16 * 1024 * 1024;
    setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
    // Binding to port 0 lets the system choose a free port, which getsockname then reports through
    // pnPort.
    if (0 != bind(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address))) {
        close(nSocket);
        return -1;
    }
    socklen_t nLength = sizeof(address);
    getsockname(nSocket, reinterpret_cast<sockaddr *>(&address), &nLength);
    *pnPort = ntohs(address.sin_port);
    return nSocket;
}

int ConnectLoopback(unsigned int nPort)
{
    int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    if (0 != connect(nSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address))) {
        close(nSocket);
        return -1;
    }
    return nSocket;
}

std::vector<BYTE> ReceiveFor(int nSocket, size_t nBytes, int nTimeoutMs, bool *pbClosed)
{
    std::vector<BYTE> vecBytes;
    if (pbClosed)
        *pbClosed = false;
    // One deadline covers the whole call. Each poll waits only for the time left, and a poll
    // timeout loops back to recheck the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (vecBytes.size() < nBytes) {
        const int nLeftMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (nLeftMs <= 0)
            break;
        pollfd pfd = {nSocket, POLLIN, 0};
        if (poll(&pfd, 1, nLeftMs) <= 0)
            continue;
        BYTE abyBuffer[65536];
        size_t nWant = std::min(sizeof(abyBuffer), nBytes - vecBytes.size());
        ssize_t nReceived = recv(nSocket, abyBuffer, nWant, 0);
        // A receive of 0 (the peer closed) or an error ends the read, and both are reported as
        // closed.
        if (nReceived <= 0) {
            if (pbClosed)
                *pbClosed = true;
            break;
        }
        vecBytes.insert(vecBytes.end(), abyBuffer, abyBuffer + nReceived);
    }
    return vecBytes;
}

std::vector<BYTE> RingWithTables(const CTSEncapsulator &encapsulator)
{
    // The H.264/AAC PMT is prepended whatever codec the encapsulator uses.
    std::vector<BYTE> vecStream(PAT_TABLE, PAT_TABLE + TS_PACKET_SIZE);
    vecStream.insert(vecStream.end(), PMT_H264_TABLE_AAC, PMT_H264_TABLE_AAC + TS_PACKET_SIZE);
    const std::vector<BYTE> vecRing = RingBytes(encapsulator);
    vecStream.insert(vecStream.end(), vecRing.begin(), vecRing.end());
    return vecStream;
}

int64_t g_llTestClockUs = 0;

int64_t TestClockUs()
{
    return g_llTestClockUs;
}

std::vector<BYTE> Payload(int nLength, BYTE bySeed)
{
    std::vector<BYTE> vec(static_cast<size_t>(nLength));
    for (int i = 0; i < nLength; ++i)
        vec[static_cast<size_t>(i)] = static_cast<BYTE>(bySeed + i * 7);
    return vec;
}

int64_t DecodeStamp(const BYTE *p)
{
    // The five bytes hold a 33-bit stamp split into groups of 3, 15 and 15 bits, each followed by
    // a marker bit. The shifts drop the markers and join the groups.
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] >> 1) << 15) | (p[3] << 7) | (p[4] >> 1);
}

int PacketPID(const BYTE *p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

bool HasVideoPCR(const BYTE *p)
{
    // A PCR needs an adaptation field (bit 0x20 of byte 3), a field length of at least 7 and the
    // PCR flag in the field's first byte.
    return TS_PID_VIDEO == PacketPID(p) && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10);
}

std::vector<BYTE> NonNullPackets(const BYTE *pbyDatagram, size_t nSize, size_t nHeader)
{
    const int NULL_PID = 0x1FFF;
    std::vector<BYTE> vecPackets;
    // Packets start after nHeader bytes, which is 12 for an RTP header. Null packets are dropped,
    // and a partial packet at the end is ignored.
    for (size_t n = nHeader; n + TS_PACKET_SIZE <= nSize; n += TS_PACKET_SIZE) {
        if (NULL_PID != PacketPID(pbyDatagram + n))
            vecPackets.insert(vecPackets.end(), pbyDatagram + n, pbyDatagram + n + TS_PACKET_SIZE);
    }
    return vecPackets;
}
