// The built-in HTTP server with real packetisers over 127.0.0.1: replies,
// the client limit, channel restarts, malformed requests, names sent with
// their characters percent-encoded, and stalled clients.
#include "stream/ts/http_server.h"
#include "stream/ts/ts_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

const int NEWS_CHANNEL = 2;
const int SPORT_CHANNEL = 0;
const int REQUEST_TIMEOUT_MS = 400;

// Packetises the test streams over and over into the given packetisers,
// about five times faster than real time.
class CLiveFeeder
{
public:
    explicit CLiveFeeder(std::vector<CTSEncapsulator *> vecTargets, int nFrameSleepMs = 8)
        : m_vecTargets(std::move(vecTargets)), m_nFrameSleepMs(nFrameSleepMs)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CLiveFeeder()
    {
        m_bStop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        const std::vector<ACCESS_UNIT> &vecVideo = VideoUnits(H264);
        const std::vector<ACCESS_UNIT> &vecAudio = AudioUnits(true);
        const int64_t llLapTicks = std::max(vecVideo.back().llPTS + 3600, vecAudio.back().llPTS + 2160) - 90000;
        for (int64_t llLap = 0; !m_bStop; ++llLap) {
            FeedInTimeOrder(vecVideo, vecAudio, [&](const ACCESS_UNIT &unit, bool bVideo) {
                if (m_bStop)
                    return;
                const int64_t llShift = llLap * llLapTicks;
                for (CTSEncapsulator *pEnc : m_vecTargets)
                    pEnc->PacketiseUnit(bVideo ? VIDEO_TAG : AUDIO_TAG, unit.vecData.data(),
                                        static_cast<int>(unit.vecData.size()), unit.llPTS + llShift,
                                        unit.llDTS + llShift, unit.bKeyFrame);
                if (bVideo)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_nFrameSleepMs));
            });
        }
    }

    std::vector<CTSEncapsulator *> m_vecTargets;
    int m_nFrameSleepMs;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class HttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (CTSEncapsulator *pEnc : {m_pNews.get(), m_pSport.get()}) {
            pEnc->SetOutType(HTTP);
            ASSERT_EQ(0, pEnc->Initialize());
        }
        m_server.SetListenAddress("127.0.0.1");
        m_server.SetServerPort(0);
        m_server.SetRequestTimeoutMs(REQUEST_TIMEOUT_MS);
        ASSERT_TRUE(m_server.SetUrlChannelName("news", NEWS_CHANNEL));
        ASSERT_TRUE(m_server.SetUrlChannelName(QString::fromLatin1(m_strSportName.c_str()), SPORT_CHANNEL));
        ASSERT_FALSE(m_server.SetUrlChannelName("x", 8));
        m_server.SetTSEncapsulator(m_pNews.get(), NEWS_CHANNEL);
        m_server.SetTSEncapsulator(m_pSport.get(), SPORT_CHANNEL);
        ASSERT_EQ(0, m_server.Initialize());
        m_nPort = m_server.GetBoundPort();
        ASSERT_NE(0u, m_nPort);
    }

    void TearDown() override
    {
        // Packetisers first: they hand their clients back to the server.
        m_pFeeder.reset();
        m_pNews->Close();
        m_pSport->Close();
        EXPECT_EQ(0, m_server.GetValidClientCount());
        m_server.Close();
    }

    // Connects and sends the text; the socket.
    int Request(const std::string &strRequest)
    {
        int nSocket = ConnectLoopback(m_nPort);
        EXPECT_GE(nSocket, 0);
        if (!strRequest.empty()) {
            EXPECT_EQ(static_cast<ssize_t>(strRequest.size()),
                      send(nSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL));
        }
        return nSocket;
    }

    // A valid request answered with the 200 reply and the tables.
    int Served(const std::string &strName)
    {
        int nSocket = Request("GET /" + strName + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const size_t nReply = sizeof(CHttpServer::HTTP_REPLY_OK) - 1;
        std::vector<BYTE> vecHead = ReceiveFor(nSocket, nReply + 2 * TS_PACKET_SIZE, 2000);
        EXPECT_EQ(nReply + 2 * TS_PACKET_SIZE, vecHead.size()) << strName;
        EXPECT_EQ(std::string(CHttpServer::HTTP_REPLY_OK), std::string(vecHead.begin(), vecHead.begin() + std::min(nReply, vecHead.size())));
        // The PAT and the PMT begin the client's stream, each announcing its
        // counter with the discontinuity indicator (a client that followed
        // the program before it restarted counts no continuity error).
        for (size_t n = 0; n < 2 && vecHead.size() == nReply + 2 * TS_PACKET_SIZE; ++n) {
            const BYTE *p = &vecHead[nReply + n * TS_PACKET_SIZE];
            EXPECT_EQ(0 == n ? TS_PID_PAT : TS_PID_PMT, PacketPID(p)) << strName;
            EXPECT_EQ(0x30, p[3] & 0x30) << strName;
            EXPECT_EQ(1, p[4]) << strName;
            EXPECT_EQ(0x80, p[5]) << strName;
        }
        return nSocket;
    }

    bool WaitForClientCount(int nCount, int nTimeoutMs)
    {
        for (int i = 0; i < nTimeoutMs / 5; ++i) {
            if (m_server.GetValidClientCount() == nCount)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_server.GetValidClientCount() == nCount;
    }

    // Fetches the path with curl for about two seconds into the file; curl's
    // exit status, and in *pstrStatus the reply's status code ("000" for
    // none).
    int Curl(const std::string &strPath, const std::string &strFile, std::string *pstrStatus)
    {
        return RunCommand("curl -s --max-time 2 -o " + strFile + " -w '%{http_code}' \"http://127.0.0.1:" +
                              std::to_string(m_nPort) + strPath + "\"",
                          pstrStatus);
    }

    std::string m_strSportName = "sport";
    std::unique_ptr<CTSEncapsulator> m_pNews = NewEncapsulator(H264);
    std::unique_ptr<CTSEncapsulator> m_pSport = NewEncapsulator(H264);
    CHttpServer m_server;
    unsigned int m_nPort = 0;
    std::unique_ptr<CLiveFeeder> m_pFeeder;
};

void CloseSocket(int nSocket)
{
    close(nSocket);
}

// The whole units of a stream curl wrote to the file, checked.
void ReadCheckedStream(const std::string &strFile, std::vector<BYTE> *pvecStream, TS_CHECK_REPORT *pReport)
{
    std::ifstream file(strFile, std::ios::binary);
    pvecStream->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    TrimToWholeUnits(pvecStream);
    ASSERT_GT(pvecStream->size(), 100u * TS_PACKET_SIZE);
    std::string strReport;
    EXPECT_TRUE(CheckStream(*pvecStream, pReport, &strReport)) << strReport;
}

} // namespace

