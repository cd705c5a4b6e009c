/*
 * Provides the receiving side of each timing run. One class per kind of output fills in channel or
 * global settings so the program sends to it, starts whatever must listen, and in Finish gathers
 * what arrived and writes the checked stream and its timing into a TIMING_RESULT.
 * CreateTimingOutput chooses the class from the run's output kind and opens datagram receivers and
 * nginx at once, because their ports go into the settings; it returns null when that fails. The
 * mixed output combines the multiplex with one datagram or HTTP output per channel and hands their
 * results back as separate parts.
 */
#include "timing_outputs.h"

#include "bench_channels.h"
#include "bench_station.h"
#include "nginx_server.h"
#include "ts_capture.h"

#include "app/global.h"
#include "capture/ts_capture_device.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "platform/card/sim_card_clock.h"
#include "stream/driver/one_channel_process.h"
#include "stream/mux/send_ts.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/ts/http_server.h"
#include "stream/ts/ts_clock.h"
#include "stream/ts/ts_test_support.h"
#include "tools/flvread/flv_reader.h"

#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// A channel's HTTP name.
std::string HttpName(int nChannelNum)
{
    // Gives ch1 for channel 1, the same form CMuxOutput writes for its channels.
    return "ch" + std::to_string(nChannelNum);
}
// How long the HTTP client waits for data before checking again whether to stop.
const int RECEIVE_SLICE_MS = 200;
// The FPGA version from which the multiplex writes the PCRs itself.
const uint32_t FPGA_OWN_PCR = 7;

void CheckStream(const std::vector<BYTE> &vecStream, double dRateBps, TIMING_RESULT *pResult)
{
    pResult->nBytes = vecStream.size();
    pResult->dRateBps = dRateBps;
    TS_CHECK_OPTIONS options;
    options.dRateBps = dRateBps;
    CheckTransportStream(vecStream.data(), vecStream.size(), &pResult->report, options);
}

// A piece of the stream as it came in: the stream's length once it was
// there, and when.
typedef struct tagArrival {
    // Cumulative, so a list of arrivals is sorted by this field, as the lower_bound search needs.
    size_t nEndByte;
    int64_t llUs;
} ARRIVAL;

// When the packet that ended the largest PCR interval of any program came in.
int64_t ArrivalOfLargestPCRGap(const TS_CHECK_REPORT &report, const std::vector<ARRIVAL> &vecArrivals)
{
    const TS_PROGRAM_TIMING *pWorst = nullptr;
    for (const auto &entry : report.mapPrograms) {
        // On a tie, the first program in the map is kept.
        if (nullptr == pWorst || entry.second.llMaxPCRGapTicks > pWorst->llMaxPCRGapTicks)
            pWorst = &entry.second;
    }
    // Returns 0 when there is no program or no recorded gap position.
    if (nullptr == pWorst || 0 == pWorst->nMaxPCRGapAt)
        return 0;
    // The byte just past the packet that ended the gap; packet 9, for example, ends at byte 1880.
    const size_t nEndByte = (pWorst->nMaxPCRGapPacket + 1) * TS_PACKET_SIZE;
    // Finds the first arrival whose stream length reaches that byte, which is the piece that
    // completed the packet. With arrivals ending at 1316 and 2632, byte 1880 takes the second's
    // time; the result is 0 when the stream never got that long.
    const auto it = std::lower_bound(vecArrivals.begin(), vecArrivals.end(), nEndByte,
                                     [](const ARRIVAL &arrival, size_t nByte) { return arrival.nEndByte < nByte; });
    return it == vecArrivals.end() ? 0 : it->llUs;
}

// UDP or RTP datagrams to a receiver on 127.0.0.1.
class CDatagramOutput : public CTimingOutput
{
public:
    explicit CDatagramOutput(bool bRtp, int nChannelNum = 1) : m_bRtp(bRtp), m_nChannelNum(nChannelNum) {}

