// Helpers of the transport-stream tests: real H.264/H.265, AAC and MP3
// elementary streams made once by ffmpeg and split into access units, a
// private working directory with its own global settings, socket helpers and
// the ffmpeg/ffprobe checks of a produced stream.
#pragma once

#include "foundation/parse_global_setting_config.h"
#include "stream/ts/ts_encapsulator.h"
#include "tools/tscheck/ts_check.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct tagAccessUnit {
    std::vector<BYTE> vecData;
    int64_t llPTS = 0;
    int64_t llDTS = 0;
    bool bKeyFrame = false;
} ACCESS_UNIT;

// Where generated media are kept (made once per build directory).
std::string MediaDir();
// Makes MediaDir()/strName once with "ffmpeg ARGS FILE" and returns its bytes.
std::vector<BYTE> Generated(const std::string &strName, const std::string &strArguments);
// Splits an Annex B stream at its access unit delimiters (25 fps stamps) and
// an ADTS or MP3 stream at its frames (48 kHz stamps).
std::vector<ACCESS_UNIT> SplitVideo(const std::vector<BYTE> &vecStream, bool bHevc);
std::vector<ACCESS_UNIT> SplitAudio(const std::vector<BYTE> &vecStream, bool bAAC);

// 2 s of 320x240 test picture at 25 fps, GOP 25, no B frames; first unit a key frame.
const std::vector<ACCESS_UNIT> &VideoUnits(CODEC_ID enuCodec);
// 2 s of 48 kHz tone: AAC in ADTS (1920 ticks a frame) or MP3 (2160 ticks).
const std::vector<ACCESS_UNIT> &AudioUnits(bool bAAC);
// Calls fnFeed for every unit of both lists in time-stamp order.
void FeedInTimeOrder(const std::vector<ACCESS_UNIT> &vecVideo, const std::vector<ACCESS_UNIT> &vecAudio,
                     const std::function<void(const ACCESS_UNIT &, bool bVideo)> &fnFeed);

// The packets a packetiser wrote so far (fewer than a ring's worth).
std::vector<BYTE> RingBytes(const CTSEncapsulator &encapsulator);
// The same behind the PAT and an H.264 + AAC PMT, as a receiver gets them.
std::vector<BYTE> RingWithTables(const CTSEncapsulator &encapsulator);

// The program clock's time in tests that drive it by hand (SetClockSource).
extern int64_t g_llTestClockUs;
int64_t TestClockUs();
// nLength bytes counting up from bySeed in steps of 7.
std::vector<BYTE> Payload(int nLength, BYTE bySeed);
// A PTS or DTS field (5 bytes) in 90 kHz ticks.
int64_t DecodeStamp(const BYTE *p);
// A transport packet's PID.
int PacketPID(const BYTE *p);
// Whether a packet on the video PID, the PCR's PID, carries a PCR.
bool HasVideoPCR(const BYTE *p);
// The packets of a received datagram after its nHeader bytes (an RTP
// header, or none), less the null packets that complete a short one.
std::vector<BYTE> NonNullPackets(const BYTE *pbyDatagram, size_t nSize, size_t nHeader);

// A fresh packetiser on the heap (it holds a 7.3 MiB ring).
std::unique_ptr<CTSEncapsulator> NewEncapsulator(CODEC_ID enuCodec);
// An H.264 packetiser started with UDP or RTP datagrams to 127.0.0.1:nPort,
// on pfnClockUs (null: the monotonic clock); null when it does not start.
std::unique_ptr<CTSEncapsulator> StartLoopbackOutput(PROTOCOL_TYPE enuType, unsigned int nPort,
                                                     PFN_CLOCK_US pfnClockUs = nullptr);

std::string TestTempPath(const std::string &strName);
bool WriteBytes(const std::string &strPath, const std::vector<BYTE> &vecBytes);
// Runs a shell command; its standard output (and error when asked) and exit status.
int RunCommand(const std::string &strCommand, std::string *pstrOutput);
// "codec_name" of the streams ffprobe sees, comma separated ("h264,aac").
std::string ProbeCodecs(const std::string &strPath);
// Cuts a received stream before its last unit, which may be incomplete
// (units lie in consecutive packets).
void TrimToWholeUnits(std::vector<BYTE> *pvecBytes);
// Decodes the whole file with ffmpeg; true with no error line. Errors in *pstrErrors.
bool DecodesCleanly(const std::string &strPath, std::string *pstrErrors);
// Checks with tscheck; the report text in *pstrReport.
bool CheckStream(const std::vector<BYTE> &vecBytes, TS_CHECK_REPORT *pReport, std::string *pstrReport);

// A private working directory whose global settings choose AAC or MP3.
class CGlobalSettingsScope
{
public:
    explicit CGlobalSettingsScope(bool bAAC);
    ~CGlobalSettingsScope();

private:
    QTemporaryDir m_tempDir;
    QString m_strOldDir;
    CParseGlobalSettingConfig *m_pGlobalStore = nullptr;
};

// A UDP socket bound to 127.0.0.1 on a free port, with a receive timeout.
int OpenUdpReceiver(unsigned int *pnPort);
// A TCP connection to 127.0.0.1:nPort, -1 on failure.
int ConnectLoopback(unsigned int nPort);
// Receives until nBytes arrived, the peer closed or nTimeoutMs passed.
std::vector<BYTE> ReceiveFor(int nSocket, size_t nBytes, int nTimeoutMs, bool *pbClosed = nullptr);
