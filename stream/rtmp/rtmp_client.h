// Publishes one channel to one RTMP server through librtmp: connects with a
// bounded connect and socket time-outs, sends onMetaData, the codec sequence
// headers and one message per encoded sample, holds audio back by the
// configured delay and reads what the server sends. One thread uses a client;
// another thread may abort its socket calls through its socket guard.
#pragma once

#include "foundation/values.h"
#include "stream/rtmp/audio_delay_ring.h"
#include "stream/rtmp/flv_tag_packer.h"

#include <librtmp/rtmp.h>

#include <string>
#include <vector>

class CRtmpSocketGuard;

class CRtmpClient
{
public:
    // Time for the TCP connect; each later send or receive may block this long.
    static const int RTMP_CONNECT_TIMEOUT_MS = 5000;
    static const int RTMP_IO_TIMEOUT_S = 5;
    static const int RTMP_CHUNK_SIZE = 1024;

    CRtmpClient(CODEC_ID enuCodec, bool bAAC);
    virtual ~CRtmpClient();

    // -1 when the librtmp handle cannot be allocated, else 0.
    int Initialize();
    // The server part of the address (host[:port]/application/stream, no
    // scheme, no credentials); the client keeps its own copy for as long as
    // the connection lives.
    void SetURL(const char *strURL);
    // Publisher credentials, handed to librtmp as options (never in the URL).
    void SetCredentials(const std::string &strUser, const std::string &strPassword);
    void SetSocketGuard(CRtmpSocketGuard *pSocketGuard) { m_pSocketGuard = pSocketGuard; }
    void SetAudioDelay(unsigned int dwAudioDelay);
    void SetVideoParam(int nVideoWidth, int nVideoHeight, int nVideoFrameRate);
    void SetAudioSampleRate(int nSampleRate) { m_Packer.SetAudioSampleRate(nSampleRate); }
    // The stream's audio as one of its frames tells it (see CFlvTagPacker).
    void SetAudioFormat(const tagAudioFrameInfo &info) { m_Packer.SetAudioFormat(info); }

    // Connects and starts publishing; false when the server cannot be
    // reached in time, the handshake or connect fails or the publish is refused.
    bool Connect();
    // type 9: one video access unit; other types: one audio frame. Time stamp
    // and composition-time offset in milliseconds. Non-zero when sent or when
    // nothing needed sending; 0 when a send failed or there is no connection.
    int Send(unsigned char *pbuf, int nBufLen, int type, unsigned int dwTimeStamp, unsigned int nCTOffset);
    // Reads and answers what the server sent (acknowledgements, pings, status,
    // a close) without blocking; false when the connection is gone.
    bool ServiceConnection();
    void Close();
    void FreeRtmp();
    // Reuse after a failure: not connected, metadata and headers to be sent
    // again, the delay ring emptied. Keeps delay, URL and parameter sets.
    void Reset();

    bool IsConnected() const { return m_bConnected; }
    int GetAudioDelayFrames() const { return m_AudioDelay.GetDelayFrames(); }
    const CFlvTagPacker &GetPacker() const { return m_Packer; }

private:
    CRtmpClient(const CRtmpClient &) = delete;
    CRtmpClient &operator=(const CRtmpClient &) = delete;

    bool SetOption(const char *pszName, std::string &strValue);
    bool OpenSocket();
    int ConnectAddress(const struct addrinfo *pAddress);
    bool WaitForPublishStart();
    bool SendChunkSize();
    bool SendBody(uint8_t byType, int nChannel, uint32_t dwTimeStamp, uint8_t *pBody, size_t nSize, int nStreamId,
                  bool bQueue);
    int SendPacked(int nMessages);
    bool IsErrorStatus(const RTMPPacket &packet) const;
    void LoseConnection();

    CODEC_ID m_enuCodec;
    bool m_bAAC;
    RTMP *m_pRtmp;
    bool m_bConnected;
    unsigned int m_dwAudioDelay;
    std::vector<char> m_vecURL;
    std::string m_strFlashVer;
    std::string m_strUser;
    std::string m_strPassword;
    CRtmpSocketGuard *m_pSocketGuard;
    CFlvTagPacker m_Packer;
    CAudioDelayRing m_AudioDelay;
};