    void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) override
    {
        // Other channels' settings are left alone, so several of these outputs can share one
        // settings pass.
        if (m_nChannelNum != nChannelNum)
            return;
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = !m_bRtp;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = m_Capture.GetPort();
    }

    // The receiver exists before the settings are written: its port goes in.
    bool Open() { return m_Capture.Start(); }

    bool Start(CBenchStation &, std::string *) override { return true; }

    void Finish(CBenchStation &, TIMING_RESULT *pResult) override
    {
        // The capture stops before its datagrams are taken, so none arrive while they are read.
        m_Capture.Stop();
        const std::vector<TIMED_DATAGRAM> vecDatagrams = m_Capture.Get();
        // RTP datagrams lose their header before checking; UDP datagrams carry bare transport
        // stream.
        const size_t nHeaderBytes = m_bRtp ? TS_RTP_HEADER_SIZE : 0;
        CheckStream(JoinPayloads(vecDatagrams, nHeaderBytes), 0, pResult);
        std::vector<ARRIVAL> vecArrivals;
        size_t nBytes = 0;
        for (const TIMED_DATAGRAM &datagram : vecDatagrams) {
            // Arrival lengths count payload only, to match the byte offsets of the joined stream.
            // A datagram no longer than the header adds nothing but still records a time.
            nBytes += datagram.vecData.size() > nHeaderBytes ? datagram.vecData.size() - nHeaderBytes : 0;
            vecArrivals.push_back({nBytes, static_cast<int64_t>(datagram.llWallUs)});
        }
        pResult->llPCRGapEndUs = ArrivalOfLargestPCRGap(pResult->report, vecArrivals);
        // A time span needs at least two datagrams.
        if (m_bRtp && vecDatagrams.size() > 1)
            pResult->dRtpClockHz = RtpClockHz(vecDatagrams.front(), vecDatagrams.back());
        std::vector<ARRIVED_DATAGRAM> vecArrived;
        for (const TIMED_DATAGRAM &datagram : vecDatagrams)
            vecArrived.push_back({static_cast<int64_t>(datagram.llWallUs), datagram.vecData.data(), datagram.vecData.size()});
        pResult->datagrams = AnalyseDatagramTiming(vecArrived, nHeaderBytes, TS_PID_VIDEO);
    }

private:
    static uint32_t RtpTime(const TIMED_DATAGRAM &datagram)
    {
        const std::vector<BYTE> &v = datagram.vecData;
        // Datagrams shorter than 8 bytes count as time stamp 0.
        return v.size() < 8 ? 0 : ReadRtpTimeStamp(v.data());
    }

    // Time stamp ticks per second of arrival between two datagrams.
    static double RtpClockHz(const TIMED_DATAGRAM &first, const TIMED_DATAGRAM &last)
    {
        const double dSeconds = static_cast<double>(last.llWallUs - first.llWallUs) / 1e6;
        // The unsigned 32-bit subtraction gives the forward difference even across a time stamp
        // wrap. For example, 90000 ticks over 1.0 s give 90000 Hz, while a span of zero seconds
        // gives 0.
        return dSeconds > 0 ? static_cast<double>(RtpTime(last) - RtpTime(first)) / dSeconds : 0;
    }

    bool m_bRtp;
    int m_nChannelNum;
    CDatagramCapture m_Capture;
};

// The program's HTTP server with one client reading from the start.
class CHttpOutput : public CTimingOutput
{
public:
    explicit CHttpOutput(int nChannelNum = 1) : m_nChannelNum(nChannelNum) {}
    ~CHttpOutput() override { StopClient(); }

