// Vocabulary of the per-channel transport stream: packet kinds, output kinds,
// ring sizes and the records of the video queue and the audio delay ring.
#pragma once

#include "foundation/values.h"

const int TS_PACKET_SIZE = 188;
// Packets of one channel's packet ring (about 7.3 MiB).
const int TS_RING_PACKETS = 40960;
// Packets per UDP or RTP datagram.
const int TS_PACKETS_PER_DATAGRAM = 7;
const int TS_UDP_DATAGRAM_SIZE = TS_PACKETS_PER_DATAGRAM * TS_PACKET_SIZE; // 1316
const int TS_RTP_HEADER_SIZE = 12;
const int TS_RTP_DATAGRAM_SIZE = TS_RTP_HEADER_SIZE + TS_UDP_DATAGRAM_SIZE; // 1328
// HTTP clients over all channels together, and client slots per packetiser.
const int HTTP_CLIENT_MAX = 40;
// Entries of the video queue.
const int VIDEO_QUEUE_ENTRIES = 5;
// Largest audio delay in frames, and slots of the audio delay ring: one more
// than the delay, so the slot being released is never the one just written.
const int AUDIO_DELAY_FRAMES_MAX = 400;
const int AUDIO_DELAY_RING_SLOTS = AUDIO_DELAY_FRAMES_MAX + 1;
const int AUDIO_FRAME_BYTES_MAX = 2048;

const int TS_PID_PAT = 0x0000;
const int TS_PID_PMT = 0x1001;
const int TS_PID_VIDEO = 0x100;
const int TS_PID_AUDIO = 0x101;

enum PACKET_TYPE : int32_t {
    VIDEO_TAG = 0,
    AUDIO_TAG = 1,
};

enum PROTOCOL_TYPE : int32_t {
    UDP = 0,
    RTP = 1,
    HTTP = 2,
};

typedef struct tagTSAudioPacketData {
    BYTE m_abyAudioData[AUDIO_FRAME_BYTES_MAX];
    int m_nDataSize;
} TS_AUDIO_PACKET_DATA, *PTS_AUDIO_PACKET_DATA;

typedef struct tagVideoPacketData {
    BYTE *m_pVideoPacketData;
    int m_nDataLen;
    int64_t m_llPTS;
    int64_t m_llDTS;
    bool bKeyFrame;
    // When the frame was handed over (the packetiser's clock source, us).
    int64_t m_llHandOffUs;
} VIDEO_PACKET_DATA, *PVIDEOPACKETDATA;

// Called when the packetiser drops an HTTP client: (client slot, user data).
typedef void (*PFN_SET_PARAM_CALLBACK)(int nSlot, void *pUserData);