TEST_F(HttpServerTest, ReplyTablesThenStreamFromTheNewestKeyFrame)
{
    EXPECT_EQ(156u, sizeof(CHttpServer::HTTP_REPLY_OK) - 1);
    // A valid status line: "403", not "403.9".
    EXPECT_EQ(122u, sizeof(CHttpServer::HTTP_REPLY_FORBIDDEN) - 1);
    EXPECT_EQ(0, strncmp(CHttpServer::HTTP_REPLY_FORBIDDEN, "HTTP/1.1 403 ", 13));
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get(), m_pSport.get()}));
    for (int i = 0; i < 2000 && m_pNews->GetTSEncapsuCount() < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int nSocket = Served("news");
    std::vector<BYTE> vecFirst = ReceiveFor(nSocket, TS_PACKET_SIZE, 2000);
    ASSERT_EQ(static_cast<size_t>(TS_PACKET_SIZE), vecFirst.size());
    EXPECT_EQ(0x41, vecFirst[1]); // unit start on the video PID
    EXPECT_EQ(0x00, vecFirst[2]);
    // Random access and PCR: a key frame (the program's first also
    // announces its counter).
    EXPECT_EQ(0x50, vecFirst[5] & 0x7F);
    CloseSocket(nSocket);

    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(SIG_IGN, action.sa_handler);

    // curl takes the stream until its time runs out; it decodes cleanly.
    const std::string strPath = TestTempPath("http.ts");
    std::string strOutput;
    const int nStatus = RunCommand("curl -s -S --max-time 2 -o " + strPath + " http://127.0.0.1:" +
                                       std::to_string(m_nPort) + "/sport 2>&1",
                                   &strOutput);
    EXPECT_EQ(28, nStatus) << strOutput; // ended by --max-time, not by the server
    std::vector<BYTE> vecStream;
    TS_CHECK_REPORT report;
    ASSERT_NO_FATAL_FAILURE(ReadCheckedStream(strPath, &vecStream, &report));
    EXPECT_LE(report.llMaxPCRGapTicks, 9000);
    ASSERT_TRUE(WriteBytes(strPath, vecStream));
    std::string strErrors;
    EXPECT_TRUE(DecodesCleanly(strPath, &strErrors)) << strErrors;
    EXPECT_EQ("h264,aac", ProbeCodecs(strPath));
    unlink(strPath.c_str());
}

