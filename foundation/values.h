// Vocabulary shared by every subsystem: basic type names, counts, enumerations
// and the settings records handed out by the stores.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <sys/time.h>

typedef uint8_t BYTE;
typedef BYTE *PBYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD *PDWORD;
typedef uint64_t ULONG;

const int VIDEO_DEVICE_NUM = 8;
const int AUDIO_DEVICE_NUM = 8;
const int DEVICE_NUM = 17;

const uint16_t API_VER_MAJOR = 1;
const uint16_t API_VER_MINOR = 13;

#define ROOT_NODE "configs"
#define CHANNEL_NODE "channel"
#define NUM_NODE "num"

enum QUALITY_ID : int32_t {
    SUPER = 0,
    ULTRA = 1,
    EXCELLENT = 2,
    GOOD = 3,
    FAIR = 4,
    POOR = 5,
    MOBILE = 6,
};
const int QUALITY_NUM = 7;

enum CODEC_ID : int32_t {
    H264 = 0,
    H265 = 1,
};

enum CAPUTRE_RESOLUTION : int32_t {
    INVALID_RES = -1,
    RES_NO_SIGNAL = 0,
    RES_1080_I_60 = 2,
    RES_720_P_60 = 3,
    RES_1080_I_50 = 6,
    RES_720_P_50 = 7,
};

enum INPUT_VIDEO_FORMAT : int32_t {
    INVALID_INPUT = -1,
    INPUT_1080I_50_60 = 0,
    INPUT_720P_50_60 = 1,
};

enum OUTPUT_VIDEO_FORMAT : int32_t {
    OUTPUT_25_30 = 0,
    OUTPUT_50_60 = 1,
};

enum SEND_STATUS : int32_t {
    SEND_STATUS_INIT = -1,
    SEND_DISABLE = 0,
    SEND_SUCCES = 1,
    SEND_ERROR = 2,
};

enum QAM_TYPE : int32_t {
    QPSK_8PSK = 0,
    OFDM = 1,
    USER_SETTING = 2,
    QAM_4 = 3,
    QAM_16 = 4,
    QAM_32 = 5,
    QAM_64 = 6,
    QAM_128 = 7,
    QAM_256 = 8,
};

enum TS_PLAY_SPEED_BUTTON_STATE : int32_t {
    HILIGHT = 0,
    DARK = 1,
    ERROR1 = 2,
    ERROR2 = 3,
};

// Global settings; one field per key of config/global_setting_config.xml.
// Rates are in kbit/s. The initial values are the built-in defaults that the
// global store gives for a key the file lacks.
typedef struct tagGlobalSettingInfo {
    bool bAutoStart = false;
    int nEncodeMode = 0;
    int nICQMinQuality = 30;
    int nIBRMaxSuperBitrate = 4500;
    int nIBRMaxUltraBitrate = 3750;
    int nIBRMaxExcellentBitrate = 3000;
    int nIBRMaxGoodBitrate = 2250;
    int nIBRMaxFairBitrate = 1800;
    int nIBRMaxPoorBitrate = 1500;
    int nIBRMaxMobileBitrate = 900;
    int nSuperBitrate = 3000;
    int nUltraBitrate = 2500;
    int nExcellentBitrate = 2000;
    int nGoodBitrate = 1500;
    int nFairBitrate = 1200;
    int nPoorBitrate = 1000;
    int nMobileBitrate = 600;
    int nIBRMaxSuperBitrateH265 = 4500;
    int nIBRMaxUltraBitrateH265 = 3750;
    int nIBRMaxExcellentBitrateH265 = 3000;
    int nIBRMaxGoodBitrateH265 = 2250;
    int nIBRMaxFairBitrateH265 = 1800;
    int nIBRMaxPoorBitrateH265 = 1500;
    int nIBRMaxMobileBitrateH265 = 900;
    int nSuperBitrateH265 = 3000;
    int nUltraBitrateH265 = 2500;
    int nExcellentBitrateH265 = 2000;
    int nGoodBitrateH265 = 1500;
    int nFairBitrateH265 = 1200;
    int nPoorBitrateH265 = 1000;
    int nMobileBitrateH265 = 600;
    int nCodecProfile = 0;
    DWORD dwHttpServerPort = 80;
    bool bTSOutputEnable = false;
    QAM_TYPE enuQAMType = QPSK_8PSK;
    QString strQPSK8PSKValue;
    QString strOFDMValue;
    QString strQAMUserSetttingValue;
    uint32_t nPCRDelay = 0;
    bool bPCRShare = true;
    int nInputVideoResolution = 0;
    int nUdpTTL = 64;
    bool bAAC = true;
} GLOBAL_SETTING_INFO, *PGLOBAL_SETTING_INFO;