    void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) override
    {
        if (m_nChannelNum != nChannelNum)
            return;
        info.bHttpEnable = true;
        info.strUrlChannelName = QString::fromStdString(HttpName(m_nChannelNum));
    }

    bool Start(CBenchStation &, std::string *) override { return true; }

    bool Attach(CBenchChannels &channels, std::string *pstrError) override
    {
        m_Server.SetListenAddress("127.0.0.1");
        // The server is given port 0, and the port actually bound is read back for the client.
        m_Server.SetServerPort(0);
        const int nIndex = m_nChannelNum - 1;
        m_Server.SetUrlChannelName(QString::fromStdString(HttpName(m_nChannelNum)), nIndex);
        m_Server.SetTSEncapsulator(channels.GetDriver(nIndex)->GetTSEncapsulatorForHttp(), nIndex);
        if (0 != m_Server.Initialize()) {
            *pstrError = "the HTTP server does not start";
            return false;
        }
        m_nSocket = ConnectLoopback(m_Server.GetBoundPort());
        const std::string strRequest = "GET /" + HttpName(m_nChannelNum) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE.
        if (m_nSocket < 0 ||
            send(m_nSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strRequest.size())) {
            *pstrError = "the HTTP client does not connect";
            return false;
        }
        // Only this thread writes m_vecReceived and m_vecArrivals until StopClient joins it;
        // Finish reads them only after that.
        m_Client = std::thread([this] {
            BYTE abyBuffer[65536];
            while (!m_bStop.load()) {
                pollfd pfd = {m_nSocket, POLLIN, 0};
                // The timeout lets the loop see m_bStop within RECEIVE_SLICE_MS even when nothing
                // arrives.
                if (poll(&pfd, 1, RECEIVE_SLICE_MS) <= 0)
                    continue;
                const ssize_t nRead = recv(m_nSocket, abyBuffer, sizeof(abyBuffer), 0);
                // End of stream or an error ends the client.
                if (nRead <= 0)
                    break;
                m_vecReceived.insert(m_vecReceived.end(), abyBuffer, abyBuffer + nRead);
                // These lengths include the reply's header; Finish shifts them.
                m_vecArrivals.push_back({m_vecReceived.size(), MonotonicUs()});
            }
        });
        return true;
    }

    void Finish(CBenchStation &, TIMING_RESULT *pResult) override
    {
        m_Server.Close();
        StopClient();
        // The stream follows the reply's header.
        const char szEnd[] = "\r\n\r\n";
        const auto it = std::search(m_vecReceived.begin(), m_vecReceived.end(), szEnd, szEnd + 4);
        // Without a header end, the stream is empty.
        const auto start = it == m_vecReceived.end() ? it : it + 4;
        std::vector<BYTE> vecStream(start, m_vecReceived.end());
        // Drops a trailing partial packet, so 1000 bytes keep 940, which is five packets.
        vecStream.resize(vecStream.size() / TS_PACKET_SIZE * TS_PACKET_SIZE);
        CheckStream(vecStream, 0, pResult);
        // The arrivals counted from the stream's start.
        const size_t nHeaderBytes = static_cast<size_t>(start - m_vecReceived.begin());
        std::vector<ARRIVAL> vecArrivals;
        for (const ARRIVAL &arrival : m_vecArrivals) {
            // Arrivals that ended within the header are dropped, and the rest are shifted. With a
            // 100-byte header, an arrival at 1416 becomes 1316.
            if (arrival.nEndByte > nHeaderBytes)
                vecArrivals.push_back({arrival.nEndByte - nHeaderBytes, arrival.llUs});
        }
        pResult->llPCRGapEndUs = ArrivalOfLargestPCRGap(pResult->report, vecArrivals);
    }

private:
    void StopClient()
    {
        // Runs from both Finish and the destructor; the socket is closed once and then set to -1.
        m_bStop = true;
        if (m_Client.joinable())
            m_Client.join();
        if (m_nSocket >= 0)
            close(m_nSocket);
        m_nSocket = -1;
    }

    int m_nChannelNum;
    CHttpServer m_Server;
    int m_nSocket = -1;
    std::thread m_Client;
    std::atomic<bool> m_bStop{false};
    std::vector<BYTE> m_vecReceived;
    std::vector<ARRIVAL> m_vecArrivals;
};