TEST_F(HttpServerTest, FortyClientsThenForbiddenUntilOneLeaves)
{
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get(), m_pSport.get()}));
    std::vector<int> vecClients;
    for (int i = 0; i < HTTP_CLIENT_MAX; ++i)
        vecClients.push_back(Served(i % 2 ? "news" : "sport"));
    ASSERT_TRUE(WaitForClientCount(HTTP_CLIENT_MAX, 2000));
    EXPECT_EQ(HTTP_CLIENT_MAX / 2, m_pNews->GetClientCount());

    // The 41st gets the 403 reply before it sends anything, then the end.
    int nRefused = ConnectLoopback(m_nPort);
    bool bClosed = false;
    std::vector<BYTE> vecReply = ReceiveFor(nRefused, 4096, 3000, &bClosed);
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(std::string(CHttpServer::HTTP_REPLY_FORBIDDEN), std::string(vecReply.begin(), vecReply.end()));
    CloseSocket(nRefused);

    // Every client keeps being served meanwhile.
    for (int nSocket : vecClients)
        EXPECT_EQ(static_cast<size_t>(TS_PACKET_SIZE), ReceiveFor(nSocket, TS_PACKET_SIZE, 2000).size());

    // One leaves: its packetiser notices at its next send and hands it back.
    CloseSocket(vecClients.back());
    vecClients.pop_back();
    ASSERT_TRUE(WaitForClientCount(HTTP_CLIENT_MAX - 1, 3000));
    vecClients.push_back(Served("news"));
    EXPECT_TRUE(WaitForClientCount(HTTP_CLIENT_MAX, 2000));
    for (int nSocket : vecClients)
        CloseSocket(nSocket);
    m_pFeeder.reset();
}

TEST_F(HttpServerTest, ChannelRestartEndsOldClientsAndServesNewOnes)
{
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get()}));
    int nOld = Served("news");
    ASSERT_TRUE(WaitForClientCount(1, 2000));
    m_pFeeder.reset();
    // Restart: close, reset, initialise again.
    m_pNews->Close();
    EXPECT_EQ(0, m_server.GetValidClientCount());
    bool bClosed = false;
    ReceiveFor(nOld, 64 * 1024 * 1024, 3000, &bClosed);
    EXPECT_TRUE(bClosed);
    CloseSocket(nOld);
    m_pNews->Reset();
    m_pNews->SetOutType(HTTP);
    ASSERT_EQ(0, m_pNews->Initialize());
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get()}));
    int nNew = Served("news");
    EXPECT_EQ(static_cast<size_t>(10 * TS_PACKET_SIZE), ReceiveFor(nNew, 10 * TS_PACKET_SIZE, 3000).size());
    EXPECT_TRUE(WaitForClientCount(1, 2000));
    // The restarted channel's clients are still handed back when they leave.
    CloseSocket(nNew);
    EXPECT_TRUE(WaitForClientCount(0, 3000));
}

