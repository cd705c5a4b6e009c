// One measured run of the timing benchmark: a channel of the simulated card
// sending over UDP, RTP, HTTP or RTMP, or eight channels in the card
// multiplex, for a number of seconds from the channels' start, optionally
// with a fault in the middle; and what the received stream shows.
#pragma once

#include "stall_probe.h"

#include "foundation/values.h"
#include "tools/tscheck/datagram_timing.h"
#include "tools/tscheck/ts_check.h"

#include <string>
#include <vector>

enum TIMING_OUTPUT : int32_t {
    TIMING_UDP = 0,
    TIMING_RTP = 1,
    TIMING_HTTP = 2,
    TIMING_MUX = 3,
    TIMING_RTMP = 4,
    // Eight channels of both codecs: UDP, RTP and HTTP outputs and the card
    // multiplex at once, each judged on its own.
    TIMING_MIXED = 5,
};

enum TIMING_FAULT : int32_t {
    FAULT_NONE = 0,
    // The card delivers no picture for 400 ms.
    FAULT_CAPTURE_STALL = 1,
    // The encoders get nothing done for 400 ms (the runtime answers busy).
    FAULT_STARVED_ENCODER = 2,
    // Channel 1's input turns from 1080i50 to 1080i60: its output frame
    // rate changes and the channel restarts at the next one-second reading.
    FAULT_FORMAT_CHANGE = 3,
    // The encoders deliver nothing for two seconds: the outputs carry only
    // their audio and PCRs meanwhile.
    FAULT_SILENT_ENCODER = 4,
};

typedef struct tagTimingRun {
    const char *pszName;
    TIMING_OUTPUT enuOutput;
    CODEC_ID enuCodec;
    QAM_TYPE enuQAMType;     // the multiplex's rate
    const char *pszUserRate; // with USER_SETTING
    TIMING_FAULT enuFault;
} TIMING_RUN;

// What an RTMP recording shows.
typedef struct tagFlvTiming {
    int nVideoTags = 0;
    int nAudioTags = 0;
    int32_t nMaxCTOffsetMs = 0;      // largest composition-time offset
    int64_t llHeaderTimeMs = -1;     // largest time stamp of a sequence header or onMetaData; -1 none
    int64_t llAudioStartMs = 0;      // first audio frame less first video frame
} FLV_TIMING;

typedef struct tagTimingResult {
    std::string strError; // empty when the run took place
    double dSeconds = 0;
    double dCpuCores = 0; // the process's CPU time per second of the run
    size_t nBytes = 0;
    TS_CHECK_REPORT report;
    double dRateBps = 0;    // the multiplex: the card's play rate the PCRs were compared with
    double dRtpClockHz = 0; // RTP: time stamp ticks per second of arrival
    FLV_TIMING flv;         // RTMP
    STALL_FIGURES stall;    // how long the machine itself stood still
    // UDP, RTP, HTTP: when the packet that ended the largest PCR interval
    // arrived (monotonic); 0 unknown.
    int64_t llPCRGapEndUs = 0;
    // UDP, RTP: how the datagrams arrived.
    DATAGRAM_TIMING datagrams;
    // UDP, RTP, HTTP: the pictures the channel's output left out (late, or
    // no room) by the channel's own count; -1 where not counted.
    int64_t llLeftOutPictures = -1;
} TIMING_RESULT;

// One output of a mixed run, judged as a run of its own.
typedef struct tagTimingPart {
    std::string strName;
    TIMING_OUTPUT enuOutput;
    TIMING_RESULT result;
} TIMING_PART;

// Runs one case for nSeconds at the quality level; the fault, if any, starts
// half way. A mixed run's outputs go into *pvecParts (its own result is the
// multiplex's).
TIMING_RESULT RunTiming(const TIMING_RUN &run, int nSeconds, QUALITY_ID enuQuality,
                        std::vector<TIMING_PART> *pvecParts = nullptr);