// Eight channels in the card multiplex on the simulated card's ASI output,
// everything the card plays written to a file.
class CMuxOutput : public CTimingOutput
{
public:
    explicit CMuxOutput(const TIMING_RUN &run) : m_Run(run) {}

    ~CMuxOutput() override { Release(); }

    int GetChannelCount() const override { return VIDEO_DEVICE_NUM; }

    void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) override
    {
        // Every channel serves HTTP, under the name HttpName would give it.
        info.bHttpEnable = true;
        info.strUrlChannelName = QString("ch%1").arg(nChannelNum);
    }

    void SetGlobal(GLOBAL_SETTING_INFO &info) override
    {
        info.bTSOutputEnable = true;
        info.enuQAMType = m_Run.enuQAMType;
        info.strQAMUserSetttingValue = m_Run.pszUserRate;
        info.bPCRShare = false;
    }

    bool Start(CBenchStation &station, std::string *pstrError) override
    {
        // These globals are set before the device starts and are undone in Release.
        g_bIsSupportTSOutput = true;
        g_nFPGAVersion = FPGA_OWN_PCR;
        // A failure of the temporary directory, the device or its capture stops the run.
        if (!m_DumpDir.isValid() || !m_TSDevice.InitDevice(CARD_TS_NODE) || !m_TSDevice.StartCapture()) {
            *pstrError = "the card's ASI output does not start";
            return false;
        }
        g_pTSCaptureDevice = &m_TSDevice;
        m_strDump = (m_DumpDir.path() + "/played.ts").toStdString();
        m_pCard = station.GetCard();
        m_pCard->SetTSDumpFile(m_strDump.c_str());
        // As the main window does: the sender starts with the encoding, the
        // channels one after another behind it.
        m_pSendTS.reset(new CSendTS());
        if (!m_pSendTS->StartSendTSThread()) {
            *pstrError = "the multiplex sender does not start";
            return false;
        }
        return true;
    }

    void Finish(CBenchStation &, TIMING_RESULT *pResult) override
    {
        GLOBAL_SETTING_INFO info;
        // The output rate is read before Release, and is 0 when the global settings cannot be
        // copied.
        const double dRateMbps = GetGlobalSettingCopy(&info) ? GetTSOutputRateMbps(info) : 0;
        // The sender is destroyed and the card's dump file unset before the file is read.
        Release();
        std::ifstream file(m_strDump, std::ios::binary);
        const std::vector<BYTE> vecPlayed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The sender's packets at the ring's rate: the programs carry their
        // own clocks here, the card's packets in its share are left out.
        CheckStream(RemoveCardClockPackets(vecPlayed.data(), vecPlayed.size()), GetTSPlayRateBps(dRateMbps), pResult);
    }

private:
    void Release()
    {
        // Each step checks its own state, so Release can run from Finish and again from the
        // destructor.
        if (m_pSendTS)
            m_pSendTS->DestorySendTSThread();
        m_pSendTS.reset();
        if (m_pCard)
            m_pCard->SetTSDumpFile(nullptr);
        m_pCard = nullptr;
        // The global is cleared only if it still names this device.
        if (g_pTSCaptureDevice == &m_TSDevice)
            g_pTSCaptureDevice = nullptr;
        g_bIsSupportTSOutput = false;
    }

    TIMING_RUN m_Run;
    QTemporaryDir m_DumpDir;
    std::string m_strDump;
    CTSCaptureDevice m_TSDevice;
    std::unique_ptr<CSendTS> m_pSendTS;
    CSimCard *m_pCard = nullptr;
};

// RTMP to a local nginx that records the stream.
class CRtmpOutput : public CTimingOutput
{
public:
    // m_ServerDir is declared before m_Server, so its path exists when nginx's directory is formed
    // from it.
    CRtmpOutput() : m_Server(m_ServerDir.path() + "/nginx") {}