TEST_F(HttpServerTest, MalformedRequestsAreClosedWithoutReplyWhileValidOnesAreServed)
{
    std::string strNul = "GET /ne";
    strNul += '\0';
    strNul += "ws HTTP/1.1\r\n\r\n";
    std::string strGarbage;
    for (int i = 0; i < 600; ++i)
        strGarbage += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string aCases[] = {
        "GET news HTTP/1.1\r\n\r\n",
        "GET /nothere HTTP/1.1\r\n\r\n",
        "GET /News HTTP/1.1\r\n\r\n",
        "GET /news?x=1 HTTP/1.1\r\n\r\n",
        "GET /news/ HTTP/1.1\r\n\r\n",
        "GET /news\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
        std::string(5000, 'G'),
        strGarbage,
        strNul,
        "", // a silent client
    };
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get()}));
    for (const std::string &strCase : aCases) {
        SCOPED_TRACE(strCase.substr(0, 40));
        const auto start = std::chrono::steady_clock::now();
        int nSocket = Request(strCase);
        // A valid client meanwhile is served at once.
        int nValid = Served("news");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(REQUEST_TIMEOUT_MS));
        CloseSocket(nValid);
        bool bClosed = false;
        std::vector<BYTE> vecReply = ReceiveFor(nSocket, 1, REQUEST_TIMEOUT_MS + 1500, &bClosed);
        EXPECT_TRUE(bClosed);
        EXPECT_TRUE(vecReply.empty());
        CloseSocket(nSocket);
    }
    EXPECT_TRUE(WaitForClientCount(0, 3000));
}

TEST_F(HttpServerTest, ClientThatNeverReadsIsDropped)
{
    m_pNews->SetClientStallTimeoutMs(300);
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get()}, 1));
    int nSocket = ConnectLoopback(m_nPort);
    int nSmall = 4096;
    setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    const std::string strRequest = "GET /news HTTP/1.1\r\n\r\n";
    send(nSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(WaitForClientCount(1, 2000));
    // It never reads: once its buffers are full it is dropped and closed.
    EXPECT_TRUE(WaitForClientCount(0, 8000));
    EXPECT_EQ(0, m_pNews->GetClientCount());
    bool bClosed = false;
    ReceiveFor(nSocket, 64 * 1024 * 1024, 3000, &bClosed);
    EXPECT_TRUE(bClosed);
    CloseSocket(nSocket);
}

TEST_F(HttpServerTest, ClosingAClientTwiceClosesOnceAndKeepsTheCount)
{
    int nSocket = Served("news");
    int nOther = Served("sport");
    ASSERT_TRUE(WaitForClientCount(2, 2000));
    // The news channel closes: its client (slot 0) goes back to the server,
    // which closes it. Further calls for that slot change nothing.
    m_pNews->Close();
    EXPECT_EQ(1, m_server.GetValidClientCount());
    CHttpServer::CloseClientSocket(0, &m_server);
    CHttpServer::CloseClientSocket(-1, &m_server);
    CHttpServer::CloseClientSocket(HTTP_CLIENT_MAX, &m_server);
    CHttpServer::CloseClientSocket(0, nullptr);
    EXPECT_EQ(1, m_server.GetValidClientCount());
    m_pNews->Close();
    EXPECT_EQ(1, m_server.GetValidClientCount());
    bool bClosed = false;
    ReceiveFor(nSocket, 64 * 1024 * 1024, 2000, &bClosed);
    EXPECT_TRUE(bClosed);
    // The other channel's client is untouched.
    ReceiveFor(nOther, 1, 100, &bClosed);
    EXPECT_FALSE(bClosed);
    CloseSocket(nSocket);
    CloseSocket(nOther);
}