// One channel's settings; one channel element of config/channel_setting_config.xml.
typedef struct tagChannelSettingInfo {
    uint32_t nChannelNum = 0;
    QString strChannelName;
    QUALITY_ID enuQuality = SUPER;
    CODEC_ID enuCodec = H264;
    bool bRtmpEnable1 = false;
    QString strRtmpAddr1;
    uint32_t nRtmpAudioDelay1 = 0;
    bool bHttpEnable = false;
    uint32_t nHTTPAudioDelay = 0;
    QString strUrlChannelName;
    bool bRtmpEnable2 = false;
    QString strRtmpAddr2;
    uint32_t nRtmpAudioDelay2 = 0;
    bool bUdpOrRtpEnable = false;
    bool bUdpOrRtpAddr = false;
    QString strUdpOrRtpIp;
    uint32_t nUdpOrRtpPort = 0;
    uint32_t nUdpOrRtpAudioDelay = 0;
    uint32_t nInputVideoFormat = 0;
    uint32_t nOutputVideoFormat = 0;
    bool bAddLogoEnable = false;
    uint32_t nLogoX = 0;
    uint32_t nLogoY = 0;
    bool bErasureAreaEnable = false;
    uint32_t nErasureAreaX = 0;
    uint32_t nErasureAreaY = 0;
    uint32_t nErasureAreaW = 0;
    uint32_t nErasureAreaH = 0;
} CHANNEL_SETTING_INFO, *PCHANNEL_SETTING_INFO;

// One channel's encoder parameters; one channel element of
// config/encoder_parameter_config.xml.
typedef struct tagEncoderParameterInfo {
    int32_t nChannelNum = 0;
    int32_t nCodecLevel = 0;
    int32_t nCodecProfile = 0;
    int32_t nRateControlMethod = 0;
    int32_t nGopRefDist = 0;
    int32_t nGopPicSize = 0;
    int32_t nNumSlice = 0;
    int32_t nTargetUsage = 0;
    int32_t nGopOptFlag = 0;
    bool bLookAhead = false;
    int32_t nLADepth = 0;
    int32_t nBitRate = 0;
    int32_t nAsyncDepth = 0;
    int32_t nNumRefFrame = 0;
    int32_t nBRefType = 0;
    int32_t nDeinterlaceMode = 0;
} ENCODER_PAR_INFO, *PENCODER_PAR_INFO;

// One encoded audio or video frame: a 26-byte header followed by the payload.
// The layout is stored byte for byte in the sample rings.
#pragma pack(push, 1)
typedef struct tagSample {
    ULONG lSampleLength;    // payload bytes
    ULONG lTimeStamp;       // presentation time stamp, 90 kHz
    ULONG lDecodeTimeStamp; // decoding time stamp, 90 kHz
    WORD FrameType;
    BYTE abySample[];       // payload
} SAMPLE, *PSAMPLE;
#pragma pack(pop)
const ULONG SAMPLE_HEADER_SIZE = 26;
static_assert(sizeof(tagSample) == SAMPLE_HEADER_SIZE, "sample header is 26 bytes");

// One memory-mapped capture slot of a card device.
typedef struct buffer {
    void *pStart;
    ULONG lLength;
    struct timeval timeStamp;
    bool bEncoded;
} BUFFER, *PBUFFER;

// One output's entry in a channel's send log.
typedef struct tagLogInfo {
    SEND_STATUS sendStatus = SEND_STATUS_INIT;
    QString strMsg;
} LOG_INFO, *PLOG_INFO;

// One channel's logo picture as NV12 planes with a transparency plane.
typedef struct STATION_DATA {
    uint32_t width;
    uint32_t height;
    BYTE *YData;
    BYTE *UVData;
    BYTE *AData;
} STATION_DATA;

// One program of the card multiplex.
typedef struct tagSendTSChannelInfo {
    int nChannelIndex = 0;
    QString strChannelName;
} SEND_TS_CHANNEL_INFO, *PSEND_TS_CHANNEL_INFO;

// Per-channel timing shared between a channel's video and audio encoders.
extern std::atomic<uint64_t> g_VFirstEncodeTimeUs[VIDEO_DEVICE_NUM];
extern std::atomic<uint64_t> g_PCRDelayTimeUs[VIDEO_DEVICE_NUM];
// Whether the channel's audio hold-back (and g_PCRDelayTimeUs with it) has
// settled since its audio encoder last started a measurement.
extern std::atomic<bool> g_bPCRDelaySettled[VIDEO_DEVICE_NUM];
extern uint64_t g_lLastEVideoMs[VIDEO_DEVICE_NUM];