    void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) override
    {
        // Only channel 1 sends RTMP.
        if (1 != nChannelNum)
            return;
        info.bRtmpEnable1 = true;
        info.strRtmpAddr1 = QString("127.0.0.1:%1/live/ch1").arg(m_Server.GetPort());
    }

    // nginx runs before the settings are written: its port goes in.
    bool Open() { return m_ServerDir.isValid() && m_Server.Start(); }

    bool Start(CBenchStation &, std::string *) override { return true; }

    void Finish(CBenchStation &, TIMING_RESULT *pResult) override
    {
        m_Server.Stop();
        const QStringList listFiles = m_Server.GetRecordings();
        CFlvReader reader;
        // Exactly one recording must exist.
        if (1 != listFiles.size() || !reader.ReadFile(listFiles.front().toStdString())) {
            pResult->strError = "no readable recording";
            return;
        }
        pResult->flv = ReadFlvTiming(reader);
    }

private:
    static FLV_TIMING ReadFlvTiming(const CFlvReader &reader)
    {
        FLV_TIMING timing;
        int64_t llFirstVideo = -1;
        int64_t llFirstAudio = -1;
        for (const FLV_TAG &tag : reader.GetTags()) {
            FLV_VIDEO_INFO video;
            FLV_AUDIO_INFO audio;
            FLV_META_DATA meta;
            // Metadata counts as a header; a video or audio tag then decides for itself.
            bool bHeader = CFlvReader::ParseMetaData(tag, &meta);
            if (CFlvReader::ParseVideo(tag, &video)) {
                // Packet type 0 is a sequence header and 1 a coded picture; other video types are
                // neither counted nor taken as headers.
                bHeader = 0 == video.nPacketType;
                if (1 == video.nPacketType) {
                    ++timing.nVideoTags;
                    timing.nMaxCTOffsetMs = std::max(timing.nMaxCTOffsetMs, video.nCTOffset);
                    // Its picture shows at the decoding time plus the offset.
                    llFirstVideo = llFirstVideo < 0 ? tag.dwTimeStamp + video.nCTOffset : llFirstVideo;
                }
            } else if (CFlvReader::ParseAudio(tag, &audio)) {
                bHeader = 0 == audio.nPacketType;
                if (0 != audio.nPacketType) {
                    ++timing.nAudioTags;
                    llFirstAudio = llFirstAudio < 0 ? tag.dwTimeStamp : llFirstAudio;
                }
            }
            // llHeaderTimeMs ends as the latest time stamp of any header tag.
            if (bHeader)
                timing.llHeaderTimeMs = std::max<int64_t>(timing.llHeaderTimeMs, tag.dwTimeStamp);
        }
        // Audio start is measured from the first picture's display time. For example, video at 40
        // ms with offset 80 shows at 120, so audio first at 100 gives -20. With no audio or no
        // video, the -1 start enters the difference.
        timing.llAudioStartMs = llFirstAudio - llFirstVideo;
        return timing;
    }

    QTemporaryDir m_ServerDir;
    CNginxServer m_Server;
};

// Eight channels, odd ones H.264 and even ones H.265, all in the card
// multiplex and each with one more output of its own: UDP on 1, 4 and 7, RTP
// on 2, 5 and 8, HTTP on 3 and 6.
class CMixedOutput : public CTimingOutput
{
public:
    explicit CMixedOutput(const TIMING_RUN &run) : m_Mux(run)
    {
        for (int nChannelNum = 1; nChannelNum <= VIDEO_DEVICE_NUM; ++nChannelNum) {
            // Channel 4 gives kind 0, UDP; channel 5 gives kind 1, RTP, and the name ch5_rtp_h264;
            // channel 6 gives kind 2, HTTP.
            const int nKind = (nChannelNum - 1) % 3;
            PART part;
            part.strName = "ch" + std::to_string(nChannelNum) + (0 == nKind ? "_udp" : 1 == nKind ? "_rtp" : "_http") +
                           (0 == nChannelNum % 2 ? "_h265" : "_h264");
            if (2 == nKind) {
                part.enuOutput = TIMING_HTTP;
                part.pOutput.reset(new CHttpOutput(nChannelNum));
            } else {
                part.enuOutput = 0 == nKind ? TIMING_UDP : TIMING_RTP;
                std::unique_ptr<CDatagramOutput> pDatagrams(new CDatagramOutput(1 == nKind, nChannelNum));
                // Open runs first, so every receiver is tried even after one has failed; any
                // failure leaves m_bOpen false.
                m_bOpen = pDatagrams->Open() && m_bOpen;
                part.pOutput = std::move(pDatagrams);
            }
            m_vecParts.push_back(std::move(part));
        }
    }