namespace {

// The sport channel named with characters a client percent-encodes.
class HttpEscapedNameTest : public HttpServerTest
{
protected:
    HttpEscapedNameTest() { m_strSportName = "a'\"<>&;b"; }
};

} // namespace

TEST(HttpRequest, PathIsMatchedAsSentThenWithItsEscapesDecoded)
{
    const std::string astrNames[HTTP_CHANNEL_NUM] = {"a'\"<>&;b", "", "news", "50%off", "", "", "", ""};
    const struct {
        const char *pszPath;
        int nResult;
    } aCases[] = {
        {"/a'\"<>&;b", 0},
        {"/a'%22%3C%3E&;b", 0}, // as a browser sends it
        {"/a%27%22%3c%3e%26%3bb", 0},
        {"/%6Eews", 2},
        {"/50%off", 3},   // a stored name with a "%" of its own, as sent
        {"/50%25off", 3}, // and escaped
        {"/news%20x", HTTP_REQUEST_NO_CHANNEL},
        {"/News", HTTP_REQUEST_NO_CHANNEL},
        {"/news%", HTTP_REQUEST_BAD_ESCAPE},
        {"/news%4", HTTP_REQUEST_BAD_ESCAPE},
        {"/n%zzews", HTTP_REQUEST_BAD_ESCAPE},
        {"/n%-1ews", HTTP_REQUEST_BAD_ESCAPE},
        {"/news%2F", HTTP_REQUEST_BAD_ESCAPE},
        {"/news%2f", HTTP_REQUEST_BAD_ESCAPE},
        {"/ne%00ws", HTTP_REQUEST_BAD_ESCAPE},
    };
    for (const auto &c : aCases) {
        const std::string strRequest = std::string("GET ") + c.pszPath + " HTTP/1.1\r\n\r\n";
        EXPECT_EQ(c.nResult, ParseClientRequest(strRequest.data(), strRequest.size(), astrNames)) << c.pszPath;
    }
}

// A name the settings menu accepts, requested as browsers and players send
// it, is served; an escape no name can come from gets a status line.
TEST_F(HttpEscapedNameTest, EscapedNameIsServedAndABadEscapeIsAnswered)
{
    m_pFeeder.reset(new CLiveFeeder({m_pNews.get(), m_pSport.get()}));
    for (int i = 0; i < 2000 && m_pSport->GetTSEncapsuCount() < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string strFile = TestTempPath("http_escaped.ts");
    for (const char *pszPath : {"/a'%22%3C%3E&;b", "/a%27%22%3C%3E%26%3Bb"}) {
        SCOPED_TRACE(pszPath);
        std::string strStatus;
        EXPECT_EQ(28, Curl(pszPath, strFile, &strStatus)); // ended by --max-time, not by the server
        EXPECT_EQ("200", strStatus);
        std::vector<BYTE> vecStream;
        TS_CHECK_REPORT report;
        ASSERT_NO_FATAL_FAILURE(ReadCheckedStream(strFile, &vecStream, &report));
    }
    for (const char *pszPath : {"/a%zz", "/a%2Fb", "/a%00b", "/a%4"}) {
        SCOPED_TRACE(pszPath);
        std::string strStatus;
        EXPECT_EQ(0, Curl(pszPath, strFile, &strStatus));
        EXPECT_EQ("400", strStatus);
        std::ifstream file(strFile, std::ios::binary);
        const std::string strBody((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ("Malformed escape in the path\r\n", strBody);
    }
    unlink(strFile.c_str());
    EXPECT_TRUE(WaitForClientCount(0, 3000));
}