    bool IsOpen() const { return m_bOpen; }

    int GetChannelCount() const override { return VIDEO_DEVICE_NUM; }

    void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) override
    {
        m_Mux.SetOutputs(nChannelNum, info);
        // The multiplex turns HTTP on for every channel; it is switched off again here so that the
        // HTTP parts turn it back on only for their own channel.
        info.bHttpEnable = false;
        info.enuCodec = 0 == nChannelNum % 2 ? H265 : H264;
        for (PART &part : m_vecParts)
            part.pOutput->SetOutputs(nChannelNum, info);
    }

    void SetGlobal(GLOBAL_SETTING_INFO &info) override { m_Mux.SetGlobal(info); }

    bool Start(CBenchStation &station, std::string *pstrError) override
    {
        for (PART &part : m_vecParts) {
            // Stops at the first part that fails, leaving its message in pstrError; the multiplex
            // starts last.
            if (!part.pOutput->Start(station, pstrError))
                return false;
        }
        return m_Mux.Start(station, pstrError);
    }

    bool Attach(CBenchChannels &channels, std::string *pstrError) override
    {
        for (PART &part : m_vecParts) {
            if (!part.pOutput->Attach(channels, pstrError))
                return false;
        }
        return m_Mux.Attach(channels, pstrError);
    }

    void Finish(CBenchStation &station, TIMING_RESULT *pResult) override
    {
        // The multiplex's figures go into pResult, and each part's figures into its own
        // TIMING_PART.
        m_Mux.Finish(station, pResult);
        for (PART &part : m_vecParts) {
            TIMING_PART finished;
            finished.strName = part.strName;
            finished.enuOutput = part.enuOutput;
            part.pOutput->Finish(station, &finished.result);
            m_vecFinished.push_back(std::move(finished));
        }
    }

    std::vector<TIMING_PART> TakeParts() override { return std::move(m_vecFinished); }

private:
    typedef struct tagPart {
        std::string strName;
        TIMING_OUTPUT enuOutput = TIMING_UDP;
        std::unique_ptr<CTimingOutput> pOutput;
    } PART;

    CMuxOutput m_Mux;
    std::vector<PART> m_vecParts;
    std::vector<TIMING_PART> m_vecFinished;
    bool m_bOpen = true;
};

} // namespace

std::unique_ptr<CTimingOutput> CreateTimingOutput(const TIMING_RUN &run)
{
    switch (run.enuOutput) {
    case TIMING_UDP:
    case TIMING_RTP: {
        std::unique_ptr<CDatagramOutput> pOutput(new CDatagramOutput(TIMING_RTP == run.enuOutput));
        // Returns null when the receiver cannot open.
        return pOutput->Open() ? std::move(pOutput) : nullptr;
    }
    case TIMING_HTTP:
        return std::unique_ptr<CTimingOutput>(new CHttpOutput());
    case TIMING_MUX:
        return std::unique_ptr<CTimingOutput>(new CMuxOutput(run));
    case TIMING_RTMP: {
        std::unique_ptr<CRtmpOutput> pOutput(new CRtmpOutput());
        return pOutput->Open() ? std::move(pOutput) : nullptr;
    }
    case TIMING_MIXED: {
        std::unique_ptr<CMixedOutput> pOutput(new CMixedOutput(run));
        return pOutput->IsOpen() ? std::move(pOutput) : nullptr;
    }
    }
    // Reached only with an output kind that no case handles.
    return nullptr;
}
